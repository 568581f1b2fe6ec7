// The results of a batch where no driver here can be made to give them: a
// statement that fails after the rows were read, SQLMoreResults failing
// without a diagnostic, a later result too wide for its count, an EXEC that
// answers SQL_NO_DATA before rows. (What PostgreSQL and MariaDB do is pinned
// in tests/integration/BatchTest.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeOdbc.h"
#include "FakePluginFixture.h"

namespace {

fake::Statement RowCount(SQLRETURN result = SQL_SUCCESS, const std::string& diagnostic = "") {
    fake::Statement s;
    s.result = result;
    s.diagnostic = diagnostic;
    return s;
}

fake::Statement Rows(const std::string& value) {
    return fake::Query("", {fake::MakeRow({fake::Text(value)})});
}

// A result with rows whose columns the driver cannot count.
fake::Statement Uncounted(const std::string& value) {
    fake::Statement s = Rows(value);
    s.numResultColsResult = SQL_ERROR;
    return s;
}

fake::Statement TooWide() {
    fake::Statement s = Rows("wide");
    s.overrideColumnCount = true;
    s.reportedColumnCount = 0;
    return s;
}

struct FakeBatchCase {
    const char* label;
    fake::Statement first;  // what SQLExecDirect gives; its sql is set below
    std::vector<fake::Statement> further;
    // The log from the request line on, after EXEC and two FETCHes.
    std::string log;
    int moreResults;   // SQLMoreResults calls
    int cursorCloses;  // SQLFreeStmt(SQL_CLOSE) calls after the EXEC's own
};

void PrintTo(const FakeBatchCase& c, std::ostream* out) {
    *out << c.label;
}

const std::string kEnd = "o Empty set\r\no Sent response (-1 bytes): \r\n";

const FakeBatchCase kCases[] = {
    {"FailureAfterTheRowsIsLoggedAtTheirEnd",
     Rows("1"),
     {RowCount(SQL_ERROR, "[fake] the second statement failed"), RowCount()},
     "o Got request: BATCH\r\no Sent response (1 bytes): 1\r\n"
     "! SQL Error: [fake] the second statement failed\r\n" +
         kEnd,
     3,
     0},
    {"FailureWithoutDiagnosticEndsTheBatch",
     Rows("1"),
     {RowCount(SQL_ERROR), Rows("never seen")},
     "o Got request: BATCH\r\no Sent response (1 bytes): 1\r\n"
     "! SQL Error: SQLMoreResults failed and the driver gave no diagnostic\r\n" +
         kEnd,
     1,
     1},
    {"InvalidHandleEndsTheBatch",
     RowCount(),
     {RowCount(SQL_INVALID_HANDLE, "[fake] not this one"), Rows("never seen")},
     "o Got request: BATCH\r\n"
     "! SQL Error: SQLMoreResults failed and the driver gave no diagnostic\r\n" +
         kEnd + kEnd,
     1,
     1},
    {"RowsAfterAFailedStatementAreFetched",
     RowCount(),
     {RowCount(SQL_ERROR, "[fake] the second statement failed"), Rows("r")},
     "o Got request: BATCH\r\n! SQL Error: [fake] the second statement failed\r\n"
     "o Sent response (1 bytes): r\r\n" +
         kEnd,
     3,
     0},
    {"RowsAfterAnUpdateOfNoRow",
     RowCount(SQL_NO_DATA),
     {Rows("after")},
     "o Got request: BATCH\r\no Sent response (5 bytes): after\r\n" + kEnd,
     2,
     0},
    {"LaterResultTooWideForItsCountHasRows",
     Rows("1"),
     {TooWide()},
     "o Got request: BATCH\r\no Sent response (1 bytes): 1\r\n"
     "! SQL Error: Result 2 of the batch has rows, which are passed over: only the first result "
     "with columns is fetched\r\n" +
         kEnd,
     2,
     0},
    // A later result whose count fails may still have rows: it is reported
    // as one with rows, not passed over as a row count.
    {"LaterResultWhoseColumnsCannotBeCountedHasRows",
     Rows("1"),
     {Uncounted("2"), RowCount()},
     "o Got request: BATCH\r\no Sent response (1 bytes): 1\r\n"
     "! SQL Error: Result 2 of the batch has rows, which are passed over: only the first result "
     "with columns is fetched\r\n" +
         kEnd,
     3,
     0},
    {"FirstResultWithRowsTooWideFailsTheBatch",
     RowCount(),
     {TooWide(), Rows("never seen")},
     "o Got request: BATCH\r\n! SQL Error: The result has more columns than the 32767 that can "
     "be read (the driver's column count: 0)\r\n" +
         kEnd + kEnd,
     1,
     1},
};

class FakeBatch : public FakePlugin, public testing::WithParamInterface<FakeBatchCase> {};

TEST_P(FakeBatch, EveryResultLeavesATrace) {
    const FakeBatchCase& c = GetParam();
    fake::Statement batch = c.first;
    batch.sql = "BATCH";
    batch.further = c.further;
    fake::script().statements.push_back(batch);
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    const int closes = fake::calls().freeStmtClose;
    std::string sql = "BATCH";
    plugin->HandleRequest(0, "EXEC", &sql[0]);
    for (int n = 0; n < 2; ++n) {
        std::string row(10, ' ');
        plugin->HandleRequest(0, "FETCH", &row[0]);
    }
    const std::string log = LogText();
    EXPECT_EQ(log.substr(log.find("o Got request")), c.log);
    EXPECT_EQ(fake::calls().moreResults, c.moreResults);
    EXPECT_EQ(fake::calls().freeStmtClose - closes - 1, c.cursorCloses);
}

INSTANTIATE_TEST_SUITE_P(Cases, FakeBatch, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FakeBatchCase>& param) {
                             return std::string(param.param.label);
                         });

// Rows left unread when the next EXEC comes: what is left of the batch is
// passed over before that EXEC's request line, each failure and each later
// result with rows with its line, and the new statement's rows are read.
TEST_F(FakePlugin, RowsLeftUnreadThenTheNextExec) {
    fake::Statement batch = fake::Query(
        "BATCH", {fake::MakeRow({fake::Text("1")}), fake::MakeRow({fake::Text("unread")})});
    batch.further = {RowCount(SQL_ERROR, "[fake] the statement after the rows failed"),
                     Rows("passed over"), RowCount()};
    fake::script().statements = {batch, fake::Query("NEXT", {fake::MakeRow({fake::Text("n")})})};
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    std::string sql = "BATCH";
    plugin->HandleRequest(0, "EXEC", &sql[0]);
    std::string row(10, ' ');
    plugin->HandleRequest(0, "FETCH", &row[0]);
    EXPECT_EQ(std::string(row.c_str()), "1");
    const int moreResults = fake::calls().moreResults;
    sql = "NEXT";
    plugin->HandleRequest(0, "EXEC", &sql[0]);
    row.assign(10, ' ');
    plugin->HandleRequest(0, "FETCH", &row[0]);
    EXPECT_EQ(std::string(row.c_str()), "n");
    // The three results after the rows, then the batch's end.
    EXPECT_EQ(fake::calls().moreResults - moreResults, 4);
    const std::string log = LogText();
    EXPECT_EQ(log.substr(log.find("o Got request")),
              "o Got request: BATCH\r\no Sent response (1 bytes): 1\r\n"
              "! SQL Error: [fake] the statement after the rows failed\r\n"
              "! SQL Error: Result 3 of the batch has rows, which are passed over: only the first "
              "result with columns is fetched\r\n"
              "o Got request: NEXT\r\no Sent response (1 bytes): n\r\n");
}

}  // namespace
