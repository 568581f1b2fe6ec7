// Starts the plugin once on "vuk" in a process of its own and prints what
// came of it: for a test that must outlive a Start that does not return.
//   orvi-start-probe LOG-DIRECTORY
// prints "started=N seconds=S" once Start has returned.
#include <chrono>
#include <cstdio>

#include "DataSource.h"
#include "OdbcPlugin.h"

namespace {
OdbcPlugin plugin;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvi-start-probe LOG-DIRECTORY\n");
        return 2;
    }
    support::SetUpDataSource(true);
    const auto begin = std::chrono::steady_clock::now();
    const int started = plugin.Start(argv[1]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    std::printf("started=%d seconds=%.2f\n", started, took.count());
    std::fflush(stdout);
    plugin.Stop();
    return 0;
}
