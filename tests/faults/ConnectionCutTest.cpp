// The connection to the server cut while the driver reads a large row: a
// relay between driver and server closes both sides once a part of the row
// has passed. The query runs in a process of its own, since one driver
// setting crashes the process there.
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

#include "DataSource.h"

namespace {

// Listens on 127.0.0.1, passes one connection on to the server at
// serverPort, and cuts it once cutAfter bytes have come from the server.
class CuttingRelay {
public:
    CuttingRelay(int serverPort, long cutAfter) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 4);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        relay = std::thread([this, serverPort, cutAfter] { Run(serverPort, cutAfter); });
    }
    ~CuttingRelay() {
        done = true;
        relay.join();
        close(listener);
    }
    int Port() const { return port; }
    bool Cut() const { return cut; }

private:
    void Run(int serverPort, long cutAfter) {
        int client = -1;
        while (!done && client < 0) {
            pollfd ready = {listener, POLLIN, 0};
            if (poll(&ready, 1, 50) == 1) {
                client = accept(listener, nullptr, nullptr);
            }
        }
        if (client < 0) {
            return;
        }
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(serverPort));
        connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
        long fromServer = 0;
        char buffer[16384];
        while (!done && !cut) {
            pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(ends, 2, 50) <= 0) {
                continue;
            }
            for (int side = 0; side < 2; ++side) {
                if ((ends[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                const ssize_t n = read(ends[side].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    cut = true;
                    break;
                }
                (void)!write(side == 0 ? server : client, buffer, static_cast<size_t>(n));
                if (side == 1 && (fromServer += n) > cutAfter) {
                    cut = true;
                    break;
                }
            }
        }
        close(server);
        close(client);
    }

    int listener = -1;
    int port = 0;
    std::atomic<bool> done{false};
    std::atomic<bool> cut{false};
    std::thread relay;
};

struct CutCase {
    const char* settings;
    // Whether the process lives through the cut; when not, it is recorded.
    bool survives;
};

// psqlODBC with UseDeclareFetch=1 reads a result through a cursor, a block
// of rows (Fetch=100) at a time, and crashes (SIGSEGV in SQLFetch) when the
// connection goes in the middle of a large row of a later block; a plain
// ODBC program without the plugin crashes the same way. With
// UseDeclareFetch=0 the whole result is read by SQLExecDirect, which
// reports the lost connection.
const CutCase kCutCases[] = {
    {"UseDeclareFetch=0", true},
    {"UseDeclareFetch=1", false},
};

const long kRowBytes = 8 << 20;

TEST(ConnectionCut, InTheMiddleOfALargeRow) {
    if (support::CurrentBackend() != support::Backend::kPostgres) {
        GTEST_SKIP() << "the case of psqlODBC";
    }
    const char* serverDir = std::getenv("ORVI_TEST_SERVER_DIR");
    ASSERT_NE(serverDir, nullptr);
    const int serverPort = std::atoi(support::ReadFile(std::string(serverDir) + "/port").c_str());
    ASSERT_GT(serverPort, 0);
    // Row 150 is large: the second block of the cursor holds it.
    const std::string sql = "SELECT n, CASE WHEN n = 150 THEN repeat('x', " +
                            std::to_string(kRowBytes) +
                            ") ELSE '' END FROM generate_series(1, 200) AS n";
    for (const CutCase& c : kCutCases) {
        SCOPED_TRACE(c.settings);
        CuttingRelay relay(serverPort, 1 << 20);
        const std::string directory = support::MakeTempDirectory("orvi-cut-");
        const std::string report = directory + "/probe.txt";
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            setenv("ORVI_TEST_PORT", std::to_string(relay.Port()).c_str(), 1);
            setenv("ORVI_TEST_SHARED_DATABASE", "1", 1);
            setenv("ORVI_TEST_DSN_SETTINGS", c.settings, 1);
            setenv("TMPDIR", directory.c_str(), 1);
            const int out = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            execl(ORVI_FETCH_PROBE, ORVI_FETCH_PROBE, directory.c_str(), sql.c_str(),
                  std::to_string(kRowBytes + 16).c_str(), "200", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool ended = false;
        while (!(ended = waitpid(child, &status, WNOHANG) == child) &&
               std::chrono::steady_clock::now() < deadline) {
            usleep(20 * 1000);
        }
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        const bool survived = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const std::string probe = support::ReadFile(report);
        const std::string log = support::ReadFile(directory + "/orvi_odbc.txt");
        std::printf("%s: %s; probe: %s\n", c.settings,
                    survived ? "the process lived"
                    : WIFSIGNALED(status)
                        ? ("killed by signal " + std::to_string(WTERMSIG(status))).c_str()
                        : "did not end",
                    probe.substr(0, probe.find('\n')).c_str());
        EXPECT_TRUE(relay.Cut()) << "the relay never cut the connection";
        EXPECT_TRUE(ended) << "the probe did not end within 60 s";
        if (c.survives) {
            EXPECT_TRUE(survived) << log;
            EXPECT_EQ(probe.rfind("started=1 rows=0", 0), 0u) << probe;
            EXPECT_NE(log.find("! SQL Error: "), std::string::npos) << log;
        } else {
            // Recorded, not hidden: the driver crashes here.
            EXPECT_FALSE(survived) << "psqlODBC now survives the cut with " << c.settings
                                   << "; update the table and docs/drivers.md. " << log;
        }
        support::RemoveTree(directory);
    }
}

}  // namespace
