// A log line whose text runs past INT_MAX bytes (an EXEC of 2 GiB of SQL on a
// 64-bit host) is cut like any other long line, with its line end kept. The
// 2 GiB string costs 1 MiB of memory: one page-backed megabyte of 'x' mapped
// over and over into one reserved range, then a NUL.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include "PluginBase.h"

namespace {

class LogProbe final : public PluginBase {
public:
    std::int32_t HandleRequest(std::intptr_t, const char*, char*) override { return 0; }
    void WriteRequestLine(const char* text) { Log("o Got request: %s\n", text); }
};

// 2^31 bytes of 'x' and a NUL, or null when the address space or the maps
// are not to be had.
class HugeString {
public:
    static const std::size_t kChunk = std::size_t{1} << 20;
    static const std::size_t kLength = std::size_t{1} << 31;

    HugeString() {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        mapped = kLength + page;
        void* range =
            mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (range == MAP_FAILED) {
            return;
        }
        base = static_cast<char*>(range);
        const int chunk = memfd_create("orvi-huge-line", MFD_CLOEXEC);
        if (chunk < 0 || ftruncate(chunk, static_cast<off_t>(kChunk)) != 0) {
            return;
        }
        void* first = mmap(base, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, chunk, 0);
        bool ok = first != MAP_FAILED;
        if (ok) {
            std::memset(first, 'x', kChunk);
        }
        for (std::size_t at = kChunk; ok && at < kLength; at += kChunk) {
            ok = mmap(base + at, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, chunk, 0) != MAP_FAILED;
        }
        close(chunk);
        // The last page is private and zero: the NUL after the text.
        ok = ok && mmap(base + kLength, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                        -1, 0) != MAP_FAILED;
        text = ok ? base : nullptr;
    }
    ~HugeString() {
        if (base != nullptr) {
            munmap(base, mapped);
        }
    }
    const char* Text() const { return text; }

private:
    char* base = nullptr;
    std::size_t mapped = 0;
    const char* text = nullptr;
};

TEST(HugeLogLine, LongerThanIntMaxIsCutWithItsLineEnd) {
#if defined(RUNNING_ON_VALGRIND)
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << "2 GiB of strlen under valgrind takes minutes";
    }
#endif
    static_assert(HugeString::kLength > static_cast<std::size_t>(INT_MAX), "past INT_MAX");
    const HugeString huge;
    if (huge.Text() == nullptr) {
        GTEST_SKIP() << "no 2 GiB of address space to map";
    }
    char pattern[] = "/tmp/orvi-huge-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/probe.txt";
    LogProbe probe;
    ASSERT_EQ(probe.Start(path.c_str()), 1);
    probe.WriteRequestLine(huge.Text());
    probe.WriteRequestLine("next");
    probe.Stop();
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            text.append(chunk, n);
        }
        std::fclose(file);
    }
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    // 65,535 bytes of text, the last one the line feed, stored as CR LF.
    const std::string prefix = "o Got request: ";
    EXPECT_TRUE(text == prefix + std::string(65534 - prefix.size(), 'x') + "\r\n" +
                            "o Got request: next\r\n")
        << text.size() << " bytes: " << text.substr(0, 40);
}

}  // namespace
