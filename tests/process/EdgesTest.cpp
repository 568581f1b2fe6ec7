// The plugin at the edges of the host's process: its log file in a directory
// that other users can write to, the library unloaded (or the process ended)
// without Stop, and a host that forks with a session open. The log file
// tests run on SQLite only; the rest on every backend, with the server's own
// count of connections where there is a server.
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DataSource.h"
#include "OdbcPlugin.h"
#include "PluginFixture.h"
#include "PluginLibrary.h"
#include "orvi_plugin.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int DescriptorCount() {
    int count = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) {
            ++count;
        }
    }
    return count;
}

// Waits for a child for at most seconds; a child still running then is
// killed and reported as -1.
int WaitFor(pid_t child, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

// Runs work in a child process as the user uid (when that is not who we
// are) and returns its exit code, or -1 when it did not end within seconds
// or ended otherwise.
int InChild(uid_t uid, gid_t gid, const std::function<int()>& work, double seconds = 10) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (uid != geteuid() &&
            (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
            _exit(100);
        }
        _exit(work());
    }
    const int status = WaitFor(child, seconds);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The server's count of connections to this process's database, seen from a
// connection of its own; -1 on SQLite.
long ServerConnections() {
    const char* query = nullptr;
    switch (support::CurrentBackend()) {
        case support::Backend::kSqlite:
            return -1;
        case support::Backend::kPostgres:
            query = "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()";
            break;
        case support::Backend::kMariadb:
            query = "SELECT count(*) FROM information_schema.processlist WHERE db = database()";
            break;
    }
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    long count = -2;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment);
    SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                  0);
    SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection);
    if (SQL_SUCCEEDED(SQLConnect(connection, reinterpret_cast<SQLCHAR*>(const_cast<char*>("vuk")),
                                 SQL_NTS, nullptr, 0, nullptr, 0))) {
        SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement);
        char text[32] = "";
        SQLLEN length = 0;
        if (SQL_SUCCEEDED(SQLExecDirect(
                statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query)), SQL_NTS)) &&
            SQL_SUCCEEDED(SQLFetch(statement)) &&
            SQL_SUCCEEDED(SQLGetData(statement, 1, SQL_C_CHAR, text, sizeof text, &length))) {
            count = std::strtol(text, nullptr, 10) - 1;  // less this connection
        }
        SQLFreeHandle(SQL_HANDLE_STMT, statement);
        SQLDisconnect(connection);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, connection);
    SQLFreeHandle(SQL_HANDLE_ENV, environment);
    return count;
}

// The server ends a backend a moment after the client has gone: the count
// it settles on within a few seconds; -1 at once on SQLite.
long ServerConnectionsSettledAt(long expected) {
    if (support::CurrentBackend() == support::Backend::kSqlite) {
        return -1;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    long count = ServerConnections();
    while (count != expected && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        count = ServerConnections();
    }
    return count;
}

// The built library, loaded as a host loads it.
struct Library : support::PluginLibrary {
    Library() : PluginLibrary(ORVI_LIBRARY) {}
};

const char kTwoRows[] = "SELECT 'one' UNION ALL SELECT 'two'";
const std::string kStopped = "o Disconnecting from database.\r\n";

// ---- the log file in a shared directory ----

struct Planter {
    const char* name;
    // Plants orvi_odbc.txt in directory, pointing at target (a file of the
    // host's user) where that makes sense; returns 0 when planted.
    int (*plant)(const std::string& log, const std::string& target);
};

const Planter kPlanted[] = {
    {"symlink to the host's file",
     [](const std::string& log, const std::string& target) {
         return symlink(target.c_str(), log.c_str());
     }},
    {"dangling symlink",
     [](const std::string& log, const std::string& target) {
         return symlink((target + ".new").c_str(), log.c_str());
     }},
    {"FIFO", [](const std::string& log, const std::string&) { return mkfifo(log.c_str(), 0666); }},
    {"file of theirs, mode 0666",
     [](const std::string& log, const std::string&) {
         const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
         const bool written = fd >= 0 && write(fd, "theirs\n", 7) == 7;
         return fd >= 0 && close(fd) == 0 && written && chmod(log.c_str(), 0666) == 0 ? 0 : -1;
     }},
    {"hard link to the host's file",
     [](const std::string& log, const std::string& target) {
         return link(target.c_str(), log.c_str());
     }},
};

class LogFile : public PluginTest {
protected:
    void SetUp() override {
        if (support::CurrentBackend() != support::Backend::kSqlite) {
            GTEST_SKIP() << "the log file is the same on every backend";
        }
        PluginTest::SetUp();
    }
};

// Files planted under the log's name in a world-writable directory (1777),
// by another user: the host runs as root with the planter "nobody", and as
// "nobody" with the planter root. Start must return 0, promptly, and leave
// what it found as it was. Run as an ordinary user, the host is that user
// and plants for itself, which the checks refuse just the same, except for
// the file of its own, which is then simply its log.
TEST_F(LogFile, WhatAnotherUserPlantedIsNeverWritten) {
    const passwd* nobody = getpwnam("nobody");
    struct Host {
        const char* name;
        uid_t host, planter;
        gid_t hostGroup, planterGroup;
    };
    std::vector<Host> hosts;
    if (geteuid() == 0 && nobody != nullptr) {
        hosts.push_back({"host root, planted by nobody", 0, nobody->pw_uid, 0, nobody->pw_gid});
        hosts.push_back({"host nobody, planted by root", nobody->pw_uid, 0, nobody->pw_gid, 0});
    } else {
        hosts.push_back({"host and planter the same ordinary user", geteuid(), geteuid(), getegid(),
                         getegid()});
    }
    ASSERT_EQ(chmod(directory.c_str(), 01777), 0);
    const std::string log = LogPath();
    const std::string target = directory + "/host-file";
    const std::string precious = "the host's own data\n";
    for (const Host& host : hosts) {
        for (const Planter& planted : kPlanted) {
            SCOPED_TRACE(std::string(host.name) + ": " + planted.name);
            const bool sameUser = host.host == host.planter;
            if (sameUser && std::strcmp(planted.name, "file of theirs, mode 0666") == 0) {
                continue;
            }
            unlink(log.c_str());
            unlink(target.c_str());
            unlink((target + ".new").c_str());
            // The host's file, made by the host's user.
            ASSERT_EQ(InChild(host.host, host.hostGroup,
                              [&] {
                                  const int fd =
                                      open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                                  const auto n = write(fd, precious.data(), precious.size());
                                  return fd >= 0 && close(fd) == 0 &&
                                                 n == static_cast<ssize_t>(precious.size())
                                             ? 0
                                             : 1;
                              }),
                      0);
            const int plantedResult = InChild(host.planter, host.planterGroup, [&] {
                return planted.plant(log, target) == 0 ? 0 : 1;
            });
            if (plantedResult != 0) {
                // A hard link to a file the planter may not write, under
                // fs.protected_hardlinks: the kernel has refused for us.
                std::printf("%s: %s: the kernel did not let the planter make it\n", host.name,
                            planted.name);
                continue;
            }
            struct stat before;
            ASSERT_EQ(lstat(log.c_str(), &before), 0);
            const std::string planterText =
                S_ISREG(before.st_mode) ? support::ReadFile(log) : std::string();
            const int started = InChild(
                host.host, host.hostGroup,
                [&] {
                    // Too large for a child's stack; freed before the
                    // child exits, so that a leak check of it stays clean.
                    const std::unique_ptr<OdbcPlugin> hostsPlugin(new OdbcPlugin);
                    const int result = hostsPlugin->Start(directory.c_str());
                    hostsPlugin->Stop();
                    return result;
                },
                5);
            EXPECT_EQ(started, 0) << "-1: Start did not return";
            struct stat after;
            ASSERT_EQ(lstat(log.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(support::ReadFile(target), precious);
            EXPECT_FALSE(support::FileExists(target + ".new"));
            if (S_ISREG(before.st_mode)) {
                EXPECT_EQ(support::ReadFile(log), planterText);
            }
        }
    }
    unlink(log.c_str());
}

// A new log is readable and writable by its owner only, whatever the umask
// lets through or takes away (under 0277 a log made 0400 could not be opened
// again by the next Start); an existing log of the host's own keeps the mode
// its owner gave it.
TEST_F(LogFile, NewLogIsPrivateAndOwnLogKeepsItsModeUnderAnyUmask) {
    for (const mode_t mask : {mode_t{0277}, mode_t{0}, mode_t{022}, mode_t{0777}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        unlink(LogPath().c_str());
        const mode_t umaskBefore = umask(mask);
        const int first = plugin->Start(directory.c_str());
        plugin->Stop();
        const int second = plugin->Start(directory.c_str());
        umask(umaskBefore);
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 1);
        struct stat status;
        ASSERT_EQ(stat(LogPath().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(status.st_uid, geteuid());
        EXPECT_EQ(plugin->Stop(), 1);

        for (const mode_t own : {mode_t{0640}, mode_t{0200}}) {
            ASSERT_EQ(chmod(LogPath().c_str(), own), 0);
            umask(mask);
            const int again = plugin->Start(directory.c_str());
            umask(umaskBefore);
            EXPECT_EQ(again, 1);
            ASSERT_EQ(stat(LogPath().c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, own);
            plugin->Stop();
            ASSERT_EQ(chmod(LogPath().c_str(), 0600), 0);
            EXPECT_EQ(LogText(), "o Connect successfull.\r\no Disconnecting from database.\r\n");
        }
    }
}

// A FIFO planted under the log's name, with a reader waiting on it: Start
// refuses it without ever opening it for writing, so that the reader sees no
// writer come and go (an end of file, a sign to another user that a host
// started). The reader is this process, non-blocking: the kernel then
// reports a hang-up once a writer has come and gone, as the last step shows.
TEST_F(LogFile, PlantedFifoWithAReaderSeesNoWriter) {
    ASSERT_EQ(mkfifo(LogPath().c_str(), 0666), 0);
    const int reader = open(LogPath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(plugin->Start(directory.c_str()), 0);
    pollfd waiting = {reader, POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 0), 0) << "events " << waiting.revents;

    // The check itself: a writer that comes and goes is seen.
    const int writer = open(LogPath().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    close(writer);
    waiting.revents = 0;
    EXPECT_EQ(poll(&waiting, 1, 0), 1);
    EXPECT_NE(waiting.revents & POLLHUP, 0);
    close(reader);
    unlink(LogPath().c_str());
}

// Without /proc (a chroot, a container without it) a taken name is opened a
// second time by name, and must be the file that was checked: an own log is
// still used, and a FIFO with a reader waiting is still refused before
// anything opens it. Run in a child with a mount namespace of its own, where
// an empty file system hides /proc; needs root.
TEST_F(LogFile, WithoutProcTheCheckedFileIsStillTheOneUsed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "hiding /proc needs a mount namespace of its own (root)";
    }
#if defined(RUNNING_ON_VALGRIND)
    // valgrind reads the child's symbols through /proc: hidden, its leak
    // report has no stacks, so the driver's own suppressions cannot match.
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << "valgrind needs /proc in the child";
    }
#endif
    ASSERT_EQ(mkfifo((directory + "/fifo").c_str(), 0600), 0);
    const std::string fifoDirectory = directory + "/with-fifo";
    ASSERT_EQ(mkdir(fifoDirectory.c_str(), 0700), 0);
    ASSERT_EQ(rename((directory + "/fifo").c_str(), (fifoDirectory + "/orvi_odbc.txt").c_str()), 0);
    {
        std::FILE* own = std::fopen(LogPath().c_str(), "w");
        ASSERT_NE(own, nullptr);
        std::fputs("an old session\n", own);
        std::fclose(own);
    }
    const int result = InChild(geteuid(), getegid(), [&] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
            return 77;
        }
        if (access("/proc/self/fd", F_OK) == 0) {
            return 3;
        }
        const int reader =
            open((fifoDirectory + "/orvi_odbc.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const std::unique_ptr<OdbcPlugin> child(new OdbcPlugin);
        const bool fifoRefused = child->Start(fifoDirectory.c_str()) == 0;
        pollfd waiting = {reader, POLLIN, 0};
        const bool noWriter = reader >= 0 && poll(&waiting, 1, 0) == 0;
        const bool ownUsed = child->Start(directory.c_str()) == 1;
        child->Stop();
        return fifoRefused && noWriter && ownUsed ? 0 : 4;
    });
    if (result == 77) {
        GTEST_SKIP() << "no mount namespace here";
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(LogText(), "o Connect successfull.\r\no Disconnecting from database.\r\n");
    unlink((fifoDirectory + "/orvi_odbc.txt").c_str());
    rmdir(fifoDirectory.c_str());
}

// A program the host starts does not get the log's descriptor.
TEST_F(LogFile, ProgramsTheHostStartsDoNotInheritTheLog) {
    StartPlugin();
    std::fflush(nullptr);
    std::FILE* listing = popen("ls -l /proc/self/fd", "r");
    ASSERT_NE(listing, nullptr);
    std::string text;
    char piece[512];
    while (std::fgets(piece, sizeof piece, listing) != nullptr) {
        text += piece;
    }
    EXPECT_EQ(pclose(listing), 0);
    EXPECT_NE(text.find(" 0 -> "), std::string::npos) << text;
    EXPECT_EQ(text.find("orvi_odbc.txt"), std::string::npos) << text;
}

// What a program the host starts inherits from the driver while a session is
// open, on every backend: the SQLite driver's database file and psqlODBC's
// socket are closed for it, but MariaDB Connector/ODBC 3.1.15 leaves its
// socket inheritable, so that such a program holds the connection open for
// as long as it runs. The plugin cannot reach the driver's descriptors; the
// driver notes say so, and this test tells when a driver changes.
class DriverDescriptors : public PluginTest {};

TEST_F(DriverDescriptors, WhatProgramsTheHostStartsInherit) {
    StartPlugin();
    Exec(kTwoRows);
    EXPECT_EQ(Fetch(10), "one");
    std::fflush(nullptr);
    std::FILE* listing = popen("ls -l /proc/self/fd", "r");
    ASSERT_NE(listing, nullptr);
    std::string text;
    char piece[512];
    while (std::fgets(piece, sizeof piece, listing) != nullptr) {
        text += piece;
    }
    EXPECT_EQ(pclose(listing), 0);
    std::size_t sockets = 0;
    for (std::size_t at = text.find("socket:"); at != std::string::npos;
         at = text.find("socket:", at + 1)) {
        ++sockets;
    }
    const bool mariadb = support::CurrentBackend() == support::Backend::kMariadb;
    EXPECT_EQ(sockets, mariadb ? 1u : 0u) << text;
    EXPECT_EQ(text.find(".db"), std::string::npos) << text;
    std::printf("%s: a program the host starts inherits %zu socket(s) of the driver\n",
                support::BackendName(support::CurrentBackend()), sockets);
}

// Another writer empties the log while the plugin runs, as a rotation by
// copytruncate does: the next line is the file's first, with no hole of NUL
// bytes before it.
TEST_F(LogFile, EmptiedWhileRunningGoesOnFromTheStart) {
    StartPlugin();
    Exec("SELECT 'before'");
    EXPECT_EQ(Fetch(20), "before");
    ASSERT_EQ(truncate(LogPath().c_str(), 0), 0);
    Exec("SELECT 'after'");
    EXPECT_EQ(Fetch(20), "after");
    EXPECT_EQ(LogText(),
              "o Got request: SELECT 'after'\r\n"
              "o Sent response (5 bytes): after\r\n");
}

// ---- unloading without Stop ----

class Unload : public testing::Test {
protected:
    void SetUp() override { directory = support::MakeTempDirectory("orvi-unload-"); }
    void TearDown() override { support::RemoveTree(directory); }
    std::string LogText() const { return support::ReadFile(directory + "/orvi_odbc.txt"); }
    // Runs the unload probe in mode, a host of its own, which must end
    // normally with exit status 0.
    void ExpectProbeEndsCleanly(const char* mode) {
        const char* argv[] = {ORVI_UNLOAD_PROBE, ORVI_LIBRARY, directory.c_str(), mode, nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, ORVI_UNLOAD_PROBE, nullptr, nullptr, const_cast<char**>(argv),
                              environ),
                  0);
        const int status = WaitFor(child, 60);
        ASSERT_NE(status, -1) << "the probe did not end";
        EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    }

    std::string directory;
};

// Each round loads the library, starts it, leaves a cursor open and unloads
// it without Stop. The connection goes with the library: the process keeps
// no descriptor and the server no connection.
TEST_F(Unload, TwoHundredRoundsWithoutStopKeepNothing) {
    const auto round = [&] {
        Library library;
        ASSERT_TRUE(library.Loaded()) << dlerror();
        ASSERT_EQ(library.Start(directory), 1) << LogText();
        library.Exec(kTwoRows);
        EXPECT_EQ(library.Fetch(), "one");
        EXPECT_EQ(library.Unload(), 0);
        EXPECT_TRUE(EndsWith(LogText(), kStopped)) << LogText();
    };
    round();  // what the first load brings for good (the driver manager's own)
    const int descriptors = DescriptorCount();
    const long connections = ServerConnectionsSettledAt(0);
    for (int n = 0; n < 200 && !HasFailure(); ++n) {
        round();
    }
    EXPECT_EQ(DescriptorCount(), descriptors);
    EXPECT_EQ(ServerConnectionsSettledAt(connections), connections);
    std::printf("descriptors %d, server connections %ld after 200 rounds\n", DescriptorCount(),
                connections);
}

// A host of its own that unloads the library, or ends with it loaded, with
// the session open: it ends normally (the driver's exit handlers, which may
// run before the plugin's, leave the connection usable), the log ends with
// the last line, and the server sees the connection go.
TEST_F(Unload, HostThatLeavesWithoutStopEndsCleanly) {
    const long connections = ServerConnectionsSettledAt(0);
    for (const char* mode : {"dlclose", "exit"}) {
        SCOPED_TRACE(mode);
        unlink((directory + "/orvi_odbc.txt").c_str());
        ASSERT_NO_FATAL_FAILURE(ExpectProbeEndsCleanly(mode));
        EXPECT_EQ(LogText(),
                  "o Connect successfull.\r\n"
                  "o Got request: SELECT 'probe' UNION ALL SELECT 'more'\r\n"
                  "o Sent response (5 bytes): probe\r\n" +
                      kStopped);
        EXPECT_EQ(ServerConnectionsSettledAt(connections), connections);
    }
}

// ---- a host that forks ----

struct ChildAction {
    const char* name;
    // Runs in the forked child; its result is the child's exit code.
    int (*run)(Library& library, const std::string& elsewhere);
};

const ChildAction kChildActions[] = {
    {"exits", [](Library&, const std::string&) -> int { std::exit(0); }},
    {"stops", [](Library& library, const std::string&) { return library.Stop() == 0 ? 0 : 1; }},
    {"runs a request",
     [](Library& library, const std::string&) {
         library.Exec("SELECT 'child'");
         return library.Fetch().empty() ? 0 : 1;
     }},
    {"starts a session of its own",
     [](Library& library, const std::string& elsewhere) -> int {
         if (library.Start(elsewhere) != 1) {
             return 1;
         }
         library.Exec("SELECT 'child'");
         const bool fetched = library.Fetch() == "child";
         library.Stop();
         std::exit(fetched ? 0 : 2);
     }},
    {"unloads the library",
     [](Library& library, const std::string&) { return library.Unload() == 0 ? 0 : 1; }},
    {"runs another program",
     [](Library&, const std::string&) -> int {
         execl("/bin/sh", "sh", "-c", "exit 0", static_cast<char*>(nullptr));
         return 1;
     }},
};

// The ways a host can make a child. Only fork() runs the handlers
// registered with pthread_atfork; the plugin must know its child all the
// same. A vfork() child shares the parent's memory and may only call
// _exit or exec: it gets actions of its own below.
enum class Way { kFork, kUnderscoreFork, kRawFork, kClone, kVfork };

struct ChildWay {
    const char* name;
    Way way;
};

const ChildWay kChildWays[] = {
    {"fork()", Way::kFork},
    {"_Fork()", Way::kUnderscoreFork},
    {"syscall(SYS_fork)", Way::kRawFork},
    {"clone()", Way::kClone},
};

int RunWork(void* work) {
    _exit((*static_cast<const std::function<int()>*>(work))());
}

// Runs work in a child made the given way and returns its exit code, or -1.
int InChildMadeBy(Way way, const std::function<int()>& work) {
    std::fflush(nullptr);
    pid_t child = -1;
    switch (way) {
        case Way::kFork:
            child = fork();
            break;
        case Way::kUnderscoreFork:
            child = _Fork();
            break;
        case Way::kRawFork:
            child = static_cast<pid_t>(syscall(SYS_fork));
            break;
        case Way::kClone: {
            const std::size_t stackBytes = 1 << 20;
            void* stack = mmap(nullptr, stackBytes, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
            if (stack == MAP_FAILED) {
                return -1;
            }
            child = clone(RunWork, static_cast<char*>(stack) + stackBytes, SIGCHLD,
                          const_cast<std::function<int()>*>(&work));
            const int status = child > 0 ? WaitFor(child, 10) : -1;
            munmap(stack, stackBytes);
            return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        case Way::kVfork:
            return -1;  // see InVforkChild
    }
    if (child == 0) {
        _exit(work());
    }
    const int status = child > 0 ? WaitFor(child, 10) : -1;
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Fork : public Unload {
protected:
    // A session with the first of two rows read; then child runs (it must
    // answer 0) and the parent's log is as it was, its next FETCH gets the
    // second row, a new statement works and Stop ends the log as usual.
    void ExpectSessionUntouchedBy(const std::function<int(Library&)>& child) {
        Library library;
        ASSERT_TRUE(library.Loaded());
        ASSERT_EQ(library.Start(directory), 1) << LogText();
        library.Exec(kTwoRows);
        EXPECT_EQ(library.Fetch(), "one");
        const std::string before = LogText();

        EXPECT_EQ(child(library), 0);
        EXPECT_EQ(LogText(), before);
        EXPECT_EQ(library.Fetch(), "two");
        library.Exec("SELECT 'parent'");
        EXPECT_EQ(library.Fetch(), "parent");
        EXPECT_EQ(library.Stop(), 1);
        EXPECT_EQ(LogText(), before +
                                 "o Sent response (3 bytes): two\r\n"
                                 "o Got request: SELECT 'parent'\r\n"
                                 "o Sent response (6 bytes): parent\r\n" +
                                 kStopped);
    }
};

// A child made without fork(), that runs every action a forked child may:
// the same as for fork() itself.
TEST_F(Fork, ChildMadeAnyWayLeavesTheParentsSessionAlone) {
    const long connections = ServerConnectionsSettledAt(0);
    for (const ChildWay& way : kChildWays) {
        const std::string elsewhere = support::MakeTempDirectory("orvi-child-");
        for (const ChildAction& action : kChildActions) {
            SCOPED_TRACE(std::string(way.name) + ": the child " + action.name);
            unlink((directory + "/orvi_odbc.txt").c_str());
            ExpectSessionUntouchedBy([&](Library& library) {
                return InChildMadeBy(way.way, [&] { return action.run(library, elsewhere); });
            });
        }
        support::RemoveTree(elsewhere);
    }
    EXPECT_EQ(ServerConnectionsSettledAt(connections), connections);
}

// A child, made each way, that sends requests between the parent's INSERT
// and its Stop. Had the child's SELECT reached the parent's connection,
// psqlODBC with UseDeclareFetch=1 would have opened a transaction there for
// its cursor, the parent's INSERT would have run inside it, and the
// disconnect at Stop would have rolled it back: the row must be there after
// Stop, as seen from a connection of its own.
TEST_F(Fork, ParentsWriteOutlivesAChildsRequests) {
    support::Sql("DROP TABLE IF EXISTS written");
    support::Sql("CREATE TABLE written (way INTEGER)");
    int number = 0;
    for (const ChildWay& way : kChildWays) {
        SCOPED_TRACE(way.name);
        ++number;
        Library library;
        ASSERT_TRUE(library.Loaded());
        ASSERT_EQ(library.Start(directory), 1) << LogText();
        const std::string before = LogText();
        EXPECT_EQ(InChildMadeBy(way.way,
                                [&] {
                                    library.Exec("SELECT 'child' UNION ALL SELECT 'more'");
                                    return library.Fetch().empty() ? 0 : 1;
                                }),
                  0);
        EXPECT_EQ(LogText(), before);
        const std::string insert = "INSERT INTO written VALUES (" + std::to_string(number) + ")";
        library.Exec(insert);
        library.Exec("SELECT way FROM written WHERE way = " + std::to_string(number));
        EXPECT_EQ(library.Fetch(), std::to_string(number));
        EXPECT_EQ(library.Stop(), 1);
        EXPECT_EQ(LogText(), before + "o Got request: " + insert +
                                 "\r\n"
                                 "o Got request: SELECT way FROM written WHERE way = " +
                                 std::to_string(number) + "\r\no Sent response (1 bytes): " +
                                 std::to_string(number) + "\r\n" + kStopped);
        const std::vector<support::FullSizeValue> count = support::FullSizeRow(
            "SELECT COUNT(*) FROM written WHERE way = " + std::to_string(number));
        ASSERT_EQ(count.size(), 1u);
        EXPECT_EQ(count[0].text, "1") << "the parent's row is gone";
    }
    support::Sql("DROP TABLE written");
}

// A statement that keeps its EXEC in the driver for a while and then gives
// one row: three seconds on a server. A slow query on SQLite would have the
// driver take its allocator's lock now and then, which a child forked at
// that moment inherits held, so there the statement waits instead, asleep in
// the driver's busy handler, for a write lock that the test holds
// (SqliteLock).
std::string SlowStatement() {
    switch (support::CurrentBackend()) {
        case support::Backend::kPostgres:
            return "SELECT 'slow' FROM pg_sleep(3)";
        case support::Backend::kMariadb:
            return "SELECT 'slow' FROM (SELECT SLEEP(3)) AS s";
        case support::Backend::kSqlite:
            break;
    }
    return "SELECT v FROM orvi_slow";
}

// On SQLite, the table SlowStatement reads, made before the plugin's
// connection reads the schema, and an exclusive lock on "vuk"'s database
// from a connection of the test's own, from Hold to Release; nothing
// elsewhere.
class SqliteLock {
public:
    SqliteLock() {
        if (support::CurrentBackend() != support::Backend::kSqlite) {
            return;
        }
        support::Sql("DROP TABLE IF EXISTS orvi_slow");
        support::Sql("CREATE TABLE orvi_slow (v TEXT)");
        support::Sql("INSERT INTO orvi_slow VALUES ('slow')");
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment);
        SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION,
                      reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection);
        SQLConnect(connection, reinterpret_cast<SQLCHAR*>(const_cast<char*>("vuk")), SQL_NTS,
                   nullptr, 0, nullptr, 0);
        SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement);
    }
    // Takes the lock; true when it is held where one is needed.
    bool Hold() {
        if (environment == SQL_NULL_HENV) {
            return true;
        }
        held = SQL_SUCCEEDED(SQLExecDirect(
            statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>("BEGIN EXCLUSIVE")), SQL_NTS));
        return held;
    }
    ~SqliteLock() {
        Release();
        if (environment != SQL_NULL_HENV) {
            SQLFreeHandle(SQL_HANDLE_STMT, statement);
            SQLDisconnect(connection);
            SQLFreeHandle(SQL_HANDLE_DBC, connection);
            SQLFreeHandle(SQL_HANDLE_ENV, environment);
            support::Sql("DROP TABLE IF EXISTS orvi_slow");
        }
    }
    void Release() {
        if (held) {
            SQLFreeStmt(statement, SQL_CLOSE);
            SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>("ROLLBACK")),
                          SQL_NTS);
            held = false;
        }
    }

private:
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    bool held = false;
};

// A host's thread is inside a call (a slow EXEC) when another thread forks.
// The child's copy of the plugin's lock is then held, by a thread the child
// does not have: its Start makes the copy free again, so its own session
// starts, runs and stops within seconds instead of waiting for ever. The
// parent's call ends as usual, and its log gets nothing of the child's.
TEST_F(Fork, ChildForkedWhileAThreadIsInACallStartsASessionOfItsOwn) {
#if defined(RUNNING_ON_VALGRIND)
    // The child inherits the std::thread states of the parent's two threads,
    // which only those threads' stacks refer to: at the child's exit
    // valgrind reports them as lost and exits with its error status.
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << "the child's copies of the parent's thread states count as leaks";
    }
#endif
    const std::string elsewhere = support::MakeTempDirectory("orvi-child-");
    SqliteLock lock;
    Library library;
    ASSERT_TRUE(library.Loaded());
    ASSERT_EQ(library.Start(directory), 1) << LogText();
    const std::string slow = SlowStatement();
    ASSERT_TRUE(lock.Hold());
    std::thread inCall([&] { library.Exec(slow); });
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (LogText().find("o Got request: " + slow) == std::string::npos &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The request line is written inside the call, before the statement
    // goes to the driver: the thread holds the lock from before it until
    // the statement has run.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // SQLite's statement goes on once the child is under way, well within
    // the driver's busy timeout.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        lock.Release();
    });
    const auto forked = Clock::now();
    const int answer = InChild(
        geteuid(), getegid(),
        [&] {
            if (library.Start(elsewhere) != 1) {
                return 1;
            }
            library.Exec("SELECT 'child'");
            const bool fetched = library.Fetch() == "child";
            return library.Stop() == 1 && fetched ? 0 : 2;
        },
        10);
    const double seconds = std::chrono::duration<double>(Clock::now() - forked).count();
    releaser.join();
    inCall.join();
    EXPECT_EQ(answer, 0) << "the child took " << seconds << " s";
    EXPECT_EQ(library.Fetch(), "slow");
    EXPECT_EQ(library.Stop(), 1);
    EXPECT_EQ(LogText(), "o Connect successfull.\r\no Got request: " + slow +
                             "\r\no Sent response (4 bytes): slow\r\n" + kStopped);
    EXPECT_EQ(support::ReadFile(elsewhere + "/orvi_odbc.txt"),
              "o Connect successfull.\r\n"
              "o Got request: SELECT 'child'\r\n"
              "o Sent response (5 bytes): child\r\n" +
                  kStopped);
    support::RemoveTree(elsewhere);
}

// The library a signal handler calls Stop on.
Library* stoppedBySignal = nullptr;

extern "C" void StopFromHandler(int) {
    stoppedBySignal->Stop();
}

// A call from a signal handler that interrupts a call in progress on the
// same thread waits for the lock the interrupted call holds, which is never
// let go: the host hangs there for good (the plugin's calls are not
// async-signal-safe, and the lock is not recursive, so that such a call can
// never run in the middle of another one's buffers and handles). Here a
// Stop from a SIGALRM handler during an EXEC of about a second: the process
// is still there seconds after the statement would have ended, and the log
// ends with the EXEC's request line.
class Signal : public Unload {};

TEST_F(Signal, CallFromAHandlerDuringACallWaitsForEver) {
    std::string slow;
    switch (support::CurrentBackend()) {
        case support::Backend::kPostgres:
            slow = "SELECT 'slow' FROM pg_sleep(1)";
            break;
        case support::Backend::kMariadb:
            slow = "SELECT 'slow' FROM (SELECT SLEEP(1)) AS s";
            break;
        case support::Backend::kSqlite:
            slow =
                "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
                "6000000) SELECT 'slow' FROM c WHERE x = 6000000";
            break;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        Library library;
        if (!library.Loaded() || library.Start(directory) != 1) {
            _exit(1);
        }
        stoppedBySignal = &library;
        struct sigaction action = {};
        action.sa_handler = StopFromHandler;
        sigaction(SIGALRM, &action, nullptr);
        const itimerval timer = {{0, 0}, {0, 100000}};
        setitimer(ITIMER_REAL, &timer, nullptr);
        library.Exec(slow);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    EXPECT_EQ(WaitFor(child, 3), -1) << "the child ended";
    EXPECT_EQ(LogText(), "o Connect successfull.\r\no Got request: " + slow + "\r\n");
}

// A vfork() child that calls exit() runs the library's exit handler in the
// parent's memory (a host's mistake: such a child may only _exit or exec).
// The plugin's destructor touches nothing there, and the object keeps its
// table: the parent reads its next row and stops as usual (a destructor that
// reset the table would have the host abort with "pure virtual method
// called"). In a host of its own, whose exit handlers the child consumes.
TEST_F(Unload, VforkChildThatCallsExitLeavesTheObjectUsable) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build clears an object's table at the end of its destructor, "
                    "to catch a use after it";
#endif
    ASSERT_NO_FATAL_FAILURE(ExpectProbeEndsCleanly("vfork-exit"));
    EXPECT_EQ(LogText(),
              "o Connect successfull.\r\n"
              "o Got request: SELECT 'probe' UNION ALL SELECT 'more'\r\n"
              "o Sent response (5 bytes): probe\r\n"
              "o Sent response (4 bytes): more\r\n" +
                  kStopped);
}

// What a vfork() child may do: call Stop (here through the table, as a host
// would before it execs) and _exit, or exec another program. It runs in the
// parent's memory, so Stop must not even mark the log closed there: the
// parent's session goes on, and its Stop closes it. A Start there, which
// POSIX does not allow such a child, is refused with nothing touched:
// whatever it changed would be the parent's session.
enum class VforkAction { kStopAndExit, kExec, kStart, kFetch };

// Set by the child: still set in the parent afterwards only when the child
// ran in the parent's memory. valgrind runs vfork() as a fork(), whose child
// has memory of its own and may start a session of its own.
volatile int vforkChildWrote = 0;

__attribute__((noinline)) int InVforkChild(Library& library, VforkAction action,
                                           const char* elsewhere) {
    std::fflush(nullptr);
    vforkChildWrote = 0;
    const pid_t child = vfork();
    if (child == 0) {
        vforkChildWrote = 1;
        switch (action) {
            case VforkAction::kExec:
                execl("/bin/sh", "sh", "-c", "exit 0", static_cast<char*>(nullptr));
                _exit(1);
            case VforkAction::kStart:
                _exit(library.Plugin()->table->Start(library.Plugin(), elsewhere) == 0 ? 0 : 1);
            case VforkAction::kFetch: {
                // Nothing allocated in the parent's memory: the row goes
                // into the stack of this frame.
                char row[] = "     ";
                library.Plugin()->table->HandleRequest(library.Plugin(), 0, "FETCH", row);
                _exit(std::strcmp(row, "two") == 0 ? 0 : 1);
            }
            case VforkAction::kStopAndExit:
                break;
        }
        _exit(library.Stop() == 0 ? 0 : 1);
    }
    const int status = child > 0 ? WaitFor(child, 10) : -1;
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Fork, VforkChildLeavesTheParentsSessionAlone) {
    const long connections = ServerConnectionsSettledAt(0);
    const std::string elsewhere = support::MakeTempDirectory("orvi-child-");
    const struct {
        const char* name;
        VforkAction action;
    } actions[] = {
        {"the child stops and _exits", VforkAction::kStopAndExit},
        {"the child execs", VforkAction::kExec},
        {"the child starts", VforkAction::kStart},
    };
    bool sharedMemory = true;
    for (const auto& action : actions) {
        SCOPED_TRACE(action.name);
        Library library;
        ASSERT_TRUE(library.Loaded());
        ASSERT_EQ(library.Start(directory), 1) << LogText();
        library.Exec(kTwoRows);
        EXPECT_EQ(library.Fetch(), "one");
        const std::string before = LogText();
        const int answer = InVforkChild(library, action.action, elsewhere.c_str());
        if (vforkChildWrote == 0 && action.action == VforkAction::kStart) {
            // The child had memory of its own: a fork child, whose Start is
            // its own to make (the fork tests cover it).
            sharedMemory = false;
        } else {
            EXPECT_EQ(answer, 0);
        }
        EXPECT_EQ(LogText(), before);
        EXPECT_EQ(library.Fetch(), "two");
        EXPECT_EQ(library.Stop(), 1);
        EXPECT_EQ(LogText(), before + "o Sent response (3 bytes): two\r\n" + kStopped);
    }
    if (sharedMemory) {
        EXPECT_FALSE(support::FileExists(elsewhere + "/orvi_odbc.txt"));
    }
    support::RemoveTree(elsewhere);
    EXPECT_EQ(ServerConnectionsSettledAt(connections), connections);
}

// A request from a vfork() child, which breaks the rule that such a child
// only calls _exit or exec: it runs in the parent's memory, where a request
// cannot tell it from the parent (the process guard's page is the parent's
// too, and asking for the process id on every request would cost more than
// a short row), so it runs in the parent's session as the parent's own. Its
// FETCH takes the parent's next row and logs it in the parent's log; a
// statement would run on the parent's connection, inside its transaction.
// Pinned so that the documents say what happens; under valgrind, whose
// vfork() is a fork(), the child has memory of its own and its request does
// nothing.
TEST_F(Fork, VforkChildsRequestRunsInTheParentsSession) {
    Library library;
    ASSERT_TRUE(library.Loaded());
    ASSERT_EQ(library.Start(directory), 1) << LogText();
    library.Exec(kTwoRows);
    EXPECT_EQ(library.Fetch(), "one");
    const std::string before = LogText();
    const int answer = InVforkChild(library, VforkAction::kFetch, nullptr);
    if (vforkChildWrote == 0) {
        EXPECT_EQ(LogText(), before);
        EXPECT_EQ(library.Fetch(), "two");
    } else {
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(LogText(), before + "o Sent response (3 bytes): two\r\n");
        EXPECT_EQ(library.Fetch(), "");
    }
    EXPECT_EQ(library.Stop(), 1);
}

// A child forked with the session open: whatever it does, the parent's log
// gets no line from it, and the parent's connection goes on working.
TEST_F(Fork, ChildLeavesTheParentsSessionAlone) {
    const std::string elsewhere = support::MakeTempDirectory("orvi-child-");
    for (const ChildAction& action : kChildActions) {
        SCOPED_TRACE(std::string("the child ") + action.name);
        ExpectSessionUntouchedBy([&](Library& library) {
            return InChild(geteuid(), getegid(), [&] { return action.run(library, elsewhere); });
        });
    }
    const std::string childLog = support::ReadFile(elsewhere + "/orvi_odbc.txt");
    EXPECT_EQ(childLog,
              "o Connect successfull.\r\n"
              "o Got request: SELECT 'child'\r\n"
              "o Sent response (5 bytes): child\r\n" +
                  kStopped);
    support::RemoveTree(elsewhere);
}

}  // namespace
