// Threads and the plugin: the built library, loaded as a host loads it,
// starts no thread of its own (the process's thread count is looked at after
// every step of a session), and the calls of a host's threads that overlap
// are taken one at a time. On every backend.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DataSource.h"
#include "PluginLibrary.h"

namespace {

int ThreadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(tasks);
    return count;
}

TEST(Threads, ASessionThroughTheLibraryStartsNone) {
    support::Sql("DROP TABLE IF EXISTS threads");
    support::Sql("CREATE TABLE threads (v TEXT)");
    support::Sql("INSERT INTO threads VALUES ('a'), ('b')");
    const std::string directory = support::MakeTempDirectory("orvi-threads-");
    const int before = ThreadCount();
    ASSERT_GT(before, 0);

    support::PluginLibrary library(ORVI_LIBRARY);
    ASSERT_TRUE(library.Loaded()) << "cannot load " << ORVI_LIBRARY;
    EXPECT_EQ(ThreadCount(), before) << "after loading";

    ASSERT_EQ(library.Start(directory), 1);
    EXPECT_EQ(ThreadCount(), before) << "after Start";
    std::string row;
    for (int n = 0; n < 20; ++n) {
        library.Exec("SELECT v FROM threads");
        row = library.Fetch(50);
    }
    EXPECT_EQ(row, "a");
    EXPECT_EQ(ThreadCount(), before) << "after requests";
    EXPECT_EQ(library.Stop(), 1);
    EXPECT_EQ(ThreadCount(), before) << "after Stop";
    EXPECT_EQ(library.Unload(), 0);
    EXPECT_EQ(ThreadCount(), before) << "after unloading";
}

const int kThreads = 4;

// Whether text is the row of a worker's statement, "thread T\xACround R",
// whole.
bool IsWorkerRow(const char* text) {
    unsigned thread = 0;
    unsigned round = 0;
    int used = 0;
    return std::sscanf(text,
                       "thread %1u\xAC"
                       "round %u%n",
                       &thread, &round, &used) == 2 &&
           thread < kThreads && text[used] == '\0';
}

// Four threads of one host, each looping over an EXEC of a row of its own
// and two FETCHes, with no lock of their own: the plugin has one statement,
// so a thread may read another's row or find none left, but every call runs
// whole. No crash, no sanitizer report, every row one that some thread's
// statement gives, and every log line whole: a line from each call, none
// spliced into another.
TEST(Threads, OverlappingCallsOfAHostsThreadsRunOneAtATime) {
    const std::string directory = support::MakeTempDirectory("orvi-threads-");
    support::PluginLibrary library(ORVI_LIBRARY);
    ASSERT_TRUE(library.Loaded()) << "cannot load " << ORVI_LIBRARY;
    ASSERT_EQ(library.Start(directory), 1);

    const int rounds = 300;
    std::vector<std::vector<std::string>> rows(kThreads);
    std::vector<std::thread> running;
    for (int t = 0; t < kThreads; ++t) {
        running.emplace_back([&library, &rows, t] {
            for (int r = 0; r < rounds; ++r) {
                library.Exec("SELECT 'thread " + std::to_string(t) + "', 'round " +
                             std::to_string(r) + "'");
                rows[static_cast<std::size_t>(t)].push_back(library.Fetch(40));
                rows[static_cast<std::size_t>(t)].push_back(library.Fetch(40));
            }
        });
    }
    for (std::thread& thread : running) {
        thread.join();
    }
    EXPECT_EQ(library.Stop(), 1);

    int delivered = 0;
    for (const std::vector<std::string>& got : rows) {
        for (const std::string& text : got) {
            if (!text.empty()) {
                ++delivered;
                EXPECT_TRUE(IsWorkerRow(text.c_str())) << text;
            }
        }
    }
    // A statement's row is read by one FETCH at most: another thread's EXEC
    // may come first and discard it.
    EXPECT_GT(delivered, 0);
    EXPECT_LE(delivered, kThreads * rounds);

    const std::string log = support::ReadFile(directory + "/orvi_odbc.txt");
    int lines = 0;
    int requests = 0;
    int responses = 0;
    std::size_t at = 0;
    for (std::size_t end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string text = log.substr(at, end - at);
        const char* line = text.c_str();
        unsigned thread = 0;
        unsigned round = 0;
        int count = 0;
        int used = 0;
        bool whole = false;
        ++lines;
        if (text == "o Connect successfull." || text == "o Empty set" ||
            text == "o Disconnecting from database.") {
            whole = true;
        } else if (text == "o Sent response (-1 bytes): ") {
            whole = true;
            ++responses;
        } else if (std::sscanf(line, "o Got request: SELECT 'thread %1u', 'round %u'%n", &thread,
                               &round, &used) == 2) {
            whole = line[used] == '\0';
            ++requests;
        } else if (std::sscanf(line, "o Sent response (%d bytes): %n", &count, &used) == 1 &&
                   used > 0) {
            whole = IsWorkerRow(line + used) &&
                    static_cast<std::size_t>(count) == text.size() - static_cast<std::size_t>(used);
            ++responses;
        }
        EXPECT_TRUE(whole) << "line " << lines << " is not whole: " << text;
    }
    EXPECT_EQ(at, log.size()) << "the log ends inside a line";
    EXPECT_EQ(requests, kThreads * rounds);
    EXPECT_EQ(responses, 2 * kThreads * rounds);
    EXPECT_EQ(library.Unload(), 0);
    support::RemoveTree(directory);
}

}  // namespace
