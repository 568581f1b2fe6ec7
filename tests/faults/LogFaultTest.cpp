// The log failing under a running plugin: its directory removed, or every
// write failing as on a full disk. Requests go on, rows still reach the host,
// and only the lines that could not be written are missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "DataSource.h"
#include "Session.h"

namespace faults {
namespace {

const char kRow[] =
    "1\xAC"
    "abc";

class LogFault : public Session {
protected:
    // A row and an error: the plugin's work that must not depend on its log.
    void RunRequests() {
        Exec("SELECT 1, 'abc'");
        EXPECT_EQ(Fetch(100), kRow);
        EXPECT_EQ(Fetch(100), "");
        Exec("SELECT * FROM no_such_table");
        EXPECT_EQ(Fetch(100), "");
        Exec("SELECT 2");
        EXPECT_EQ(Fetch(100), "2");
    }
};

TEST_F(LogFault, DirectoryRemovedWhileRunning) {
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    // A reader that holds the file open still sees what is written to it
    // after its name is gone.
    const int reader = open(LogPath().c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(unlink(LogPath().c_str()), 0);
    ASSERT_EQ(rmdir(directory.c_str()), 0);

    RunRequests();
    EXPECT_EQ(plugin->Stop(), 1);
    std::string text;
    char block[4096];
    ssize_t got = 0;
    while ((got = read(reader, block, sizeof block)) > 0) {
        text.append(block, static_cast<std::size_t>(got));
    }
    close(reader);
    EXPECT_NE(text.find("o Sent response (5 bytes): " + std::string(kRow) + "\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\r\n! SQL Error: "), std::string::npos) << text;
    EXPECT_EQ(text.size() - text.rfind("o Disconnecting from database.\r\n"), 32u) << text;

    // A later Start in the missing directory fails cleanly and makes no
    // connection; requests still return 0 and fetches find no row.
    EXPECT_EQ(plugin->Start(directory.c_str()), 0);
    Exec("SELECT 1");
    EXPECT_EQ(Fetch(100), "");
    EXPECT_FALSE(support::FileExists(LogPath()));
}

// Every write after Start fails, as on a full disk: a file size limit of
// the log's size at Start, with SIGXFSZ ignored (the log refuses a device
// such as /dev/full).
TEST_F(LogFault, EveryWriteFails) {
    EXPECT_EQ(plugin->Start(directory.c_str()), 1);
    const std::string started = LogText();
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limit = {};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit full = {static_cast<rlim_t>(started.size()), limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    RunRequests();
    const int stopped = plugin->Stop();
    setrlimit(RLIMIT_FSIZE, &limit);
    sigaction(SIGXFSZ, &previous, nullptr);
    std::printf("Stop on a log whose every write fails returned %d\n", stopped);
    RecordProperty("stop_result", stopped);
    EXPECT_EQ(LogText(), started);
    // The plugin can be started again once the log can be written.
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    RunRequests();
    EXPECT_EQ(plugin->Stop(), 1);
    EXPECT_EQ(LogText().rfind("o Connect successfull.\r\n", 0), 0u) << LogText();
}

// The disk fills up in the middle of a session and has room again later: a
// file size limit stands in for it (with SIGXFSZ ignored, a write past the
// limit fails with EFBIG). The lines written while there was no room may be
// missing; every line before and after is there whole, in order.
TEST_F(LogFault, DiskFullForAWhile) {
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    Exec("SELECT 'before'");
    EXPECT_EQ(Fetch(100), "before");
    const std::string before = LogText();

    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limit = {};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit full = {static_cast<rlim_t>(before.size()), limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    Exec("SELECT 'during'");
    EXPECT_EQ(Fetch(100), "during");
    setrlimit(RLIMIT_FSIZE, &limit);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(LogText(), before) << "a line was written past the full disk";

    Exec("SELECT 'after'");
    EXPECT_EQ(Fetch(100), "after");
    EXPECT_EQ(plugin->Stop(), 1);
    const std::string text = LogText();
    const std::string tail =
        "o Got request: SELECT 'after'\r\n"
        "o Sent response (5 bytes): after\r\n"
        "o Disconnecting from database.\r\n";
    ASSERT_GE(text.size(), before.size() + tail.size()) << text;
    EXPECT_EQ(text.substr(0, before.size()), before);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    // Between them, only whole lines of the full-disk stretch, if any.
    const std::string between =
        text.substr(before.size(), text.size() - before.size() - tail.size());
    const std::string lost =
        "o Got request: SELECT 'during'\r\n"
        "o Sent response (6 bytes): during\r\n";
    EXPECT_TRUE(between.empty() || between == lost) << between;
    std::printf("lines written while the disk was full: %s\n",
                between.empty() ? "lost" : "written later");
    RecordProperty("full_disk_lines", between.empty() ? "lost" : "written later");
}

// The disk fills up in the middle of a line: the cut line is ended with
// CR LF before the next line that goes through, so a request logged after
// the disk has room again starts a line of its own instead of reading as
// the rest of the cut row.
TEST_F(LogFault, DiskFullInTheMiddleOfALine) {
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    Exec("SELECT 'before'");
    const std::string before = LogText();
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limit = {};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit full = {static_cast<rlim_t>(before.size() + 17), limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    EXPECT_EQ(Fetch(100), "before");
    Exec("SELECT 'during'");
    setrlimit(RLIMIT_FSIZE, &limit);
    sigaction(SIGXFSZ, &previous, nullptr);
    Exec("SELECT 'after'");
    EXPECT_EQ(Fetch(100), "after");
    EXPECT_EQ(plugin->Stop(), 1);
    EXPECT_EQ(LogText(), before +
                             "o Sent response (\r\n"
                             "o Got request: SELECT 'after'\r\n"
                             "o Sent response (5 bytes): after\r\n"
                             "o Disconnecting from database.\r\n");
}

}  // namespace
}  // namespace faults
