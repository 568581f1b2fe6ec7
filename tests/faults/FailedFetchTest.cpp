// A fetch that fails in the middle of a result, on every driver: the failure
// is logged once, a FETCH after it answers as at the end of the result, and
// the next EXEC's rows arrive. Each data source setting that changes where
// the failure shows runs in a process of its own (the driver manager reads
// the data source once per process).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DataSource.h"

namespace {

using support::Backend;

struct FailingCase {
    Backend backend;
    // The line added to the data source.
    const char* settings;
    // The rows that arrive before the failure; -1: the EXEC itself fails,
    // the driver having read the whole result there.
    int rowsBefore;
};

// Row 150 of 300 fails: a division by zero on PostgreSQL, an integer
// overflow in abs() on SQLite, a BIGINT out of range on MariaDB. psqlODBC
// with UseDeclareFetch=1 reads the result 100 rows at a time (Fetch=100), so
// the second block fails as a whole; SQLite's driver with StepAPI=1 steps
// through the rows as they are fetched; without those settings, and on
// MariaDB, the whole result is read at the EXEC.
const FailingCase kCases[] = {
    {Backend::kSqlite, "StepAPI=1", 149},
    {Backend::kSqlite, "", -1},
    {Backend::kPostgres, "UseDeclareFetch=1", 100},
    {Backend::kPostgres, "UseDeclareFetch=0", -1},
    {Backend::kMariadb, "", -1},
};

std::string FailingQuery(Backend backend) {
    switch (backend) {
        case Backend::kPostgres:
            return "SELECT CASE WHEN x < 150 THEN x ELSE 1/(x-x) END FROM generate_series(1, 300) "
                   "x";
        case Backend::kMariadb:
            return "SELECT IF(seq < 150, seq, seq * 9223372036854775807) FROM seq_1_to_300";
        case Backend::kSqlite:
            break;
    }
    return "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 300) "
           "SELECT CASE WHEN x < 150 THEN x ELSE abs(-9223372036854775807 - 1) END FROM n";
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

TEST(FailedFetch, EndsTheResultAndTheNextStatementWorks) {
    const Backend backend = support::CurrentBackend();
    const int fetches = 160;
    for (const FailingCase& c : kCases) {
        if (c.backend != backend) {
            continue;
        }
        SCOPED_TRACE(std::string("settings: ") + c.settings);
        const std::string directory = support::MakeTempDirectory("orvi-failed-fetch-");
        const std::string report = directory + "/probe.txt";
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            setenv("ORVI_TEST_DSN_SETTINGS", c.settings, 1);
            const int out = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            execl(ORVI_FETCH_PROBE, ORVI_FETCH_PROBE, directory.c_str(),
                  FailingQuery(backend).c_str(), "40", std::to_string(fetches).c_str(),
                  "SELECT 'after'", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string log = support::ReadFile(directory + "/orvi_odbc.txt");
        const int rows = c.rowsBefore < 0 ? 0 : c.rowsBefore;
        EXPECT_EQ(support::ReadFile(report),
                  "started=1 rows=" + std::to_string(rows) + "\nthen=after\n")
            << log;

        // One error line, where the failure was: right after the request
        // line, or after the last row that arrived.
        EXPECT_EQ(Count(log, "! SQL Error: "), 1u) << log;
        const std::size_t error = log.find("! SQL Error: ");
        const std::size_t firstEmpty = log.find("o Empty set\r\n");
        ASSERT_NE(error, std::string::npos);
        ASSERT_NE(firstEmpty, std::string::npos);
        EXPECT_LT(error, firstEmpty);
        const std::string before = log.substr(0, error);
        if (c.rowsBefore < 0) {
            EXPECT_EQ(before.size(),
                      before.rfind("o Got request: ") + 15 + FailingQuery(backend).size() + 2)
                << log;
        } else {
            const std::string last = std::to_string(c.rowsBefore);
            EXPECT_EQ(
                before.substr(before.rfind("o Sent response")),
                "o Sent response (" + std::to_string(last.size()) + " bytes): " + last + "\r\n")
                << log;
        }
        // Every FETCH after it answers as at the end of the result.
        EXPECT_EQ(Count(log, "o Empty set\r\n"), static_cast<std::size_t>(fetches - rows));
        EXPECT_EQ(Count(log, "o Sent response (-1 bytes): \r\n"),
                  static_cast<std::size_t>(fetches - rows));
        EXPECT_NE(log.find("o Got request: SELECT 'after'\r\n"
                           "o Sent response (5 bytes): after\r\n"
                           "o Disconnecting from database.\r\n"),
                  std::string::npos)
            << log;
        support::RemoveTree(directory);
    }
}

}  // namespace
