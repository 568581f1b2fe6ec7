// The library starts no thread: the built library, loaded as a host loads
// it, runs a whole session on SQLite, and the process's thread count is
// looked at after every step.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "DataSource.h"
#include "orvi_plugin.h"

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

    void* library = dlopen(ORVI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(ThreadCount(), before) << "after loading";
    const auto getClassObject =
        reinterpret_cast<OrviGetClassObject>(dlsym(library, "GetClassObject"));
    ASSERT_NE(getClassObject, nullptr);
    OrviPlugin* plugin = getClassObject();

    ASSERT_EQ(plugin->table->Start(plugin, directory.c_str()), 1);
    EXPECT_EQ(ThreadCount(), before) << "after Start";
    std::string sql = "SELECT v FROM threads";
    std::string row(50, ' ');
    for (int n = 0; n < 20; ++n) {
        plugin->table->HandleRequest(plugin, 0, "EXEC", &sql[0]);
        row.assign(50, ' ');
        plugin->table->HandleRequest(plugin, 0, "FETCH", &row[0]);
    }
    EXPECT_STREQ(row.c_str(), "a");
    EXPECT_EQ(ThreadCount(), before) << "after requests";
    EXPECT_EQ(plugin->table->Stop(plugin), 1);
    EXPECT_EQ(ThreadCount(), before) << "after Stop";
    EXPECT_EQ(dlclose(library), 0);
    EXPECT_EQ(ThreadCount(), before) << "after unloading";
}

}  // namespace
