// OdbcLink and OdbcPlugin over the scripted fake: what no real driver here can
// be made to do, and how many handles and calls the plugin leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "FakeOdbc.h"
#include "FakePluginFixture.h"
#include "OdbcLink.h"
#include "OdbcPlugin.h"

namespace {

const char kGuard = 'Z';

class ScriptedLink : public testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    void Script(const std::string& sql, std::vector<fake::Row> rows) {
        fake::script().statements.push_back(fake::Query(sql, std::move(rows)));
    }
    void Connect() { ASSERT_EQ(link.Connect("vuk", 10), 1); }

    // FetchRow into a buffer of capacity + 1 bytes followed by guard bytes;
    // fails the test if the text passes the capacity or anything past
    // capacity + 1 changed.
    std::string FetchGuarded(std::uint32_t capacity, std::int32_t* count) {
        std::string buffer(capacity + 1 + 64, kGuard);
        *count = link.FetchRow(&buffer[0], capacity);
        const std::size_t text = std::strlen(buffer.c_str());
        EXPECT_LE(text, capacity);
        EXPECT_EQ(buffer.find_first_not_of(kGuard, capacity + 1), std::string::npos)
            << "written past capacity + 1";
        return buffer.substr(0, text);
    }

    OdbcLink link;
};

TEST_F(ScriptedLink, RowThatComesWithAWarningIsDelivered) {
    fake::Row warned = fake::MakeRow({fake::Text("two")});
    warned.fetchResult = SQL_SUCCESS_WITH_INFO;
    fake::Row failed = fake::MakeRow({fake::Text("three")});
    failed.fetchResult = SQL_ERROR;
    Script("SELECT", {fake::MakeRow({fake::Text("one")}), warned, failed,
                      fake::MakeRow({fake::Text("four")})});
    Connect();
    ASSERT_EQ(link.Execute("SELECT"), 1);
    std::int32_t count = 0;
    EXPECT_EQ(FetchGuarded(10, &count), "one");
    EXPECT_EQ(FetchGuarded(10, &count), "two");
    EXPECT_EQ(count, 3);
    EXPECT_EQ(FetchGuarded(10, &count), "");
    EXPECT_EQ(count, -1);
}

// Lengths a driver may report that do not describe what it wrote.
struct LengthCase {
    const char* name;
    fake::Value value;
    std::uint32_t room;  // capacity left for the value
    std::string text;    // what reaches the host of the value
    std::int32_t count;  // what the value adds to the byte count
};

void PrintTo(const LengthCase& c, std::ostream* out) {
    *out << c.name;
}

class ReportedLength : public ScriptedLink, public testing::WithParamInterface<LengthCase> {};

TEST_P(ReportedLength, TextNeverPassesTheCapacity) {
    const LengthCase& c = GetParam();
    Script("SELECT", {fake::MakeRow({fake::Text("a"), c.value})});
    Connect();
    ASSERT_EQ(link.Execute("SELECT"), 1);
    std::int32_t count = 0;
    const std::string text = FetchGuarded(c.room + 2, &count);
    EXPECT_TRUE(text == std::string("a") + kSep + c.text)
        << text.size() << " bytes: " << text.substr(0, 40);
    EXPECT_EQ(count, c.count + 2);
}

const std::string kLong(70000, 'L');
// 2^32 + 1 reads as 1 when cut to 32 bits. Where SQLLEN has only 32 bits
// (32-bit Windows) the drivers cannot report it, and a negative length
// takes its place.
const SQLLEN kWrapsIn32Bits =
    static_cast<SQLLEN>(sizeof(SQLLEN) > 4 ? (1LL << 32) + 1 : INT32_MIN + 1);
const SQLLEN kPastInt32Max = static_cast<SQLLEN>(sizeof(SQLLEN) > 4 ? 1LL << 31 : INT32_MIN);

INSTANTIATE_TEST_SUITE_P(
    Lengths, ReportedLength,
    testing::Values(
        LengthCase{"NoTotal", fake::Reported("abc", SQL_NO_TOTAL), 100, "", 0},
        LengthCase{"MinusTwo", fake::Reported("abc", -2), 100, "", 0},
        LengthCase{"MinusFive", fake::Reported("abc", -5), 100, "", 0},
        LengthCase{"MostNegative", fake::Reported("abc", std::numeric_limits<SQLLEN>::min()), 100,
                   "", 0},
        LengthCase{"NoTotalOnALongValue", fake::Reported(kLong, SQL_NO_TOTAL), 100000, "", 0},
        LengthCase{"ShorterThanWritten", fake::Reported("abcdef", 3), 100, "abc", 3},
        LengthCase{"ShorterThanWrittenAtTheRoom", fake::Reported("abcdef", 3), 3, "abc", 3},
        LengthCase{"LongerThanWritten", fake::Reported("abc", 8), 100, "abc", 8},
        LengthCase{"LongerThanWrittenAtTheRoom", fake::Reported("abc", 10), 10, "abc", 10},
        LengthCase{"LongerThanWrittenPastTheRoom", fake::Reported("abc", 11), 10, "", 0},
        LengthCase{"LongerThanColumnBuffer", fake::Reported("abc", 70000), 100000, "abc", 70000},
        LengthCase{"Int32Max", fake::Reported("abc", INT32_MAX), 100, "", 0},
        LengthCase{"WrapsIn32Bits", fake::Reported("abc", kWrapsIn32Bits), 100, "", 0},
        LengthCase{"LongValueLongerThanWritten", fake::Reported(kLong, 100000), 100000, kLong,
                   100000},
        LengthCase{"LongValueLongerThanWrittenPastTheRoom", fake::Reported(kLong, 100001), 100000,
                   "", 0}),
    [](const testing::TestParamInfo<LengthCase>& param) { return std::string(param.param.name); });

TEST_F(ScriptedLink, LongValueReportedShorterIsCutToTheReportedLength) {
    Script("SELECT", {fake::MakeRow({fake::Reported(kLong, 66000)})});
    Connect();
    ASSERT_EQ(link.Execute("SELECT"), 1);
    std::int32_t count = 0;
    const std::string text = FetchGuarded(66000, &count);
    EXPECT_EQ(count, 66000);
    EXPECT_EQ(text, std::string(66000, 'L'));
}

// The byte count is a signed 32-bit number: a length the driver reports past
// INT32_MAX never fits, whatever the host's string holds.
TEST_F(ScriptedLink, CapacityIsClampedToTheLargestByteCount) {
    Script("SELECT", {fake::MakeRow({fake::Reported("abc", kPastInt32Max), fake::Text("d")})});
    Connect();
    ASSERT_EQ(link.Execute("SELECT"), 1);
    char buffer[64];
    std::memset(buffer, kGuard, sizeof buffer);
    EXPECT_EQ(link.FetchRow(buffer, UINT32_MAX), 2);
    EXPECT_STREQ(buffer,
                 "\xAC"
                 "d");
}

TEST_F(ScriptedLink, EmbeddedNulCountsTheWholeLength) {
    Script("SELECT", {fake::MakeRow({fake::Text(std::string("a\0b", 3)), fake::Text("c")})});
    Connect();
    ASSERT_EQ(link.Execute("SELECT"), 1);
    std::int32_t count = 0;
    EXPECT_EQ(FetchGuarded(10, &count), std::string("a") + kSep + "c");
    EXPECT_EQ(count, 5);
}

TEST_F(ScriptedLink, LongValueIsReadInPiecesAndWrittenWhole) {
    std::string value(200000, ' ');
    for (std::size_t i = 0; i < value.size(); ++i) {
        value[i] = static_cast<char>('a' + i % 23);
    }
    Script("SELECT", {fake::MakeRow({fake::Text(value)})});
    Connect();
    ASSERT_EQ(link.Execute("SELECT"), 1);
    std::int32_t count = 0;
    EXPECT_TRUE(FetchGuarded(200000, &count) == value);
    EXPECT_EQ(count, 200000);
    ASSERT_EQ(fake::calls().getData, 4);
    const SQLLEN* lengths = fake::calls().getDataBufferLengths;
    EXPECT_EQ(lengths[0], 65536);
    EXPECT_EQ(lengths[1], 65536);
    EXPECT_EQ(lengths[2], 65536);
    EXPECT_EQ(lengths[3], 200000 - 3 * 65535 + 1);
}

TEST_F(ScriptedLink, DriverThatStallsMidValueEndsTheRead) {
    fake::Value stalling = fake::Text(kLong);
    stalling.stallAfterFirstPiece = true;
    Script("SELECT", {fake::MakeRow({stalling, fake::Text("x")})});
    Connect();
    ASSERT_EQ(link.Execute("SELECT"), 1);
    std::int32_t count = 0;
    const std::string text = FetchGuarded(80000, &count);
    EXPECT_LT(fake::calls().getData, 10);
    EXPECT_EQ(text, std::string(65535, 'L') + kSep + "x");
}

// A later piece of a long value that the driver answers with SQL_NULL_DATA
// ends the value there: nothing of the buffer, which still holds the earlier
// piece, is taken for more of it.
TEST_F(ScriptedLink, LaterPieceAnsweredAsNullEndsTheValue) {
    fake::Value ending = fake::Text(std::string(65535, 'L') + std::string(4465, 'M'));
    ending.nullAfterFirstPiece = true;
    Script("SELECT", {fake::MakeRow({ending, fake::Text("x")})});
    Connect();
    ASSERT_EQ(link.Execute("SELECT"), 1);
    std::int32_t count = 0;
    const std::string text = FetchGuarded(80000, &count);
    EXPECT_EQ(text, std::string(65535, 'L') + kSep + "x");
    EXPECT_EQ(count, 70000 + 2);
    EXPECT_EQ(fake::calls().getData, 3);
}

// A driver that answers SQL_SUCCESS without writing the length indicator:
// the value counts as NULL, not as one of the length of the column before
// it, whose bytes would then be taken from the buffer.
TEST_F(ScriptedLink, LengthNotWrittenByTheDriverIsNoValue) {
    fake::Value silent = fake::Text("junk-bytes");
    silent.leavesIndicator = true;
    Script("SELECT", {fake::MakeRow({fake::Text("previous"), silent, fake::Text("z")})});
    Connect();
    ASSERT_EQ(link.Execute("SELECT"), 1);
    std::int32_t count = 0;
    EXPECT_EQ(FetchGuarded(50, &count), std::string("previous") + kSep + kSep + "z");
    EXPECT_EQ(count, 11);
}

// A result too wide for ODBC's 16-bit column count: the driver reports a
// count below 0, or 0 as MariaDB's driver does past 32,767 columns, while it
// still describes its first column. The EXEC fails with the count in its message
// and closes the cursor, and no fetch asks the driver for a row. A statement
// without rows costs one SQLDescribeCol.
TEST_F(ScriptedLink, ColumnCountOutOfRangeFailsTheStatement) {
    struct Case {
        SQLSMALLINT reported;
        int columns;  // the result's own
        const char* message;
    };
    const Case cases[] = {
        {-32768, 32768,
         "The result has more columns than the 32767 that can be read (the driver's column "
         "count: -32768)"},
        {0, 40000,
         "The result has more columns than the 32767 that can be read (the driver's column "
         "count: 0)"},
        {-1, 1,
         "The result has more columns than the 32767 that can be read (the driver's column "
         "count: -1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        fake::Reset();
        fake::Statement wide = fake::Query("SELECT wide", {fake::MakeRow({fake::Text("a")})});
        wide.columnCount = c.columns;
        wide.overrideColumnCount = true;
        wide.reportedColumnCount = c.reported;
        fake::script().statements.push_back(wide);
        fake::Statement none;
        none.sql = "INSERT";
        fake::script().statements.push_back(none);
        Connect();
        EXPECT_EQ(link.Execute("SELECT wide"), 0);
        EXPECT_STREQ(link.ErrorText(), c.message);
        EXPECT_EQ(fake::calls().freeStmtClose, 2);  // before the statement and after it
        // Column 1 at most: describing a later one crashed MariaDB's driver.
        EXPECT_LE(fake::calls().describeCol, 1);
        std::int32_t count = 0;
        EXPECT_EQ(FetchGuarded(10, &count), "");
        EXPECT_EQ(count, -1);
        EXPECT_EQ(fake::calls().fetch, 0);

        const int described = fake::calls().describeCol;
        EXPECT_EQ(link.Execute("INSERT"), 1);
        EXPECT_EQ(fake::calls().describeCol, described + 1);
        link.Disconnect();
    }
}

// The buffer length SQLGetData is given: what can still fit plus the NUL,
// at most the column buffer.
struct BufferCase {
    std::uint32_t capacity;
    SQLLEN first;   // for "ab"
    SQLLEN second;  // for "c", after "ab" and its separator took what fitted
};

void PrintTo(const BufferCase& c, std::ostream* out) {
    *out << "capacity " << c.capacity;
}

class GetDataBuffer : public ScriptedLink, public testing::WithParamInterface<BufferCase> {};

TEST_P(GetDataBuffer, IsTheSmallerOfColumnBufferAndRoomLeft) {
    Script("SELECT", {fake::MakeRow({fake::Text("ab"), fake::Text("c")})});
    Connect();
    ASSERT_EQ(link.Execute("SELECT"), 1);
    std::int32_t count = 0;
    FetchGuarded(GetParam().capacity, &count);
    ASSERT_EQ(fake::calls().getData, 2);
    EXPECT_EQ(fake::calls().getDataBufferLengths[0], GetParam().first);
    EXPECT_EQ(fake::calls().getDataBufferLengths[1], GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Room, GetDataBuffer,
                         testing::Values(BufferCase{0, 1, 1}, BufferCase{1, 2, 1},
                                         BufferCase{10, 11, 8}, BufferCase{65534, 65535, 65532},
                                         BufferCase{65535, 65536, 65533},
                                         BufferCase{65538, 65536, 65536},
                                         BufferCase{65537, 65536, 65535},
                                         BufferCase{1000000, 65536, 65536}));

TEST_F(ScriptedLink, FailedColumnReadLeavesThatValueOut) {
    Script("SELECT", {fake::MakeRow({fake::Text("prev"), fake::Failing(SQL_ERROR),
                                     fake::Failing(SQL_ERROR, "stale"), fake::Failing(SQL_NO_DATA),
                                     fake::Text("z")})});
    Connect();
    ASSERT_EQ(link.Execute("SELECT"), 1);
    std::int32_t count = 0;
    EXPECT_EQ(FetchGuarded(50, &count), std::string("prev") + kSep + kSep + kSep + kSep + "z");
    EXPECT_EQ(count, 9);
}

TEST_F(ScriptedLink, MissingColumnCountReadsNoColumnButUsesTheRow) {
    fake::Statement query =
        fake::Query("SELECT", {fake::MakeRow({fake::Text("a")}), fake::MakeRow({fake::Text("b")})});
    query.numResultColsResult = SQL_ERROR;
    fake::script().statements.push_back(query);
    Connect();
    ASSERT_EQ(link.Execute("SELECT"), 1);
    std::int32_t count = 0;
    EXPECT_EQ(FetchGuarded(10, &count), "");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(fake::calls().getData, 0);
}

TEST_F(ScriptedLink, DiagnosticOf600BytesIsCutTo512) {
    const std::string message = std::string(510, 'm') + "XYZ" + std::string(87, 'n');
    // Read with SQLError, and with SQLGetDiagRec where SQLError fails.
    for (const bool errorFails : {false, true}) {
        SCOPED_TRACE(errorFails ? "SQLGetDiagRec" : "SQLError");
        fake::Reset();
        fake::script().errorFails = errorFails;
        fake::Statement failing;
        failing.sql = "BAD";
        failing.result = SQL_ERROR;
        failing.diagnostic = message;
        fake::script().statements.push_back(failing);
        OdbcLink statementLink;
        ASSERT_EQ(statementLink.Connect("vuk", 10), 1);
        EXPECT_EQ(statementLink.Execute("BAD"), 0);
        EXPECT_EQ(std::string(statementLink.ErrorText()), message.substr(0, 512));
        statementLink.Disconnect();
    }

    fake::Reset();
    fake::script().connect = SQL_ERROR;
    fake::script().connectDiagnostic = message;
    OdbcLink other;
    EXPECT_EQ(other.Connect("vuk", 10), 0);
    EXPECT_EQ(std::string(other.ErrorText()), message.substr(0, 512));
    EXPECT_EQ(fake::calls().openHandles, 0);
}

// Whatever the driver writes into the buffer and whatever length it reports,
// the text kept is the first 512 bytes, read from inside the buffer.
TEST_F(ScriptedLink, DiagnosticWithoutNulOrWithAnyLengthStaysInItsBuffer) {
    const std::string message = std::string(600, 'd');
    for (const bool errorFails : {false, true}) {
        SCOPED_TRACE(errorFails ? "SQLGetDiagRec" : "SQLError");
        fake::Reset();
        fake::script().errorFails = errorFails;
        fake::script().unterminatedDiagnostics = true;
        fake::Statement failing;
        failing.sql = "BAD";
        failing.result = SQL_ERROR;
        failing.diagnostic = message;
        fake::script().statements.push_back(failing);
        OdbcLink statementLink;
        ASSERT_EQ(statementLink.Connect("vuk", 10), 1);
        EXPECT_EQ(statementLink.Execute("BAD"), 0);
        EXPECT_EQ(std::string(statementLink.ErrorText()), message.substr(0, 512));
        statementLink.Disconnect();
    }

    fake::Reset();
    fake::script().unterminatedDiagnostics = true;
    fake::script().connect = SQL_ERROR;
    fake::script().connectDiagnostic = std::string(40000, 'c');
    OdbcLink other;
    EXPECT_EQ(other.Connect("vuk", 10), 0);
    EXPECT_EQ(std::string(other.ErrorText()), std::string(512, 'c'));
}

// A statement that fails with no diagnostic record is never reported with
// the message of an earlier failure, nor with none: the call and its return
// code stand in its place, whatever the failure's return code.
TEST_F(ScriptedLink, StatementFailureWithoutDiagnosticNamesTheCallNotTheLastMessage) {
    fake::Statement failing;
    failing.sql = "BAD";
    failing.result = SQL_ERROR;
    failing.diagnostic = "first message";
    fake::Statement silent;
    silent.sql = "SILENT";
    silent.result = SQL_ERROR;
    fake::Statement invalid;
    invalid.sql = "INVALID";
    invalid.result = SQL_INVALID_HANDLE;
    fake::Statement needsData;
    needsData.sql = "NEEDS DATA";
    needsData.result = SQL_NEED_DATA;
    fake::script().statements = {failing, silent, invalid, needsData};
    EXPECT_STREQ(link.ErrorText(), "");
    Connect();
    EXPECT_EQ(link.Execute("BAD"), 0);
    EXPECT_STREQ(link.ErrorText(), "first message");
    EXPECT_EQ(link.Execute("SILENT"), 0);
    EXPECT_EQ(fake::calls().error, 2);
    EXPECT_STREQ(link.ErrorText(), "SQLExecDirect returned -1 and the driver gave no diagnostic");
    EXPECT_EQ(link.Execute("INVALID"), 0);
    EXPECT_STREQ(link.ErrorText(), "SQLExecDirect returned -2 and the driver gave no diagnostic");
    EXPECT_EQ(link.Execute("NEEDS DATA"), 0);
    EXPECT_STREQ(link.ErrorText(), "SQLExecDirect returned 99 and the driver gave no diagnostic");
    EXPECT_EQ(link.Execute("SELECT nothing scripted"), 0);
    EXPECT_STREQ(link.ErrorText(), "[fake] no such statement in the script");
}

// A driver manager whose SQLError fails (wine's, over a driver that exports
// only SQLGetDiagRec) still has the statement's record: every failure of a
// statement, of a fetch, of a column read and of a later result of a batch is
// logged with the driver's message, read with SQLGetDiagRec. A failure with
// no record in either is logged with the plugin's own words for it, never
// with the message of the failure before.
TEST_F(FakePlugin, StatementDiagnosticWhereSQLErrorFailsComesFromSQLGetDiagRec) {
    fake::Statement failing;
    failing.sql = "SELECT * FROM nope";
    failing.result = SQL_ERROR;
    failing.diagnostic = "ERROR: relation \"nope\" does not exist";
    fake::Statement silent;
    silent.sql = "SILENT";
    silent.result = SQL_ERROR;
    fake::Row broken = fake::MakeRow({fake::Text("lost")});
    broken.fetchResult = SQL_ERROR;
    broken.fetchDiagnostic = "[fake] server closed the connection";
    fake::Value unreadable = fake::Failing(SQL_ERROR);
    unreadable.diagnostic = "[fake] conversion failed";
    fake::Statement batch = fake::Query("BATCH", {fake::MakeRow({fake::Text("1")})});
    fake::Statement second;
    second.result = SQL_ERROR;
    second.diagnostic = "[fake] the second statement failed";
    batch.further = {second};
    fake::Row mute = fake::MakeRow({fake::Text("lost")});
    mute.fetchResult = SQL_ERROR;
    fake::script().statements = {
        failing,
        silent,
        fake::Query("SELECT broken", {broken}),
        fake::Query("SELECT unreadable", {fake::MakeRow({unreadable, fake::Text("b")})}),
        batch,
        fake::Query("SELECT mute", {mute})};
    fake::script().errorFails = true;
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    for (const char* sql : {"SELECT * FROM nope", "SILENT", "SELECT broken", "SELECT unreadable",
                            "BATCH", "SELECT mute"}) {
        std::string text = sql;
        plugin->HandleRequest(0, "EXEC", &text[0]);
        std::string row(10, ' ');
        plugin->HandleRequest(0, "FETCH", &row[0]);
    }
    EXPECT_EQ(fake::calls().getDiagRec, fake::calls().error);
    const std::string log = LogText();
    const std::string end = "o Empty set\r\no Sent response (-1 bytes): \r\n";
    EXPECT_EQ(log.substr(log.find("o Got request")),
              "o Got request: SELECT * FROM nope\r\n"
              "! SQL Error: ERROR: relation \"nope\" does not exist\r\n" +
                  end +
                  "o Got request: SILENT\r\n"
                  "! SQL Error: SQLExecDirect returned -1 and the driver gave no diagnostic\r\n" +
                  end +
                  "o Got request: SELECT broken\r\n"
                  "! SQL Error: [fake] server closed the connection\r\n" +
                  end +
                  "o Got request: SELECT unreadable\r\n"
                  "! SQL Error: [fake] conversion failed\r\n"
                  "o Sent response (2 bytes): \xAC"
                  "b\r\n"
                  "o Got request: BATCH\r\n"
                  "o Sent response (1 bytes): 1\r\n"
                  "! SQL Error: [fake] the second statement failed\r\n"
                  "o Got request: SELECT mute\r\n"
                  "! SQL Error: SQLFetch failed and the driver gave no diagnostic\r\n" +
                  end);
}

TEST_F(ScriptedLink, NoDataFromExecDirectIsExecutedWithoutADiagnosticRead) {
    fake::Statement update;
    update.sql = "UPDATE nothing";
    update.result = SQL_NO_DATA;
    fake::Statement warned;
    warned.sql = "UPDATE warned";
    warned.result = SQL_SUCCESS_WITH_INFO;
    fake::script().statements = {update, warned};
    Connect();
    EXPECT_EQ(link.Execute("UPDATE nothing"), 1);
    EXPECT_EQ(link.Execute("UPDATE warned"), 1);
    EXPECT_EQ(fake::calls().error, 0);
    char buffer[8];
    EXPECT_EQ(link.FetchRow(buffer, 7), -1);
}

TEST_F(ScriptedLink, ConnectPassesDataSourceAndLoginTimeout) {
    fake::script().connect = SQL_SUCCESS_WITH_INFO;
    EXPECT_EQ(link.Connect("vuk", 10), 1);
    EXPECT_EQ(fake::calls().lastDataSource, "vuk");
    EXPECT_EQ(fake::calls().loginTimeout, 10u);
    EXPECT_EQ(fake::calls().setConnectAttr, 1);
    EXPECT_EQ(fake::calls().openHandles, 3);
    EXPECT_EQ(fake::calls().getDiagRec, 0);
}

// Allocation failures: Connect reports failure and holds no handle; a link
// without a statement runs nothing.
struct AllocationCase {
    const char* name;
    SQLRETURN fake::Script::*step;
    int connects;  // SQLConnect calls expected
    const char* diagnostic;
};

void PrintTo(const AllocationCase& c, std::ostream* out) {
    *out << c.name;
}

class FailedAllocation : public ScriptedLink, public testing::WithParamInterface<AllocationCase> {};

TEST_P(FailedAllocation, ConnectFailsAndReleasesEverything) {
    fake::script().*(GetParam().step) = SQL_ERROR;
    fake::script().connectDiagnostic = "out of handles";
    EXPECT_EQ(link.Connect("vuk", 10), 0);
    EXPECT_EQ(fake::calls().connect, GetParam().connects);
    EXPECT_EQ(fake::calls().openHandles, 0);
    EXPECT_STREQ(link.ErrorText(), GetParam().diagnostic);
    EXPECT_EQ(link.Execute("SELECT"), 0);
    EXPECT_EQ(fake::calls().execDirect, 0);
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(link.FetchRow(buffer, 7), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(fake::calls().fetch, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Handles, FailedAllocation,
    testing::Values(AllocationCase{"Environment", &fake::Script::allocEnv, 0,
                                   "no diagnostic record (SQLAllocEnv returned -1)"},
                    AllocationCase{"Connection", &fake::Script::allocConnect, 0,
                                   "no diagnostic record (SQLAllocConnect returned -1)"},
                    AllocationCase{"Statement", &fake::Script::allocStmt, 1, "out of handles"}),
    [](const testing::TestParamInfo<AllocationCase>& param) {
        return std::string(param.param.name);
    });

TEST_F(ScriptedLink, StatementThatCannotBeAllocatedDisconnects) {
    fake::script().allocStmt = SQL_ERROR;
    EXPECT_EQ(link.Connect("vuk", 10), 0);
    EXPECT_EQ(fake::calls().disconnect, 1);
    EXPECT_EQ(fake::calls().freeConnect, 1);
    EXPECT_EQ(fake::calls().freeEnv, 1);
}

// The plugin over the fake: handles and calls across its life.
TEST_F(FakePlugin, StopReleasesEveryHandle) {
    fake::script().statements.push_back(fake::Query("SELECT", {fake::MakeRow({fake::Text("a")})}));
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    EXPECT_EQ(fake::calls().openHandles, 3);
    char sql[] = "SELECT";
    plugin->HandleRequest(0, "EXEC", sql);
    EXPECT_EQ(plugin->Stop(), 1);
    EXPECT_EQ(fake::calls().openHandles, 0);
    EXPECT_EQ(fake::calls().disconnect, 1);
    EXPECT_EQ(fake::calls().freeStmtDrop, 1);

    // Nothing after Stop reaches the driver manager.
    const int execs = fake::calls().execDirect;
    plugin->HandleRequest(0, "EXEC", sql);
    char buffer[] = "     ";
    plugin->HandleRequest(0, "FETCH", buffer);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(fake::calls().execDirect, execs);
    EXPECT_EQ(fake::calls().fetch, 0);
}

TEST_F(FakePlugin, ManyCyclesHoldTheResourcesOfOne) {
    for (int cycle = 0; cycle < 200; ++cycle) {
        ASSERT_EQ(plugin->Start(directory.c_str()), 1);
        ASSERT_EQ(fake::calls().openHandles, 3);
        ASSERT_EQ(plugin->Stop(), 1);
        ASSERT_EQ(fake::calls().openHandles, 0);
    }
    EXPECT_EQ(fake::calls().allocEnv, 200);
    EXPECT_EQ(fake::calls().freeEnv, 200);
}

TEST_F(FakePlugin, StartWhileStartedReleasesTheFirstConnection) {
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    EXPECT_EQ(fake::calls().openHandles, 3);
    EXPECT_EQ(fake::calls().disconnect, 1);
    EXPECT_EQ(LogText(), "o Connect successfull.\r\n");
}

// Every ODBC call the fake counts.
int DriverCalls() {
    const fake::Calls& c = fake::calls();
    return c.allocEnv + c.allocConnect + c.allocStmt + c.connect + c.disconnect + c.freeEnv +
           c.freeConnect + c.freeStmtDrop + c.freeStmtClose + c.execDirect + c.fetch +
           c.numResultCols + c.getData + c.describeCol + c.getDiagRec + c.error + c.setConnectAttr +
           c.moreResults + c.bindCol + c.getInfo;
}

// Runs check in a forked child and returns its exit code (-1 when it did not
// exit). check answers 0 when all was as expected.
int InForkedChild(const std::function<int()>& check) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        _exit(check());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// A forked child holds a copy of the parent's handles, which stand for the
// parent's connection: a child's request, Stop or exit that reached the
// driver would run on the parent's session or end it. Counted at the fake:
// the child's requests and Stop make no ODBC call at all, and a Start of its
// own lets go of the parent's handles without one (no disconnect, no free)
// before it connects anew.
TEST_F(FakePlugin, ForkedChildMakesNoCallOnTheParentsHandles) {
    fake::script().statements.push_back(fake::Query(
        "SELECT", {fake::MakeRow({fake::Text("a")}), fake::MakeRow({fake::Text("b")})}));
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    char sql[] = "SELECT";
    plugin->HandleRequest(0, "EXEC", sql);
    const std::string before = LogText();

    EXPECT_EQ(InForkedChild([&] {
                  const int calls = DriverCalls();
                  char childSql[] = "SELECT";
                  plugin->HandleRequest(0, "EXEC", childSql);
                  char row[] = "     ";
                  plugin->HandleRequest(0, "FETCH", row);
                  const bool emptied = row[0] == '\0';
                  const bool stopped = plugin->Stop() != 0;
                  return (DriverCalls() != calls ? 1 : 0) | (emptied ? 0 : 2) | (stopped ? 4 : 0);
              }),
              0)
        << "1: a driver call, 2: the FETCH left the string, 4: Stop returned 1";

    const std::string elsewhere = directory + "/child";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    EXPECT_EQ(InForkedChild([&] {
                  const fake::Calls was = fake::calls();
                  const bool started = plugin->Start(elsewhere.c_str()) == 1;
                  const fake::Calls& after = fake::calls();
                  const bool released = after.disconnect != was.disconnect ||
                                        after.freeStmtDrop != was.freeStmtDrop ||
                                        after.freeConnect != was.freeConnect ||
                                        after.freeEnv != was.freeEnv ||
                                        after.freeStmtClose != was.freeStmtClose;
                  const bool connected =
                      after.allocEnv == was.allocEnv + 1 && after.connect == was.connect + 1;
                  char childSql[] = "SELECT";
                  plugin->HandleRequest(0, "EXEC", childSql);
                  char row[] = "     ";
                  plugin->HandleRequest(0, "FETCH", row);
                  const bool fetched = std::string(row) == "a";
                  plugin->Stop();
                  return (started ? 0 : 1) | (released ? 2 : 0) | (connected ? 0 : 4) |
                         (fetched ? 0 : 8);
              }),
              0)
        << "1: Start failed, 2: the parent's handles released, 4: no connection of its own, 8: "
           "its own FETCH";
    EXPECT_EQ(LogText(), before);
    char row[] = "     ";
    plugin->HandleRequest(0, "FETCH", row);
    EXPECT_STREQ(row, "a");
}

TEST_F(FakePlugin, DirectoryTooLongForThePathConnectsNowhere) {
    const std::string tooLong = directory + "/" + std::string(246 - directory.size() - 1, 'd');
    EXPECT_EQ(plugin->Start(tooLong.c_str()), 0);
    EXPECT_EQ(fake::calls().allocEnv, 0);
    EXPECT_EQ(fake::calls().connect, 0);
}

TEST_F(FakePlugin, FailedConnectionLogsItsDiagnosticAndLaterStatementsRepeatIt) {
    fake::script().connect = SQL_ERROR;
    fake::script().connectDiagnostic = "[fake] server ~ gone 100%";
    EXPECT_EQ(plugin->Start(directory.c_str()), 0);
    EXPECT_EQ(fake::calls().openHandles, 0);
    char sql[] = "SELECT";
    plugin->HandleRequest(0, "EXEC", sql);
    EXPECT_EQ(fake::calls().execDirect, 0);
    EXPECT_EQ(LogText(),
              "! Error while connecting to database: [fake] server ~ gone 100~\r\n"
              "o Got request: SELECT\r\n"
              "! SQL Error: [fake] server ~ gone 100~\r\n");
}

// A failure that leaves no diagnostic record (wine's driver manager for a
// data source it does not know) still says what failed and how, and never
// passes off an earlier attempt's message as its own.
TEST_F(FakePlugin, FailedConnectionWithoutDiagnosticNamesTheCallAndItsReturnCode) {
    const struct {
        const char* name;
        SQLRETURN fake::Script::*step;
        SQLRETURN result;
        const char* logged;
    } cases[] = {
        {"connect", &fake::Script::connect, SQL_ERROR, "(SQLConnect returned -1)"},
        {"connect, invalid handle", &fake::Script::connect, SQL_INVALID_HANDLE,
         "(SQLConnect returned -2)"},
        {"statement", &fake::Script::allocStmt, SQL_ERROR, "(SQLAllocStmt returned -1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Reset();
        // An earlier failed attempt with a message of its own.
        fake::script().connect = SQL_ERROR;
        fake::script().connectDiagnostic = "[fake] the first attempt";
        EXPECT_EQ(plugin->Start(directory.c_str()), 0);
        fake::Reset();
        fake::script().*c.step = c.result;
        EXPECT_EQ(plugin->Start(directory.c_str()), 0);
        EXPECT_EQ(fake::calls().openHandles, 0);
        EXPECT_EQ(LogText(),
                  std::string("! Error while connecting to database: no diagnostic record ") +
                      c.logged + "\r\n");
    }
}

TEST_F(FakePlugin, StatementThatCannotBeAllocatedIsAFailedConnection) {
    fake::script().allocStmt = SQL_ERROR;
    fake::script().connectDiagnostic = "no statement";
    EXPECT_EQ(plugin->Start(directory.c_str()), 0);
    EXPECT_EQ(fake::calls().openHandles, 0);
    EXPECT_EQ(LogText(), "! Error while connecting to database: no statement\r\n");
}

TEST_F(FakePlugin, NoDataFromAStatementLogsNoError) {
    fake::Statement update;
    update.sql = "UPDATE";
    update.result = SQL_NO_DATA;
    fake::script().statements.push_back(update);
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    char sql[] = "UPDATE";
    plugin->HandleRequest(0, "EXEC", sql);
    EXPECT_EQ(LogText(), "o Connect successfull.\r\no Got request: UPDATE\r\n");
}

// Unloaded without Stop, the destructor logs, ends the connection and
// releases every handle; at the end of a Windows process (KeepLinkAtUnload)
// it calls nothing.
TEST_F(FakePlugin, DestructorReleasesTheLinkUnlessKeptAtUnload) {
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept at unload" : "released at unload");
        plugin = std::make_unique<OdbcPlugin>();
        ASSERT_EQ(plugin->Start(directory.c_str()), 1);
        if (kept) {
            plugin->KeepLinkAtUnload();
        }
        const fake::Calls before = fake::calls();
        plugin.reset();
        EXPECT_EQ(fake::calls().disconnect, before.disconnect + (kept ? 0 : 1));
        EXPECT_EQ(fake::calls().freeEnv, before.freeEnv + (kept ? 0 : 1));
        EXPECT_EQ(fake::calls().openHandles, kept ? before.openHandles : 0);
        EXPECT_EQ(LogText(), "o Connect successfull.\r\no Disconnecting from database.\r\n");
    }
}

TEST_F(FakePlugin, DestroySlotStopsAndDisconnects) {
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    EXPECT_EQ(plugin->Destroy(1), plugin.get());
    EXPECT_EQ(fake::calls().openHandles, 0);
    EXPECT_EQ(LogText(), "o Connect successfull.\r\no Disconnecting from database.\r\n");
}

}  // namespace
