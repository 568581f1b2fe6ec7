#include "OdbcPlugin.h"

#include <cstdio>
#include <cstring>

#include "orvi_plugin.h"

namespace {

const std::uint32_t kLoginTimeoutSeconds = 10;

// Whether name begins with keyword, byte for byte; a shorter name never does.
// (For a name and keyword this short, the library's strncmp costs more in its
// call than in its work, and it runs for every row; unrolled, the test is a
// handful of compares instead of a loop.)
template <std::size_t N>
bool BeginsWith(const char* name, const char (&keyword)[N]) {
#pragma GCC unroll 8
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (name[i] != keyword[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

OdbcPlugin::OdbcPlugin() : releaseAtUnload(true) {}

OdbcPlugin::~OdbcPlugin() {
    // In a child the session is another process's, and so may be the very
    // memory this runs in (vfork): nothing is touched.
    if (InAnotherProcess()) {
        return;
    }
    if (releaseAtUnload) {
        LogRestOfBatch();
    }
    // Log does nothing when the host has stopped the plugin already.
    Log(ORVI_LOG_DISCONNECTING "\n");
    // On Linux the driver manager is a dependency of this library, so at
    // dlclose and at process exit it is still loaded when this runs: its
    // destructors come after ours. A driver's own exit handlers may run
    // before ours at exit; SQLite, psqlODBC and MariaDB Connector/ODBC all
    // still disconnect cleanly then.
    if (releaseAtUnload) {
        link.Disconnect();
    }
    PluginBase::Stop();
}

void OdbcPlugin::KeepLinkAtUnload() {
    releaseAtUnload = false;
}

void OdbcPlugin::Abandon() {
    link.Abandon();
    PluginBase::Abandon();
}

void* OdbcPlugin::Destroy(unsigned int) {
    Stop();
    return this;
}

std::int32_t OdbcPlugin::Start(const char* directory) {
    // A Start without Stop ends the running session first, as Stop would:
    // neither the open log nor the connection leaks, and the old log ends
    // with its disconnect line. Without a running session this does nothing.
    // In a child, the session is another process's: it is left to it, and
    // this process starts one of its own.
    if (InAnotherProcess()) {
        Abandon();
    } else {
        Stop();
    }
    if (directory == nullptr) {
        return 0;
    }
    // Windows paths take a backslash; elsewhere it would be part of the
    // file name.
    char path[ORVI_LOG_PATH_BYTES];
    const int length = std::snprintf(path, sizeof path, "%s%c%s", directory,
                                     platform::kPathSeparator, ORVI_LOG_FILE_NAME);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) {
        return 0;
    }
    if (PluginBase::Start(path) == 0) {
        return 0;
    }
    return ConnectDatabase();
}

std::int32_t OdbcPlugin::ConnectDatabase() {
    if (link.Connect(ORVI_DATA_SOURCE, kLoginTimeoutSeconds) != 0) {
        Log(ORVI_LOG_CONNECTED "\n");
        return 1;
    }
    Log(ORVI_LOG_CONNECT_ERROR "%s\n", link.ErrorText());
    return 0;
}

std::int32_t OdbcPlugin::HandleRequest(std::intptr_t, const char* name, char* parameters) {
    // Statements on the other process's connection would interleave with
    // its own on the same socket. Only the guard's cheap half runs here, for
    // every request: the process id costs a system call, which took about a
    // twelfth of the time of a short row here (docs/decisions.md).
    if (ForkedSinceStart()) {
        Abandon();
    }
    if (name == nullptr || parameters == nullptr) {
        return 0;
    }
    if (BeginsWith(name, ORVI_REQUEST_EXEC)) {
        HandleExec(parameters);
    }
    if (BeginsWith(name, ORVI_REQUEST_FETCH)) {
        const std::size_t length = std::strlen(parameters);
        const std::uint32_t capacity =
            length < UINT32_MAX ? static_cast<std::uint32_t>(length) : UINT32_MAX;
        HandleFetch(parameters, capacity);
    }
    return 0;
}

void OdbcPlugin::HandleExec(const char* sqlText) {
    // What is left of the previous batch is its own: its lines come before
    // this request's.
    LogRestOfBatch();
    Log(ORVI_LOG_REQUEST "%s\n", sqlText);
    if (link.Execute(sqlText) == 0) {
        Log(ORVI_LOG_SQL_ERROR "%s\n", link.ErrorText());
    }
    LogPassedOver();
}

void OdbcPlugin::LogPassedOver() {
    while (link.PassOverResult()) {
        Log(ORVI_LOG_SQL_ERROR "%s\n", link.ErrorText());
    }
}

void OdbcPlugin::LogRestOfBatch() {
    link.LeaveResult();
    LogPassedOver();
}

// FetchRow empties the host's string itself, and leaves an empty one
// untouched: it may be read-only.
inline void OdbcPlugin::HandleFetch(char* buffer, std::uint32_t capacity) {
    const std::int32_t count = link.FetchRow(buffer, capacity);
    // A result broken off (the server gone, a value that could not be read)
    // is not passed off as its end or as a whole row.
    if (link.FetchFailed()) {
        Log(ORVI_LOG_SQL_ERROR "%s\n", link.ErrorText());
    }
    if (count == -1) {
        LogPassedOver();
        Log(ORVI_LOG_NO_ROW "\n");
    }
    Log(ORVI_LOG_RESPONSE "%d" ORVI_LOG_RESPONSE_BYTES "%s\n", static_cast<int>(count), buffer);
}

std::int32_t OdbcPlugin::Stop() {
    if (InAnotherProcess()) {
        // Disconnecting here would end the other process's connection on
        // the server, and the line would be a false one in its log.
        return 0;
    }
    LogRestOfBatch();
    Log(ORVI_LOG_DISCONNECTING "\n");
    link.Disconnect();
    return PluginBase::Stop();
}
