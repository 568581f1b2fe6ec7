// A whole session on the real data source, log and all, and the proof that
// the driver reads the database the data source names.
#include <gtest/gtest.h>

#include <string>

#include "DataSource.h"
#include "PluginFixture.h"

namespace {

using PluginSession = PluginTest;

TEST_F(PluginSession, SelectFetchStop) {
    StartPlugin();
    Exec("SELECT 1, NULL, 'abc'");
    EXPECT_EQ(Fetch(100),
              "1\xAC\xAC"
              "abc");
    EXPECT_EQ(Fetch(100), "");
    EXPECT_EQ(plugin->Stop(), 1);
    EXPECT_EQ(LogText(),
              "o Connect successfull.\r\n"
              "o Got request: SELECT 1, NULL, 'abc'\r\n"
              "o Sent response (6 bytes): 1\xAC\xAC"
              "abc\r\n"
              "o Empty set\r\n"
              "o Sent response (-1 bytes): \r\n"
              "o Disconnecting from database.\r\n");
}

// Without Database= reaching the driver it would open an empty temporary
// database, and every table made by the set-up would be missing.
TEST_F(PluginSession, ReadsTheConfiguredDatabaseFile) {
    support::Sql("DROP TABLE IF EXISTS probe");
    support::Sql("CREATE TABLE probe (v TEXT)");
    support::Sql("INSERT INTO probe VALUES ('from-file')");
    EXPECT_TRUE(support::FileExists(support::ConfigDirectory() + "/vuk.db"));
    StartPlugin();
    Exec("SELECT v FROM probe");
    EXPECT_EQ(Fetch(100), "from-file");
}

}  // namespace
