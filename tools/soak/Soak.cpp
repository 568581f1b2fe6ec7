// A long run: a million requests against SQLite through the built library,
// loaded as a host loads it. Prints resident memory, open descriptors and
// threads at the start, every 100,000 requests and at the end; a plugin that
// holds on to anything per request shows as a figure that keeps growing.
//
//   orvi-soak [requests [restart-every [library]]]
//
// restart-every (default 100,000; 0 never) is how many requests pass between
// a Stop and a new Start.
//
// It writes its own data source "vuk" (odbcinst.ini, odbc.ini and the
// database file) into a new directory under TMPDIR and removes it at the end
// (ORVI_SOAK_KEEP=1 keeps it, with the last session's log).
#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "orvi_plugin.h"

namespace {

long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

int Entries(const char* directory) {
    DIR* dir = opendir(directory);
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count - 1;  // the descriptor of the listing itself, or its task entry
}

void Report(const char* when, long requests) {
    std::printf("%-6s requests %8ld  resident %6ld KiB  descriptors %3d  threads %d\n", when,
                requests, ResidentKilobytes(), Entries("/proc/self/fd"),
                Entries("/proc/self/task") + 1);
    std::fflush(stdout);
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

class Session {
public:
    explicit Session(OrviPlugin* p) : plugin(p) {}
    void Exec(const char* sql) {
        std::snprintf(text, sizeof text, "%s", sql);
        plugin->table->HandleRequest(plugin, 0, ORVI_REQUEST_EXEC, text);
    }
    // Returns the row text's length; the host's string has capacity bytes.
    std::size_t Fetch(std::size_t capacity) {
        std::memset(text, ' ', capacity);
        text[capacity] = '\0';
        plugin->table->HandleRequest(plugin, 0, ORVI_REQUEST_FETCH, text);
        return std::strlen(text);
    }

private:
    OrviPlugin* plugin;
    char text[4097];
};

}  // namespace

int main(int argc, char** argv) {
    const long total = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    const long restartEvery = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 100000;
    const char* libraryPath = argc > 3 ? argv[3] : ORVI_LIBRARY;

    const char* base = getenv("TMPDIR");
    std::string directory =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvi-soak-XXXXXX";
    if (mkdtemp(&directory[0]) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    if (!WriteText(directory + "/odbcinst.ini", "[SQLite3]\nDriver=" ORVI_SQLITE_DRIVER "\n") ||
        !WriteText(directory + "/odbc.ini", "[vuk]\nDriver=SQLite3\nDatabase=" + directory +
                                                "/soak.db\nStepAPI=1\nTimeout=2000\n")) {
        std::fprintf(stderr, "cannot write the data source files in %s\n", directory.c_str());
        return 1;
    }
    setenv("ODBCSYSINI", directory.c_str(), 1);
    setenv("ODBCINI", (directory + "/odbc.ini").c_str(), 1);

    Report("before", 0);
    void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const auto getClassObject =
        reinterpret_cast<OrviGetClassObject>(dlsym(library, "GetClassObject"));
    if (getClassObject == nullptr) {
        std::fprintf(stderr, "no GetClassObject in %s\n", libraryPath);
        return 1;
    }
    OrviPlugin* plugin = getClassObject();
    if (plugin->table->Start(plugin, directory.c_str()) != 1) {
        std::fprintf(stderr, "Start failed; see %s/" ORVI_LOG_FILE_NAME "\n", directory.c_str());
        return 1;
    }
    Session session(plugin);
    session.Exec("CREATE TABLE soak (id INTEGER PRIMARY KEY, name TEXT, note TEXT, n REAL)");
    // INSERT first: the SQLite driver takes a text that starts with WITH for
    // a query and, stepping rows only as they are fetched, never runs it.
    session.Exec(
        "INSERT INTO soak WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k "
        "WHERE i < 100) SELECT i, 'name ' || i, printf('%.*c', i * 10, 'x'), i / 7.0 "
        "FROM k");

    // One round of ten requests: a query, its rows in strings of different
    // sizes (too small for some values, one past the last row), and now and
    // then an update, a failing statement or a request name that is ignored.
    std::size_t fetched = 0;
    char sql[128];
    auto round = [&](long r) {
        std::snprintf(sql, sizeof sql, "SELECT id, name, note, n FROM soak WHERE id > %ld LIMIT 6",
                      r % 95);
        session.Exec(sql);
        for (int f = 0; f < 7; ++f) {
            fetched += session.Fetch(f == 3 ? 40 : 4096);
        }
        if (r % 100 == 0) {
            session.Exec("SELECT * FROM missing_table");
        } else if (r % 10 == 0) {
            std::snprintf(sql, sizeof sql, "UPDATE soak SET n = n + 1 WHERE id = %ld", r % 100 + 1);
            session.Exec(sql);
        } else {
            session.Exec("SELECT 1");
        }
        plugin->table->HandleRequest(plugin, 0, "NOOP", sql);
    };

    const long warmUp = 1000;
    for (long r = 0; r < warmUp / 10; ++r) {
        round(r);
    }
    Report("start", warmUp);
    const auto began = std::chrono::steady_clock::now();
    long requests = warmUp;
    for (long r = warmUp / 10; requests < total; ++r) {
        round(r);
        requests += 10;
        if (restartEvery > 0 && requests % restartEvery == 0) {
            // A new session now and then: the log is made anew and the
            // connection opened again, as a host that restarts the plugin.
            plugin->table->Stop(plugin);
            if (plugin->table->Start(plugin, directory.c_str()) != 1) {
                std::fprintf(stderr, "Start failed after %ld requests\n", requests);
                return 1;
            }
        }
        if (requests % 100000 == 0) {
            Report("", requests);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    Report("end", requests);
    std::printf("%ld requests in %.1f s (%.0f per second); %zu bytes of row text fetched\n",
                requests - warmUp, seconds, static_cast<double>(requests - warmUp) / seconds,
                fetched);

    plugin->table->Stop(plugin);
    dlclose(library);
    if (getenv("ORVI_SOAK_KEEP") == nullptr) {
        for (const char* name : {ORVI_LOG_FILE_NAME, "soak.db", "odbc.ini", "odbcinst.ini"}) {
            std::remove((directory + "/" + name).c_str());
        }
        rmdir(directory.c_str());
    } else {
        std::printf("kept %s\n", directory.c_str());
    }
    Report("closed", requests);
    return 0;
}
