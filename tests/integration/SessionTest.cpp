// The plugin's life on the real stack: request names, Start and Stop in every
// order the host may get wrong, and what happens to the log and the
// connection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "DataSource.h"
#include "Expectations.h"
#include "PluginFixture.h"
#include "orvi_plugin.h"

namespace {

// A name that is not a request does nothing at all: no line, no call on the
// link (the pending row stays), the parameter string untouched.
struct NameCase {
    const char* label;
    const char* name;
    bool exec;   // handled as "EXEC"
    bool fetch;  // handled as "FETCH"
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.label;
}

class RequestName : public PluginTest, public testing::WithParamInterface<NameCase> {};

TEST_P(RequestName, OnlyTheKeywordsAtTheStartCount) {
    const NameCase& c = GetParam();
    StartPlugin();
    Exec("SELECT 'first'");
    const std::string before = LogText();

    // As an EXEC, this selects another row; as a FETCH it takes "first".
    std::string parameters = "SELECT 'second'";
    EXPECT_EQ(plugin->HandleRequest(7, c.name, &parameters[0]), 0);

    if (c.exec) {
        EXPECT_EQ(LogText(), before + "o Got request: SELECT 'second'\r\n");
        EXPECT_EQ(Fetch(20), "second");
    } else if (c.fetch) {
        EXPECT_EQ(std::string(parameters.c_str()), "first");
        EXPECT_EQ(LogText(), before + Response(5, "first") + "\r\n");
    } else {
        EXPECT_EQ(parameters, "SELECT 'second'");
        EXPECT_EQ(LogText(), before);
        EXPECT_EQ(Fetch(20), "first");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, RequestName,
    testing::Values(
        NameCase{"EXEC", "EXEC", true, false}, NameCase{"FETCH", "FETCH", false, true},
        NameCase{"EXECUTE", "EXECUTE", true, false}, NameCase{"FETCHES", "FETCHES", false, true},
        NameCase{"LowerCaseExec", "exec", false, false},
        NameCase{"LowerCaseFetch", "fetch", false, false}, NameCase{"EXE", "EXE", false, false},
        NameCase{"FETC", "FETC", false, false}, NameCase{"Empty", "", false, false},
        NameCase{"LeadingSpace", " EXEC", false, false}, NameCase{"Null", nullptr, false, false}),
    [](const testing::TestParamInfo<NameCase>& param) { return std::string(param.param.label); });

TEST_F(PluginTest, NullParameterStringIsIgnored) {
    StartPlugin();
    Exec("SELECT 'kept'");
    const std::string before = LogText();
    EXPECT_EQ(plugin->HandleRequest(0, "EXEC", nullptr), 0);
    EXPECT_EQ(plugin->HandleRequest(0, "FETCH", nullptr), 0);
    EXPECT_EQ(LogText(), before);
    EXPECT_EQ(Fetch(10), "kept");
}

TEST_F(PluginTest, StartStopCyclesEachConnectAfresh) {
    support::Sql("DROP TABLE IF EXISTS orvi_cycle");
    support::Sql("CREATE TABLE orvi_cycle (n INTEGER)");
    for (int cycle = 1; cycle <= 5; ++cycle) {
        StartPlugin();
        EXPECT_EQ(Fetch(10), "") << "a row of the previous session survived";
        Exec("INSERT INTO orvi_cycle VALUES (" + std::to_string(cycle) + ")");
        Exec("SELECT COUNT(*) FROM orvi_cycle");
        EXPECT_EQ(Fetch(10), std::to_string(cycle));
        Exec("SELECT n FROM orvi_cycle ORDER BY n");  // left unread
        ASSERT_EQ(plugin->Stop(), 1);
        // The file holds only this session's lines.
        const std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), 8u);
        EXPECT_EQ(lines.front(), "o Connect successfull.");
        EXPECT_EQ(lines.back(), "o Disconnecting from database.");
    }
}

TEST_F(PluginTest, RequestsAfterStopDoNothing) {
    support::Sql("DROP TABLE IF EXISTS orvi_after");
    support::Sql("CREATE TABLE orvi_after (n INTEGER)");
    StartPlugin();
    Exec("SELECT 'pending'");
    ASSERT_EQ(plugin->Stop(), 1);
    const std::string closed = LogText();

    Exec("INSERT INTO orvi_after VALUES (1)");
    EXPECT_EQ(Fetch(20), "");
    EXPECT_EQ(plugin->Stop(), 0);
    EXPECT_EQ(LogText(), closed);

    StartPlugin();
    Exec("SELECT COUNT(*) FROM orvi_after");
    EXPECT_EQ(Fetch(20), "0") << "a statement ran after Stop";
}

TEST_F(PluginTest, StartWhileStartedEndsTheRunningSessionFirst) {
    StartPlugin();
    Exec("SELECT 'pending'");
    StartPlugin();
    EXPECT_EQ(LogText(), "o Connect successfull.\r\n");
    EXPECT_EQ(Fetch(20), "");

    // Into another directory: the first log ends as Stop would end it.
    const std::string first = LogText();
    const std::string other = directory + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    ASSERT_EQ(plugin->Start(other.c_str()), 1);
    Exec("SELECT 1");
    EXPECT_EQ(LogText(), first + "o Disconnecting from database.\r\n");
    const std::string second = "o Connect successfull.\r\no Got request: SELECT 1\r\n";
    EXPECT_EQ(support::ReadFile(other + "/orvi_odbc.txt"), second);

    // A new Start that fails still ends the running session.
    const std::string missing = directory + "/no-such-directory";
    EXPECT_EQ(plugin->Start(missing.c_str()), 0);
    Exec("SELECT 2");
    EXPECT_EQ(Fetch(20), "");
    EXPECT_EQ(support::ReadFile(other + "/orvi_odbc.txt"),
              second + "o Disconnecting from database.\r\n");
    EXPECT_EQ(plugin->Stop(), 0);
}

TEST_F(PluginTest, MissingLogDirectoryCreatesNothingAndLogsNothing) {
    const std::string missing = directory + "/no-such-directory";
    EXPECT_EQ(plugin->Start(missing.c_str()), 0);
    EXPECT_FALSE(support::FileExists(missing));
    Exec("SELECT 1");
    EXPECT_EQ(Fetch(20), "");
    EXPECT_EQ(plugin->Stop(), 0);
    EXPECT_FALSE(support::FileExists(missing));
}

TEST_F(PluginTest, DirectoryEndingInSeparatorIsUsedAsComposed) {
    ASSERT_EQ(plugin->Start((directory + "/").c_str()), 1);
    EXPECT_EQ(LogText(), "o Connect successfull.\r\n");
}

// The log path, the directory plus "/orvi_odbc.txt", must fit 260 bytes with
// its NUL: a directory of 245 bytes does, one of 246 does not.
TEST_F(PluginTest, DirectoryLongerThanThePathBufferIsRefused) {
    const std::string fits = directory + "/" + std::string(245 - directory.size() - 1, 'd');
    const std::string tooLong = fits + "e";
    ASSERT_EQ(fits.size(), 245u);
    ASSERT_EQ(mkdir(fits.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(tooLong.c_str(), 0700), 0);

    EXPECT_EQ(plugin->Start(tooLong.c_str()), 0);
    EXPECT_FALSE(support::FileExists(tooLong + "/orvi_odbc.txt"));
    Exec("SELECT 1");
    EXPECT_EQ(plugin->Stop(), 0);

    EXPECT_EQ(plugin->Start(fits.c_str()), 1);
    EXPECT_EQ(support::ReadFile(fits + "/orvi_odbc.txt"), "o Connect successfull.\r\n");
}

TEST_F(PluginTest, DestroySlotStopsButKeepsTheObject) {
    StartPlugin();
    Exec("SELECT 'pending'");
    EXPECT_EQ(plugin->Destroy(1), plugin.get());
    EXPECT_EQ(LogLines().back(), "o Disconnecting from database.");
    EXPECT_EQ(plugin->Stop(), 0);
    StartPlugin();
    Exec("SELECT 'again'");
    EXPECT_EQ(Fetch(10), "again");
}

// At unload the destructor writes the last line and ends the connection.
TEST_F(PluginTest, DestructorWithoutStopWritesTheLastLine) {
    StartPlugin();
    plugin.reset();
    EXPECT_EQ(LogText(), "o Connect successfull.\r\no Disconnecting from database.\r\n");
}

}  // namespace

namespace {

// The host knows only the plain-C table of orvi_plugin.h and calls its slots
// by position.
TEST_F(PluginTest, HostDrivesThePluginThroughTheTableByPosition) {
    OrviPlugin* host = reinterpret_cast<OrviPlugin*>(static_cast<PluginBase*>(plugin.get()));
    const OrviPluginTable* table = host->table;
    ASSERT_EQ(table->Start(host, directory.c_str()), 1);
    char sql[] = "SELECT 'by', 'slot'";
    EXPECT_EQ(table->HandleRequest(host, 0, "EXEC", sql), 0);
    char row[] = "          ";
    EXPECT_EQ(table->HandleRequest(host, 0, "FETCH", row), 0);
    EXPECT_EQ(std::string(row), std::string("by") + kSep + "slot");
    EXPECT_EQ(table->Stop(host), 1);
    EXPECT_EQ(table->Stop(host), 0);
    EXPECT_EQ(table->Destroy(host, 1), static_cast<void*>(host));
    EXPECT_EQ(LogLines().back(), "o Disconnecting from database.");
}

}  // namespace
