// LogReader alone, on log texts written to a file: what a session's requests
// expect against what the log holds, and what Check finds.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "Bytes.h"
#include "DataSource.h"
#include "LogReader.h"

namespace {

using Kind = LogReader::Finding::Kind;
using Outcome = LogReader::Outcome;

// A request as the session sends it, and the output position it gives.
struct Request {
    char what;  // 'S' Start, 'E' EXEC, 'F' FETCH, 'P' Stop
    std::string text;
    std::size_t at;
};

struct Found {
    Kind kind;
    std::string text;  // the start of the finding's text
    std::size_t at;
};

struct LogCase {
    const char* name;
    std::vector<Request> requests;
    std::string log;
    bool final;
    std::vector<Found> found;
    bool failed;
    Outcome lastFetch;
    std::size_t pending;
};

const std::string kStart = "o Connect successfull.\r\n";
const std::string kStop = "o Disconnecting from database.\r\n";
const std::string kNoRow = "o Empty set\r\no Sent response (-1 bytes): \r\n";
const std::size_t kEnd = LogReader::kAtEnd;

void PrintTo(const LogCase& c, std::ostream* out) {
    *out << c.name;
}

std::string Response(const std::string& stored, std::size_t count) {
    return "o Sent response (" + std::to_string(count) + " bytes): " + stored + "\r\n";
}

// A log line holds at most 65,535 bytes with its line feed; the cut keeps
// the line feed.
const std::string kLongValue(70000, 'x');
const std::string kLongLine = "o Got request: " + kLongValue.substr(0, 65535 - 1 - 15) + "\r\n";

std::string Name(const testing::TestParamInfo<LogCase>& info) {
    return info.param.name;
}

class LogFile : public testing::Test {
protected:
    void SetUp() override { directory = support::MakeTempDirectory("orvi-logreader-"); }
    void TearDown() override { support::RemoveTree(directory); }

public:
    std::string WriteLog(const std::string& text) {
        const std::string path = directory + "/orvi_odbc.txt";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

protected:
    std::string directory;
};

class LogReading : public LogFile, public testing::WithParamInterface<LogCase> {};

// measured: a FETCH's row is given as the session gives it, with what
// MeasureText found about its line feeds.
void Expect(LogReader& reader, const Request& request, bool measured) {
    switch (request.what) {
        case 'S':
            reader.ExpectStart(request.at);
            break;
        case 'E':
            reader.ExpectExec(request.text, request.at);
            break;
        case 'F':
            if (measured) {
                bool lineFeed = false;
                MeasureText(request.text.c_str(), lineFeed);
                reader.ExpectFetch(request.text, request.at, lineFeed);
            } else {
                reader.ExpectFetch(request.text, request.at);
            }
            break;
        default:
            reader.ExpectStop(request.at);
            break;
    }
}

void CheckCase(LogFile& file, const LogCase& c, bool measured) {
    LogReader reader(file.WriteLog(c.log));
    ASSERT_TRUE(reader.Open());
    for (const Request& request : c.requests) {
        Expect(reader, request, measured);
    }
    const std::vector<LogReader::Finding> found = reader.Check(c.final);
    ASSERT_EQ(found.size(), c.found.size());
    for (std::size_t k = 0; k < found.size(); ++k) {
        SCOPED_TRACE("finding " + std::to_string(k) + ": " + found[k].text);
        EXPECT_EQ(found[k].kind, c.found[k].kind);
        EXPECT_EQ(found[k].text.compare(0, c.found[k].text.size(), c.found[k].text), 0);
        EXPECT_EQ(found[k].at, c.found[k].at);
    }
    EXPECT_EQ(reader.Failed(), c.failed);
    EXPECT_EQ(reader.LastFetch(), c.lastFetch);
    EXPECT_EQ(reader.Pending(), c.pending);
}

TEST_P(LogReading, FindsWhatTheLogHolds) {
    CheckCase(*this, GetParam(), false);
}

// The session tells whether a row holds a line feed from the search that
// measured it; the plain match trusts that, so it must find the same.
TEST_P(LogReading, FindsTheSameWithRowsMeasuredAsTheSessionDoes) {
    CheckCase(*this, GetParam(), true);
}

const std::vector<Request> kSelect = {
    {'S', "", 0}, {'E', "SELECT 1", 0}, {'F', "1", 0}, {'F', "", 2}, {'P', "", 2}};

INSTANTIATE_TEST_SUITE_P(
    Cases, LogReading,
    testing::Values(
        LogCase{"WholeSession",
                kSelect,
                kStart + "o Got request: SELECT 1\r\n" + Response("1", 1) + kNoRow + kStop,
                true,
                {},
                false,
                Outcome::NoRow,
                0},
        // A row whose values are all empty: a response of 0 bytes, no "Empty set".
        LogCase{"EmptyRowIsARow",
                {{'E', "SELECT ''", 0}, {'F', "", 0}},
                "o Got request: SELECT ''\r\n" + Response("", 0),
                false,
                {},
                false,
                Outcome::Row,
                0},
        // An EXEC's error comes after its request line, and the message goes
        // on over lines that begin with neither "o " nor "! ".
        LogCase{"ExecErrorOverTwoLines",
                {{'E', "SELEC 1", 4}, {'E', "SELECT 2", 9}},
                "o Got request: SELEC 1\r\n! near \"SELEC\": syntax error\r\nat offset 0\r\n"
                "o Got request: SELECT 2\r\n",
                false,
                {{Kind::ErrorLine, "! near \"SELEC\": syntax error", 4},
                 {Kind::ErrorLine, "at offset 0", 4}},
                false,
                Outcome::Unknown,
                0},
        // A FETCH's error comes before its response line.
        LogCase{"FetchError",
                {{'F', "a", 0}, {'F', "", 2}},
                Response("a", 1) + "! fetch failed\r\n" + kNoRow,
                false,
                {{Kind::ErrorLine, "! fetch failed", 2}},
                false,
                Outcome::NoRow,
                0},
        // The value as the plugin stores it: a line feed as CR LF, "%" as "~".
        LogCase{"LineFeedAndPercentInAValue",
                {{'E', "SELECT 'a\nb%c'", 0}, {'F', "a\nb%c", 0}},
                "o Got request: SELECT 'a\r\nb~c'\r\n" + Response("a\r\nb~c", 5),
                false,
                {},
                false,
                Outcome::Row,
                0},
        // The log holding the row's bytes as they are is no match where the
        // plugin would have stored them otherwise: a "%" (the plugin writes
        // none) and a line feed (the plugin writes CR LF, so this log is of
        // the row "a\nb").
        LogCase{"PercentAsItIs",
                {{'F', "50%", 3}},
                Response("50%", 3),
                false,
                {{Kind::Failure, "the log ", 3}},
                true,
                Outcome::Unknown,
                1},
        LogCase{"CrLfInARowStoredAsALineFeed",
                {{'F', "a\r\nb", 3}},
                Response("a\r\nb", 4),
                false,
                {{Kind::Failure, "the log ", 3}, {Kind::Failure, "the log ", 3}},
                true,
                Outcome::Unknown,
                1},
        LogCase{"LongRequestLineCut",
                {{'E', kLongValue, 0}, {'P', "", 0}},
                kLongLine + kStop,
                true,
                {},
                false,
                Outcome::Unknown,
                0},
        // The count says more bytes than the text holds: a NUL byte in a value.
        // The row is named by its number since the EXEC: after a run of
        // rows matched in one pass, a FETCH whose line was lost and a second
        // EXEC.
        LogCase{"RowCutAtANul",
                {{'F', "ab", 3}},
                Response("ab", 5),
                false,
                {{Kind::RowCut, "row 1 cut at a NUL byte (count 5, text 2 bytes)", 3}},
                false,
                Outcome::Row,
                0},
        LogCase{"RowCutAtANulNamedByItsNumber",
                {{'E', "SELECT 1", 0},
                 {'F', "a", 1},
                 {'F', "b", 2},
                 {'F', "c", 3},
                 {'F', "ab", 4},
                 {'E', "SELECT 2", 5},
                 {'F', "x", 6},
                 {'F', "cd", 7}},
                "o Got request: SELECT 1\r\n" + Response("a", 1) + Response("b", 1) +
                    Response("ab", 5) + "o Got request: SELECT 2\r\n" + Response("x", 1) +
                    Response("cd", 3),
                false,
                {{Kind::Failure, "the log ", 3},
                 {Kind::RowCut, "row 4 cut at a NUL byte (count 5, text 2 bytes)", 4},
                 {Kind::RowCut, "row 2 cut at a NUL byte (count 3, text 2 bytes)", 7}},
                true,
                Outcome::Row,
                0},
        // A line still being written waits for the next Check...
        LogCase{"HalfALineWaits",
                {{'E', "SELECT 1", 0}, {'P', "", 0}},
                "o Got request: SEL",
                false,
                {},
                false,
                Outcome::Unknown,
                2},
        // ...but at the end it is torn, and the requests after it are missing.
        LogCase{"TornLastLine",
                {{'E', "SELECT 1", 1}},
                "o Got request: SEL",
                true,
                {{Kind::Failure, "the log ", 1}, {Kind::Failure, "the log ", 1}},
                true,
                Outcome::Unknown,
                0},
        LogCase{"StopLineMissing",
                {{'S', "", 0}, {'P', "", 6}},
                kStart,
                true,
                {{Kind::Failure, "the log ", 6}},
                true,
                Outcome::Unknown,
                0},
        // A request whose line is missing is passed over once a later one's
        // line comes.
        LogCase{"MiddleRequestMissing",
                {{'E', "SELECT 1", 1}, {'E', "SELECT 2", 2}, {'E', "SELECT 3", 3}},
                "o Got request: SELECT 1\r\no Got request: SELECT 3\r\n",
                false,
                {{Kind::Failure, "the log ", 2}},
                true,
                Outcome::Unknown,
                0},
        LogCase{"LineNoRequestWrote",
                {{'E', "SELECT 1", 1}},
                "o Got request: SELECT 1\r\no Something else\r\n",
                false,
                {{Kind::Failure, "the log ", kEnd}},
                true,
                Outcome::Unknown,
                0}),
    Name);

TEST(MeasureText, LengthAndLineFeed) {
    const struct {
        const char* text;
        std::size_t length;
        bool lineFeed;
    } cases[] = {
        {"", 0, false},
        {"a", 1, false},
        {"a\xac"
         "b",
         3, false},
        {"\n", 1, true},
        {"ab\n", 3, true},
        {"a\nb\nc", 5, true},
        {"a\r\nb", 4, true},
        {"\r", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        bool lineFeed = !c.lineFeed;
        EXPECT_EQ(MeasureText(c.text, lineFeed), c.length);
        EXPECT_EQ(lineFeed, c.lineFeed);
    }
}

// A row is compared with its log line sixteen or eight bytes at a time, the
// last block overlapping the one before: both ways (SSE2, and the plain one
// of the 32-bit builds) must tell every single differing byte, at every
// length and position, as memcmp does.
TEST(SameBytes, TellsEveryDifferingByte) {
    for (const auto same : {SameBytes, SameBytesInWords}) {
        for (std::size_t length = 0; length <= 80; ++length) {
            std::string a(length, ' ');
            for (std::size_t k = 0; k < length; ++k) {
                a[k] = static_cast<char>('a' + k % 26);
            }
            std::string b = a;
            ASSERT_TRUE(same(a.data(), b.data(), length)) << length;
            for (std::size_t k = 0; k < length; ++k) {
                b[k] = static_cast<char>(a[k] ^ 0x80);
                EXPECT_FALSE(same(a.data(), b.data(), length)) << length << " at " << k;
                b[k] = a[k];
            }
        }
    }
}

// The texts of the failures name what is wrong.
TEST_F(LogFile, FailuresSayWhat) {
    struct Said {
        std::string log;
        std::string text;
    };
    const Said cases[] = {
        {"o Got request: SEL", "ends in a torn line (no line end): \"o Got request: SEL\""},
        {"", "lacks the lines of 1 request: \"o Got request: SELECT 1\""},
        {"o Got request: SELECT 1\r\no Something else\r\n",
         "holds a line that no request wrote: \"o Something else\""},
    };
    for (const Said& c : cases) {
        SCOPED_TRACE(c.text);
        LogReader reader(WriteLog(c.log));
        ASSERT_TRUE(reader.Open());
        reader.ExpectExec("SELECT 1", 0);
        const std::vector<LogReader::Finding> found = reader.Check(true);
        ASSERT_FALSE(found.empty());
        EXPECT_NE(found[0].text.find(c.text), std::string::npos) << found[0].text;
    }
}

// The log read over several checks, as the plugin writes it: a line
// completed later is matched then, and a file emptied and written anew under
// the session is read again from its start.
TEST_F(LogFile, LogThatGrowsThenIsEmptied) {
    const std::string first = kStart + "o Got request: SELECT 1\r\n";
    const std::string path = WriteLog(kStart + "o Got req");
    LogReader reader(path);
    ASSERT_TRUE(reader.Open());
    reader.ExpectStart(0);
    reader.ExpectExec("SELECT 1", 0);
    EXPECT_TRUE(reader.Check(false).empty());
    EXPECT_EQ(reader.Pending(), 1u);
    std::ofstream(path, std::ios::binary | std::ios::app) << "uest: SELECT 1\r\n";
    EXPECT_TRUE(reader.Check(false).empty());
    EXPECT_EQ(reader.Pending(), 0u);

    reader.ExpectExec("SELECT 2", 7);
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << "o Got request: SELECT 2\r\n"; }
    const std::vector<LogReader::Finding> found = reader.Check(true);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, Kind::Notice);
    EXPECT_NE(found[0].text.find("was emptied under the session"), std::string::npos)
        << found[0].text;
    EXPECT_EQ(found[0].at, 7u);
    EXPECT_FALSE(reader.Failed());
}

// Cut to a shorter length that keeps its first 64 bytes, then written on
// past where it had been read: neither its size nor its start shows it, the
// bytes last read do, and the error written there is found.
TEST_F(LogFile, LogCutKeepingItsStartThenGrown) {
    const std::string first = kStart + "o Got request: SELECT 'a long enough first request'\r\n";
    const std::string path = WriteLog(first + "o Got request: SELECT 2\r\n");
    LogReader reader(path);
    ASSERT_TRUE(reader.Open());
    reader.ExpectStart(0);
    reader.ExpectExec("SELECT 'a long enough first request'", 0);
    reader.ExpectExec("SELECT 2", 0);
    EXPECT_TRUE(reader.Check(false).empty());
    ASSERT_GT(first.size(), 64u);
    reader.ExpectExec("SELECT 3", 5);
    reader.ExpectExec("SELECT 4", 5);
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << first << "o Got request: SELECT 3\r\n! SQL Error: hidden\r\n"
            << "o Got request: SELECT 4\r\n";
    }
    const std::vector<LogReader::Finding> found = reader.Check(true);
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found[0].kind, Kind::Notice);
    EXPECT_NE(found[0].text.find("was emptied under the session"), std::string::npos)
        << found[0].text;
    bool errorFound = false;
    for (const LogReader::Finding& finding : found) {
        errorFound = errorFound ||
                     (finding.kind == Kind::ErrorLine && finding.text == "! SQL Error: hidden");
    }
    EXPECT_TRUE(errorFound);
}

}  // namespace
