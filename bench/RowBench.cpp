// One timed pass over a table, by one of four readers:
//   orvi         the plugin library, loaded as a host loads it, one "FETCH" per row
//   floor        SQLFetch and one SQLGetData per column, buffer lengths sized as the
//                plugin sizes them (from the room left and each column's type, read
//                once per statement), the row joined with 0xAC and written to a file
//                as one flushed line
//   floor-nolog  the same without the file
//   full-buffer  floor with a 65,536-byte buffer length for every column
// Prints one line: mode, rows, bytes of row text, seconds. The timed part is
// the statement and the fetch loop; connecting is left out.
//
// Usage: orvi-bench MODE TABLE CAPACITY WORKDIR [LIMIT] [LIBRARY]
// The data source "vuk" must be configured (ODBCSYSINI, ODBCINI).
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ColumnKind.h"
#include "orvi_plugin.h"

namespace {

const std::uint32_t kColumnBytes = 65536;
const char kSeparator = static_cast<char>(ORVI_SEPARATOR);

struct Totals {
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;
};

SQLCHAR* Text(const char* text) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "orvi-bench: %s\n", what);
    std::exit(2);
}

// The host's side: the string it hands to "FETCH" is capacity spaces, and it
// puts the spaces back over what the response used before the next call.
__attribute__((noinline)) Totals OrviFetchRows(OrviPlugin* plugin, const char* sql,
                                               std::uint32_t capacity) {
    std::string statement = sql;
    plugin->table->HandleRequest(plugin, 0, ORVI_REQUEST_EXEC, &statement[0]);
    std::vector<char> response(capacity + 1, ' ');
    response[capacity] = '\0';
    Totals totals;
    for (;;) {
        plugin->table->HandleRequest(plugin, 0, ORVI_REQUEST_FETCH, response.data());
        const std::size_t length = std::strlen(response.data());
        // Every row of the benchmark tables has text, so an empty answer is
        // the end of the result.
        if (length == 0) {
            break;
        }
        ++totals.rows;
        totals.bytes += length;
        std::memset(response.data(), ' ', length < capacity ? length + 1 : length);
    }
    return totals;
}

// The plugin's least buffer length for a column of this SQL type: text and
// binary none, numbers, times and GUIDs 512 bytes, anything else the whole
// column buffer (odbc/ColumnKind.h has the reasons).
std::uint32_t LeastBufferLength(SQLSMALLINT type) {
    switch (KindOf(type)) {
        case kCutToFit:
            return 0;
        case kFixedForm:
            return kFixedFormBytes;
        case kWholeBuffer:
            break;
    }
    return kColumnBytes;
}

struct Floor {
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    SQLHSTMT statement = SQL_NULL_HSTMT;
};

Floor ConnectFloor() {
    // The same calls as the plugin: ODBC 2 allocation, no environment attribute.
    Floor floor;
    SQLAllocEnv(&floor.environment);
    SQLAllocConnect(floor.environment, &floor.connection);
    if (!SQL_SUCCEEDED(
            SQLConnect(floor.connection, Text("vuk"), SQL_NTS, nullptr, 0, nullptr, 0))) {
        Fail("cannot connect to vuk");
    }
    SQLAllocStmt(floor.connection, &floor.statement);
    return floor;
}

__attribute__((noinline)) Totals FloorFetchRows(const Floor& floor, const char* sql,
                                                std::uint32_t capacity, std::FILE* log,
                                                bool fullBuffer) {
    static char column[kColumnBytes];
    std::vector<char> row(capacity + 1);
    SQLFreeStmt(floor.statement, SQL_CLOSE);
    if (!SQL_SUCCEEDED(SQLExecDirect(floor.statement, Text(sql), SQL_NTS))) {
        Fail("the statement failed");
    }
    SQLSMALLINT columns = 0;
    SQLNumResultCols(floor.statement, &columns);
    std::vector<std::uint32_t> least(static_cast<std::size_t>(columns > 0 ? columns : 0));
    for (SQLSMALLINT k = 1; k <= columns; ++k) {
        SQLCHAR name[64];
        SQLSMALLINT nameLength = 0, type = SQL_UNKNOWN_TYPE, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeCol(floor.statement, static_cast<SQLUSMALLINT>(k), name, sizeof name,
                       &nameLength, &type, &size, &digits, &nullable);
        least[static_cast<std::size_t>(k - 1)] = LeastBufferLength(type);
    }
    Totals totals;
    while (SQLFetch(floor.statement) == SQL_SUCCESS) {
        std::uint32_t used = 0;
        for (SQLSMALLINT k = 1; k <= columns; ++k) {
            const std::uint32_t room = capacity - used;
            std::uint32_t bufferLength =
                fullBuffer || room >= kColumnBytes - 1 ? kColumnBytes : room + 1;
            if (bufferLength < least[static_cast<std::size_t>(k - 1)]) {
                bufferLength = least[static_cast<std::size_t>(k - 1)];
            }
            SQLLEN length = SQL_NULL_DATA;
            SQLGetData(floor.statement, static_cast<SQLUSMALLINT>(k), SQL_C_CHAR, column,
                       static_cast<SQLLEN>(bufferLength), &length);
            if (length >= 0 && static_cast<std::uint64_t>(length) <= room &&
                static_cast<std::uint64_t>(length) < bufferLength) {
                std::memcpy(row.data() + used, column, static_cast<std::size_t>(length));
                used += static_cast<std::uint32_t>(length);
            }
            if (k != columns && used < capacity) {
                row[used++] = kSeparator;
            }
        }
        row[used] = '\n';
        if (log != nullptr) {
            std::fwrite(row.data(), 1, used + 1, log);
            std::fflush(log);
        }
        ++totals.rows;
        totals.bytes += used;
    }
    return totals;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: orvi-bench orvi|floor|floor-nolog|full-buffer TABLE CAPACITY WORKDIR "
                     "[LIMIT] [LIBRARY]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string table = argv[2];
    const std::uint32_t capacity = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const std::string workDirectory = argv[4];
    std::string sql = "SELECT * FROM " + table;
    if (argc > 5 && std::strcmp(argv[5], "0") != 0) {
        sql += std::string(" LIMIT ") + argv[5];
    }
    const char* library = argc > 6 ? argv[6] : ORVI_LIBRARY;

    Totals totals;
    std::chrono::steady_clock::time_point begin;
    std::chrono::steady_clock::time_point end;
    if (mode == "orvi") {
        void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            Fail(dlerror());
        }
        const auto getClassObject =
            reinterpret_cast<OrviGetClassObject>(dlsym(handle, "GetClassObject"));
        if (getClassObject == nullptr) {
            Fail("no GetClassObject in the library");
        }
        OrviPlugin* plugin = getClassObject();
        if (plugin->table->Start(plugin, workDirectory.c_str()) != 1) {
            Fail("Start failed; see " ORVI_LOG_FILE_NAME);
        }
        begin = std::chrono::steady_clock::now();
        totals = OrviFetchRows(plugin, sql.c_str(), capacity);
        end = std::chrono::steady_clock::now();
        plugin->table->Stop(plugin);
        dlclose(handle);
    } else if (mode == "floor" || mode == "floor-nolog" || mode == "full-buffer") {
        std::FILE* log = nullptr;
        if (mode != "floor-nolog") {
            log = std::fopen((workDirectory + "/floor.txt").c_str(), "wb");
            if (log == nullptr) {
                Fail("cannot create floor.txt");
            }
        }
        const Floor floor = ConnectFloor();
        begin = std::chrono::steady_clock::now();
        totals = FloorFetchRows(floor, sql.c_str(), capacity, log, mode == "full-buffer");
        end = std::chrono::steady_clock::now();
        SQLFreeStmt(floor.statement, SQL_DROP);
        SQLDisconnect(floor.connection);
        SQLFreeConnect(floor.connection);
        SQLFreeEnv(floor.environment);
        if (log != nullptr) {
            std::fclose(log);
        }
    } else {
        Fail("unknown mode");
    }
    const double seconds = std::chrono::duration<double>(end - begin).count();
    std::printf("%s %" PRIu64 " %" PRIu64 " %.6f\n", mode.c_str(), totals.rows, totals.bytes,
                seconds);
    return totals.rows > 0 ? 0 : 1;
}
