/*
 * Runs the fuzz case as ordinary tests, without libFuzzer: on the corpus files, on generated
 * inputs and on no input. The case returns an empty string for a match, so a failing test prints
 * the mismatch itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "FetchRowCase.h"

namespace {

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

TEST(FetchRowFuzzCase, EveryCorpusInputMatchesTheRowRules) {
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ORVI_FUZZ_CORPUS)) {
        const std::vector<std::uint8_t> bytes = ReadBytes(entry.path());
        EXPECT_EQ(fuzz::RunFetchRowCase(bytes.data(), bytes.size()), "") << entry.path().filename();
        ++inputs;
    }
    // An empty directory would otherwise pass with nothing checked.
    EXPECT_GT(inputs, 0) << "no corpus in " << ORVI_FUZZ_CORPUS;
}

// Inputs the corpus may not reach, the same on every run.
TEST(FetchRowFuzzCase, SeededRandomInputsMatchTheRowRules) {
    std::mt19937 random(20261222);
    for (int n = 0; n < 300; ++n) {
        // Lengths run from 0 to 159, taken straight from the engine: the standard fixes its
        // output, but not that of the distributions.
        std::vector<std::uint8_t> bytes(random() % 160);
        for (std::uint8_t& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        const std::string failure = fuzz::RunFetchRowCase(bytes.data(), bytes.size());
        ASSERT_EQ(failure, "") << "random input " << n;
    }
}

// Every number then reads as 0, which scripts one row without values, fetched twice at capacity 0.
TEST(FetchRowFuzzCase, EmptyInputIsACase) {
    EXPECT_EQ(fuzz::RunFetchRowCase(nullptr, 0), "");
}

}  // namespace
