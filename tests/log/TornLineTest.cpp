// The disk fills up in the middle of a log line and has room again later. A
// file size limit stands in for it: with SIGXFSZ ignored, a write past the
// limit stops short, and the next fails with EFBIG. What stands of the cut
// line is ended with CR LF before the next line that goes through, so that
// line starts on a line of its own; the lines written while there was no room
// are missing. Without that CR LF, the next line would read as the end of the
// cut one ("o Sent response (5 bytes): o Got request: ...").
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "LogProbe.h"

namespace {

// While one lives, the file size limit is bytes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::size_t bytes) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previousAction);
        getrlimit(RLIMIT_FSIZE, &previousLimit);
        const rlimit limit = {static_cast<rlim_t>(bytes), previousLimit.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previousLimit);
        sigaction(SIGXFSZ, &previousAction, nullptr);
    }

private:
    struct sigaction previousAction = {};
    rlimit previousLimit = {};
};

TEST(TornLine, TheNextLineStartsOnALineOfItsOwn) {
    char pattern[] = "/tmp/orvi-torn-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/orvi_odbc.txt";
    const std::string first = "o Connect successfull.\r\n";
    const std::string cutLine =
        "o Sent response (5 bytes): 1\xAC"
        "abc\r\n";
    // A line with line feeds inside, longer than the 4 KiB pieces it goes
    // out in: cut in one piece, the pieces after it are not written when
    // the disk has room again.
    std::string sql;
    while (sql.size() < 6000) {
        sql += "SELECT 1\n";
    }
    std::string storedSql;
    for (char c : sql) {
        storedSql += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    const std::string longLine = "o Got request: " + storedSql + "\r\n";
    const std::string next = "o Got request: SELECT 2\r\n";
    const struct {
        const char* what;
        bool longOne;
        std::size_t keep;  // bytes of the line that fit
        bool ended;        // whether a CR LF has to follow them
    } cases[] = {
        {"no byte of the line fits", false, 0, false},
        {"one byte fits", false, 1, true},
        {"the line but its CR LF", false, cutLine.size() - 2, true},
        {"the line but its LF", false, cutLine.size() - 1, true},
        {"the whole line", false, cutLine.size(), false},
        {"a long line, after 4 KiB", true, 4096, true},
        {"a long line, after 5,000 bytes", true, 5000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& line = c.longOne ? longLine : cutLine;
        LogProbe probe;
        ASSERT_EQ(probe.Start(path.c_str()), 1);
        probe.Write("o Connect successfull.\n");
        {
            const FileSizeLimit full(first.size() + c.keep);
            if (c.longOne) {
                probe.Write("o Got request: %s\n", sql.c_str());
            } else {
                probe.Write("o Sent response (%d bytes): %s\n", 5,
                            "1\xAC"
                            "abc");
            }
            probe.Write("o Got request: SELECT 'lost'\n");
        }
        probe.Write("o Got request: SELECT 2\n");
        EXPECT_EQ(probe.Stop(), 1);
        const std::string expected =
            first + line.substr(0, c.keep) + (c.ended ? "\r\n" : "") + next;
        EXPECT_TRUE(ReadWholeFile(path) == expected) << ReadWholeFile(path).substr(0, 200);
    }
    // A Start makes a new, empty log: nothing of a line cut before it is
    // ended there.
    {
        LogProbe probe;
        ASSERT_EQ(probe.Start(path.c_str()), 1);
        {
            const FileSizeLimit full(3);
            probe.Write("o Connect successfull.\n");
        }
        ASSERT_EQ(probe.Start(path.c_str()), 1);
        probe.Write("o Got request: SELECT 2\n");
        EXPECT_EQ(probe.Stop(), 1);
        EXPECT_EQ(ReadWholeFile(path), next);
    }
    std::remove(path.c_str());
    rmdir(pattern);
}

}  // namespace
