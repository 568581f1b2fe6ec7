// "vuk" on replicated servers that tests/cluster/cluster.sh starts, each node
// on a loopback address of its own: a three-node MariaDB Galera cluster, and
// a PostgreSQL primary with a streaming hot standby. The data source lists
// every node; the driver connects to the first one that answers and the
// plugin stays on that connection. A node lost under a session gives error
// lines and never a crash; Stop and Start reach a node that is left, and no
// committed row is lost.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DataSource.h"
#include "PluginFixture.h"

namespace {

using support::Backend;
using Clock = std::chrono::steady_clock;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

double SecondsSince(Clock::time_point begin) {
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// The node addresses in the order the data source lists them.
std::vector<std::string> Nodes() {
    std::ifstream in(Environment("ORVI_TEST_SERVER_DIR") + "/hosts");
    std::string list;
    in >> list;
    std::vector<std::string> nodes;
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
        nodes.push_back(item);
    }
    return nodes;
}

// The lines of "vuk" as a connection string, for a connection of the test's
// own beside the plugin's; with host, on that node alone.
std::string ConnectionString(const std::string& host, const std::string& extra = "") {
    std::istringstream lines(support::VukSettings());
    std::string text;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (!host.empty() && (key == "SERVER" || key == "Servername")) {
            value = host;
        }
        // psqlODBC takes braces as part of the value: none of these needs them.
        text += key + "=" + value + ";";
    }
    return text + extra;
}

struct Answer {
    bool connected = false;
    std::string value;    // the first column of the first row
    std::string failure;  // the first diagnostic of the connection or the statement
};

std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {0};
    SQLCHAR message[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
    return reinterpret_cast<const char*>(message);
}

// One statement through a connection of its own, made by connection string.
Answer Ask(const std::string& connection, const std::string& statement) {
    Answer answer;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
    SQLRETURN rc = SQLDriverConnect(
        dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection.c_str())), SQL_NTS,
        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        answer.failure = Diagnostic(SQL_HANDLE_DBC, dbc);
    } else {
        answer.connected = true;
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement.c_str())),
                           SQL_NTS);
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            answer.failure = Diagnostic(SQL_HANDLE_STMT, stmt);
        } else if (SQLFetch(stmt) == SQL_SUCCESS) {
            char value[256] = {0};
            SQLLEN length = 0;
            SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length);
            answer.value = value;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return answer;
}

// More rows and bytes than the driver and the sockets hold ahead of the
// fetches (80 MB; a loopback socket here takes up to 32 MB), so that fetches
// after the node is gone must reach it.
const int kRows = 200000;
const std::string kPad(400, '.');

std::string ManyRows() {
    return support::NumberedRows(kRows, kPad);
}

std::string ManyRowsRow(int n) {
    return std::to_string(n) + kSep + kPad;
}

// The message of the first "! SQL Error: " line in a piece of the log; empty
// when there is none.
std::string ErrorIn(const std::string& lines) {
    const std::string start = "! SQL Error: ";
    const std::size_t at = lines.find(start);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t begin = at + start.size();
    return lines.substr(begin, lines.find("\r\n", begin) - begin);
}

// Whether a piece of the log that begins at a line has an error line.
bool HasErrorLine(const std::string& lines) {
    return lines.rfind("! ", 0) == 0 || lines.find("\r\n! ") != std::string::npos;
}

// A plugin on the replicated "vuk" of one backend, with the cluster script
// at hand to lose and bring back nodes.
class Replicated : public PluginTest {
protected:
    Replicated(Backend suiteBackend, const char* setUp) : backend(suiteBackend), kind(setUp) {}

    void SetUp() override {
        if (support::CurrentBackend() != backend) {
            GTEST_SKIP() << "runs on the " << kind << " set-up";
        }
        if (Environment("ORVI_TEST_SERVER_SCRIPT").empty() || Nodes().size() < 2) {
            GTEST_SKIP() << "needs a set-up of tests/cluster (ORVI_TEST_SERVER_SCRIPT, "
                            "ORVI_TEST_SERVER_DIR)";
        }
        nodes = Nodes();
        PluginTest::SetUp();
    }

    // cluster.sh on this suite's set-up: kill, freeze, thaw, rejoin a node;
    // promote.
    bool Cluster(const char* verb, int node = 0) {
        std::string line = "'" + Environment("ORVI_TEST_SERVER_SCRIPT") + "' " + verb + " " + kind +
                           " '" + Environment("ORVI_TEST_SERVER_DIR") + "'";
        if (node > 0) {
            line += " " + std::to_string(node);
        }
        return std::system((line + " >/dev/null").c_str()) == 0;
    }

    // The first value of a one-row query, through the plugin.
    std::string Value(const std::string& sql) {
        Exec(sql);
        return Fetch(1000);
    }

    std::string LogSince(std::size_t mark) const { return LogText().substr(mark); }

    // Statements through the plugin that must all run.
    void Run(const std::vector<std::string>& statements) {
        const std::size_t mark = LogText().size();
        for (const std::string& statement : statements) {
            Exec(statement);
        }
        EXPECT_FALSE(HasErrorLine(LogSince(mark))) << LogSince(mark);
    }

    // Rows from..to of a table, committed one statement at a time.
    void WriteRows(const std::string& table, int from, int to) {
        std::vector<std::string> inserts;
        for (int n = from; n <= to; ++n) {
            inserts.push_back("INSERT INTO " + table + " VALUES (" + std::to_string(n) + ", 'row " +
                              std::to_string(n) + "')");
        }
        Run(inserts);
    }

    // Rows read up to the moment the string came back empty; the rows the
    // driver had read ahead still arrive whole and in order.
    int FetchUntilEmpty(int first) {
        int rows = first;
        for (std::string text; rows < kRows && !(text = Fetch(1000)).empty();) {
            ++rows;
            EXPECT_EQ(text, ManyRowsRow(rows));
            if (text != ManyRowsRow(rows)) {
                break;
            }
        }
        return rows;
    }

    const Backend backend;
    const char* const kind;
    std::vector<std::string> nodes;
};

// --- MariaDB Galera -------------------------------------------------------

class Galera : public Replicated {
protected:
    Galera() : Replicated(Backend::kMariadb, "galera") {}
    void TearDown() override {
        // A node a test took down joins again, so the next test has all three.
        if (!IsSkipped()) {
            for (std::size_t n = 1; n <= nodes.size(); ++n) {
                Cluster("rejoin", static_cast<int>(n));
            }
        }
        Replicated::TearDown();
    }
    static constexpr const char* kNode = "SELECT @@wsrep_node_name";
    static std::string Summary(const std::string& table) {
        return "SELECT CONCAT(COUNT(*), '/', SUM(n)) FROM " + table;
    }
};

TEST_F(Galera, RowsWrittenThroughOneNodeAreReadThroughEveryOther) {
    StartPlugin();
    EXPECT_EQ(Value(kNode), "node1") << "the driver skipped the first listed node";
    Run({"CREATE TABLE written (n INT PRIMARY KEY, v VARCHAR(40))"});
    WriteRows("written", 1, 100);
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        SCOPED_TRACE(nodes[n]);
        const Answer answer = Ask(ConnectionString(nodes[n]), Summary("written"));
        ASSERT_TRUE(answer.connected) << answer.failure;
        EXPECT_EQ(answer.value, "100/5050") << answer.failure;
    }
    // And the other way round: a row written on the third node is read by
    // the plugin on the first.
    const Answer written = Ask(ConnectionString(nodes[2]),
                               "INSERT INTO written VALUES (101, 'through the third node')");
    ASSERT_TRUE(written.connected && written.failure.empty()) << written.failure;
    EXPECT_EQ(Value("SELECT v FROM written WHERE n = 101"), "through the third node");
}

// The node the plugin is connected to is killed with rows of a result
// unread, then the next one while a statement runs on it.
TEST_F(Galera, NodeKilledUnderASession) {
    StartPlugin();
    ASSERT_EQ(Value(kNode), "node1");
    Run({"CREATE TABLE kept (n INT PRIMARY KEY, v VARCHAR(40))"});
    WriteRows("kept", 1, 50);
    Exec(ManyRows());
    ASSERT_EQ(Fetch(1000), ManyRowsRow(1));
    std::size_t mark = LogText().size();
    ASSERT_TRUE(Cluster("kill", 1));
    const Clock::time_point lost = Clock::now();

    // Recorded, not hidden: Connector/ODBC has read the whole result in
    // SQLExecDirect, NO_CACHE=1 or not, so the lost node takes none of it,
    // and the end of the rows is their end, with no error line although the
    // connection is dead by now.
    const int rows = FetchUntilEmpty(1);
    EXPECT_EQ(rows, kRows) << "the driver now reads a result as it is fetched: update "
                              "docs/replicated-servers.md";
    EXPECT_EQ(Fetch(100), "");
    EXPECT_FALSE(HasErrorLine(LogSince(mark)));
    EXPECT_TRUE(
        EndsWith(LogSince(mark), "o Sent response (" + std::to_string(ManyRowsRow(kRows).size()) +
                                     " bytes): " + ManyRowsRow(kRows) +
                                     "\r\no Empty set\r\no Sent response (-1 bytes): \r\n"));
    Exec("INSERT INTO kept VALUES (51, 'row 51')");
    const std::string error = ErrorIn(LogSince(mark));
    EXPECT_FALSE(error.empty()) << "no error line for the statement on the lost node:\n"
                                << LogSince(mark).substr(LogSince(mark).size() - 1000);
    std::printf("node 1 killed with %d rows unread, all of which came; the next EXEC logged: %s\n",
                kRows - 1, error.c_str());

    EXPECT_EQ(plugin->Stop(), 1);
    const Clock::time_point restart = Clock::now();
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    const double startSeconds = SecondsSince(restart);
    EXPECT_EQ(Value(kNode), "node2");
    // The insert that failed never ran, so it can run now. Until the others
    // have given the lost node up, a write waits for it.
    Run({"INSERT INTO kept VALUES (51, 'row 51')"});
    const double firstWriteSeconds = SecondsSince(lost);
    EXPECT_EQ(Value(Summary("kept")), "51/1326");

    // Node 1 comes back with what it missed.
    ASSERT_TRUE(Cluster("rejoin", 1));
    const Answer back = Ask(ConnectionString(nodes[0]), Summary("kept"));
    EXPECT_EQ(back.value, "51/1326") << back.failure;

    // Node 2 dies while the plugin waits on a statement there: the statement
    // ends with the driver's reason, and Start finds node 1 again.
    const std::string killLater = "(sleep 1; '" + Environment("ORVI_TEST_SERVER_SCRIPT") +
                                  "' kill galera '" + Environment("ORVI_TEST_SERVER_DIR") +
                                  "' 2) >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(killLater.c_str()), 0);
    mark = LogText().size();
    const Clock::time_point sleeping = Clock::now();
    Exec("SELECT SLEEP(30)");
    const double statementSeconds = SecondsSince(sleeping);
    const std::string inFlight = ErrorIn(LogSince(mark));
    EXPECT_FALSE(inFlight.empty()) << LogSince(mark);
    EXPECT_LT(statementSeconds, 20.0);
    EXPECT_EQ(plugin->Stop(), 1);
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    EXPECT_EQ(Value(kNode), "node1");
    EXPECT_EQ(Value(Summary("kept")), "51/1326");
    std::printf("node 2 killed during a statement: EXEC returned after %.2f s and logged: %s\n",
                statementSeconds, inFlight.c_str());

    std::printf(
        "Start with the first listed node down: %.3f s; first write %.2f s after the "
        "kill\n",
        startSeconds, firstWriteSeconds);
    RecordProperty("start_seconds_first_node_down", std::to_string(startSeconds));
    RecordProperty("first_write_seconds_after_kill", std::to_string(firstWriteSeconds));
    RecordProperty("exec_error", error);
    RecordProperty("in_flight_error", inFlight);
}

// The first listed node hangs, as a node whose machine stalls: its kernel
// takes the connection and the server never answers. Connector/ODBC goes on
// to the next listed server only when a connection cannot be made at all;
// here the attempt ends at the data source's CONN_TIMEOUT with the
// handshake's error, and Start fails. Once the node is down for good, so that
// its address refuses, the next Start reaches the next node.
TEST_F(Galera, StartWhileTheFirstNodeHangs) {
    ASSERT_TRUE(Cluster("freeze", 1));
    const Clock::time_point begin = Clock::now();
    const int started = plugin->Start(directory.c_str());
    const double seconds = SecondsSince(begin);
    EXPECT_EQ(started, 0) << "the driver now passes over a node that does not answer: update "
                             "this test and docs/replicated-servers.md";
    const std::string connectLine = "! Error while connecting to database: ";
    const std::string log = LogText();
    EXPECT_EQ(log.rfind(connectLine, 0), 0u) << log;
    EXPECT_GT(log.find("\r\n"), connectLine.size()) << "no driver text in the error line";
    EXPECT_GE(seconds, 9.0);
    EXPECT_LT(seconds, 20.0);
    std::printf("Start with the first listed node hanging: %.2f s; logged: %s\n", seconds,
                log.substr(0, log.find("\r\n")).c_str());
    RecordProperty("start_seconds_first_node_hangs", std::to_string(seconds));

    ASSERT_TRUE(Cluster("kill", 1));
    EXPECT_EQ(plugin->Stop(), 1);
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    EXPECT_EQ(Value(kNode), "node2");
}

// --- PostgreSQL primary and hot standby -----------------------------------

class PrimaryStandby : public Replicated {
protected:
    PrimaryStandby() : Replicated(Backend::kPostgres, "pg-pair") {}
    static constexpr const char* kNode = "SELECT host(inet_server_addr())";
    static constexpr const char* kRole =
        "SELECT CASE WHEN pg_is_in_recovery() THEN 'standby' ELSE 'primary' END";
    static std::string Summary(const std::string& table) {
        return "SELECT COUNT(*) || '/' || SUM(n) FROM " + table;
    }
    // "vuk" as a data source that asks libpq for a server that takes writes.
    static std::string ReadWrite() {
        return ConnectionString("", "Pqopt={target_session_attrs=read-write};");
    }
};

TEST_F(PrimaryStandby, WritesOnThePrimaryAreReadOnTheStandby) {
    StartPlugin();
    EXPECT_EQ(Value(kNode), nodes[0]);
    EXPECT_EQ(Value(kRole), "primary");
    Run({"CREATE TABLE written (n INT PRIMARY KEY, v VARCHAR(40))"});
    WriteRows("written", 1, 100);
    const Answer read = Ask(ConnectionString(nodes[1]), Summary("written"));
    ASSERT_TRUE(read.connected) << read.failure;
    EXPECT_EQ(read.value, "100/5050") << read.failure;
    const Answer write =
        Ask(ConnectionString(nodes[1]), "INSERT INTO written VALUES (101, 'on the standby')");
    EXPECT_NE(write.failure.find("read-only transaction"), std::string::npos) << write.failure;
}

// The primary hangs: Start waits out the login timeout, which psqlODBC hands
// to libpq as the connect_timeout of each listed server, then connects to
// the standby.
TEST_F(PrimaryStandby, StartWhileThePrimaryHangs) {
    ASSERT_TRUE(Cluster("freeze", 1));
    const Clock::time_point begin = Clock::now();
    const int started = plugin->Start(directory.c_str());
    const double seconds = SecondsSince(begin);
    EXPECT_EQ(started, 1) << LogText();
    EXPECT_EQ(Value(kNode), nodes[1]);
    EXPECT_LT(seconds, 20.0);
    ASSERT_TRUE(Cluster("thaw", 1));
    std::printf("Start with the primary hanging: %.2f s\n", seconds);
    RecordProperty("start_seconds_primary_hangs", std::to_string(seconds));
}

// A FETCH whose SQLFetch fails logs "! SQL Error:" with the driver's
// message before "o Empty set". psqlODBC does fail that fetch, with "The
// connection has been lost" (Connector/ODBC reads the whole result at EXEC,
// so no fetch of it fails: see NodeKilledUnderASession).
TEST_F(PrimaryStandby, FetchOnALostPrimaryLogsTheError) {
    StartPlugin();
    ASSERT_EQ(Value(kNode), nodes[0]);
    Exec(ManyRows());
    ASSERT_EQ(Fetch(1000), ManyRowsRow(1));
    const std::size_t mark = LogText().size();
    ASSERT_TRUE(Cluster("kill", 1));
    FetchUntilEmpty(1);
    const std::string lines = LogSince(mark);
    ASSERT_TRUE(Cluster("rejoin", 1));
    const std::size_t empty = lines.find("o Empty set\r\n");
    const std::size_t error = lines.find("! SQL Error: ");
    ASSERT_NE(empty, std::string::npos);
    EXPECT_NE(error, std::string::npos) << "the failed fetch logged no error line";
    EXPECT_LT(error, empty) << "the error line comes after the empty set";
    EXPECT_NE(ErrorIn(lines).find("connection"), std::string::npos) << ErrorIn(lines);
}

// Runs last: the promotion cannot be undone on this set-up.
TEST_F(PrimaryStandby, PrimaryLostThenStandbyPromoted) {
    StartPlugin();
    ASSERT_EQ(Value(kNode), nodes[0]);
    Run({"CREATE TABLE kept (n INT PRIMARY KEY, v VARCHAR(40))"});
    WriteRows("kept", 1, 50);
    Exec(ManyRows());
    ASSERT_EQ(Fetch(1000), ManyRowsRow(1));
    std::size_t mark = LogText().size();
    // As a crash: no shutdown checkpoint, connections cut.
    ASSERT_TRUE(Cluster("kill", 1));

    const int rows = FetchUntilEmpty(1);
    EXPECT_LT(rows, kRows) << "every row arrived although the primary was gone";
    Exec("SELECT 1");
    const std::string lostError = ErrorIn(LogSince(mark));
    EXPECT_FALSE(lostError.empty()) << LogSince(mark);
    std::printf("primary killed after %d rows; the next EXEC logged: %s\n", rows,
                lostError.c_str());

    // The next Start passes over the primary to the standby, which reads...
    EXPECT_EQ(plugin->Stop(), 1);
    Clock::time_point begin = Clock::now();
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    const double startSeconds = SecondsSince(begin);
    EXPECT_EQ(Value(kNode), nodes[1]);
    EXPECT_EQ(Value(kRole), "standby");
    EXPECT_EQ(Value(Summary("kept")), "50/1275");
    // ...and refuses writes, with the server's own reason in the log.
    mark = LogText().size();
    Exec("INSERT INTO kept VALUES (51, 'row 51')");
    const std::string readOnly = ErrorIn(LogSince(mark));
    EXPECT_NE(readOnly.find("cannot execute INSERT in a read-only transaction"), std::string::npos)
        << LogSince(mark);
    // A data source asking for a server that takes writes finds none.
    const Answer refused = Ask(ReadWrite(), kNode);
    EXPECT_FALSE(refused.connected) << refused.value;
    std::printf("with target_session_attrs=read-write before the promotion: %s\n",
                refused.failure.c_str());

    begin = Clock::now();
    ASSERT_TRUE(Cluster("promote"));
    EXPECT_EQ(plugin->Stop(), 1);
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    Run({"INSERT INTO kept VALUES (51, 'row 51')"});
    const double firstWriteSeconds = SecondsSince(begin);
    EXPECT_EQ(Value(kNode), nodes[1]);
    EXPECT_EQ(Value(kRole), "primary");
    EXPECT_EQ(Value(Summary("kept")), "51/1326");
    const Answer promoted = Ask(ReadWrite(), kNode);
    EXPECT_EQ(promoted.value, nodes[1]) << promoted.failure;

    std::printf(
        "Start with the primary down: %.3f s; first write %.2f s after the promotion "
        "began\n",
        startSeconds, firstWriteSeconds);
    RecordProperty("start_seconds_primary_down", std::to_string(startSeconds));
    RecordProperty("first_write_seconds_after_promote", std::to_string(firstWriteSeconds));
    RecordProperty("read_only_error", readOnly);
}

}  // namespace
