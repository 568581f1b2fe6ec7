// The log under a write() that takes only a few bytes at a time, and is now
// and then interrupted by a signal before it writes anything: every line
// still reaches the file whole and in order. And under one that fails once
// with ENOSPC in the middle of a line. write() is replaced for this
// executable alone.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "LogProbe.h"
#include "PluginBase.h"

namespace {

// How many bytes the replaced write() takes at most; 0 lets every write go
// through whole.
std::size_t mostPerWrite = 0;
int writes = 0;
// When not 0, the write of that number (counted from 1 by failingWrites)
// fails with ENOSPC, having written nothing; every other write goes through
// whole, and the bytes of those before the failing one are counted in
// bytesBeforeFailure.
int failingWrite = 0;
int failingWrites = 0;
std::size_t bytesBeforeFailure = 0;

}  // namespace

extern "C" ssize_t write(int descriptor, const void* bytes, size_t length) {
    if (failingWrite != 0) {
        ++failingWrites;
        if (failingWrites == failingWrite) {
            errno = ENOSPC;
            return -1;
        }
        if (failingWrites < failingWrite) {
            bytesBeforeFailure += length;
        }
    }
    if (mostPerWrite != 0) {
        ++writes;
        if (writes % 5 == 1) {
            errno = EINTR;
            return -1;
        }
        if (length > mostPerWrite) {
            length = mostPerWrite;
        }
    }
    return syscall(SYS_write, descriptor, bytes, length);
}

namespace {

TEST(ShortWrites, EveryLineIsWrittenWhole) {
    char pattern[] = "/tmp/orvi-short-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/orvi_odbc.txt";
    const std::string value(65000, 'v');
    std::string lines;
    for (int n = 0; n < 200; ++n) {
        lines += "line " + std::to_string(n) + "\nwith\n";
    }
    for (const std::size_t most : {std::size_t{1}, std::size_t{3}, std::size_t{4095}}) {
        SCOPED_TRACE(most);
        LogProbe probe;
        ASSERT_EQ(probe.Start(path.c_str()), 1);
        mostPerWrite = most;
        writes = 0;
        probe.Write("o Connect successfull.\n");
        probe.Write("o Sent response (%d bytes): %s\n", static_cast<int>(value.size()),
                    value.c_str());
        probe.Write("o Got request: %s\n", lines.c_str());
        probe.Write("! SQL Error: %s\n", "100% gone");
        mostPerWrite = 0;
        EXPECT_GT(writes, 3);
        EXPECT_EQ(probe.Stop(), 1);
        std::string stored;
        for (char c : lines) {
            stored += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        EXPECT_TRUE(ReadWholeFile(path) ==
                    "o Connect successfull.\r\n"
                    "o Sent response (65000 bytes): " +
                        value +
                        "\r\n"
                        "o Got request: " +
                        stored +
                        "\r\n"
                        "! SQL Error: 100~ gone\r\n");
    }
    std::remove(path.c_str());
    rmdir(pattern);
}

// A line long enough to go out in several pieces (a statement of many lines)
// whose second piece meets a full disk, which has room again for the piece
// after it: the rest of the line is dropped rather than written after the
// gap, so the file holds the line's first piece, the CR LF that ends it
// before the next line, and that line. Written after the gap, the line's
// later pieces would join its first one as if nothing were missing.
TEST(FailedWrite, RestOfTheLineIsDroppedAndTheNextLineStartsOnItsOwn) {
    char pattern[] = "/tmp/orvi-enospc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/orvi_odbc.txt";
    std::string sql;
    while (sql.size() < 13000) {
        sql += "SELECT 1\n";
    }
    std::string stored = "o Got request: ";
    for (char c : sql) {
        stored += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    stored += "\r\n";
    {
        LogProbe probe;
        ASSERT_EQ(probe.Start(path.c_str()), 1);
        probe.Write("o Connect successfull.\n");
        failingWrites = 0;
        bytesBeforeFailure = 0;
        failingWrite = 2;
        probe.Write("o Got request: %s\n", sql.c_str());
        probe.Write("o Got request: SELECT 2\n");
        failingWrite = 0;
        EXPECT_EQ(probe.Stop(), 1);
    }
    // The first piece went out, and the line has more than one piece after
    // the failed one (pieces are at most 4 KiB).
    ASSERT_GT(bytesBeforeFailure, 0u);
    ASSERT_LT(3 * bytesBeforeFailure, stored.size());
    EXPECT_TRUE(ReadWholeFile(path) == "o Connect successfull.\r\n" +
                                           stored.substr(0, bytesBeforeFailure) +
                                           "\r\no Got request: SELECT 2\r\n")
        << ReadWholeFile(path).size() << " bytes in the file";
    std::remove(path.c_str());
    rmdir(pattern);
}

}  // namespace
