// Several statements in one EXEC, on the drivers that run them (psqlODBC,
// MariaDB Connector/ODBC with its multi-statement option): the FETCHes read
// the first result with columns, and every other result leaves a line when it
// fails or has rows of its own. The SQLite driver and MariaDB's without the
// option refuse such an EXEC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataSource.h"
#include "Expectations.h"
#include "PluginFixture.h"

namespace {

using support::Backend;

// MariaDB Connector/ODBC's flag for statements separated by semicolons.
const char kMultiStatements[] = "OPTION=67108864";

bool BatchesRun() {
    switch (support::CurrentBackend()) {
        case Backend::kPostgres:
            return true;
        case Backend::kMariadb:
            return support::VukSettings().find(kMultiStatements) != std::string::npos;
        case Backend::kSqlite:
            break;
    }
    return false;
}

// In the texts below, {missing} stands for a table that does not exist,
// {missing-error} for the driver's message about it, and {duplicate-error}
// for its message about an INSERT of a key orvi_batch already holds.
std::string Filled(std::string text) {
    const std::string missingSql = expect::MissingTableSql();
    const std::string table = missingSql.substr(missingSql.rfind(' ') + 1);
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"{missing-error}", expect::MissingTableMessage()},
          std::pair<std::string, std::string>{"{missing}", table},
          std::pair<std::string, std::string>{"{duplicate-error}",
                                              expect::DuplicateKeyMessage("orvi_batch")}}) {
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

const char kResult2[] =
    "! SQL Error: Result 2 of the batch has rows, which are passed over: only the first result "
    "with columns is fetched";
const char kResult3[] =
    "! SQL Error: Result 3 of the batch has rows, which are passed over: only the first result "
    "with columns is fetched";

// A request: 'E' an EXEC of text, 'F' a FETCH of capacity 20, 'S' Stop; 'U'
// the object destroyed, as at an unload.
struct Step {
    char kind;
    const char* text;
};

struct BatchCase {
    const char* label;
    std::vector<Step> steps;
    // The log after its connect line, each line without its CR LF; where
    // MariaDB's differs, mariadbLog.
    std::vector<std::string> log;
    std::vector<std::string> mariadbLog;
    // A query whose one value shows what the batch wrote, and that value.
    const char* check;
    const char* checked;
};

void PrintTo(const BatchCase& c, std::ostream* out) {
    *out << c.label;
}

const BatchCase kCases[] = {
    {"RowCountThenRows",
     {{'E', "INSERT INTO orvi_batch VALUES (10, 'ten'); SELECT 5"}, {'F', ""}, {'F', ""}},
     {"o Got request: INSERT INTO orvi_batch VALUES (10, 'ten'); SELECT 5",
      "o Sent response (1 bytes): 5", "o Empty set", "o Sent response (-1 bytes): "},
     {},
     "SELECT b FROM orvi_batch WHERE a = 10",
     "ten"},
    {"SecondResultWithRowsAtTheEndOfTheFirst",
     {{'E', "SELECT 1; SELECT 2"}, {'F', ""}, {'F', ""}, {'F', ""}},
     {"o Got request: SELECT 1; SELECT 2", "o Sent response (1 bytes): 1", kResult2, "o Empty set",
      "o Sent response (-1 bytes): ", "o Empty set", "o Sent response (-1 bytes): "},
     {},
     nullptr,
     nullptr},
    {"SecondResultWithRowsAtTheNextExec",
     {{'E', "SELECT 1; SELECT 2"}, {'F', ""}, {'E', "SELECT 3"}, {'F', ""}},
     {"o Got request: SELECT 1; SELECT 2", "o Sent response (1 bytes): 1", kResult2,
      "o Got request: SELECT 3", "o Sent response (1 bytes): 3"},
     {},
     nullptr,
     nullptr},
    {"SecondResultWithRowsAtStop",
     {{'E', "SELECT 1; SELECT 2"}, {'S', ""}},
     {"o Got request: SELECT 1; SELECT 2", kResult2, "o Disconnecting from database."},
     {},
     nullptr,
     nullptr},
    // Unloaded without Stop (the destructor, on Linux, ends the connection).
    {"SecondResultWithRowsAtUnload",
     {{'E', "SELECT 1; SELECT 2"}, {'U', ""}},
     {"o Got request: SELECT 1; SELECT 2", kResult2, "o Disconnecting from database."},
     {},
     nullptr,
     nullptr},
    {"ResultsAreCountedAcrossRowCounts",
     {{'E', "SELECT 1; INSERT INTO orvi_batch VALUES (4, 'four'); SELECT 3"}, {'F', ""}, {'F', ""}},
     {"o Got request: SELECT 1; INSERT INTO orvi_batch VALUES (4, 'four'); SELECT 3",
      "o Sent response (1 bytes): 1", kResult3, "o Empty set", "o Sent response (-1 bytes): "},
     {},
     "SELECT b FROM orvi_batch WHERE a = 4",
     "four"},
    // Rows left unread: the INSERT after them has run all the same, and
    // nothing is said of it.
    {"RowCountAfterRowsLeftUnread",
     {{'E', "SELECT 1; INSERT INTO orvi_batch VALUES (5, 'five')"}, {'E', "SELECT 6"}, {'F', ""}},
     {"o Got request: SELECT 1; INSERT INTO orvi_batch VALUES (5, 'five')",
      "o Got request: SELECT 6", "o Sent response (1 bytes): 6"},
     {},
     "SELECT b FROM orvi_batch WHERE a = 5",
     "five"},
    // PostgreSQL runs a batch as one transaction and fails it as a whole at
    // the EXEC; MariaDB keeps what ran before the failure and reports it
    // when the batch moves on to it.
    {"FailureAfterARowCount",
     {{'E', "INSERT INTO orvi_batch VALUES (7, 'seven'); INSERT INTO {missing} VALUES (1)"},
      {'F', ""}},
     {"o Got request: INSERT INTO orvi_batch VALUES (7, 'seven'); INSERT INTO {missing} VALUES (1)",
      "! SQL Error: {missing-error}", "o Empty set", "o Sent response (-1 bytes): "},
     {},
     "SELECT count(*) FROM orvi_batch WHERE a = 7",
     nullptr},
    {"FailureBeforeRows",
     {{'E',
       "INSERT INTO orvi_batch VALUES (8, 'eight'); INSERT INTO {missing} VALUES (1); "
       "SELECT 9"},
      {'F', ""}},
     {"o Got request: INSERT INTO orvi_batch VALUES (8, 'eight'); INSERT INTO {missing} VALUES "
      "(1); SELECT 9",
      "! SQL Error: {missing-error}", "o Empty set", "o Sent response (-1 bytes): "},
     {},
     nullptr,
     nullptr},
    // MariaDB Connector/ODBC runs a batch that yields rows statement by
    // statement inside the EXEC: a statement that fails as it runs (a key
    // already there) does not stop the ones after it, the EXEC fails as a
    // whole, and the SELECT's rows never arrive. 6 and 7 are kept.
    // PostgreSQL fails the whole batch and keeps nothing.
    {"FailureInABatchWithRowsLetsTheRestRun",
     {{'E', "INSERT INTO orvi_batch VALUES (1, 'one')"},
      {'E',
       "SELECT 'a'; INSERT INTO orvi_batch VALUES (6, 'six'); INSERT INTO orvi_batch VALUES (1, "
       "'again'); INSERT INTO orvi_batch VALUES (7, 'seven')"},
      {'F', ""}},
     {"o Got request: INSERT INTO orvi_batch VALUES (1, 'one')",
      "o Got request: SELECT 'a'; INSERT INTO orvi_batch VALUES (6, 'six'); INSERT INTO "
      "orvi_batch VALUES (1, 'again'); INSERT INTO orvi_batch VALUES (7, 'seven')",
      "! SQL Error: {duplicate-error}", "o Empty set", "o Sent response (-1 bytes): "},
     {},
     "SELECT count(*) FROM orvi_batch WHERE a = 7",
     nullptr},
    // A statement there that cannot even be prepared (a missing table) stops
    // the batch on MariaDB: what ran before it stays, nothing after it runs.
    {"UnpreparedStatementInABatchWithRowsStopsIt",
     {{'E',
       "SELECT 'a'; INSERT INTO orvi_batch VALUES (6, 'six'); INSERT INTO {missing} VALUES (1); "
       "INSERT INTO orvi_batch VALUES (7, 'seven')"},
      {'F', ""}},
     {"o Got request: SELECT 'a'; INSERT INTO orvi_batch VALUES (6, 'six'); INSERT INTO "
      "{missing} VALUES (1); INSERT INTO orvi_batch VALUES (7, 'seven')",
      "! SQL Error: {missing-error}", "o Empty set", "o Sent response (-1 bytes): "},
     {},
     "SELECT count(*) FROM orvi_batch WHERE a = 7",
     "0"},
    // A batch of row counts alone goes to MariaDB's server whole, which
    // stops at the failure: the statement after it never runs, and the
    // failure shows when the batch moves on to it.
    {"FailureInABatchOfRowCountsStopsIt",
     {{'E', "INSERT INTO orvi_batch VALUES (1, 'one')"},
      {'E',
       "INSERT INTO orvi_batch VALUES (6, 'six'); INSERT INTO orvi_batch VALUES (1, 'again'); "
       "INSERT INTO orvi_batch VALUES (7, 'seven')"},
      {'F', ""}},
     {"o Got request: INSERT INTO orvi_batch VALUES (1, 'one')",
      "o Got request: INSERT INTO orvi_batch VALUES (6, 'six'); INSERT INTO orvi_batch VALUES "
      "(1, 'again'); INSERT INTO orvi_batch VALUES (7, 'seven')",
      "! SQL Error: {duplicate-error}", "o Empty set", "o Sent response (-1 bytes): "},
     {},
     "SELECT count(*) FROM orvi_batch WHERE a = 7",
     "0"},
};

class Batch : public PluginTest, public testing::WithParamInterface<BatchCase> {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        support::Sql("DROP TABLE IF EXISTS orvi_batch");
        support::Sql("CREATE TABLE orvi_batch (a INTEGER PRIMARY KEY, b VARCHAR(10))");
    }
};

TEST_P(Batch, EveryResultLeavesATrace) {
    if (!BatchesRun()) {
        GTEST_SKIP() << "the driver refuses batches (Batch.RefusedWhereTheDriverRunsOneStatement)";
    }
    const BatchCase& c = GetParam();
    StartPlugin();
    for (const Step& step : c.steps) {
        if (step.kind == 'E') {
            Exec(Filled(step.text));
        } else if (step.kind == 'F') {
            Fetch(20);
        } else if (step.kind == 'S') {
            plugin->Stop();
        } else {
            plugin.reset();
        }
    }
    const bool mariadb = support::CurrentBackend() == Backend::kMariadb;
    const std::vector<std::string>& expected =
        mariadb && !c.mariadbLog.empty() ? c.mariadbLog : c.log;
    std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "o Connect successfull.");
    lines.erase(lines.begin());
    std::vector<std::string> filled;
    for (const std::string& line : expected) {
        // A message of several lines is stored as several.
        std::string text = Filled(line);
        for (std::size_t end; (end = text.find('\n')) != std::string::npos;) {
            filled.push_back(text.substr(0, end));
            text.erase(0, end + 1);
        }
        filled.push_back(text);
    }
    EXPECT_EQ(lines, filled) << LogText();
    if (plugin) {
        plugin->Stop();
    }
    if (c.check != nullptr) {
        // What the server kept of a failed batch is its own rule: all or
        // nothing on PostgreSQL, the statements before the failure on MariaDB.
        const char* kept = c.checked != nullptr ? c.checked : mariadb ? "1" : "0";
        const std::vector<support::FullSizeValue> row = support::FullSizeRow(c.check);
        ASSERT_EQ(row.size(), 1u);
        EXPECT_EQ(row[0].text, kept);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Batch, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BatchCase>& param) {
                             return std::string(param.param.label);
                         });

TEST_F(PluginTest, BatchRefusedWhereTheDriverRunsOneStatement) {
    if (BatchesRun()) {
        GTEST_SKIP() << "the driver runs batches (Batch.*)";
    }
    StartPlugin();
    Exec("SELECT 1; SELECT 2");
    EXPECT_EQ(Fetch(20), "");
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 5u) << LogText();
    EXPECT_EQ(lines[1], "o Got request: SELECT 1; SELECT 2");
    EXPECT_EQ(lines[2].substr(0, 13), "! SQL Error: ");
    EXPECT_EQ(lines[lines.size() - 2], "o Empty set");
    EXPECT_EQ(lines.back(), "o Sent response (-1 bytes): ");
}

// psqlODBC with UseDeclareFetch=1 reads a result through a server cursor,
// inside a transaction of its own. Once the rows are read or left, the
// cursor is closed and that transaction ended, so the session holds no
// snapshot or lock while the host goes on, and the next statement's write is
// not rolled back with a transaction the plugin never ended.
TEST_F(PluginTest, ResultEndedOrLeftLeavesNoTransactionOpen) {
    if (support::CurrentBackend() != Backend::kPostgres) {
        GTEST_SKIP() << "PostgreSQL's sessions only";
    }
    support::Sql("DROP TABLE IF EXISTS orvi_batch");
    support::Sql("CREATE TABLE orvi_batch (a INTEGER, b VARCHAR(10))");
    const std::string inTransaction =
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state = "
        "'idle in transaction'";
    StartPlugin();
    Exec("SELECT x FROM generate_series(1, 3) x");
    EXPECT_EQ(Fetch(20), "1");
    EXPECT_EQ(Fetch(20), "2");
    EXPECT_EQ(Fetch(20), "3");
    EXPECT_EQ(Fetch(20), "");
    EXPECT_EQ(support::FullSizeRow(inTransaction)[0].text, "0");
    // Left with rows unread, at the next EXEC.
    Exec("SELECT x FROM generate_series(1, 300) x");
    EXPECT_EQ(Fetch(20), "1");
    Exec("INSERT INTO orvi_batch VALUES (1, 'kept')");
    EXPECT_EQ(support::FullSizeRow(inTransaction)[0].text, "0");
    EXPECT_EQ(plugin->Stop(), 1);
    EXPECT_EQ(support::FullSizeRow("SELECT b FROM orvi_batch")[0].text, "kept");
    EXPECT_EQ(LogText().find("! "), std::string::npos) << LogText();
}

}  // namespace
