// The log file: its bytes, its line ends, its limits, and when others see it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DataSource.h"
#include "Expectations.h"
#include "LogProbe.h"
#include "PluginBase.h"
#include "PluginFixture.h"

namespace {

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

// Lines made of "%s" and "%d" alone, every line the plugin writes, are built
// without the C library's printf. Property: whatever the format, the values
// and the length, the file holds what printf makes of them, cut to 65,535
// bytes with the line end kept, and stored as every line is.
class PluginLogPlain : public PluginLog {
protected:
    template <typename... Args>
    void Check(const char* format, Args... args) {
        const int length = std::snprintf(nullptr, 0, format, args...);
        ASSERT_GE(length, 0);
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::snprintf(&text[0], text.size(), format, args...);
        text.resize(static_cast<std::size_t>(length));
        const std::size_t formatLength = std::strlen(format);
        if (text.size() > 65535) {
            text.resize(65535);
            if (formatLength > 0 && format[formatLength - 1] == '\n') {
                text.back() = '\n';
            }
        }
        const std::string expected = Stored(text);

        ASSERT_EQ(probe.Start(path.c_str()), 1);
        probe.Write(format, args...);
        probe.Stop();
        const std::string stored = Text();
        if (stored != expected) {
            std::size_t at = 0;
            while (at < stored.size() && at < expected.size() && stored[at] == expected[at]) {
                ++at;
            }
            ADD_FAILURE() << "format \"" << format << "\", " << length
                          << " bytes formatted: the file differs from byte " << at << " of "
                          << stored.size() << " (expected " << expected.size() << "): \""
                          << stored.substr(at > 8 ? at - 8 : 0, 24) << "\" instead of \""
                          << expected.substr(at > 8 ? at - 8 : 0, 24) << "\"";
        }
    }

    // Short texts with the bytes the log treats specially and, withLong,
    // long ones: lines that end a few bytes either side of the cut, at a
    // "%", a line feed or inside a number that follows them, and lines with
    // many line feeds. rest: the bytes the format makes around an empty text.
    static std::vector<std::string> Texts(int rest, bool withLong) {
        std::vector<std::string> texts = {"", "a", "%", "100%", "%%d", "\n", "a\nb\n", "~%\n%s"};
        for (int past = -13; withLong && past <= 3; ++past) {
            std::string text = Pattern(static_cast<std::size_t>(65535 - rest + past));
            text[text.size() / 2] = '%';
            text[text.size() / 3] = '\n';
            text.back() = past % 2 == 0 ? '%' : '\n';
            texts.push_back(text);
        }
        if (withLong) {
            texts.push_back(Pattern(70000));
            // Line feeds close together, and runs between them of about the
            // size in which such a line is put together for writing.
            std::string dense = Pattern(9000);
            for (std::size_t i = 3; i < dense.size(); i += 7) {
                dense[i] = '\n';
            }
            texts.push_back(dense);
            texts.push_back(std::string(5000, '\n'));
            texts.push_back("x\n" + Pattern(5000) + "\n" + Pattern(4095) + "\ny\n" + Pattern(4094) +
                            "\n" + Pattern(4093) + "\n\n" + Pattern(4096));
        }
        return texts;
    }
};

// The long texts go with the shortest and the longest number only.
const int kNumbers[] = {0, 7, -1, 42, 65535, INT_MAX, INT_MIN};

bool WithLong(int number) {
    return number == 0 || number == INT_MIN;
}

TEST_F(PluginLogPlain, TextThenNumber) {
    for (const char* format : {"%s%d\n", "%s%d", "%s %d x", "%s (%d)\n\n", "%s%d%%\n"}) {
        for (int number : kNumbers) {
            for (const std::string& text :
                 Texts(std::snprintf(nullptr, 0, format, "", number), WithLong(number))) {
                Check(format, text.c_str(), number);
            }
        }
    }
}

TEST_F(PluginLogPlain, NumberThenText) {
    for (const char* format :
         {"o Sent response (%d bytes): %s\n", "%d%s", "%d\n%s\n", "%d%sZ", "%d: %s%%"}) {
        for (int number : kNumbers) {
            for (const std::string& text :
                 Texts(std::snprintf(nullptr, 0, format, number, ""), WithLong(number))) {
                Check(format, number, text.c_str());
            }
        }
    }
}

TEST_F(PluginLogPlain, OneConversionOrNone) {
    for (const char* format : {"%s", "%s\n", "o Got request: %s\n", "a\nb%s\n", "%s\n\n", "%s%%"}) {
        for (const std::string& text : Texts(std::snprintf(nullptr, 0, format, ""), true)) {
            Check(format, text.c_str());
        }
    }
    for (const char* format : {"%d", "%d\n", "(%d)\n", "%d%%\n"}) {
        for (int number : kNumbers) {
            Check(format, number);
        }
    }
    for (const char* format : {"", "\n", "o Connect successfull.\n", "a\n\nb", "%%\n"}) {
        Check(format);
    }
}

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
