#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DataSource.h"
#include "OdbcPlugin.h"

namespace {

class PluginSession : public testing::Test {
protected:
    void SetUp() override {
        directory = support::MakeTempDirectory("orvi-log-");
        plugin = std::make_unique<OdbcPlugin>();
    }
    // The destructor makes no ODBC call: a cursor left open would keep the
    // database locked for the tests after this one.
    void TearDown() override {
        plugin->Stop();
        support::RemoveTree(directory);
    }
    std::string LogText() { return support::ReadFile(directory + "/orvi_odbc.txt"); }
    std::string Fetch(std::size_t capacity) {
        std::string buffer(capacity, ' ');
        plugin->HandleRequest(0, "FETCH", &buffer[0]);
        return std::string(buffer.c_str());
    }
    void Exec(const std::string& sql) {
        std::string text = sql;
        plugin->HandleRequest(0, "EXEC", &text[0]);
    }

    std::string directory;
    std::unique_ptr<OdbcPlugin> plugin;
};

TEST_F(PluginSession, SelectFetchStop) {
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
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

}  // namespace

namespace {
TEST_F(PluginSession, ReadsTheConfiguredDatabaseFile) {
    support::Sql("DROP TABLE IF EXISTS probe");
    support::Sql("CREATE TABLE probe (v TEXT)");
    support::Sql("INSERT INTO probe VALUES ('from-file')");
    EXPECT_TRUE(support::FileExists(support::ConfigDirectory() + "/vuk.db"));
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    Exec("SELECT v FROM probe");
    EXPECT_EQ(Fetch(100), "from-file");
}
}  // namespace
