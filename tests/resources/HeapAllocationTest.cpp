// The plugin allocates nothing per request: a session on the fake ODBC layer,
// which allocates nothing inside its calls, so that every allocation counted
// is the plugin's own (its log writes included).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "FakeOdbc.h"
#include "HeapCounter.h"
#include "OdbcPlugin.h"

namespace {

OdbcPlugin plugin;  // static, as the library's own object is
char parameters[200001];

void Request(const char* name, const char* text) {
    std::strcpy(parameters, text);
    plugin.HandleRequest(0, name, parameters);
}

void Fetch(std::size_t capacity) {
    std::memset(parameters, ' ', capacity);
    parameters[capacity] = '\0';
    plugin.HandleRequest(0, "FETCH", parameters);
}

// One pass through every kind of request, chosen by n.
void RequestNumber(int n) {
    switch (n % 16) {
        case 0:
            Request("EXEC", "SELECT rows");
            break;
        case 5:
            Request("EXEC", "SELECT wide");
            break;
        case 9:
            Request("EXEC", "UPDATE t SET v = 1");
            break;
        case 11:
            Request("EXEC", "SELECT broken");
            break;  // fails, logs the diagnostic
        case 13:
            Request("EXECUTE", "SELECT rows");
            break;  // a longer name is EXEC too
        case 14:
            Request("PING", "anything");
            break;  // ignored
        default:
            Fetch(n % 3 == 0 ? 200000 : static_cast<std::size_t>(n % 97));
            break;
    }
}

TEST(HeapAllocation, TenThousandRequestsAfterWarmUpAllocateNothing) {
    fake::Reset();
    using fake::MakeRow;
    using fake::Text;
    std::vector<fake::Row> rows;
    for (int i = 0; i < 4; ++i) {
        rows.push_back(MakeRow({Text(std::to_string(i)), fake::Null(), Text("50% off \xAC line\n"),
                                fake::Reported(std::string(9, 'n'), SQL_NO_TOTAL)}));
    }
    // Numbers bound with SQLBindCol, text read with SQLGetData.
    fake::script().bindsColumns = true;
    fake::Statement typed = fake::Query("SELECT rows", rows);
    typed.columnTypes = {SQL_INTEGER, SQL_DOUBLE, SQL_VARCHAR, SQL_REAL};
    fake::script().statements.push_back(typed);
    fake::script().statements.push_back(
        fake::Query("SELECT wide", {MakeRow({Text(std::string(150000, 'w')), Text("tail")})}));
    fake::Statement update;
    update.sql = "UPDATE t SET v = 1";
    fake::script().statements.push_back(update);
    fake::Statement broken;
    broken.sql = "SELECT broken";
    broken.result = SQL_ERROR;
    broken.diagnostic = std::string(600, 'e');
    fake::script().statements.push_back(broken);

    const char* base = std::getenv("TMPDIR");
    std::string directory =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvi-alloc-XXXXXX";
    ASSERT_NE(mkdtemp(&directory[0]), nullptr);
    ASSERT_EQ(plugin.Start(directory.c_str()), 1);

    for (int n = 0; n < 200; ++n) {
        RequestNumber(n);
    }
    if (heap::CanCount()) {
        heap::StartCounting();
        for (int n = 0; n < 10000; ++n) {
            RequestNumber(n);
        }
        const long allocations = heap::StopCounting();
        EXPECT_EQ(allocations, 0);
    } else {
        // Still run the requests, for valgrind's checking.
        for (int n = 0; n < 2000; ++n) {
            RequestNumber(n);
        }
    }

    EXPECT_EQ(plugin.Stop(), 1);
    EXPECT_EQ(fake::calls().openHandles, 0);
    std::remove((directory + "/orvi_odbc.txt").c_str());
    rmdir(directory.c_str());
}

// The counter itself works, or a zero above would mean nothing.
TEST(HeapAllocation, CounterSeesAnAllocation) {
    if (!heap::CanCount()) {
        GTEST_SKIP() << "allocations cannot be counted under valgrind";
    }
    heap::StartCounting();
    void* volatile block = std::malloc(64);
    std::string text(100, 'x');
    const long allocations = heap::StopCounting();
    std::free(block);
    EXPECT_GE(allocations, 2);
}

}  // namespace
