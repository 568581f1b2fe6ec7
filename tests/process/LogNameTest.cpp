// The log's name as the plugin opens it, watched through open(), which is
// replaced for this executable alone.
//
// A name swapped between the check and the open. A log name that is taken is
// looked at through an O_PATH descriptor, and the file that passed is opened
// for writing through /proc/self/fd, not by its name again: whatever the name
// leads to by then is never opened. Here another user's move is played right
// in that gap: at the first open after the check, the replaced open() it renames the checked file
// away and a FIFO, with a reader waiting on it, to the log's name. An open of the name would hand
// the reader a writer (and the plugin a FIFO); the lines must go to the file that was checked, and
// the reader see nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "LogProbe.h"
#include "OdbcPlugin.h"

namespace {

// The swap to make, armed by the test: the checked file goes to checkedName,
// the FIFO at fifoName takes logName.
struct {
    bool armed = false;
    bool checkSeen = false;
    bool swapped = false;
    std::string logName, fifoName, checkedName;
} planted;

// A log to be created is refused (EACCES) instead, and its path kept here.
struct {
    bool armed = false;
    std::string path;
} refused;

int RealOpen(const char* path, int flags, mode_t mode) {
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_LARGEFILE, mode));
}

}  // namespace

// The plugin is built with 64-bit file offsets, so its open() is open64().
extern "C" int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (refused.armed && (flags & O_CREAT) != 0) {
        refused.armed = false;
        refused.path = path;
        errno = EACCES;
        return -1;
    }
    if (planted.armed && !planted.checkSeen && (flags & O_PATH) != 0 && planted.logName == path) {
        planted.checkSeen = true;
    } else if (planted.armed && planted.checkSeen) {
        planted.armed = false;
        planted.swapped = rename(planted.logName.c_str(), planted.checkedName.c_str()) == 0 &&
                          rename(planted.fifoName.c_str(), planted.logName.c_str()) == 0;
    }
    return RealOpen(path, flags, mode);
}

namespace {

TEST(SwappedName, TheCheckedFileIsTheOneWritten) {
    char pattern[] = "/tmp/orvi-swap-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    planted.logName = directory + "/orvi_odbc.txt";
    planted.fifoName = directory + "/fifo";
    planted.checkedName = directory + "/checked";
    {
        std::ofstream old(planted.logName, std::ios::binary);
        old << "an old session\n";
    }
    ASSERT_EQ(mkfifo(planted.fifoName.c_str(), 0666), 0);
    const int reader = RealOpen(planted.fifoName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    ASSERT_GE(reader, 0);

    LogProbe probe;
    planted.armed = true;
    EXPECT_EQ(probe.Start(planted.logName.c_str()), 1);
    planted.armed = false;
    ASSERT_TRUE(planted.checkSeen) << "the log's name was not looked at through O_PATH";
    ASSERT_TRUE(planted.swapped) << "no open came after the check";
    probe.Write("o Got request: %s\n", "SELECT 1");
    EXPECT_EQ(probe.Stop(), 1);

    pollfd waiting = {reader, POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 0), 0)
        << "the FIFO's reader saw a writer: events " << waiting.revents;
    EXPECT_EQ(ReadWholeFile(planted.checkedName), "o Got request: SELECT 1\r\n");
    struct stat status;
    ASSERT_EQ(lstat(planted.logName.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    close(reader);
    unlink(planted.logName.c_str());
    unlink(planted.checkedName.c_str());
    rmdir(directory.c_str());
}

// An empty directory is kept as given: the log's path is composed as
// directory, separator, name, so it is the file system's root (on Windows,
// the current drive's). Hosts may rely on the composed path; nothing is
// created at the root here, the open is refused.
TEST(EmptyDirectory, PutsTheLogAtTheRoot) {
    OdbcPlugin plugin;
    refused.armed = true;
    EXPECT_EQ(plugin.Start(""), 0);
    refused.armed = false;
    EXPECT_EQ(refused.path, "/orvi_odbc.txt");
    EXPECT_EQ(plugin.Stop(), 0);
}

}  // namespace
