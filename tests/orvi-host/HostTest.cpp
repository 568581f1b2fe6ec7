// orvi-host as a user runs it: options, exit statuses, rows on standard
// output and the plugin's error lines on standard error, against the SQLite
// data source "vuk" that the test main set up (the child inherits ODBCINI
// and ODBCSYSINI).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "DataSource.h"
#include "Platform.h"
#include "Run.h"

namespace {

const std::string kHost = ORVI_HOST_PROGRAM;
// 70,000 bytes: more than one 65,536-byte column read.
const std::size_t kLongBytes = 70000;

// The plugin logs "o Sent response (N bytes): " before a row text and cuts
// the line at 65,535 bytes, its line feed included: with five digits the
// text of a row of 65,503 bytes just fits. The rows around that, and a
// longer one, each with a line feed every third byte in all three phases.
const std::size_t kLongLineBytes[] = {65501, 65502, 65503, 65504, 65505, 65506, 70000};
const std::size_t kShortLineRows = 3000;

std::string LongValue() {
    return std::string(kLongBytes - 3, '0') + "END";
}

void CreateTablesOnce() {
    static bool created = false;
    if (created) {
        return;
    }
    created = true;
    support::Sql("CREATE TABLE people (id INTEGER, name TEXT, city TEXT)");
    support::Sql(
        "INSERT INTO people VALUES (1, 'Ana', '\xC5\x81\xC3\xB3"
        "d\xC5\xBA'), (2, 'Bo', NULL), "
        "(3, NULL, 'Z\xC3\xBCrich')");
    support::Sql("CREATE TABLE big (id INTEGER, body TEXT)");
    // hex() of a zero blob is a run of '0' characters, two per byte.
    support::Sql("INSERT INTO big VALUES (1, hex(zeroblob(" + std::to_string((kLongBytes - 3) / 2) +
                 ")) || '0END')");
    // Row texts whose line feeds are followed by "! ", as an error line
    // begins: many short ones, then long ones whose log lines are cut.
    support::Sql("CREATE TABLE lines (id INTEGER, v TEXT)");
    support::Sql(
        "INSERT INTO lines WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
        "WHERE i < " +
        std::to_string(kShortLineRows) +
        ") SELECT i, 'line ' || i || char(10) || '! not an error, 100% ' || i FROM n");
    std::size_t id = kShortLineRows;
    for (std::size_t bytes : kLongLineBytes) {
        for (int phase = 0; phase < 3; ++phase) {
            support::Sql("INSERT INTO lines VALUES (" + std::to_string(++id) +
                         ", substr(substr('xx', 1, " + std::to_string(phase) +
                         ") || replace(hex(zeroblob(35000)), '00', char(10) || '! '), 1, " +
                         std::to_string(bytes) + "))");
        }
    }
}

// Where two long texts part, for a failure message that does not print them.
std::string Differ(const std::string& got, const std::string& expected) {
    const auto at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    const std::size_t offset = static_cast<std::size_t>(at.first - got.begin());
    return std::to_string(offset) + ": got '" + got.substr(offset, 40) + "', expected '" +
           expected.substr(offset, 40) + "'";
}

// What the lines table holds, one line of output per row.
std::string LinesTable() {
    std::string rows;
    for (std::size_t i = 1; i <= kShortLineRows; ++i) {
        rows += "line " + std::to_string(i) + "\n! not an error, 100% " + std::to_string(i) + "\n";
    }
    std::string pattern;
    while (pattern.size() < 105000) {
        pattern += "\n! ";
    }
    for (std::size_t bytes : kLongLineBytes) {
        for (std::size_t phase = 0; phase < 3; ++phase) {
            rows += (std::string(phase, 'x') + pattern).substr(0, bytes) + "\n";
        }
    }
    return rows;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Each test runs orvi-host in a directory of its own, which is also its log
// directory (-d .) unless the test says otherwise.
class Host : public testing::Test {
protected:
    void SetUp() override {
        CreateTablesOnce();
        directory = support::MakeTempDirectory("orvi-host-");
    }
    void TearDown() override { support::RemoveTree(directory); }
    RunResult RunHost(std::vector<std::string> arguments, const std::string& input = "") {
        Invocation invocation;
        invocation.program = kHost;
        if (logHere) {
            invocation.arguments = {"-d", "."};
        }
        invocation.arguments.insert(invocation.arguments.end(), arguments.begin(), arguments.end());
        invocation.input = input;
        invocation.directory = directory;
        invocation.environment = environment;
        return RunProgram(invocation);
    }
    std::string LogText() const { return support::ReadFile(directory + "/orvi_odbc.txt"); }

    std::string directory;
    std::vector<std::pair<std::string, std::string>> environment;
    bool logHere = true;
};

// ---- wrong usage: exit 2, a message, and the library is not even loaded ----

struct UsageCase {
    std::vector<std::string> arguments;
    std::string message;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    for (const std::string& argument : c.arguments) {
        *os << "'" << argument << "' ";
    }
}

class Usage : public Host, public testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, RefusedWithExitTwo) {
    const RunResult result = RunHost(GetParam().arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(support::FileExists(directory + "/orvi_odbc.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, Usage,
    testing::Values(
        UsageCase{{"--bogus"}, "unknown option '--bogus'\nTry 'orvi-host --help'."},
        UsageCase{{"-x"}, "unknown option '-x'"}, UsageCase{{"-vx"}, "unknown option '-x'"},
        UsageCase{{"-e"}, "option '-e' needs a value"},
        UsageCase{{"--capacity"}, "option '--capacity' needs a value"},
        UsageCase{{"-d", ""}, "--log-dir wants a directory"},
        UsageCase{{"-e", ""}, "--exec wants a statement, not an empty one"},
        UsageCase{{"-e", " \n"}, "--exec wants a statement"},
        UsageCase{{"--stop-on-error=yes"}, "option '--stop-on-error' takes no value"},
        UsageCase{{"--raw=yes"}, "option '--raw' takes no value"},
        UsageCase{{"-c", "0"}, "--capacity wants a byte count from 1 to 1024M, not '0'"},
        UsageCase{{"-c", "12Q"}, "not '12Q'"}, UsageCase{{"-c", "1025M"}, "not '1025M'"},
        UsageCase{{"--capacity=-5"}, "not '-5'"}, UsageCase{{"-w", "many"}, "--shorten wants"},
        UsageCase{{"one.txt", "two.txt"}, "one SCRIPT at most, got 'one.txt' and 'two.txt'"},
        UsageCase{{"/nonexistent/requests.txt"},
                  "cannot read the script /nonexistent/requests.txt: No such file or directory"},
        // A directory opens, and its first read fails: no end of a script.
        UsageCase{{"."}, "cannot read the script .: Is a directory"}));

TEST_F(Host, HelpExplainsEveryOptionAndTheEmptyRow) {
    const RunResult result = RunHost({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    for (const char* text :
         {"Usage: orvi-host",
          "--exec SQL",
          "EXEC <sql>",
          "FETCH [capacity]",
          "--library PATH",
          ORVI_HOST_LIBRARY_FILE,
          "--log-dir DIR",
          "--capacity N",
          "default 64K",
          "capacity makes short rows slower",
          "$XDG_STATE_HOME/orvi-host, or ~/.local/state/orvi-host",
          "-f, --file SCRIPT",
          "removed when the\n                        run ends with exit status 0",
          "a statement ends only where all\n                        three agree",
          "--stop-on-error",
          "quit, exit, \\q, .quit",
          "help, \\?, .help",
          "There is no header line: the plugin sends no",
          "standard error names the first such row",
          "5  every request ran, but a row printed may lack values",
          "\"(no row)\" for a FETCH that found none",
          "when a row fills the",
          "\"(done: no rows)\"",
          "--separator",
          "0xAC",
          "--raw",
          "--bytes",
          "--shorten",
          "--echo",
          "--show-log",
          "the listing goes on to the end of the result",
          "standard error",
          "Exit status",
          "up to a ';' that ends a line outside quotes",
          "not run (exit 2)",
          "4  rows could not be written to standard output",
          "saying that Stop did not run",
          "FILE:LINE",
          "no other orvi-host run may be using it",
          "ODBCINI"}) {
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
    }
}

// ---- the library: exit 2 with a message that says which ----

TEST_F(Host, LibraryThatCannotBeLoaded) {
    WriteFile(directory + "/not-a-library.so", "plain text\n");
    for (const std::string& path :
         {std::string("/nonexistent/liborvi-odbc.so"), directory + "/not-a-library.so"}) {
        const RunResult result = RunHost({"-l", path, "-e", "SELECT 1"});
        EXPECT_EQ(result.status, 2) << path;
        EXPECT_NE(result.err.find("orvi-host: cannot load plugin library " + path + ": "),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(Host, LibraryWithoutTheExport) {
    const RunResult result = RunHost({"--library", ORVI_NO_ENTRY_LIBRARY, "-e", "SELECT 1"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "orvi-host: " ORVI_NO_ENTRY_LIBRARY
                          " is not an orvi plugin: no GetClassObject export\n");
}

TEST_F(Host, LibraryWhoseGetClassObjectGivesNoObject) {
    environment = {{"ORVI_FAKE_PLUGIN", "null-object"}};
    const RunResult result = RunHost({"-l", ORVI_FAKE_PLUGIN_LIBRARY, "-e", "SELECT 1"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "orvi-host: GetClassObject in " ORVI_FAKE_PLUGIN_LIBRARY
                          " returned no plugin object\n");
}

TEST_F(Host, StopThatReportsALogNotClosedCleanly) {
    environment = {{"ORVI_FAKE_PLUGIN", "stop-fails"}};
    const RunResult result = RunHost({"-l", ORVI_FAKE_PLUGIN_LIBRARY, "-e", "SELECT 1"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err,
              "orvi-host: Stop returned 0: the log ./orvi_odbc.txt was not closed cleanly\n");
}

// A result broken off shows as an error, not as the end of the rows.
TEST_F(Host, FetchThatFailsShowsItsErrorLines) {
    environment = {{"ORVI_FAKE_PLUGIN", "fetch-breaks"}};
    const RunResult result = RunHost({"-l", ORVI_FAKE_PLUGIN_LIBRARY, "-e", "SELECT n"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "1\n");
    EXPECT_EQ(result.err,
              "! SQL Error: FATAL: terminating connection;\nThe connection has been lost\n");
}

TEST_F(Host, NoLibraryBesideACopiedProgram) {
    const std::string copy = directory + "/orvi-host";
    std::filesystem::copy_file(kHost, copy);
    Invocation invocation;
    invocation.program = copy;
    invocation.arguments = {"-e", "SELECT 1"};
    invocation.directory = directory;
    const RunResult result = RunProgram(invocation);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("no plugin library found at " + directory +
                              "/" ORVI_HOST_LIBRARY_FILE " or "),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("name one with --library"), std::string::npos);
}

// ---- Start that fails: exit 1, the log's path and last line ----

TEST_F(Host, DataSourceNotConfigured) {
    const std::string config = directory + "/no-dsn";
    std::filesystem::create_directory(config);
    WriteFile(config + "/odbc.ini", "");
    WriteFile(config + "/odbcinst.ini", "");
    environment = {{"ODBCSYSINI", config}, {"ODBCINI", config + "/odbc.ini"}};
    const RunResult result = RunHost({"-e", "SELECT 1"});
    EXPECT_EQ(result.status, 1);
    const std::string logged =
        "! Error while connecting to database: [unixODBC][Driver Manager]Data source name not "
        "found and no default driver specified";
    // The log's last line was the error line just shown: not shown twice.
    EXPECT_EQ(result.err, logged + "\norvi-host: Start failed; see the log ./orvi_odbc.txt\n");
    EXPECT_EQ(result.out, "");
    // Nothing was sent after the failed Start; Stop still closed the log.
    EXPECT_EQ(LogText(), logged + "\r\no Disconnecting from database.\r\n");
}

TEST_F(Host, StartFailureWhoseLogEndsWithoutAnError) {
    environment = {{"ORVI_FAKE_PLUGIN", "start-fails"}};
    const RunResult result = RunHost({"-l", ORVI_FAKE_PLUGIN_LIBRARY, "-e", "SELECT 1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "orvi-host: Start failed; see the log ./orvi_odbc.txt, which ends: o Gave up.\n");
}

TEST_F(Host, LogDirectoryThatCannotBeUsed) {
    // A directory that exists but whose log path is too long for the plugin,
    // holding a log of an earlier run that must not be taken for this one's.
    std::string deep = directory;
    while (deep.size() < 300) {
        deep += "/" + std::string(40, 'd');
    }
    std::filesystem::create_directories(deep);
    WriteFile(deep + "/orvi_odbc.txt", "! an old error\r\n");
    const std::pair<std::string, std::string> cases[] = {
        {directory + "/missing", "the directory " + directory + "/missing does not exist"},
        {deep, "the log's path is " + std::to_string(deep.size() + 14) +
                   " bytes long; the plugin takes at most 259"}};
    for (const auto& c : cases) {
        const RunResult result = RunHost({"-d", c.first, "-e", "SELECT 1"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "orvi-host: Start failed and wrote no log " + c.first +
                                  "/orvi_odbc.txt: " + c.second + "\n");
    }
    EXPECT_EQ(support::ReadFile(deep + "/orvi_odbc.txt"), "! an old error\r\n");
}

// ---- sessions: rows, separators, errors, scripts ----

struct SessionCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::string out;
    std::string err;
    int status;
};

void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << c.name;
}

class Session : public Host, public testing::WithParamInterface<SessionCase> {};

TEST_P(Session, PrintsRowsAndErrors) {
    const SessionCase& c = GetParam();
    const RunResult result = RunHost(c.arguments, c.input);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    // Whatever happened, the session was stopped.
    const std::string log = LogText();
    const std::string last = "o Disconnecting from database.\r\n";
    EXPECT_TRUE(log.size() >= last.size() &&
                log.compare(log.size() - last.size(), last.size(), last) == 0)
        << log;
}

const char kPeople[] = "SELECT id, name, city FROM people ORDER BY id";
const std::string kBackslash =
    " (a backslash escapes the next character in MySQL's and MariaDB's strings, not in SQLite's "
    "or PostgreSQL's standard ones: write '' for a quote inside a string)";
// What a refused \d or .tables says instead.
const std::string kTablesHint =
    "; the tables are listed by SQL: SELECT name FROM sqlite_master WHERE type = 'table'; "
    "(SQLite), SELECT tablename FROM pg_tables WHERE schemaname = current_schema(); "
    "(PostgreSQL), SHOW TABLES; (MySQL, MariaDB)";
const std::string kNoTable = "! SQL Error: [SQLite]no such table: nope (1)\n";
const char kNulScript[] = "SELECT 1;\nSELECT 2\0 UNION ALL SELECT 3;\nSELECT\n4\0;\nSELECT 5;\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, Session,
    testing::Values(
        SessionCase{"NullsComeOutEmpty",
                    {"-e", kPeople},
                    "",
                    "1\tAna\t\xC5\x81\xC3\xB3"
                    "d\xC5\xBA\n2\tBo\t\n3\t\tZ\xC3\xBCrich\n",
                    "",
                    0},
        SessionCase{"Separator",
                    {"-s", " | ", "-e", kPeople},
                    "",
                    "1 | Ana | \xC5\x81\xC3\xB3"
                    "d\xC5\xBA\n2 | Bo | \n3 |  | Z\xC3\xBCrich\n",
                    "",
                    0},
        SessionCase{"RawKeepsTheSeparatorByte",
                    {"--raw", "-e", "SELECT 1, NULL, 'a\tb'"},
                    "",
                    "1\xAC\xAC"
                    "a\tb\n",
                    "",
                    0},
        // ì is C3 AC and 京 is E4 BA AC in UTF-8: the same byte as the
        // column separator.
        SessionCase{"SeparatorByteInsideUtf8Characters",
                    {"-e", "SELECT 'cos\xC3\xAC', '\xE6\x9D\xB1\xE4\xBA\xAC'"},
                    "",
                    "cos\xC3\xAC\t\xE6\x9D\xB1\xE4\xBA\xAC\n",
                    "",
                    0},
        SessionCase{"BytesSplitsAtEverySeparatorByte",
                    {"-b", "-e", "SELECT 'cos\xC3\xAC', '\xE6\x9D\xB1\xE4\xBA\xAC'"},
                    "",
                    "cos\xC3\t\t\xE6\x9D\xB1\xE4\xBA\t\n",
                    "",
                    0},
        SessionCase{"SeveralInOrder",
                    {"-e", "SELECT 'a'", "-e", "SELECT 'b' UNION ALL SELECT 'c'"},
                    "",
                    "a\nb\nc\n",
                    "",
                    0},
        SessionCase{"FailedStatementShownAndTheRestRuns",
                    {"-e", "SELECT 'a'", "-e", "SELECT * FROM nope", "-e", "SELECT 'b'"},
                    "",
                    "a\nb\n",
                    kNoTable,
                    3},
        // A diagnostic with a line feed goes to the log, and so to standard
        // error, as two lines; a request with one is no error.
        SessionCase{"ErrorOverSeveralLines",
                    {"-e", "SELECT 'open\nended", "-e", "SELECT 'a\nb'"},
                    "",
                    "a\nb\n",
                    "! SQL Error: [SQLite]unrecognized token: \"'open\nended\" (1)\n",
                    3},
        // A row whose only value is NULL or '' is a row: the listing goes on
        // to the end of the result.
        SessionCase{"EmptyRowsAreListed",
                    {"-e", "SELECT NULL UNION ALL SELECT 'after' UNION ALL SELECT ''"},
                    "",
                    "\nafter\n\n",
                    "",
                    0},
        SessionCase{"StatementWithoutRows", {"-e", "CREATE TEMP TABLE t (x)"}, "", "", "", 0},
        // A value left out of a row shorter than the capacity shows nowhere:
        // that stays 0 (see -c in the documents).
        SessionCase{"CapacityLeavesOutWhatDoesNotFit",
                    {"-c", "5", "-e", "SELECT 'abc', 'defgh'"},
                    "",
                    "abc\t\n",
                    "",
                    0},
        SessionCase{
            "CapacityInKiB", {"-c", "1K", "-e", "SELECT id, body FROM big"}, "", "1\t\n", "", 0},
        SessionCase{"LongValueWhole",
                    {"-c", "1M", "-e", "SELECT body, id FROM big"},
                    "",
                    LongValue() + "\t1\n",
                    "",
                    0},
        // 64 KiB by default: the 70,000-byte value is left out.
        SessionCase{"DefaultCapacity",
                    {"-e", "SELECT length(body), body, id FROM big"},
                    "",
                    "70000\t\t1\n",
                    "",
                    0},
        SessionCase{"ShortenedForDisplay",
                    {"-c", "1M", "-w", "4", "-e", "SELECT 'abcdefgh', 'xy', body FROM big"},
                    "",
                    "abcd...(8 bytes)\txy\t0000...(70000 bytes)\n",
                    "",
                    0},
        SessionCase{"ShortenedNotInsideACharacter",
                    {"-w", "2", "-e", "SELECT 'a\xC3\xA9'"},
                    "",
                    "a...(3 bytes)\n",
                    "",
                    0},
        SessionCase{"Echo", {"-v", "-e", "SELECT 1"}, "", "> EXEC SELECT 1\n1\n", "", 0},
        SessionCase{"ScriptOnStandardInput",
                    {},
                    "# ids one by one\nEXEC SELECT id FROM people ORDER BY id\n\n  FETCH\n"
                    "fetch 2\n\tFETCH 1K\nFETCH\n",
                    "1\n2\n3\n\n",
                    "",
                    0},
        SessionCase{"ScriptWithCrLf", {"-"}, "EXEC SELECT 'crlf'\r\nFETCH\r\n", "crlf\n", "", 0},
        SessionCase{
            "ScriptFetchCapacity",
            {"-"},
            "EXEC SELECT 'abc', 'de'\nFETCH 4\n",
            "abc\t\n",
            "orvi-host: stdin:2: row 1 filled the capacity of 4 bytes: values that did not fit "
            "may have been left out of it, shown like NULL (the log does not say which, nor how "
            "long they are); try a larger one, such as -c 8 (or FETCH 8)\n",
            5},
        SessionCase{"ScriptEcho",
                    {"-v", "-"},
                    "EXEC  SELECT 7\nFETCH  64K \n",
                    "> EXEC SELECT 7\n> FETCH 64K\n7\n",
                    "",
                    0},
        SessionCase{"ScriptFailedStatement",
                    {"-"},
                    "EXEC SELECT * FROM nope\nFETCH\nEXEC SELECT 2\nFETCH\n",
                    "\n2\n",
                    "stdin:1: " + kNoTable,
                    3},
        SessionCase{"ExecThenScript",
                    {"-e", "SELECT 'first'", "-"},
                    "EXEC SELECT 'second'\nFETCH\n",
                    "first\nsecond\n",
                    "",
                    0},
        // A bare SQL line lists all its rows; a wrong line is reported with
        // its number, and the rest still runs.
        // With -v a FETCH past the end shows apart from a row of one NULL;
        // without it both are an empty line (ScriptOnStandardInput).
        SessionCase{"EchoShowsAFetchPastTheEnd",
                    {"-v", "-"},
                    "EXEC SELECT NULL\nFETCH\nFETCH\n",
                    "> EXEC SELECT NULL\n> FETCH\n\n> FETCH\n(no row)\n",
                    "",
                    0},
        // A row that fills the capacity may lack values: the first is named,
        // the others counted, and the exit status is 5 (a failed request's 3
        // wins over it).
        SessionCase{"FullRowSaidOnce",
                    {"-c", "4", "-e", "SELECT 'ij'", "-e",
                     "SELECT 'ab' UNION ALL SELECT 'efgh' UNION ALL SELECT 'ijkl'"},
                    "",
                    "ij\nab\nefgh\nijkl\n",
                    "orvi-host: -e 2: row 2 filled the capacity of 4 bytes: values that did not "
                    "fit may have been left out of it, shown like NULL (the log does not say "
                    "which, nor how long they are); try a larger one, such as -c 8 (or FETCH 8)\n"
                    "orvi-host: 2 rows in all filled their capacity (the first is named above)\n",
                    5},
        SessionCase{"FullRowAndAFailedRequest",
                    {"-c", "4", "-e", "SELECT 'abcd'", "-e", "SELECT * FROM nope"},
                    "",
                    "abcd\n",
                    "orvi-host: -e 1: row 1 filled the capacity of 4 bytes: values that did not "
                    "fit may have been left out of it, shown like NULL (the log does not say "
                    "which, nor how long they are); try a larger one, such as -c 8 (or FETCH 8)\n" +
                        kNoTable,
                    3},
        SessionCase{
            "FullRowInKiB",
            {"-c", "1K", "-e", "SELECT hex(zeroblob(512)), 'left out'"},
            "",
            std::string(1024, '0') + "\n",
            "orvi-host: -e 1: row 1 filled the capacity of 1K bytes: values that did not fit may "
            "have been left out of it, shown like NULL (the log does not say which, nor how "
            "long they are); try a larger one, such as -c 2K (or FETCH 2K)\n",
            5},
        SessionCase{"ScriptGoesOnAfterAWrongLine",
                    {"-"},
                    "EXEC SELECT 1\nFETCH\n.tables\nSELECT 2 UNION ALL SELECT NULL;\nFETCH\n",
                    "1\n2\n\n\n",
                    "orvi-host: stdin:3: not a request: '.tables' (want SQL, EXEC <sql>, FETCH "
                    "[capacity], help or quit; of psql's and sqlite3's commands only \\q, .quit, "
                    "\\? and .help are known)" +
                        kTablesHint + "\n",
                    2},
        SessionCase{"ScriptFetchWithWrongCapacity",
                    {"-"},
                    "FETCH lots\nSELECT 'on';\n",
                    "on\n",
                    "orvi-host: stdin:1: FETCH takes a capacity from 1 to 1024M, not 'lots'\n",
                    2},
        SessionCase{"ScriptExecWithoutStatement",
                    {"-"},
                    "EXEC   \nSELECT 'on';\n",
                    "on\n",
                    "orvi-host: stdin:1: EXEC needs a statement\n",
                    2},
        SessionCase{"StopOnError",
                    {"--stop-on-error", "-"},
                    "SELECT 1;\nSELECT * FROM nope;\nSELECT 2;\n",
                    "1\n",
                    "stdin:2: " + kNoTable +
                        "orvi-host: stdin:2: stopped at the first failed line "
                        "(--stop-on-error)\n",
                    3},
        SessionCase{"StopOnErrorAtAWrongLine",
                    {"--stop-on-error", "-"},
                    "SELECT 1;\nFETCH x\nSELECT 2;\n",
                    "1\n",
                    "orvi-host: stdin:2: FETCH takes a capacity from 1 to 1024M, not 'x'\n"
                    "orvi-host: stdin:2: stopped at the first failed line (--stop-on-error)\n",
                    2},
        // Bare SQL runs up to the ';' that ends a line, outside quotes and
        // comments; EXEC and FETCH stay one line each.
        SessionCase{"StatementOverSeveralLines",
                    {"-"},
                    "SELECT id\n  FROM people\n\n  WHERE id = 2;\nEXEC SELECT 'x;'\nFETCH\n",
                    "2\nx;\n",
                    "",
                    0},
        SessionCase{"PastedDeleteRunsWhole",
                    {"-"},
                    "CREATE TEMP TABLE victim (x);\nINSERT INTO victim VALUES (1), (2);\n"
                    "DELETE FROM victim\nWHERE x = 2;\nSELECT x FROM victim;\n",
                    "1\n",
                    "",
                    0},
        SessionCase{
            "SemicolonsInQuotesAndComments",
            {"-"},
            "SELECT 'a;\nb', -- c's\n /* d */ 'e';\n-- alone;\n/* alone;\n*/\nSELECT 'f';\n",
            "a;\nb\te\nf\n",
            "",
            0},
        // A comment after the ';' belongs to no statement: SQLite's driver
        // takes any text after the first statement for a second one.
        SessionCase{"CommentAfterTheSemicolon",
                    {"-"},
                    "SELECT 1; -- note\nSELECT 2;  /* c */\nSELECT 3; /* a\nb */\nEXEC SELECT 4; "
                    "-- n\nFETCH\n",
                    "1\n2\n3\n4\n",
                    "",
                    0},
        // The bytes of a statement as they are in the file: a CR LF inside a
        // string keeps its CR.
        SessionCase{"CrLfInsideAString",
                    {"-"},
                    "SELECT length('a\r\nb');\r\nSELECT 'x'\r\n|| 'y';\r\n",
                    "4\nxy\n",
                    "",
                    0},
        // MySQL's and MariaDB's reading of the backslash, against SQLite's:
        // the statement never ends inside a string of either, so nothing
        // after the backslash runs (orvi-host.mariadb-strings runs it there).
        SessionCase{"BackslashQuoteNeverSplitsAStatement",
                    {"-"},
                    "CREATE TEMP TABLE victim (x);\nINSERT INTO victim VALUES (1);\n"
                    "INSERT INTO victim VALUES ('Don\\'t panic;\nDELETE FROM victim;\n"
                    "it is only a note');\nSELECT count(*) FROM victim;\n",
                    "",
                    "orvi-host: stdin:3: the ';' at the end of this line does not end the "
                    "statement, which goes on: a '...' string is not closed as MySQL and MariaDB "
                    "read it" +
                        kBackslash +
                        "\norvi-host: stdin:3: the statement begun here is not finished (a "
                        "'...' string is not closed as SQLite and PostgreSQL read it" +
                        kBackslash + ") and was not run\n",
                    2},
        // quit, exit and .quit end no statement: the statement is refused.
        SessionCase{"QuitInsideAStatementRefused",
                    {"-"},
                    "CREATE TEMP TABLE victim (x);\nINSERT INTO victim VALUES (1);\n"
                    "DELETE FROM victim\nquit;\nDELETE FROM victim\nEXIT\nDELETE FROM victim "
                    "quit;\nDELETE FROM victim\n  .quit ;\nEXEC DELETE FROM victim quit;\n"
                    "SELECT count(*) FROM victim;\n",
                    "1\n",
                    "orvi-host: stdin:4: 'quit' inside the statement begun on line 3: the "
                    "statement was dropped, not run; \\q leaves, also inside a statement\n"
                    "orvi-host: stdin:6: 'EXIT' inside the statement begun on line 5: the "
                    "statement was dropped, not run; \\q leaves, also inside a statement\n"
                    "orvi-host: stdin:7: the statement ends with 'quit' and was not run: to "
                    "leave, type \\q (also inside a statement), or quit on a line of its own\n"
                    "orvi-host: stdin:9: '.quit' inside the statement begun on line 8: the "
                    "statement was dropped, not run; \\q leaves, also inside a statement\n"
                    "orvi-host: stdin:10: the statement ends with 'quit' and was not run: to "
                    "leave, type \\q (also inside a statement), or quit on a line of its own\n",
                    2},
        // \q leaves wherever it is typed: what a ';' before it ended runs
        // first, an unfinished statement is dropped, and said.
        SessionCase{"BackslashQInsideAStatement",
                    {"-"},
                    "SELECT 1;\nDELETE FROM people\n\\q\nSELECT 2;\n",
                    "1\n",
                    "orvi-host: stdin:3: the statement begun on line 2 was not finished: \\q "
                    "dropped it, not run\n",
                    0},
        SessionCase{"BackslashQAfterAStatement", {"-"}, "SELECT 1; \\q\nSELECT 2;\n", "1\n", "", 0},
        SessionCase{"BackslashQAtTheEndOfALine",
                    {"-"},
                    "SELECT 1;\nDELETE FROM people \\q\nSELECT 2;\n",
                    "1\n",
                    "orvi-host: stdin:2: the statement was not finished: \\q dropped it, not "
                    "run\n",
                    0},
        SessionCase{"BackslashQInAString", {"-"}, "SELECT 'a \\q';\n", "a \\q\n", "", 0},
        // EXEC with a statement pasted over several lines: its first line
        // never runs alone; a line ending with ';', or followed by a request
        // of its own, is the statement.
        SessionCase{"ExecOverSeveralLines",
                    {"-v", "-"},
                    "CREATE TEMP TABLE victim (x);\nINSERT INTO victim VALUES (1), (2);\n"
                    "EXEC DELETE FROM victim\nWHERE x = 2;\nSELECT x FROM victim;\n"
                    "EXEC SELECT 'alone'\nFETCH\nEXEC SELECT 'then'\n\nFETCH\nEXEC SELECT 'last'",
                    "> CREATE TEMP TABLE victim (x);\n> INSERT INTO victim VALUES (1), (2);\n"
                    "> EXEC DELETE FROM victim\nWHERE x = 2;\n> SELECT x FROM victim;\n1\n"
                    "> EXEC SELECT 'alone'\n> FETCH\nalone\n> EXEC SELECT 'then'\n> FETCH\nthen\n"
                    "> EXEC SELECT 'last'\n",
                    "",
                    0},
        // Blank and comment lines inside a statement pasted after EXEC do
        // not make its first line run alone (an empty victim); before a
        // request of its own they leave EXEC's line alone. A '#' line goes
        // with the statement, as in bare SQL (a comment to MySQL only).
        SessionCase{"ExecOverCommentAndBlankLines",
                    {"-"},
                    "CREATE TEMP TABLE victim (x);\nINSERT INTO victim VALUES (1), (2), (3);\n"
                    "EXEC DELETE FROM victim\n-- not 1\n\n# nor 3\nWHERE x = 2;\n"
                    "SELECT x FROM victim;\nEXEC SELECT 'alone'\n-- c\n\nFETCH\n",
                    "1\n2\n3\nalone\n",
                    "stdin:3: ! SQL Error: [SQLite]unrecognized token: \"#\" (1)\n",
                    3},
        SessionCase{"ExecOverCommentLines",
                    {"-"},
                    "CREATE TEMP TABLE victim (x);\nINSERT INTO victim VALUES (1), (2), (3);\n"
                    "EXEC DELETE FROM victim\n-- not 1\n\n/* nor 3 */\nWHERE x = 2;\n"
                    "SELECT x FROM victim;\nEXEC SELECT 'alone'\n-- c\n\nFETCH\n",
                    "1\n3\nalone\n",
                    "",
                    0},
        // A trigger's body is one statement with it, as sqlite3 reads it:
        // the DELETE inside runs only when the trigger fires.
        SessionCase{"TriggerBodyRunsWhole",
                    {"-"},
                    "CREATE TEMP TABLE victim (x);\nCREATE TEMP TABLE notes (x);\n"
                    "INSERT INTO victim VALUES (1), (2);\n"
                    "CREATE TEMP TRIGGER tr AFTER INSERT ON notes BEGIN\n"
                    "  UPDATE victim SET x = x + 10;\n  DELETE FROM victim WHERE x = 12;\nEND;\n"
                    "SELECT x FROM victim;\nINSERT INTO notes VALUES (0);\nSELECT x FROM victim;\n",
                    "1\n2\n11\n",
                    "",
                    0},
        // An EXEC statement without its ';' whose last word is quit or exit
        // is refused too (PostgreSQL reads "DELETE FROM t quit" with quit
        // for an alias).
        SessionCase{"ExecEndingWithQuitRefused",
                    {"-"},
                    "EXEC DELETE FROM people quit\nEXEC DELETE FROM people EXIT\n-- c\n",
                    "",
                    "orvi-host: stdin:1: the statement ends with 'quit' and was not run: to "
                    "leave, type \\q (also inside a statement), or quit on a line of its own\n"
                    "orvi-host: stdin:2: the statement ends with 'EXIT' and was not run: to "
                    "leave, type \\q (also inside a statement), or EXIT on a line of its own\n",
                    2},
        // psql's ON_ERROR_STOP in a script written for psql: what follows a
        // failed statement is not run.
        SessionCase{"OnErrorStopOfPsql",
                    {"-"},
                    "\\set ON_ERROR_STOP on\nSELECT 1;\nSELECT * FROM nope;\nSELECT 'never';\n",
                    "1\n",
                    "stdin:3: " + kNoTable +
                        "orvi-host: stdin:3: stopped at the first failed line (\\set "
                        "ON_ERROR_STOP)\n",
                    3},
        SessionCase{"OnErrorStopOff",
                    {"--stop-on-error", "-"},
                    "\\set ON_ERROR_STOP off\nSELECT * FROM nope;\nSELECT 2;\n",
                    "2\n",
                    "stdin:2: " + kNoTable,
                    3},
        // After the mysql client's DELIMITER, the ';'s are inside bodies:
        // nothing after it runs.
        SessionCase{"DelimiterEndsTheScript",
                    {"-"},
                    "SELECT 1;\ndelimiter //\nSELECT 'never';\n",
                    "1\n",
                    "orvi-host: stdin:2: DELIMITER is a command of the mysql client, not SQL: "
                    "orvi-host ends statements only at a ';' that ends a line, and would run the "
                    "statements inside the bodies that follow one by one; nothing after this line "
                    "is run\n",
                    2},
        // psql's COPY with its data in the script: no driver takes the data
        // (psqlODBC loops for ever); the data lines are no statements.
        SessionCase{"CopyThroughTheClientRefused",
                    {"-e", "copy (SELECT 1) to stdout", "-"},
                    "COPY people (name) FROM stdin;\nSELECT 'data';\n\\.\nSELECT 2;\n"
                    "COPY people TO '/tmp/stdout';\n",
                    "2\n",
                    "orvi-host: -e 1: COPY ... TO STDOUT was not run: its data goes through psql "
                    "itself, which orvi-host is not (psqlODBC waits for it for ever)\n"
                    "orvi-host: stdin:1: COPY ... FROM STDIN was not run: its data goes through "
                    "psql itself, which orvi-host is not (psqlODBC waits for it for ever); the "
                    "data lines after it, up to \\., are skipped\n"
                    "stdin:5: ! SQL Error: [SQLite]near \"COPY\": syntax error (1)\n",
                    2},
        // -v shows a statement as it was read: pasted back, it runs whole.
        SessionCase{"EchoShowsTheStatementAsRead",
                    {"-v", "-"},
                    "SELECT id\nFROM people\nWHERE id = 2;\n",
                    "> SELECT id\nFROM people\nWHERE id = 2;\n2\n",
                    "",
                    0},
        SessionCase{"ByteOrderMarkSkipped", {"-"}, "\xEF\xBB\xBFSELECT 'bom';\n", "bom\n", "", 0},
        // The plugin takes C strings: the line would run up to its NUL.
        SessionCase{"NulByteRefused",
                    {"-"},
                    std::string(kNulScript, sizeof kNulScript - 1),
                    "1\n5\n",
                    "orvi-host: stdin:2: a NUL byte at byte 9; the line is not run\n"
                    "orvi-host: stdin:4: a NUL byte at byte 2; the line is not run, nor the "
                    "statement begun on line 3\n",
                    2},
        SessionCase{"UnfinishedStatementNotRun",
                    {"-"},
                    "SELECT 'first';\nSELECT 'never'\n",
                    "first\n",
                    "orvi-host: stdin:2: the statement begun here is not finished (no ';' at the "
                    "end of its last line) and was not run\n",
                    2},
        SessionCase{"UnfinishedString",
                    {"-"},
                    "SELECT 'it;\n",
                    "",
                    "orvi-host: stdin:1: the statement begun here is not finished (a '...' string "
                    "is not closed) and was not run\n",
                    2},
        // The error of a statement over several lines names its first line.
        SessionCase{"ErrorNamesTheStatementsLine",
                    {"-"},
                    "SELECT 1;\nSELECT *\nFROM nope;\n",
                    "1\n",
                    "stdin:2: " + kNoTable,
                    3},
        // -e is taken whole, its line feeds and ';'s included.
        SessionCase{"ExecOptionTakenWhole", {"-e", "SELECT 'a;'\n|| 'b'"}, "", "a;b\n", "", 0},
        SessionCase{"StopOnErrorAfterExecOption",
                    {"--stop-on-error", "-e", "SELECT * FROM nope", "-"},
                    "SELECT 1;\n",
                    "",
                    kNoTable + "orvi-host: -e 1 (SELECT * FROM nope): stopped at the first failed "
                               "request (--stop-on-error)\n",
                    3},
        SessionCase{"QuitEndsTheScript", {"-"}, "SELECT 1;\nquit\nSELECT 2;\n", "1\n", "", 0},
        SessionCase{"ShowLogShortensOnlyRowTexts",
                    {"-L", "-w", "3", "-e", "SELECT 'abcdef'"},
                    "",
                    "abc...(6 bytes)\n-- log ./orvi_odbc.txt --\no Connect successfull.\n"
                    "o Got request: SELECT 'abcdef'\no Sent response (6 bytes): abc...(6 bytes)\n"
                    "o Empty set\no Sent response (-1 bytes): \no Disconnecting from database.\n",
                    "",
                    0},
        SessionCase{"ShowLog",
                    {"-L", "-e", "SELECT 'a', 'b'"},
                    "",
                    "a\tb\n-- log ./orvi_odbc.txt --\no Connect successfull.\n"
                    "o Got request: SELECT 'a', 'b'\no Sent response (3 bytes): a\tb\n"
                    "o Empty set\no Sent response (-1 bytes): \no Disconnecting from database.\n",
                    "",
                    0}),
    [](const testing::TestParamInfo<SessionCase>& param) { return param.param.name; });

// A script named by a symbolic link, or a pipe as the shell's <(...) gives.
TEST_F(Host, ScriptThroughALinkOrAPipe) {
    WriteFile(directory + "/real.txt", "SELECT 'linked';\n");
    ASSERT_EQ(symlink("real.txt", (directory + "/link.txt").c_str()), 0);
    const RunResult linked = RunHost({"link.txt"});
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(linked.out, "linked\n");

    Invocation invocation;
    invocation.program = "/bin/bash";
    invocation.arguments = {"-c", kHost + " -d . <(sleep 0.2; echo \"SELECT 'piped';\")"};
    invocation.directory = directory;
    const RunResult piped = RunProgram(invocation);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, "piped\n");
}

TEST_F(Host, ScriptFromAFile) {
    WriteFile(directory + "/requests.txt", "EXEC SELECT name FROM people WHERE id = 2\nFETCH\n");
    const RunResult result = RunHost({"requests.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Bo\n");
    // psql's -f FILE names the script too.
    for (const std::vector<std::string>& named :
         {std::vector<std::string>{"-f", "requests.txt"}, {"--file=requests.txt"}}) {
        const RunResult file = RunHost(named);
        EXPECT_EQ(file.status, 0) << file.err;
        EXPECT_EQ(file.out, "Bo\n");
    }
    EXPECT_EQ(RunHost({"-f", "requests.txt", "other.sql"}).status, 2);
    WriteFile(directory + "/wrong.txt", "\n\nFETCH\n\\d people\nSELECT * FROM nope;\nSELECT 3;\n");
    const RunResult wrong = RunHost({"wrong.txt"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "\n3\n");
    EXPECT_EQ(wrong.err,
              "orvi-host: wrong.txt:4: not a request: '\\d' (want SQL, EXEC <sql>, FETCH "
              "[capacity], help or quit; of psql's and sqlite3's commands only \\q, .quit, \\? "
              "and .help are known)" +
                  kTablesHint + "\nwrong.txt:5: " + kNoTable);
}

// ---- error lines where they were logged, between the rows around them ----

// Standard output and standard error into one file, as 2>&1 does: an error
// line comes after the rows printed before the request that logged it and
// before the rest, however many rows there are.
TEST_F(Host, ErrorAfterManyRowsComesBetweenThem) {
    Invocation invocation;
    invocation.program = kHost;
    invocation.arguments = {"-d", ".",
                            "-c", "1M",
                            "-e", "SELECT v FROM lines ORDER BY id",
                            "-e", "SELECT * FROM nope",
                            "-e", "SELECT 'after'"};
    invocation.directory = directory;
    invocation.errToOut = true;
    const RunResult result = RunProgram(invocation);
    EXPECT_EQ(result.status, 3);
    // Line feeds inside row texts, followed by "! ", are no error lines,
    // also where the log's line for the row is cut.
    const std::string expected = LinesTable() + kNoTable + "after\n";
    EXPECT_TRUE(result.out == expected)
        << "the output differs from byte " << Differ(result.out, expected);
}

// The fake plugin fails FETCHes as a failed SQLFetch or SQLGetData does:
// an error line, then no row or a row. Its error line comes after the row of
// the FETCH before, and before the row of its own.
TEST_F(Host, FetchErrorComesBetweenTheRows) {
    environment = {{"ORVI_FAKE_PLUGIN", "rows"}};
    const std::size_t many = 10000;
    std::string script = "EXEC *" + std::to_string(many) + ";!first failure;*3;!second=row;tail\n";
    for (std::size_t k = 0; k < many + 7; ++k) {
        script += "FETCH\n";
    }
    std::string expected;
    for (std::size_t k = 1; k <= many; ++k) {
        expected += "row-" + std::to_string(k) + "\n";
    }
    expected +=
        "stdin:10002: ! SQL Error: first failure\n\nrow-1\nrow-2\nrow-3\n"
        "stdin:10006: ! SQL Error: second\nrow\ntail\n\n";

    Invocation invocation;
    invocation.program = kHost;
    invocation.arguments = {"-d", ".", "-l", ORVI_FAKE_PLUGIN_LIBRARY, "-c", "64", "-"};
    invocation.input = script;
    invocation.directory = directory;
    invocation.environment = environment;
    invocation.errToOut = true;
    const RunResult result = RunProgram(invocation);
    EXPECT_EQ(result.status, 3);
    EXPECT_TRUE(result.out == expected)
        << "the output differs from byte " << Differ(result.out, expected);

    // A FETCH error over two lines, both shown; the rows go on after it.
    const RunResult twoLines =
        RunHost({"-l", ORVI_FAKE_PLUGIN_LIBRARY, "-c", "64", "-e", "x;!two\nlines=z;y"});
    EXPECT_EQ(twoLines.status, 3);
    EXPECT_EQ(twoLines.out, "x\nz\ny\n");
    EXPECT_EQ(twoLines.err, "! SQL Error: two\nlines\n");
}

// At a terminal each row and error line shows as soon as its FETCH returns.
TEST_F(Host, FetchErrorAtATerminal) {
    Invocation invocation;
    invocation.program = kHost;
    invocation.arguments = {"-d", ".",  "-l", ORVI_FAKE_PLUGIN_LIBRARY,
                            "-c", "64", "-e", "a;!boom=b;c"};
    invocation.directory = directory;
    invocation.environment = {{"ORVI_FAKE_PLUGIN", "rows"}};
    const RunResult result = RunOnTerminal(invocation);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "a\r\n! SQL Error: boom\r\nb\r\nc\r\n");
}

TEST_F(Host, LogDirectoryOption) {
    const std::string logs = directory + "/logs";
    std::filesystem::create_directory(logs);
    const RunResult result = RunHost({"--log-dir", logs, "-e", "SELECT 1"});
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(support::FileExists(directory + "/orvi_odbc.txt"));
    EXPECT_NE(support::ReadFile(logs + "/orvi_odbc.txt").find("o Got request: SELECT 1\r\n"),
              std::string::npos);
}

// ---- every line of the log read and matched against its request ----

// Four NULL-only rows once predicted as many bytes as an error line: the
// error after them must still be found.
TEST_F(Host, ErrorAfterRowsWhoseTextIsEmpty) {
    const std::string null = "SELECT NULL";
    const RunResult result = RunHost(
        {"-"}, "EXEC " + null + " UNION ALL " + null + " UNION ALL " + null + " UNION ALL " + null +
                   "\nFETCH\nFETCH\nFETCH\nFETCH\nEXEC SELECT * FROM nope\n");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "\n\n\n\n");
    EXPECT_EQ(result.err, "stdin:6: " + kNoTable);
}

// What the fake plugin's log lacks or holds too much of; the rows still come.
struct LogFaultCase {
    const char* name;
    std::string rows;  // the fake plugin's statement
    std::string out;
    std::string err;
    int status;
};

void PrintTo(const LogFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class LogFault : public Host, public testing::WithParamInterface<LogFaultCase> {};

TEST_P(LogFault, Reported) {
    environment = {{"ORVI_FAKE_PLUGIN", "rows"}};
    const RunResult result =
        RunHost({"-l", ORVI_FAKE_PLUGIN_LIBRARY, "-c", "64", "-e", GetParam().rows});
    EXPECT_EQ(result.out, GetParam().out);
    EXPECT_EQ(result.err, GetParam().err);
    EXPECT_EQ(result.status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LogFault,
    testing::Values(
        // The count is the driver's length; the text stops at the NUL.
        // The row is named; the exit status is 5, or 3 when a request failed.
        LogFaultCase{"ValueCutAtANul",
                     "x;@5=a\xAC"
                     "c;y",
                     "x\na\tc\ny\n",
                     "orvi-host: -e 1: row 2 cut at a NUL byte (count 5, text 3 bytes)\n", 5},
        LogFaultCase{"EmptyTextCutAtANul", "x;@2=;y", "x\n\ny\n",
                     "orvi-host: -e 1: row 2 cut at a NUL byte (count 2, text 0 bytes)\n", 5},
        LogFaultCase{"CutAtANulAndAFailedFetch", "@3=ab;!boom", "ab\n",
                     "orvi-host: -e 1: row 1 cut at a NUL byte (count 3, text 2 bytes)\n"
                     "! SQL Error: boom\n",
                     3},
        // A row's line feed stored without its CR: the row as it is, yet no
        // line the plugin writes.
        LogFaultCase{"LineFeedStoredBare", "a;#b\nc;d", "a\nb\nc\nd\n",
                     "orvi-host: the log ./orvi_odbc.txt holds a line that no request wrote: "
                     "\"o Sent response (3 bytes): b\"\n"
                     "orvi-host: the log ./orvi_odbc.txt holds a line that no request wrote: "
                     "\"c\"\n"
                     "orvi-host: the log ./orvi_odbc.txt lacks the lines of 1 request: the "
                     "FETCH line \"o Sent response (3 bytes): b c\"\n",
                     3},
        // A FETCH that wrote no line, as a write lost to a full disk.
        LogFaultCase{"LineLost", "a;^;b", "a\n",
                     "orvi-host: the log ./orvi_odbc.txt lacks the lines of 1 request: the "
                     "FETCH line \"o Sent response (0 or -1 bytes): \"\n",
                     3},
        // A quoted row text shows the separator as the rows do.
        LogFaultCase{"TornLineWithASeparator", "a;^x\xACy;b", "a\n",
                     "orvi-host: the log ./orvi_odbc.txt holds a line that no request wrote: "
                     "\"x\tyo Disconnecting from database.\"\n"
                     "orvi-host: the log ./orvi_odbc.txt lacks the lines of 2 requests, from "
                     "the FETCH line \"o Sent response (0 or -1 bytes): \" on\n",
                     3},
        // Part of a line, and the next line run into it.
        LogFaultCase{"LineTorn", "a;^o Sent resp;b", "a\n",
                     "orvi-host: the log ./orvi_odbc.txt holds a line that no request wrote: "
                     "\"o Sent respo Disconnecting from database.\"\n"
                     "orvi-host: the log ./orvi_odbc.txt lacks the lines of 2 requests, from "
                     "the FETCH line \"o Sent response (0 or -1 bytes): \" on\n",
                     3}),
    [](const testing::TestParamInfo<LogFaultCase>& param) { return param.param.name; });

// Messages that quote a row text show the separator as chosen: -s, or the
// raw byte with --raw.
TEST_F(Host, MessagesShowTheChosenSeparator) {
    environment = {{"ORVI_FAKE_PLUGIN", "rows"}};
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "x\ty"}, {{"-s", " | "}, "x | y"}, {{"--raw"}, "x\xACy"}, {{"-b"}, "x\ty"}};
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"-l", ORVI_FAKE_PLUGIN_LIBRARY, "-e", "a;^x\xACy;b"};
        arguments.insert(arguments.end(), c.first.begin(), c.first.end());
        const RunResult result = RunHost(arguments);
        EXPECT_NE(result.err.find("\"" + c.second + "o Disconnecting"), std::string::npos)
            << c.second << "\n"
            << result.err;
    }
}

// The disk full while the plugin writes: the file may grow no further, so a
// line is torn and the rest is lost.
TEST_F(Host, DiskFullWhileThePluginWrites) {
    // A long first line, so that the limit leaves room for what orvi-host
    // writes to standard error.
    const std::vector<std::string> arguments = {
        "-e", "SELECT 'one' UNION ALL SELECT 'two' -- " + std::string(2000, 'x'), "-e",
        "SELECT * FROM nope"};
    const RunResult whole = RunHost(arguments);
    ASSERT_EQ(whole.status, 3);
    const std::string log = LogText();
    const std::size_t second = log.find("o Sent response (3 bytes): two");
    ASSERT_NE(second, std::string::npos);

    Invocation invocation;
    invocation.program = kHost;
    invocation.arguments = {"-d", "."};
    invocation.arguments.insert(invocation.arguments.end(), arguments.begin(), arguments.end());
    invocation.directory = directory;
    invocation.fileSizeLimit = static_cast<long>(second + 10);
    const RunResult full = RunProgram(invocation);
    EXPECT_EQ(full.status, 3);
    EXPECT_EQ(full.out, "one\ntwo\n");
    EXPECT_NE(full.err.find("orvi-host: the log ./orvi_odbc.txt ends in a torn line (no line "
                            "end): \"o Sent res\""),
              std::string::npos)
        << full.err;
    EXPECT_NE(full.err.find("lacks the lines of"), std::string::npos) << full.err;
}

// The log emptied under a session reading requests from a pipe, as
// logrotate's copytruncate does: what comes after is still read, and an
// error in it found. Emptied before a short line, the file shrank; before a
// long one, it is longer again by the next look, but not the same file.
TEST_F(Host, LogEmptiedUnderTheSession) {
    for (const bool longAfter : {false, true}) {
        Invocation invocation;
        invocation.program = kHost;
        invocation.arguments = {"-d", ".", "-"};
        invocation.directory = directory;
        std::filesystem::remove(directory + "/orvi_odbc.txt");
        const std::string after = longAfter
                                      ? "SELECT * FROM nope WHERE 1 = 1" + std::string(300, ' ')
                                      : "SELECT * FROM nope";
        const RunResult result = RunFed(invocation, [&](const auto& write) {
            write("SELECT 'before', 'rotation';\n");
            // Until the session has read the rows of the first line.
            const std::string done = "o Sent response (-1 bytes): \r\n";
            for (int k = 0; k < 6000 && LogText().find(done) == std::string::npos; ++k) {
                usleep(10000);
            }
            const std::string path = directory + "/orvi_odbc.txt";
            ASSERT_EQ(truncate(path.c_str(), 0), 0);
            write(after + ";\n");
        });
        EXPECT_EQ(result.status, 3) << longAfter;
        EXPECT_EQ(result.out, "before\trotation\n");
        EXPECT_NE(result.err.find("orvi-host: the log ./orvi_odbc.txt was emptied under the "
                                  "session"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find(kNoTable), std::string::npos) << result.err;
        // Emptied before orvi-host read the first line's last FETCH (the log
        // has it a moment before orvi-host looks), those lines count as
        // missing as well: that may be said too.
    }
}

// The log emptied right after Start, while it holds only Start's line
// (shorter than the bytes of its start that the reader keeps), then a longer
// line written: the file is no longer the one read, though it is longer
// than what was read. "help" shows that the session is past Start, which
// read the log.
TEST_F(Host, LogEmptiedRightAfterStart) {
    Invocation invocation;
    invocation.program = kHost;
    invocation.arguments = {"-d", ".", "-"};
    invocation.directory = directory;
    invocation.output = Invocation::Output::Path;
    invocation.outputPath = directory + "/out";
    const RunResult result = RunFed(invocation, [&](const auto& write) {
        write("help\n");
        // The prompt's help is written after Start's line was read.
        for (int k = 0; k < 2000 &&
                        support::ReadFile(invocation.outputPath).find("FETCH") == std::string::npos;
             ++k) {
            usleep(10000);
        }
        const std::string path = directory + "/orvi_odbc.txt";
        ASSERT_EQ(LogText(), "o Connect successfull.\r\n");
        ASSERT_EQ(truncate(path.c_str(), 0), 0);
        write("SELECT 'a line longer than the one of Start';\n");
    });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("a line longer than the one of Start\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("orvi-host: the log ./orvi_odbc.txt was emptied under the session "
                              "(it had 24 bytes, now "),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("no request wrote"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("lacks"), std::string::npos) << result.err;
}

// The same where no look of orvi-host's comes between the emptying and the
// longer line: the fake plugin empties the log as its EXEC begins. By its
// length the file only grew, and the bytes it had first now read otherwise.
TEST_F(Host, LogEmptiedAsTheFirstRequestBegins) {
    environment = {{"ORVI_FAKE_PLUGIN", "rows"}, {"ORVI_FAKE_PLUGIN_EMPTY_AT_EXEC", "1"}};
    const std::string rows = "a row longer than the line of Start;b";
    const RunResult result = RunHost({"-l", ORVI_FAKE_PLUGIN_LIBRARY, "-e", rows});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "a row longer than the line of Start\nb\n");
    // Read again when it held the EXEC's line.
    const std::string exec = "o Got request: " + rows + "\r\n";
    EXPECT_EQ(result.err,
              "orvi-host: the log ./orvi_odbc.txt was emptied under the session (it "
              "had 24 bytes, now " +
                  std::to_string(exec.size()) + "): reading it again from its start\n");
}

// ---- Start that fails: why, from what the file system shows ----

TEST_F(Host, StartFailureSaysWhy) {
    const std::string logs = directory + "/logs";
    const std::string log = logs + "/orvi_odbc.txt";
    const std::string other = directory + "/other";
    WriteFile(other, "someone's data\n");
    struct Planted {
        const char* what;
        std::function<void()> plant;
        std::string why;
    };
    const bool root = geteuid() == 0;
    std::vector<Planted> cases = {
        {"symbolic link", [&] { ASSERT_EQ(symlink(other.c_str(), log.c_str()), 0); },
         log + " is a symbolic link, which the plugin does not follow"},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); },
         log + " is a FIFO, not a regular file"},
        {"directory", [&] { ASSERT_EQ(mkdir(log.c_str(), 0700), 0); },
         log + " is a directory, not a regular file"},
        {"second name", [&] { ASSERT_EQ(link(other.c_str(), log.c_str()), 0); },
         log + " has 2 names (hard links); the plugin writes only a file with one"},
        {"no directory",
         [&] {
             ASSERT_EQ(rmdir(logs.c_str()), 0);
             WriteFile(logs, "");
         },
         logs + " is no directory"},
    };
    if (root) {
        cases.push_back({"other owner",
                         [&] {
                             WriteFile(log, "");
                             ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
                         },
                         log + " belongs to "});
    }
    for (const Planted& c : cases) {
        std::filesystem::remove_all(logs);
        std::filesystem::remove(log);
        std::filesystem::create_directory(logs);
        c.plant();
        std::vector<std::string> before;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            before.push_back(entry.path().string());
        }
        const RunResult result = RunHost({"-d", logs, "-e", "SELECT 1"});
        EXPECT_EQ(result.status, 1) << c.what;
        EXPECT_NE(result.err.find("orvi-host: Start failed and wrote no log " + log + ": " + c.why),
                  std::string::npos)
            << c.what << ": " << result.err;
        // Nothing was created to find out.
        std::vector<std::string> after;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            after.push_back(entry.path().string());
        }
        EXPECT_EQ(after, before) << c.what;
        EXPECT_EQ(support::ReadFile(other), "someone's data\n");
        std::filesystem::remove_all(logs);
    }
}

// Whether a user who is neither the owner nor in the group can run the
// program at path: every directory on the way searchable by others, the
// file executable by them (a build tree under /root, for one, is not).
bool OthersCanRun(const std::string& path) {
    struct stat status = {};
    if (stat(path.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) {
        return false;
    }
    for (auto up = std::filesystem::path(path).parent_path(); !up.empty(); up = up.parent_path()) {
        if (stat(up.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) {
            return false;
        }
        if (up == up.root_path()) {
            break;
        }
    }
    return true;
}

// A directory the user cannot write: as root, the run is made as nobody.
TEST_F(Host, StartFailureInADirectoryNotWritable) {
    if (geteuid() == 0 && !OthersCanRun(kHost)) {
        GTEST_SKIP() << kHost << " is not reachable for nobody";
    }
    const std::string logs = directory + "/locked";
    std::filesystem::create_directory(logs);
    Invocation invocation;
    invocation.program = kHost;
    invocation.arguments = {"-d", logs, "-e", "SELECT 1"};
    invocation.directory = "/";
    if (geteuid() == 0) {
        invocation.user = 65534;
        ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
    } else {
        ASSERT_EQ(chmod(logs.c_str(), 0555), 0);
    }
    const RunResult result = RunProgram(invocation);
    chmod(logs.c_str(), 0755);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("the directory " + logs + " is not writable for you"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(std::filesystem::is_empty(logs));
}

// Root's check of another user's log directory would leave a log of root's
// there, which that user's host could not open: refused, nothing created.
TEST_F(Host, RootLeavesNoLogInAnotherUsersDirectory) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    const std::string logs = directory + "/theirs";
    std::filesystem::create_directory(logs);
    ASSERT_EQ(chown(logs.c_str(), 65534, 65534), 0);
    const RunResult result = RunHost({"-d", logs, "-e", "SELECT 1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("orvi-host: Start not tried: as root, the log would be a file of "
                              "root's in " +
                              logs + ", which belongs to "),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(std::filesystem::is_empty(logs));
}

// ---- the default log directory: a private one of the user's ----

TEST_F(Host, DefaultLogDirectory) {
    logHere = false;
    struct Case {
        std::vector<std::pair<std::string, std::string>> environment;
        std::string where;  // the directory the log must be in, "" for a new one
    };
    const std::string state = directory + "/state", home = directory + "/home";
    std::filesystem::create_directory(home);
    for (const Case& c : {Case{{{"XDG_STATE_HOME", state}}, state + "/orvi-host"},
                          Case{{{"HOME", home}}, home + "/.local/state/orvi-host"}}) {
        environment = c.environment;
        const RunResult result = RunHost({"-e", "SELECT 'private'"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(support::FileExists(directory + "/orvi_odbc.txt"));
        EXPECT_NE(support::ReadFile(c.where + "/orvi_odbc.txt").find("SELECT 'private'"),
                  std::string::npos)
            << c.where;
        struct stat status;
        ASSERT_EQ(stat(c.where.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
    // At a terminal it says where the log is, once.
    Invocation invocation;
    invocation.program = kHost;
    invocation.arguments = {"-e", "SELECT 1"};
    invocation.directory = directory;
    invocation.environment = {{"XDG_STATE_HOME", state}};
    const RunResult shown = RunOnTerminal(invocation);
    EXPECT_EQ(shown.out, "orvi-host: the log is " + state + "/orvi-host/orvi_odbc.txt\r\n1\r\n");
}

// ---- at a terminal: a prompt, and a wrong line does not end the session ----

// The prompt under a pseudo-terminal, typed into line by line as a person
// would, each line once the prompt for it shows.
class Prompt : public Host {
protected:
    RunResult Talk(const std::vector<Step>& steps,
                   std::vector<std::string> arguments = {"-d", "."}) {
        Invocation invocation;
        invocation.program = kHost;
        invocation.arguments = std::move(arguments);
        invocation.directory = directory;
        invocation.environment = environment;
        invocation.environment.push_back({"TERM", "dumb"});
        invocation.environment.push_back({"XDG_STATE_HOME", directory + "/state"});
        return Converse(invocation, steps);
    }
    bool LogEndsWithStop() const {
        const std::string log = LogText();
        const std::string last = "o Disconnecting from database.\r\n";
        return log.size() >= last.size() &&
               log.compare(log.size() - last.size(), last.size(), last) == 0;
    }
};

const char kPrompt[] = "orvi> ";

TEST_F(Prompt, BareSqlListsEveryRowAndCountsThem) {
    const RunResult result = Talk({{kPrompt, "SELECT id, name FROM people ORDER BY id;\r"},
                                   {kPrompt, "EXEC SELECT 'one' UNION ALL SELECT NULL\r"},
                                   {kPrompt, "FETCH\r"},
                                   {kPrompt, "FETCH\r"},
                                   {kPrompt, "FETCH\r"},
                                   {kPrompt, "bogus;\r"},
                                   {kPrompt, ".tables\r"},
                                   {kPrompt, "help\r"},
                                   {kPrompt, "quit\r"}});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 3) << result.out;  // the statement "bogus;" failed
    EXPECT_NE(result.out.find("1\tAna\r\n2\tBo\r\n3\t\r\n(3 rows)\r\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("(run; FETCH reads its rows one at a time)"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("one\r\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("(a row whose values are all NULL or empty)"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("(no row: the end of the result)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("! SQL Error: [SQLite]near \"bogus\": syntax error (1)"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("orvi-host: not a request: '.tables'"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("quit, exit, \\q, .quit"), std::string::npos) << result.out;
    EXPECT_TRUE(LogEndsWithStop());
}

// exit, quit and the end of input each end the session with Stop.
TEST_F(Prompt, EndsWithExitQuitOrEndOfInput) {
    for (const char* end : {"exit\r", "QUIT\r", "\x04"}) {
        const RunResult result = Talk({{kPrompt, "SELECT 'ran';\r"}, {kPrompt, end}});
        EXPECT_EQ(result.err, "") << end;
        EXPECT_EQ(result.status, 0) << end << result.out;
        EXPECT_NE(result.out.find("ran\r\n(1 row)"), std::string::npos) << result.out;
        EXPECT_TRUE(LogEndsWithStop()) << end;
    }
}

// psql's and sqlite3's ways to leave and to ask for help, with the ';' or
// the argument a habit adds: none goes to the data source as SQL.
TEST_F(Prompt, CommandsOfPsqlAndSqlite) {
    struct CommandCase {
        const char* typed;
        bool quits;
    };
    const CommandCase cases[] = {
        {"\\q\r", true},    {".quit\r", true},        {".exit\r", true}, {"exit 1\r", true},
        {"quit;\r", true},  {"EXIT ;\r", true},       {"\\?\r", false},  {".help\r", false},
        {"help;\r", false}, {"help select\r", false},
    };
    for (const CommandCase& c : cases) {
        std::vector<Step> steps = {{kPrompt, c.typed}};
        if (!c.quits) {
            steps.push_back({"FETCH [capacity]", ""});
            steps.push_back({kPrompt, "quit\r"});
        }
        const RunResult result = Talk(steps);
        EXPECT_EQ(result.err, "") << c.typed;
        EXPECT_EQ(result.status, 0) << c.typed << result.out;
        EXPECT_EQ(LogText().find("Got request"), std::string::npos) << c.typed << LogText();
        EXPECT_TRUE(LogEndsWithStop()) << c.typed;
    }
    // The first prompt says how to get help; another command of theirs is
    // refused, naming those orvi-host knows.
    const RunResult result = Talk({{kPrompt, "\\dt\r"}, {kPrompt, "quit\r"}});
    EXPECT_NE(result.out.find("Type help or \\? for help, quit or \\q to leave"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("not a request: '\\dt'"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("only \\q, .quit, \\? and .help are known"), std::string::npos)
        << result.out;
    EXPECT_EQ(LogText().find("Got request"), std::string::npos) << LogText();
}

// Stopped at the prompt (Ctrl-Z) and continued (fg): the prompt and the
// line typed so far are drawn again, the terminal edits as before, and the
// line goes on where it was. Stopped here by SIGSTOP: the terminal's own
// Ctrl-Z does not stop a process group that no shell controls.
TEST_F(Prompt, StopAndContinueRedrawsTheLine) {
    const RunResult result = Talk({{kPrompt, "SELECT 'half"},
                                   {"'half", "", SIGSTOP},
                                   {"", "", SIGCONT},
                                   {"orvi> SELECT 'half", "way';\r"},
                                   {"(1 row)", "quit\r"}});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("halfway\r\n(1 row)"), std::string::npos) << result.out;
    const std::size_t typed = result.out.find("orvi> SELECT 'half");
    EXPECT_NE(result.out.find("orvi> SELECT 'half", typed + 1), std::string::npos) << result.out;
    EXPECT_TRUE(LogEndsWithStop());
}

// What came of a statement, after its rows: a failure is no "(0 rows)", and
// a statement without rows says it ran.
TEST_F(Prompt, EachStatementSaysWhatCameOfIt) {
    environment = {{"ORVI_FAKE_PLUGIN", "rows"}};
    struct OutcomeCase {
        const char* typed;
        const char* shown;
    };
    const OutcomeCase cases[] = {
        {"a;b;\r", "a\r\nb\r\n(2 rows)\r\n"},
        {"a;\r", "a\r\n(1 row)\r\n"},
        {"a;!boom;\r", "a\r\n! SQL Error: boom\r\n(1 row, then it failed)\r\n"},
    };
    for (const OutcomeCase& c : cases) {
        const RunResult result = Talk({{kPrompt, c.typed}, {kPrompt, "quit\r"}},
                                      {"-d", ".", "-l", ORVI_FAKE_PLUGIN_LIBRARY});
        EXPECT_NE(result.out.find(c.shown), std::string::npos) << c.typed << "\n" << result.out;
        EXPECT_EQ(result.out.find("(0 rows)"), std::string::npos) << c.typed;
    }
    // Through the SQLite driver: a statement without rows, a SELECT that
    // finds none (the log tells them not apart), and one that fails.
    // The database lasts as long as the test program (--gtest_repeat).
    environment.clear();
    support::Sql("DROP TABLE IF EXISTS done_here");
    const RunResult real = Talk({{kPrompt, "CREATE TABLE done_here (a INTEGER);\r"},
                                 {"(done: no rows)", "SELECT a FROM done_here;\r"},
                                 {"(done: no rows)", "INSERT INTO nowhere VALUES (1);\r"},
                                 {"(failed)", "quit\r"}});
    EXPECT_EQ(real.status, 3) << real.out;
    EXPECT_EQ(real.out.find("(0 rows)"), std::string::npos) << real.out;
}

// Ctrl-C at the prompt drops what was typed on the line; the session goes
// on.
TEST_F(Prompt, CtrlCClearsTheLine) {
    const RunResult result = Talk({{kPrompt, "SELECT 'lost'"},
                                   {"'lost'", "\x03"},
                                   {kPrompt, "SELECT 'kept';\r"},
                                   {"(1 row)", "quit\r"}});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("kept\r\n(1 row)"), std::string::npos) << result.out;
    EXPECT_EQ(LogText().find("lost"), std::string::npos);
    EXPECT_TRUE(LogEndsWithStop());
}

// Ctrl-C during a long listing stops it and brings the prompt back.
TEST_F(Prompt, CtrlCStopsAListing) {
    environment = {{"ORVI_FAKE_PLUGIN", "rows"}};
    const RunResult result =
        Talk({{kPrompt, "rows;*100000000;\r"}, {"row-100\r\n", "\x03"}, {kPrompt, "quit\r"}},
             {"-d", ".", "-l", ORVI_FAKE_PLUGIN_LIBRARY, "-c", "64"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0) << result.out.substr(result.out.size() - 300);
    EXPECT_NE(result.out.find("(listing stopped after "), std::string::npos);
    EXPECT_EQ(result.out.find("row-100000000"), std::string::npos);
    EXPECT_TRUE(LogEndsWithStop());
}

// Ctrl-C stops a listing after a FETCH whose row text left its NUL in the
// FETCH string: the next statement's FETCHes still go out with the whole
// capacity, and its values all come.
TEST_F(Prompt, AfterCtrlCTheNextStatementHasTheWholeCapacity) {
    const RunResult result =
        Talk({{kPrompt,
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
               "500000) SELECT i FROM n;\r"},
              {"\r\n5000\r\n", "\x03"},
              {"(listing stopped after ", ""},
              {kPrompt, "SELECT 'ab', 'cdefghijklmnop', 'k', count(*) FROM people;\r"},
              {"(1 row)", "SELECT length(body), body FROM big;\r"},
              {"(1 row)", "quit\r"}},
             {"-d", ".", "-c", "100K"});
    const std::string last =
        result.out.substr(result.out.size() - std::min<std::size_t>(result.out.size(), 300));
    EXPECT_EQ(result.status, 0) << result.err << last;
    EXPECT_NE(result.out.find("ab\tcdefghijklmnop\tk\t3\r\n(1 row)"), std::string::npos) << last;
    EXPECT_NE(result.out.find("70000\t" + LongValue() + "\r\n(1 row)"), std::string::npos);
    EXPECT_EQ(result.out.find("filled the capacity"), std::string::npos);
    EXPECT_EQ(LogText().find("o Sent response (0 bytes): \r\n"), std::string::npos);
    EXPECT_TRUE(LogEndsWithStop());
}

// A Ctrl-C and a SIGTERM at the prompt at once (sent while the program is
// stopped, so that both are pending when it goes on): the session ends, the
// Ctrl-C does not swallow the SIGTERM. The order in which they meet the
// flags is pinned by SignalFlags.TheStrongerDecides.
TEST_F(Prompt, SigtermNotLostBehindAPendingCtrlC) {
    const RunResult result = Talk({{kPrompt, "SELECT 'ran';\r"},
                                   {"(1 row)", ""},
                                   {kPrompt, "", SIGSTOP},
                                   {"", "", SIGINT},
                                   {"", "", SIGTERM},
                                   {"", "", SIGCONT}});
    EXPECT_EQ(result.status, 128 + SIGTERM) << result.err << result.out;
    EXPECT_TRUE(LogEndsWithStop());
}

// The same rule on the signal flags themselves, in this process: a SIGTERM
// that comes after a Ctrl-C was noted, and before it was dealt with, still
// ends the session (the prompt's clearing of the Ctrl-C leaves it), and a
// Ctrl-C after a SIGTERM changes nothing.
TEST(SignalFlags, TheStrongerDecides) {
    // In a child process: the flags and the handlers stay as the steps
    // leave them, and a SIGTERM noted cannot be cleared.
    int seen[2];
    ASSERT_EQ(pipe(seen), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(seen[0]);
        platform::CatchSignals();
        std::string pending = std::to_string(platform::PendingSignal());
        const auto step = [&pending](std::function<void()> what) {
            what();
            pending += " " + std::to_string(platform::PendingSignal());
        };
        step([] { raise(SIGINT); });
        step([] { platform::ClearSignal(); });
        step([] {
            raise(SIGINT);
            raise(SIGTERM);
        });
        step([] { platform::ClearSignal(); });
        step([] {
            raise(SIGINT);
            raise(SIGHUP);
        });
        const ssize_t written = write(seen[1], pending.data(), pending.size());
        _exit(written == static_cast<ssize_t>(pending.size()) ? 0 : 1);
    }
    close(seen[1]);
    std::string pending;
    char chunk[256];
    for (ssize_t got; (got = read(seen[0], chunk, sizeof chunk)) > 0;) {
        pending.append(chunk, static_cast<std::size_t>(got));
    }
    close(seen[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string interrupt = std::to_string(SIGINT), term = std::to_string(SIGTERM);
    EXPECT_EQ(pending, "0 " + interrupt + " 0 " + term + " " + term + " " + term);
}

// A signal that comes between the write loop's look at the flag and its
// write() to a pipe whose reader stopped reading: the write must not then
// wait for a second one. Held back until the call begins, the signal is in
// that place for certain; the write gives way to it, and the call returns
// at once with the rows dropped.
TEST(SignalFlags, OneSignalJustBeforeABlockedWriteEndsIt) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        alarm(5);  // a write that waits for good fails the case in seconds
        platform::CatchSignals();
        int rows[2];
        if (pipe(rows) != 0 || dup2(rows[1], 1) != 1) {
            _exit(2);
        }
        // Full: the reader (rows[0], kept open) takes nothing more.
        fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
        const std::string filler(4096, 'x');
        while (write(1, filler.data(), filler.size()) > 0) {
        }
        fcntl(1, F_SETFL, fcntl(1, F_GETFL) & ~O_NONBLOCK);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        kill(getpid(), SIGTERM);
        const std::string batch(100000, 'r');
        int error = 0;
        const platform::Written written =
            platform::WriteStandardOutput(batch.data(), batch.size(), error);
        _exit(written == platform::Written::Interrupted && platform::PendingSignal() == SIGTERM
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status)));
}

// Ctrl-C at the prompt with the rows going to a pipe whose reader stopped
// reading: a row printed after it goes out only as far as the pipe takes it
// without waiting, the prompt comes back at once, and the remark says that
// what the pipe did not take was dropped (the row was counted as listed).
// The Ctrl-C comes during a slow FETCH, whose row then meets the pipe that
// the row before filled: in a listing, and at a FETCH line.
TEST_F(Prompt, CtrlCWithAStalledReaderSaysRowsWereDropped) {
    const std::string dropped =
        "; the output took no more without waiting, and what it did not take was dropped";
    struct DroppedCase {
        std::vector<Step> steps;
        std::string said;
    };
    const DroppedCase cases[] = {
        {{{kPrompt, "a;~50;b;\r"}, {"[in FETCH]", "\x03"}, {kPrompt, "\\q\r"}},
         "(listing stopped after 2 rows" + dropped + ", maybe from the middle of a row)"},
        {{{kPrompt, "EXEC a;~50;b\r"},
          {kPrompt, "FETCH\r"},
          {kPrompt, "FETCH\r"},
          {"[in FETCH]", "\x03"},
          {kPrompt, "\\q\r"}},
         "(interrupted; the request had run to its end" + dropped + ")"},
    };
    for (const DroppedCase& c : cases) {
        Invocation invocation;
        invocation.program = kHost;
        invocation.arguments = {"-d", ".", "-l", ORVI_FAKE_PLUGIN_LIBRARY};
        invocation.directory = directory;
        invocation.environment = {{"ORVI_FAKE_PLUGIN", "rows"},
                                  {"TERM", "dumb"},
                                  {"XDG_STATE_HOME", directory + "/state"}};
        invocation.output = Invocation::Output::Stalled;
        const RunResult result = Converse(invocation, c.steps);
        EXPECT_EQ(result.status, 0) << result.err << result.out;
        EXPECT_NE(result.out.find(c.said), std::string::npos) << result.out;
        EXPECT_TRUE(LogEndsWithStop()) << result.out;
    }
}

// The first signal while Start connects or an EXEC runs is said at once,
// not when the driver returns: the request is abandoned then, and a second
// one ends orvi-host. The fake plugin says "[signalled]" after the signal's
// handler ran, while its call is still busy.
TEST_F(Prompt, FirstSignalInTheDriverSaidAtOnce) {
    environment = {{"ORVI_FAKE_PLUGIN", "rows"}};
    const std::string ending =
        "orvi-host: signal noted: the plugin cannot cancel the request in the driver; the "
        "session ends when the driver returns, and the plugin is stopped. A second SIGINT or "
        "SIGTERM ends orvi-host at once, without stopping the plugin";
    const std::string atPrompt =
        "orvi-host: interrupted: the plugin cannot cancel the request in the driver; it is "
        "abandoned when the driver returns, and the prompt comes back. A second Ctrl-C ends "
        "orvi-host at once, without stopping the plugin";
    struct SaidCase {
        std::vector<std::pair<std::string, std::string>> environment;
        std::vector<std::string> arguments;
        std::vector<Step> steps;
        std::string said;
        int status;
    };
    const std::vector<std::string> fake = {"-d", ".", "-l", ORVI_FAKE_PLUGIN_LIBRARY};
    const auto with = [&fake](std::vector<std::string> more) {
        more.insert(more.begin(), fake.begin(), fake.end());
        return more;
    };
    const SaidCase cases[] = {
        {{{"ORVI_FAKE_PLUGIN_START_MS", "2000"}},
         with({"-e", "x"}),
         {{"[in Start]", "\x03"}},
         ending,
         128 + SIGINT},
        {{}, with({"-e", "~1500;a"}), {{"[in EXEC]", "", SIGTERM}}, ending, 128 + SIGTERM},
        {{},
         with({}),
         {{kPrompt, "EXEC ~1500;a\r"}, {"[in EXEC]", "\x03"}, {kPrompt, "quit\r"}},
         atPrompt,
         0},
    };
    for (const SaidCase& c : cases) {
        environment = c.environment;
        environment.push_back({"ORVI_FAKE_PLUGIN", "rows"});
        const RunResult result = Talk(c.steps, c.arguments);
        EXPECT_EQ(result.status, c.status) << result.out;
        const std::size_t said = result.out.find(c.said);
        EXPECT_NE(said, std::string::npos) << result.out;
        EXPECT_LT(said, result.out.find("[signalled]")) << result.out;
        EXPECT_TRUE(LogEndsWithStop()) << result.out;
    }
}

// A signal outside the prompt ends the session, after Stop, with 128 + the
// signal's number.
TEST_F(Prompt, SignalsEndTheSessionWithStop) {
    environment = {{"ORVI_FAKE_PLUGIN", "rows"}};
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const RunResult result =
            Talk({{"row-100\r\n", "", signal}},
                 {"-d", ".", "-l", ORVI_FAKE_PLUGIN_LIBRARY, "-c", "64", "-e", "*100000000"});
        EXPECT_EQ(result.err, "") << signal;
        EXPECT_EQ(result.status, 128 + signal);
        EXPECT_EQ(result.out.find("row-100000000"), std::string::npos);
        EXPECT_TRUE(LogEndsWithStop()) << signal;
    }
}

// Line editing and history: Ctrl-P brings back the lines before, also those
// of an earlier session, kept in a file of the user's alone.
TEST_F(Prompt, HistoryKeptInAPrivateFile) {
    const std::string history = directory + "/state/orvi-host/history";
    const RunResult first = Talk({{kPrompt, "SELECT 'remembered';\r"}, {kPrompt, "quit\r"}});
    EXPECT_EQ(first.status, 0) << first.out;
    struct stat status;
    ASSERT_EQ(stat(history.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_NE(support::ReadFile(history).find("remembered"), std::string::npos);
    struct stat folder;
    ASSERT_EQ(stat((directory + "/state/orvi-host").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    const RunResult second = Talk({{kPrompt, "\x10\x10\r"}, {"(1 row)", "quit\r"}});
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_NE(second.out.find("remembered\r\n(1 row)"), std::string::npos) << second.out;
}

TEST_F(Host, NoHistoryWhenInputIsNoTerminal) {
    environment = {{"XDG_STATE_HOME", directory + "/state"}};
    const RunResult result = RunHost({}, "SELECT 1;\n");
    EXPECT_EQ(result.out, "1\n");
    EXPECT_FALSE(support::FileExists(directory + "/state/orvi-host/history"));
}

TEST_F(Host, NoPromptWhenInputIsNoTerminal) {
    const RunResult result = RunHost({}, "EXEC SELECT 1\nFETCH\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "1\n");
}

// ---- what runs is what the user meant ----

// A statement not finished at the end of a script never reaches the plugin.
TEST_F(Host, UnfinishedStatementNeverSent) {
    WriteFile(directory + "/cut.sql", "SELECT 'kept';\nDELETE FROM people\n");
    const RunResult result = RunHost({"cut.sql"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "kept\n");
    EXPECT_EQ(LogText().find("DELETE"), std::string::npos) << LogText();
}

// --stop-on-error reads the log before the next request: an error that
// comes at a FETCH stops the script there, and names that line.
TEST_F(Host, StopOnErrorAtAFetch) {
    environment = {{"ORVI_FAKE_PLUGIN", "rows"}};
    const RunResult result = RunHost({"--stop-on-error", "-l", ORVI_FAKE_PLUGIN_LIBRARY, "-"},
                                     "EXEC a;!boom\nFETCH\nFETCH\nEXEC never\nFETCH\n");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "a\n\n");
    EXPECT_EQ(result.err,
              "stdin:3: ! SQL Error: boom\n"
              "orvi-host: stdin:3: stopped at the first failed line (--stop-on-error)\n");
    EXPECT_EQ(LogText().find("never"), std::string::npos) << LogText();
}

// ---- signals in each phase ----

// One rule: the request in the driver runs to its end (the plugin's table
// has no cancel), no request is sent after it, Stop runs, and the exit status
// is 128 + the signal. A second SIGINT or SIGTERM while the driver is busy
// ends the process at once, without Stop.
struct SignalCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> arguments;
    std::vector<Step> steps;
    int status;
    std::vector<std::string> logHas, logLacks;
    bool stopped;  // the log ends with Stop's line
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class Signals : public Host, public testing::WithParamInterface<SignalCase> {};

TEST_P(Signals, NoRequestAfterThem) {
    const SignalCase& c = GetParam();
    Invocation invocation;
    invocation.program = kHost;
    invocation.arguments = {"-d", ".", "-l", ORVI_FAKE_PLUGIN_LIBRARY, "-c", "64"};
    invocation.arguments.insert(invocation.arguments.end(), c.arguments.begin(), c.arguments.end());
    invocation.directory = directory;
    invocation.environment = c.environment;
    invocation.environment.push_back({"ORVI_FAKE_PLUGIN", "rows"});
    invocation.environment.push_back({"TERM", "dumb"});
    invocation.environment.push_back({"XDG_STATE_HOME", directory + "/state"});
    const RunResult result = Converse(invocation, c.steps);
    EXPECT_EQ(result.status, c.status) << result.err << result.out;
    const std::string log = LogText();
    for (const std::string& has : c.logHas) {
        EXPECT_NE(log.find(has), std::string::npos) << has << " in\n" << log;
    }
    for (const std::string& lacks : c.logLacks) {
        EXPECT_EQ(log.find(lacks), std::string::npos) << lacks << " in\n" << log;
    }
    const std::string stop = "o Disconnecting from database.\r\n";
    EXPECT_EQ(
        log.size() >= stop.size() && log.compare(log.size() - stop.size(), stop.size(), stop) == 0,
        c.stopped)
        << log;
    EXPECT_EQ(result.out.find("Stop did not run") != std::string::npos, !c.stopped) << result.out;
}

const std::pair<std::string, std::string> kSlowStart = {"ORVI_FAKE_PLUGIN_START_MS", "2000"};

INSTANTIATE_TEST_SUITE_P(
    Phases, Signals,
    testing::Values(SignalCase{"SigintWhileConnecting",
                               {kSlowStart},
                               {"-e", "DELETE"},
                               {{"[in Start]", "", SIGINT}},
                               128 + SIGINT,
                               {"o Connect successfull."},
                               {"Got request"},
                               true},
                    SignalCase{"SigtermWhileConnectingBeforeAScript",
                               {kSlowStart},
                               {"-"},
                               {{"[in Start]", "", SIGTERM}},
                               128 + SIGTERM,
                               {},
                               {"Got request"},
                               true},
                    SignalCase{"SigtermInExec",
                               {},
                               {"-e", "~1500;a", "-e", "DELETE"},
                               {{"[in EXEC]", "", SIGTERM}},
                               128 + SIGTERM,
                               {"o Got request: ~1500;a"},
                               {"Sent response", "DELETE"},
                               true},
                    SignalCase{"SighupInFetch",
                               {},
                               {"-e", "a;~1500;b", "-e", "DELETE"},
                               {{"[in FETCH]", "", SIGHUP}},
                               128 + SIGHUP,
                               {"o Sent response (5 bytes): slept"},
                               {"(1 bytes): b", "DELETE"},
                               true},
                    SignalCase{"SecondSigintWhileConnecting",
                               {kSlowStart},
                               {"-e", "DELETE"},
                               {{"[in Start]", "", SIGINT}, {"[signalled]", "", SIGINT}},
                               128 + SIGINT,
                               {},
                               {"Got request"},
                               false},
                    SignalCase{"SecondSigtermInExec",
                               {},
                               {"-e", "~3000;a"},
                               {{"[in EXEC]", "", SIGTERM}, {"[signalled]", "", SIGTERM}},
                               128 + SIGTERM,
                               {"o Got request: ~3000;a"},
                               {},
                               false},
                    // At the prompt Ctrl-C ends the line's work, a slow EXEC's as a
                    // listing's, and the prompt comes back; a FETCH then still reads.
                    SignalCase{"CtrlCInExecAtThePrompt",
                               {},
                               {},
                               {{kPrompt, "EXEC ~1500;a\r"},
                                {"[in EXEC]", "\x03"},
                                {"(interrupted; the request had run to its end)", ""},
                                {kPrompt, "FETCH\r"},
                                {"a\r\n", "quit\r"}},
                               0,
                               {"o Sent response (1 bytes): a"},
                               {},
                               true},
                    SignalCase{"SigtermInFetchAtThePrompt",
                               {},
                               {},
                               {{kPrompt, "a;~1500;b;\r"}, {"[in FETCH]", "", SIGTERM}},
                               128 + SIGTERM,
                               {"slept"},
                               {"(1 bytes): b"},
                               true},
                    SignalCase{"HangupAtThePrompt",
                               {},
                               {},
                               {{kPrompt, "a;\r"}, {kPrompt, "", 0, true}},
                               128 + SIGHUP,
                               {"o Sent response (1 bytes): a"},
                               {},
                               true}),
    [](const testing::TestParamInfo<SignalCase>& param) { return param.param.name; });

// ---- every loss shows in the exit status ----

// Standard output that takes no rows: 4 and a message, after Stop; a reader
// that leaves is SIGPIPE, handled as SIGTERM is; a signal ignored by the
// parent stays ignored, and the write fails instead.
struct OutputCase {
    const char* name;
    std::vector<std::string> arguments;
    Invocation::Output output;
    std::size_t pipeBytes;
    std::vector<int> ignored;
    int status;
    std::string out;  // what the reader got (pipes)
    std::string err;  // contained in standard error
    bool logged;      // Start ran: the log ends with Stop
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputFailure : public Host, public testing::WithParamInterface<OutputCase> {};

TEST_P(OutputFailure, ShowsInTheExitStatus) {
    const OutputCase& c = GetParam();
    Invocation invocation;
    invocation.program = kHost;
    invocation.arguments = {"-d", ".", "-l", ORVI_FAKE_PLUGIN_LIBRARY, "-c", "64"};
    invocation.arguments.insert(invocation.arguments.end(), c.arguments.begin(), c.arguments.end());
    invocation.directory = directory;
    invocation.environment = {{"ORVI_FAKE_PLUGIN", "rows"}};
    invocation.output = c.output;
    invocation.outputPath = "/dev/full";
    invocation.pipeBytes = c.pipeBytes;
    invocation.ignoredSignals = c.ignored;
    const RunResult result = RunProgram(invocation);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    if (c.output == Invocation::Output::Pipe) {
        EXPECT_EQ(result.out, c.out);
    }
    const std::string log = LogText();
    const std::string stop = "o Disconnecting from database.\r\n";
    if (c.logged) {
        EXPECT_TRUE(log.size() >= stop.size() &&
                    log.compare(log.size() - stop.size(), stop.size(), stop) == 0)
            << log.substr(log.size() > 300 ? log.size() - 300 : 0);
        // The session stopped at the failed write, long before the end.
        EXPECT_EQ(log.find("row-1000000"), std::string::npos);
        EXPECT_EQ(log.find("DELETE"), std::string::npos);
    } else {
        EXPECT_FALSE(support::FileExists(directory + "/orvi_odbc.txt"));
    }
}

const std::vector<std::string> kManyRows = {"-e", "*1000000", "-e", "DELETE"};
const char kNoSpace[] = "cannot write the rows to standard output: No space left on device";

INSTANTIATE_TEST_SUITE_P(
    Writes, OutputFailure,
    testing::Values(
        OutputCase{
            "DevFull", {"-e", "a;b"}, Invocation::Output::Path, 0, {}, 4, "", kNoSpace, true},
        OutputCase{
            "DevFullManyRows", kManyRows, Invocation::Output::Path, 0, {}, 4, "", kNoSpace, true},
        OutputCase{"Closed",
                   {"-e", "DELETE"},
                   Invocation::Output::Closed,
                   0,
                   {},
                   4,
                   "",
                   "standard output is closed: nothing would show the rows; nothing was run",
                   false},
        OutputCase{
            "ReaderLeft", kManyRows, Invocation::Output::Pipe, 0, {}, 128 + SIGPIPE, "", "", true},
        OutputCase{"HeadOne",
                   kManyRows,
                   Invocation::Output::Pipe,
                   6,
                   {},
                   128 + SIGPIPE,
                   "row-1\n",
                   "",
                   true},
        OutputCase{"ReaderLeftSigpipeIgnored",
                   kManyRows,
                   Invocation::Output::Pipe,
                   0,
                   {SIGPIPE},
                   4,
                   "",
                   "cannot write the rows to standard output: Broken pipe",
                   true},
        OutputCase{"HelpToDevFull",
                   {"--help"},
                   Invocation::Output::Path,
                   0,
                   {},
                   4,
                   "",
                   "cannot write to standard output: No space left on device",
                   false},
        OutputCase{"VersionToDevFull",
                   {"--version"},
                   Invocation::Output::Path,
                   0,
                   {},
                   4,
                   "",
                   "cannot write to standard output: No space left on device",
                   false}),
    [](const testing::TestParamInfo<OutputCase>& param) { return param.param.name; });

// The rows of a statement that could not be written stop the session
// before the next statement goes out, with or without --stop-on-error, from
// -e and from a script: the DELETE after a SELECT whose rows were lost does
// not run. A file at its size limit (ulimit -f) fails with EFBIG, or gives
// SIGXFSZ when that is not ignored; a reader that left, EPIPE or SIGPIPE.
struct LostRowsCase {
    const char* name;
    Invocation::Output output;
    std::vector<int> ignored;
    bool fileSizeSignal;
    int status;
    std::string err;  // in standard error
};

void PrintTo(const LostRowsCase& c, std::ostream* os) {
    *os << c.name;
}

class LostRows : public Host, public testing::WithParamInterface<LostRowsCase> {};

TEST_P(LostRows, NoStatementAfterThem) {
    const LostRowsCase& c = GetParam();
    const long limit = 1024 * 1024;
    const std::string atLimit = directory + "/archive.out";
    WriteFile(directory + "/archive.sql", "SELECT id, x FROM victim;\nDELETE FROM victim;\n");
    const std::vector<std::vector<std::string>> forms = {
        {"archive.sql"},
        {"--stop-on-error", "archive.sql"},
        {"-e", "SELECT id, x FROM victim", "-e", "DELETE FROM victim"},
        {"--stop-on-error", "-e", "SELECT id, x FROM victim", "-e", "DELETE FROM victim"}};
    for (const std::vector<std::string>& form : forms) {
        std::string shown;
        for (const std::string& argument : form) {
            shown += argument + " ";
        }
        support::Sql("DROP TABLE IF EXISTS victim");
        support::Sql("CREATE TABLE victim (id INTEGER, x TEXT)");
        support::Sql("INSERT INTO victim VALUES (1, 'kept'), (2, 'kept too')");
        WriteFile(atLimit, "");
        ASSERT_EQ(truncate(atLimit.c_str(), limit), 0);
        Invocation invocation;
        invocation.program = kHost;
        invocation.arguments = {"-d", "."};
        invocation.arguments.insert(invocation.arguments.end(), form.begin(), form.end());
        invocation.directory = directory;
        invocation.output = c.output;
        invocation.outputPath = c.output == Invocation::Output::Append ? atLimit : "/dev/full";
        invocation.ignoredSignals = c.ignored;
        if (c.output == Invocation::Output::Append) {
            invocation.fileSizeLimit = limit;
            invocation.fileSizeSignal = c.fileSizeSignal;
        }
        const RunResult result = RunProgram(invocation);
        EXPECT_EQ(result.status, c.status) << shown << ": " << result.err;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << shown << ": " << result.err;
        const std::vector<support::FullSizeValue> left =
            support::FullSizeRow("SELECT count(*) FROM victim");
        ASSERT_FALSE(left.empty());
        EXPECT_EQ(left[0].text, "2") << shown;
        const std::string log = LogText();
        EXPECT_EQ(log.find("DELETE"), std::string::npos) << shown << "\n" << log;
        EXPECT_NE(log.find("o Disconnecting from database.\r\n"), std::string::npos) << log;
    }
}

const char kNoRequestAfter[] = "; rows are missing, and no request was sent after the failed write";

INSTANTIATE_TEST_SUITE_P(
    Writes, LostRows,
    testing::Values(
        LostRowsCase{"DevFull",
                     Invocation::Output::Path,
                     {},
                     false,
                     4,
                     std::string(kNoSpace) + kNoRequestAfter},
        LostRowsCase{"FileSizeLimit",
                     Invocation::Output::Append,
                     {},
                     false,
                     4,
                     std::string("cannot write the rows to standard output: File too large") +
                         kNoRequestAfter},
        LostRowsCase{"FileSizeSignal", Invocation::Output::Append, {}, true, 128 + SIGXFSZ, ""},
        LostRowsCase{
            "ReaderLeftSigpipeIgnored",
            Invocation::Output::Pipe,
            {SIGPIPE},
            false,
            4,
            std::string("cannot write the rows to standard output: Broken pipe") + kNoRequestAfter},
        LostRowsCase{"ReaderLeft", Invocation::Output::Pipe, {}, false, 128 + SIGPIPE, ""}),
    [](const testing::TestParamInfo<LostRowsCase>& param) { return param.param.name; });

// A reader that stopped reading (a FIFO whose reader hangs): orvi-host is
// blocked writing its rows, and a signal still ends the session there,
// with Stop, as it would in the driver.
TEST_F(Host, SignalEndsAWriteThatABlockedReaderHolds) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        Invocation invocation;
        invocation.program = kHost;
        invocation.arguments = {"-d", ".",     "-l", ORVI_FAKE_PLUGIN_LIBRARY,
                                "-c", "64",    "-e", "*100000000",
                                "-e", "DELETE"};
        invocation.directory = directory;
        invocation.environment = {{"ORVI_FAKE_PLUGIN", "rows"}};
        invocation.output = Invocation::Output::Stalled;
        invocation.pipeBytes = 4096;
        invocation.stallSignals = {signal};
        const RunResult result = RunProgram(invocation);
        EXPECT_TRUE(result.endedWhileStalled) << signal;
        EXPECT_EQ(result.status, 128 + signal) << result.err;
        const std::string log = LogText();
        const std::string stop = "o Disconnecting from database.\r\n";
        EXPECT_TRUE(log.size() >= stop.size() &&
                    log.compare(log.size() - stop.size(), stop.size(), stop) == 0)
            << signal;
        EXPECT_EQ(log.find("DELETE"), std::string::npos);
    }
}

// A file that may grow no further: SIGXFSZ is handled as SIGTERM is.
TEST_F(Host, FileSizeSignalEndsTheSession) {
    Invocation invocation;
    invocation.program = kHost;
    invocation.arguments = {"-d",       ".",  "-l",    ORVI_FAKE_PLUGIN_LIBRARY, "-c", "64", "-e",
                            "*1000000", "-e", "DELETE"};
    invocation.directory = directory;
    invocation.environment = {{"ORVI_FAKE_PLUGIN", "rows"}};
    invocation.fileSizeLimit = 200000;
    invocation.fileSizeSignal = true;
    const RunResult result = RunProgram(invocation);
    EXPECT_EQ(result.status, 128 + SIGXFSZ) << result.err;
    EXPECT_EQ(LogText().find("DELETE"), std::string::npos);
}

// The terminal gone under a parent that ignores SIGHUP (nohup): the writes
// fail, and that ends the session with Stop and exit 4.
TEST_F(Prompt, TerminalGoneWhileSighupIgnored) {
    Invocation invocation;
    invocation.program = kHost;
    invocation.arguments = {"-d", ".",  "-l", ORVI_FAKE_PLUGIN_LIBRARY,
                            "-c", "64", "-e", "*100000000"};
    invocation.directory = directory;
    invocation.environment = {{"ORVI_FAKE_PLUGIN", "rows"}, {"TERM", "dumb"}};
    invocation.ignoredSignals = {SIGHUP};
    Step hangUp;
    hangUp.waitFor = "row-100\r\n";
    hangUp.hangUp = true;
    const RunResult result = Converse(invocation, {hangUp});
    EXPECT_EQ(result.status, 4);
    EXPECT_TRUE(LogEndsWithStop());
    EXPECT_EQ(LogText().find("row-100000000"), std::string::npos);
}

// ---- statements at the prompt ----

TEST_F(Prompt, StatementOverSeveralLines) {
    const RunResult result = Talk({{kPrompt, "SELECT 'typed'\r"},
                                   {" ...> ", "|| ' on two lines';\r"},
                                   {"(1 row)", "SELECT 'pasted'\rWHERE 1 = 1;\r"},
                                   {"pasted\r\n(1 row)", "SELECT 'dropped'\r"},
                                   {" ...> ", "\x03"},
                                   {kPrompt, "SELECT 'after';\r"},
                                   {"(1 row)", "SELECT 'unfinished'\r"},
                                   {" ...> ", "\x04"}});
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_NE(result.out.find("typed on two lines\r\n(1 row)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("after\r\n(1 row)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("stdin:7: the statement begun here is not finished"),
              std::string::npos)
        << result.out;
    const std::string log = LogText();
    EXPECT_NE(log.find("o Got request: SELECT 'pasted'\r\nWHERE 1 = 1;\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
    EXPECT_EQ(log.find("unfinished"), std::string::npos) << log;
    EXPECT_TRUE(LogEndsWithStop());
}

// The words that leave, typed inside a statement: \q leaves at once and
// says what it dropped; quit and exit are refused with the statement they
// ended, which psql would send ("quit" read as an alias). A comment after
// the ';' is no statement, and a pasted EXEC statement runs whole.
TEST_F(Prompt, WordsToLeaveInsideAStatement) {
    support::Sql("DROP TABLE IF EXISTS prompt_victim");
    support::Sql("CREATE TABLE prompt_victim (x INTEGER)");
    support::Sql("INSERT INTO prompt_victim VALUES (1), (2)");
    const RunResult refused = Talk({{kPrompt, "DELETE FROM prompt_victim\r"},
                                    {" ...> ", "quit;\r"},
                                    {"was dropped", "DELETE FROM prompt_victim exit;\r"},
                                    {"was not run", "SELECT count(*) FROM prompt_victim; -- n\r"},
                                    {"(1 row)", "EXEC DELETE FROM prompt_victim\rWHERE x = 2;\r"},
                                    {kPrompt, "SELECT x FROM prompt_victim;\r"},
                                    {"(1 row)", "SELECT 'dropped'\r"},
                                    {" ...> ", "\\q\r"}});
    EXPECT_EQ(refused.err, "");
    EXPECT_EQ(refused.status, 0) << refused.out;
    EXPECT_NE(refused.out.find("'quit' inside the statement: the statement was dropped, not run; "
                               "\\q leaves, also inside a statement"),
              std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("the statement ends with 'exit' and was not run: to leave, type "
                               "\\q (also inside a statement), or exit on a line of its own"),
              std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("2\r\n(1 row)"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("\r\n1\r\n(1 row)"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("the statement was not finished: \\q dropped it, not run"),
              std::string::npos)
        << refused.out;
    const std::string log = LogText();
    EXPECT_NE(log.find("o Got request: DELETE FROM prompt_victim\r\nWHERE x = 2;\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("quit"), std::string::npos) << log;
    EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
    EXPECT_TRUE(LogEndsWithStop());
}

// A statement pasted after EXEC with a comment and a blank line in it runs
// whole: its first line alone would empty the table.
TEST_F(Prompt, ExecPastedWithACommentLine) {
    support::Sql("DROP TABLE IF EXISTS prompt_victim");
    support::Sql("CREATE TABLE prompt_victim (x INTEGER)");
    support::Sql("INSERT INTO prompt_victim VALUES (1), (2)");
    const RunResult pasted =
        Talk({{kPrompt, "EXEC DELETE FROM prompt_victim\r-- only 2\r\rWHERE x = 2;\r"},
              {kPrompt, "SELECT x FROM prompt_victim;\r"},
              {"(1 row)", "EXEC DELETE FROM prompt_victim quit\r"},
              {"was not run", "SELECT x FROM prompt_victim;\r"},
              {"(1 row)", "\\q\r"}});
    EXPECT_EQ(pasted.status, 0) << pasted.out;
    EXPECT_NE(pasted.out.find("\r\n1\r\n(1 row)"), std::string::npos) << pasted.out;
    EXPECT_NE(pasted.out.find("the statement ends with 'quit' and was not run"), std::string::npos)
        << pasted.out;
    EXPECT_EQ(LogText().find("quit"), std::string::npos) << LogText();
    EXPECT_TRUE(LogEndsWithStop());
}

// ---- two runs never share a log ----

// A run holds its log directory while it lasts: another run's Start would
// empty the log under it. A busy -d directory is refused, naming the
// holder; a busy default directory gives the second run one of its own.
TEST_F(Host, TwoRunsNeverShareALog) {
    logHere = false;
    const std::string state = directory + "/state";
    Invocation first;
    first.program = kHost;
    first.arguments = {"-d", ".", "-"};
    first.directory = directory;
    RunResult second, third, failed;
    const RunResult held = RunFed(first, [&](const auto& write) {
        write("SELECT 'first';\n");
        const std::string done = "o Sent response (-1 bytes): \r\n";
        for (int k = 0; k < 6000 && LogText().find(done) == std::string::npos; ++k) {
            usleep(10000);
        }
        second = RunHost({"-d", directory, "-e", "SELECT 'second'"});
        write("SELECT 'first again';\n");
    });
    EXPECT_EQ(held.status, 0) << held.err;
    EXPECT_EQ(held.out, "first\nfirst again\n");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("orvi-host: Start not tried: the log directory " + directory +
                              " is in use by process "),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("(orvi-host)"), std::string::npos) << second.err;
    EXPECT_EQ(LogText().find("second"), std::string::npos);

    first.arguments = {"-"};
    first.environment = {{"XDG_STATE_HOME", state}};
    environment = first.environment;
    const std::string shared = state + "/orvi-host";
    const RunResult defaulted = RunFed(first, [&](const auto& write) {
        write("SELECT 'first';\n");
        const std::string done = "o Sent response (-1 bytes): \r\n";
        for (int k = 0; k < 6000 && support::ReadFile(shared + "/orvi_odbc.txt").find(done) ==
                                        std::string::npos;
             ++k) {
            usleep(10000);
        }
        third = RunHost({"-e", "SELECT 'third'"});
        failed = RunHost({"-e", "SELECT * FROM nope"});
        write("SELECT 'first again';\n");
    });
    EXPECT_EQ(defaulted.status, 0) << defaulted.err;
    EXPECT_EQ(defaulted.out, "first\nfirst again\n");
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(third.out, "third\n");
    EXPECT_EQ(third.err.find("orvi-host: the log is " + shared + "/run-"), 0u) << third.err;
    EXPECT_NE(third.err.find(" (" + shared + " is in use by process "), std::string::npos)
        << third.err;
    EXPECT_EQ(support::ReadFile(shared + "/orvi_odbc.txt").find("third"), std::string::npos);
    EXPECT_NE(third.err.find("), removed when this run ends with exit status 0"), std::string::npos)
        << third.err;
    // The third run ended cleanly: its run-XXXXXX directory went with it;
    // the one that failed keeps its own, for its log to be read.
    EXPECT_EQ(failed.status, 3) << failed.err;
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(shared)) {
        if (entry.path().filename().string().compare(0, 4, "run-") == 0) {
            kept.push_back(entry.path().string());
        }
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(support::ReadFile(kept[0] + "/orvi_odbc.txt").find("nope"), std::string::npos);
}

// Without XDG_STATE_HOME and HOME (cron, a service), one private directory
// per user, the same every run, and said.
TEST_F(Host, NoHomeGivesOneFixedDirectory) {
    Invocation invocation;
    invocation.program = kHost;
    invocation.arguments = {"-e", "SELECT 'homeless'"};
    invocation.directory = directory;
    invocation.environment = {{"TMPDIR", directory}};
    invocation.unset = {"XDG_STATE_HOME", "HOME"};
    const std::string fixed = directory + "/orvi-host-" + std::to_string(geteuid());
    for (int run = 0; run < 2; ++run) {
        const RunResult result = RunProgram(invocation);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "homeless\n");
        EXPECT_EQ(result.err, "orvi-host: the log is " + fixed +
                                  "/orvi_odbc.txt (neither XDG_STATE_HOME nor HOME is set)\n");
    }
    struct stat status;
    ASSERT_EQ(stat(fixed.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);  // nothing left behind but the one directory
}

}  // namespace
