// The database server failing under a running plugin: it stops with rows
// unread, or it takes the connection and never answers. Nothing may crash,
// and every request still returns 0.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "DataSource.h"
#include "Session.h"

namespace faults {
namespace {

using support::Backend;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Runs the server script on this test's own server (stop or resume).
bool Server(const char* command) {
    const std::string script = Environment("ORVI_TEST_SERVER_SCRIPT");
    const std::string line = "'" + script + "' " + command + " " +
                             support::BackendName(support::CurrentBackend()) + " '" +
                             Environment("ORVI_TEST_SERVER_DIR") + "' >/dev/null";
    return std::system(line.c_str()) == 0;
}

class ServerStop : public Session {
protected:
    void SetUp() override {
        if (support::CurrentBackend() == Backend::kSqlite) {
            GTEST_SKIP() << "SQLite has no server";
        }
        if (Environment("ORVI_TEST_SERVER_SCRIPT").empty() ||
            Environment("ORVI_TEST_SERVER_DIR").empty()) {
            GTEST_SKIP() << "needs a server of its own (ORVI_TEST_SERVER_SCRIPT, "
                            "ORVI_TEST_SERVER_DIR)";
        }
        Session::SetUp();
    }
    void TearDown() override {
        // Whatever the test did, leave the server running for the next one.
        if (!IsSkipped()) {
            Server("resume");
            Session::TearDown();
        }
    }
};

// More rows than any driver reads ahead, and more bytes than the socket
// buffers between client and server hold (some 20 MB): the fetches after the
// stop must reach the server, unless the driver has read the whole result.
const int kRows = 200000;
const std::string kPad(100, '.');

std::string ManyRows() {
    return support::NumberedRows(kRows, kPad);
}

std::string ManyRowsRow(int n) {
    return std::to_string(n) + "\xAC" + kPad;
}

const std::string kErrorStart = "! SQL Error: ";
const std::string kEmptySet = "o Empty set\r\no Sent response (-1 bytes): \r\n";

// The message of the first error line in a piece of the log; empty when
// there is none. (psqlODBC's messages run over two lines: this is the first.)
std::string FirstError(const std::string& lines) {
    const std::size_t at = lines.rfind(kErrorStart, 0) == 0 ? 0 : lines.find("\r\n" + kErrorStart);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t begin = at + (at == 0 ? 0 : 2) + kErrorStart.size();
    return lines.substr(begin, lines.find("\r\n", begin) - begin);
}

// The lines that each FETCH after a piece of the log's last row wrote, up to
// and without its "o Empty set" and response line; whatever follows the last
// empty set is left out.
std::vector<std::string> EmptyFetches(const std::string& lines) {
    std::vector<std::string> fetches;
    for (std::size_t from = 0, at; (at = lines.find(kEmptySet, from)) != std::string::npos;
         from = at + kEmptySet.size()) {
        fetches.push_back(lines.substr(from, at - from));
    }
    return fetches;
}

// Whether a driver has the whole result once SQLExecDirect returns. Then a
// server lost after the EXEC takes none of its rows, and one lost during it
// fails the EXEC. psqlODBC with UseDeclareFetch=1, as in the test data
// source, reads Fetch=100 rows at a time. MariaDB Connector/ODBC 3.1.15 reads
// every result whole, with the data source's NO_CACHE=1 as with every other
// setting and cursor type tried.
bool ReadsWholeResultAtExec() {
    return support::CurrentBackend() == Backend::kMariadb;
}

const char kNowStreams[] =
    "the driver now reads a result as it is fetched: find out what it does when the "
    "connection is lost in the middle of one";

TEST_F(ServerStop, RowsUnreadThenServerBack) {
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    Exec(ManyRows());
    ASSERT_EQ(Fetch(200), ManyRowsRow(1));
    const std::size_t mark = LogText().size();
    ASSERT_TRUE(Server("stop"));

    // Rows the driver had read still come, in order; then the string comes
    // back empty and stays so.
    int rows = 1;
    for (std::string text; rows <= kRows && !(text = Fetch(200)).empty();) {
        ++rows;
        ASSERT_EQ(text, ManyRowsRow(rows));
    }
    EXPECT_EQ(Fetch(200), "");
    const std::string lastRow = "o Sent response (" + std::to_string(ManyRowsRow(rows).size()) +
                                " bytes): " + ManyRowsRow(rows) + "\r\n";
    const std::string log = LogText();
    const std::size_t lastRowAt = log.rfind(lastRow);
    ASSERT_NE(lastRowAt, std::string::npos);
    EXPECT_EQ(FirstError(log.substr(mark, lastRowAt - mark)), "") << "an error line among the rows";
    const std::string end = log.substr(lastRowAt + lastRow.size());
    const std::vector<std::string> fetches = EmptyFetches(end);
    ASSERT_EQ(fetches.size(), 2u) << end;
    std::string fetchError;
    if (ReadsWholeResultAtExec()) {
        EXPECT_EQ(rows, kRows) << kNowStreams;
        // The end of a whole result is its end, although the connection is
        // dead by now.
        EXPECT_EQ(fetches[0], "") << end;
        EXPECT_EQ(fetches[1], "") << end;
    } else {
        EXPECT_LT(rows, kRows) << "every row arrived although the server had stopped";
        // The result was broken off, not at its end: the log says so, with
        // the driver's diagnostic, before the empty set; the host's string
        // and byte count are those of an empty set. That ends the result:
        // the fetch after it answers as at the end, without asking the
        // driver again.
        EXPECT_EQ(fetches[0].rfind(kErrorStart, 0), 0u) << end;
        EXPECT_EQ(fetches[1], "") << end;
        fetchError = FirstError(fetches[0]);
        EXPECT_NE(fetches[0].find("connection"), std::string::npos) << fetches[0];
    }
    const std::string beforeExec = LogText();
    Exec("SELECT 2");
    EXPECT_EQ(Fetch(100), "");
    const std::string execError = FirstError(LogText().substr(beforeExec.size()));
    EXPECT_FALSE(execError.empty()) << "no error line for the EXEC on the lost connection";
    std::printf(
        "the server stopped with %d rows unread, %d of which came; the fetch after them "
        "logged: \"%s\"; the next EXEC logged: %s\n",
        kRows - 1, rows - 1, fetchError.c_str(), execError.c_str());
    RecordProperty("rows_after_stop", rows - 1);
    RecordProperty("fetch_error", fetchError);
    RecordProperty("exec_error", execError);

    ASSERT_TRUE(Server("resume"));
    EXPECT_EQ(plugin->Stop(), 1);
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    Exec("SELECT 3");
    EXPECT_EQ(Fetch(100), "3");
    Exec(ManyRows());
    EXPECT_EQ(Fetch(200), ManyRowsRow(1));
    EXPECT_EQ(Fetch(200), ManyRowsRow(2));
}

// The server stops while its statement waits at row 50,000. A driver that
// reads the whole result in SQLExecDirect fails the EXEC with the lost
// connection and leaves no result; one that reads as it is fetched hands out
// the rows it had, then logs the failed fetch.
TEST_F(ServerStop, StopsWhileTheDriverReadsTheResult) {
    const std::string waitingRows =
        support::CurrentBackend() == Backend::kMariadb
            ? "SELECT seq, IF(seq = 50000, SLEEP(20), 0) FROM seq_1_to_" + std::to_string(kRows)
            : "SELECT n, CASE WHEN n = 50000 THEN pg_sleep(20)::text ELSE '0' END FROM "
              "generate_series(1, " +
                  std::to_string(kRows) + ") AS n";
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    const std::size_t mark = LogText().size();
    // The server is stopped once the statement has waited a while, and is
    // down for good when the thread has ended.
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        Server("stop");
    });
    Exec(waitingRows);
    int rows = 0;
    for (std::string text; rows <= kRows && !(text = Fetch(200)).empty();) {
        ++rows;
        ASSERT_EQ(text, std::to_string(rows) + "\xAC" + "0");
    }
    stopper.join();
    const std::string lines = LogText().substr(mark);
    const std::string error = FirstError(lines);
    const std::string request = "o Got request: " + waitingRows + "\r\n";
    ASSERT_EQ(lines.rfind(request, 0), 0u) << lines.substr(0, 500);
    if (ReadsWholeResultAtExec()) {
        EXPECT_EQ(rows, 0) << kNowStreams;
        EXPECT_TRUE(EndsWith(error, "Lost connection to server during query")) << error;
        // No result is left, so the FETCH finds no row, which is no failure
        // of its own.
        EXPECT_EQ(lines, request + kErrorStart + error + "\r\n" + kEmptySet);
    } else {
        // Whole blocks of Fetch=100 rows, up to the one that waits.
        EXPECT_GT(rows, 0);
        EXPECT_LE(rows, 49900);
        EXPECT_EQ(rows % 100, 0) << rows;
        const std::string lastRow = "o Sent response (" +
                                    std::to_string(std::to_string(rows).size() + 2) +
                                    " bytes): " + std::to_string(rows) + "\xAC" + "0\r\n";
        const std::size_t lastRowAt = lines.rfind(lastRow);
        ASSERT_NE(lastRowAt, std::string::npos);
        EXPECT_EQ(FirstError(lines.substr(0, lastRowAt)), "") << "an error line among the rows";
        const std::string end = lines.substr(lastRowAt + lastRow.size());
        const std::vector<std::string> fetches = EmptyFetches(end);
        ASSERT_EQ(fetches.size(), 1u) << end;
        EXPECT_EQ(fetches[0].rfind(kErrorStart, 0), 0u) << end;
    }
    std::printf("the server stopped while the statement waited: %d rows came; logged: %s\n", rows,
                error.c_str());
    RecordProperty("rows_before_stop", rows);
    RecordProperty("error", error);
}

// Without a Stop and Start the plugin keeps the broken connection: the
// server's return does not bring it back by itself.
TEST_F(ServerStop, BrokenConnectionStaysBrokenUntilRestart) {
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    Exec("SELECT 1");
    ASSERT_EQ(Fetch(100), "1");
    ASSERT_TRUE(Server("stop"));
    ASSERT_TRUE(Server("resume"));
    Exec("SELECT 4");
    const std::string afterBreak = Fetch(100);
    EXPECT_EQ(plugin->Stop(), 1);
    EXPECT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    Exec("SELECT 5");
    EXPECT_EQ(Fetch(100), "5");
    std::printf("first statement after the server came back gave \"%s\"\n", afterBreak.c_str());
    RecordProperty("first_fetch_after_break", afterBreak);
}

// No server at all: the connection is refused at once, Start returns 0 and
// logs why; requests are still taken; once the server is there, Stop and
// Start connect.
TEST_F(ServerStop, StartWhileServerIsDown) {
    ASSERT_TRUE(Server("stop"));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(plugin->Start(directory.c_str()), 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(seconds, 5.0);
    Exec("SELECT 1");
    EXPECT_EQ(Fetch(100), "");
    const std::string log = LogText();
    const std::string connectLine = "! Error while connecting to database: ";
    ASSERT_EQ(log.rfind(connectLine, 0), 0u) << log;
    const std::string message =
        log.substr(connectLine.size(), log.find("\r\n") - connectLine.size());
    EXPECT_FALSE(message.empty());
    // The statement's error line repeats the connection's message.
    EXPECT_NE(log.find("o Got request: SELECT 1\r\n! SQL Error: " + message), std::string::npos)
        << log;
    std::printf("Start with the server down: %.2f s, logged: %s\n", seconds, message.c_str());
    RecordProperty("start_without_server", message);

    ASSERT_TRUE(Server("resume"));
    EXPECT_EQ(plugin->Stop(), 1);
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    Exec("SELECT 6");
    EXPECT_EQ(Fetch(100), "6");
}

// A peer on 127.0.0.1 that takes every connection and never sends a byte.
class SilentListener {
public:
    SilentListener() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 16);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        acceptor = std::thread([this] {
            while (!done) {
                pollfd ready = {listener, POLLIN, 0};
                if (poll(&ready, 1, 50) == 1) {
                    const int peer = accept(listener, nullptr, nullptr);
                    if (peer >= 0) {
                        peers.push_back(peer);
                        ++accepted;
                    }
                }
            }
        });
    }
    ~SilentListener() {
        done = true;
        acceptor.join();
        for (int peer : peers) {
            close(peer);
        }
        close(listener);
    }
    int Port() const { return port; }
    int Accepted() const { return accepted; }

private:
    int listener = -1;
    int port = 0;
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};
    std::vector<int> peers;
    std::thread acceptor;
};

struct SilentServerCase {
    Backend backend;
    // Extra lines for the data source, "" for none.
    const char* settings;
    // Whether Start gives up at the login timeout; when not, the test's own
    // limit ends the probe.
    bool givesUp;
};

// MariaDB Connector/ODBC does not apply the login timeout set on the
// connection to the server's greeting and waits for it for ever; its own
// CONN_TIMEOUT setting in the data source does bound it.
const SilentServerCase kSilentServerCases[] = {
    {Backend::kPostgres, "", true},
    {Backend::kMariadb, "", false},
    {Backend::kMariadb, "CONN_TIMEOUT=10", true},
};

struct ProbeOutcome {
    bool exited = false;
    int status = 0;
    double seconds = 0;
    std::string probe;  // what the probe printed
    std::string log;    // the plugin's log
};

// Start runs in a process of its own, so that a driver that waits for ever
// costs the test its limit and not the whole run.
ProbeOutcome StartInProbe(int port, const char* settings, double limitSeconds) {
    ProbeOutcome outcome;
    const std::string directory = support::MakeTempDirectory("orvi-silent-");
    const std::string report = directory + "/probe.txt";
    const auto begin = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setenv("ORVI_TEST_PORT", std::to_string(port).c_str(), 1);
        setenv("ORVI_TEST_SHARED_DATABASE", "1", 1);
        setenv("ORVI_TEST_DSN_SETTINGS", settings, 1);
        // The probe's configuration goes where the test removes it, even
        // when the probe has to be killed.
        setenv("TMPDIR", directory.c_str(), 1);
        const int out = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        execl(ORVI_START_PROBE, ORVI_START_PROBE, directory.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return outcome;
    }
    while (!outcome.exited && outcome.seconds < limitSeconds) {
        outcome.exited = waitpid(child, &outcome.status, WNOHANG) == child;
        outcome.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (!outcome.exited) {
            usleep(50 * 1000);
        }
    }
    if (!outcome.exited) {
        kill(child, SIGKILL);
        waitpid(child, &outcome.status, 0);
    }
    outcome.probe = support::ReadFile(report);
    outcome.log = support::ReadFile(directory + "/orvi_odbc.txt");
    support::RemoveTree(directory);
    return outcome;
}

TEST(SilentServer, StartAgainstServerThatNeverAnswers) {
    const Backend backend = support::CurrentBackend();
    bool ran = false;
    for (const SilentServerCase& c : kSilentServerCases) {
        if (c.backend != backend) {
            continue;
        }
        ran = true;
        SCOPED_TRACE(std::string("settings \"") + c.settings + "\"");
        SilentListener listener;
        // The login timeout is 10 s: a driver that keeps it is done by 15 s.
        const double limitSeconds = 15;
        const ProbeOutcome outcome = StartInProbe(listener.Port(), c.settings, limitSeconds);
        std::printf("%s [%s]: %s after %.1f s (%d connection(s) taken); probe: %s log: %s\n",
                    support::BackendName(backend), c.settings,
                    outcome.exited ? "Start returned" : "still in Start", outcome.seconds,
                    listener.Accepted(), outcome.probe.c_str(), outcome.log.c_str());
        RecordProperty(std::string("seconds ") + c.settings, std::to_string(outcome.seconds));
        EXPECT_GE(listener.Accepted(), 1) << "the driver never reached the listener";
        if (c.givesUp) {
            ASSERT_TRUE(outcome.exited) << "Start still waiting after " << limitSeconds << " s";
            ASSERT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0)
                << outcome.probe;
            EXPECT_EQ(outcome.probe.rfind("started=0 ", 0), 0u) << outcome.probe;
            EXPECT_GE(outcome.seconds, 9.0);
            EXPECT_EQ(outcome.log.rfind("! Error while connecting to database: ", 0), 0u)
                << outcome.log;
        } else {
            // Recorded, not hidden: this driver does not keep to the timeout.
            EXPECT_FALSE(outcome.exited)
                << "the driver now keeps to the login timeout; update the table. " << outcome.probe;
        }
    }
    if (!ran) {
        GTEST_SKIP() << "no network server behind " << support::BackendName(backend);
    }
}

}  // namespace
}  // namespace faults
