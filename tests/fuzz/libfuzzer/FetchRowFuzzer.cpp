// libFuzzer entry: a mismatch with the row rules aborts, so that libFuzzer
// saves the input that caused it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FetchRowCase.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string failure = fuzz::RunFetchRowCase(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "FetchRow broke the row rules: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
