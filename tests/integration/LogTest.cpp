// The log file: its bytes, its line ends, its limits, and when others see it.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "DataSource.h"
#include "Expectations.h"
#include "PluginBase.h"
#include "PluginFixture.h"

namespace {

// PluginBase with its Log opened up, to write lines that no plugin request
// would produce.
class LogProbe final : public PluginBase {
public:
    std::int32_t HandleRequest(std::intptr_t, const char*, char*) override { return 0; }
    template <typename... Args>
    void Write(const char* format, Args... args) {
        Log(format, args...);
    }
};

class PluginLog : public testing::Test {
protected:
    void SetUp() override {
        directory = support::MakeTempDirectory("orvi-log-");
        path = directory + "/probe.txt";
    }
    void TearDown() override {
        probe.Stop();
        support::RemoveTree(directory);
    }
    std::string Text() const { return support::ReadFile(path); }

    std::string directory;
    std::string path;
    LogProbe probe;
};

TEST_F(PluginLog, StoresBytesWithPercentAsTildeAndLineFeedAsCrLf) {
    ASSERT_EQ(probe.Start(path.c_str()), 1);
    probe.Write("o %d%% of %s\n", 50, "a%b%%c");
    probe.Write("no line end, ");
    probe.Write("then one\n");
    probe.Write("%s", "cr\r\nlf\n");
    probe.Write("%s\n", "\x01\xAC\xFF");
    EXPECT_EQ(Text(),
              "o 50~ of a~b~~c\r\n"
              "no line end, then one\r\n"
              "cr\r\r\nlf\r\n"
              "\x01\xAC\xFF\r\n");
}

TEST_F(PluginLog, EachLineIsInTheFileWhenLogReturns) {
    ASSERT_EQ(probe.Start(path.c_str()), 1);
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        probe.Write("o line %d\n", i);
        expected += "o line " + std::to_string(i) + "\r\n";
        EXPECT_EQ(Text(), expected);  // read through a descriptor of its own
    }
}

TEST_F(PluginLog, WritesNothingWithoutAnOpenLog) {
    probe.Write("o before start\n");
    EXPECT_EQ(probe.Stop(), 0);
    EXPECT_FALSE(support::FileExists(path));

    ASSERT_EQ(probe.Start(path.c_str()), 1);
    probe.Write("o kept\n");
    EXPECT_EQ(probe.Stop(), 1);
    probe.Write("o after stop\n");
    EXPECT_EQ(probe.Stop(), 0);
    EXPECT_EQ(Text(), "o kept\r\n");

    const std::string missing = directory + "/no-such-directory/probe.txt";
    EXPECT_EQ(probe.Start(missing.c_str()), 0);
    probe.Write("o after a failed start\n");
    EXPECT_FALSE(support::FileExists(missing));
    EXPECT_EQ(probe.Stop(), 0);
}

TEST_F(PluginLog, StartEmptiesTheFile) {
    ASSERT_EQ(probe.Start(path.c_str()), 1);
    probe.Write("o first session\n");
    ASSERT_EQ(probe.Stop(), 1);
    ASSERT_EQ(probe.Start(path.c_str()), 1);
    probe.Write("o second\n");
    EXPECT_EQ(Text(), "o second\r\n");
}

TEST_F(PluginLog, DestroyingTheObjectClosesTheLogWithEveryLine) {
    {
        LogProbe local;
        ASSERT_EQ(local.Start(path.c_str()), 1);
        local.Write("o one\n");
        local.Write("o two\n");
    }
    EXPECT_EQ(Text(), "o one\r\no two\r\n");
}

// A line holds at most 65,535 bytes of text; a longer one is cut there and
// keeps its line end.
struct LongLine {
    std::size_t valueBytes;  // formatted as "%s\n"
    std::string expectedFile;
};

// Without it gtest prints the object's raw bytes for the test's name, the
// string's unused inline buffer among them, which valgrind reports as a read
// of uninitialised memory.
void PrintTo(const LongLine& line, std::ostream* out) {
    *out << line.valueBytes << " bytes";
}

class PluginLogLength : public PluginLog, public testing::WithParamInterface<LongLine> {};

TEST_P(PluginLogLength, CutsOnlyPastTheLimit) {
    ASSERT_EQ(probe.Start(path.c_str()), 1);
    probe.Write("%s\n", std::string(GetParam().valueBytes, 'v').c_str());
    probe.Write("o next\n");
    EXPECT_EQ(Text(), GetParam().expectedFile + "o next\r\n");
}

INSTANTIATE_TEST_SUITE_P(Limit, PluginLogLength,
                         testing::Values(LongLine{65533, std::string(65533, 'v') + "\r\n"},
                                         LongLine{65534, std::string(65534, 'v') + "\r\n"},
                                         LongLine{65535, std::string(65534, 'v') + "\r\n"},
                                         LongLine{200000, std::string(65534, 'v') + "\r\n"}));

// The plugin's own lines, as the host's log reader sees them.
using PluginLines = PluginTest;

TEST_F(PluginLines, SessionWritesEveryLineAsItHappens) {
    StartPlugin();
    EXPECT_EQ(LogText(), "o Connect successfull.\r\n");
    Exec("SELECT 'a%b', 1");
    EXPECT_EQ(LogText(),
              "o Connect successfull.\r\n"
              "o Got request: SELECT 'a~b', 1\r\n");
    EXPECT_EQ(Fetch(20), std::string("a%b") + kSep + "1");
    EXPECT_EQ(LogLines().back(), Response(5, std::string("a~b") + kSep + "1"));
    EXPECT_EQ(Fetch(20), "");
    EXPECT_EQ(plugin->Stop(), 1);
    EXPECT_EQ(LogText(),
              "o Connect successfull.\r\n"
              "o Got request: SELECT 'a~b', 1\r\n"
              "o Sent response (5 bytes): a~b\xAC"
              "1\r\n"
              "o Empty set\r\n"
              "o Sent response (-1 bytes): \r\n"
              "o Disconnecting from database.\r\n");
}

TEST_F(PluginLines, FailedStatementLogsTheDriversMessage) {
    StartPlugin();
    Exec(expect::MissingTableSql());
    Exec(expect::kSyntaxErrorSql);
    // Stored: a driver's message may hold line feeds of its own.
    EXPECT_EQ(LogText(), Stored(std::string("o Connect successfull.\n") +
                                "o Got request: " + expect::MissingTableSql() + "\n" +
                                "! SQL Error: " + expect::MissingTableMessage() + "\n" +
                                "o Got request: " + expect::kSyntaxErrorSql + "\n" +
                                "! SQL Error: " + expect::SyntaxErrorMessage() + "\n"));
}

TEST_F(PluginLines, LineFeedsInSqlAndValuesAreStoredAsCrLf) {
    StartPlugin();
    Exec("SELECT 'a\nb',\n'c'");
    EXPECT_EQ(Fetch(20), std::string("a\nb") + kSep + "c");
    EXPECT_EQ(LogText(),
              "o Connect successfull.\r\n"
              "o Got request: SELECT 'a\r\nb',\r\n'c'\r\n"
              "o Sent response (5 bytes): a\r\nb\xAC"
              "c\r\n");
}

// The statement and the response are never shortened for the log's sake.
TEST_F(PluginLines, OverlongLinesAreCutButStatementAndResponseAreWhole) {
    const std::string value = Pattern(70000);
    StartPlugin();
    Exec("SELECT '" + value + "'");
    EXPECT_EQ(Fetch(70000), value);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 3u);
    const std::string request = "o Got request: SELECT '" + value;
    EXPECT_EQ(lines[1], request.substr(0, 65534));
    EXPECT_EQ(lines[2], Response(70000, value).substr(0, 65534));
}

TEST_F(PluginLines, RequestLineOfExactlyTheLimitIsWhole) {
    // "o Got request: " + SQL + "\n" is 65,535 bytes.
    const std::string head = "SELECT '";
    const std::string sql = head + std::string(65519 - head.size() - 1, 'q') + "'";
    ASSERT_EQ(sql.size(), 65519u);
    StartPlugin();
    Exec(sql);
    EXPECT_EQ(LogLines().at(1), "o Got request: " + sql);
}

}  // namespace
