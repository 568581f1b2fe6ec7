// One fuzz case for OdbcLink::FetchRow: the input bytes script a result set on
// the fake ODBC layer (column counts, values with NUL and 0xAC bytes, lengths
// that are right, wrong, negative or huge, fetch and read results) and the
// capacity of every fetch. Each fetch is checked against a model of the row
// text written independently of the link: the text and byte count, the bytes
// after the text left alone, and guard bytes past capacity + 1 untouched.
#ifndef ORVI_TESTS_FUZZ_FETCHROWCASE_H
#define ORVI_TESTS_FUZZ_FETCHROWCASE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Runs the case; returns an empty string when every fetch matched the model,
// otherwise a description of the first mismatch.
std::string RunFetchRowCase(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz

#endif
