// The library starts no thread: the built library, loaded as a host loads
// it, runs a whole session on SQLite, and the process's thread count is
// looked at after every step.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
