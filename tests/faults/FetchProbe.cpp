// Runs one query through the plugin on "vuk" in a process of its own and
// fetches rows from it: for a test whose driver may crash, or that needs a
// data source of its own (ORVI_TEST_DSN_SETTINGS).
//   orvi-fetch-probe LOG-DIRECTORY SQL CAPACITY ROWS [THEN-SQL]
// prints "started=N rows=R" once ROWS fetches have returned, R of them with
// a row. With THEN-SQL, that statement then runs and one row is fetched from
// it, printed as "then=TEXT".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DataSource.h"
#include "OdbcPlugin.h"

namespace {
OdbcPlugin plugin;
}

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr,
                     "usage: orvi-fetch-probe LOG-DIRECTORY SQL CAPACITY ROWS [THEN-SQL]\n");
        return 2;
    }
    support::SetUpDataSource(true);
    const int started = plugin.Start(argv[1]);
    std::string sql = argv[2];
    const std::size_t capacity = std::strtoul(argv[3], nullptr, 10);
    const long rows = std::strtol(argv[4], nullptr, 10);
    plugin.HandleRequest(0, "EXEC", &sql[0]);
    long fetched = 0;
    for (long n = 0; n < rows; ++n) {
        std::string row(capacity, ' ');
        plugin.HandleRequest(0, "FETCH", &row[0]);
        fetched += row[0] != '\0' ? 1 : 0;
    }
    std::printf("started=%d rows=%ld\n", started, fetched);
    if (argc == 6) {
        std::string then = argv[5];
        plugin.HandleRequest(0, "EXEC", &then[0]);
        std::string row(capacity, ' ');
        plugin.HandleRequest(0, "FETCH", &row[0]);
        std::printf("then=%s\n", row.c_str());
    }
    std::fflush(stdout);
    plugin.Stop();
    return 0;
}
