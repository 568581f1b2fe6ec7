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

// Holds the lock around one call of the host's. A host that calls from
// several threads at once gets its calls one after the other: they still
// share one statement, but none of them can corrupt the plugin's buffers or
// splice its log lines.
class Serialised {
public:
    Serialised() { platform::Lock(); }
    ~Serialised() { platform::Unlock(); }
    Serialised(const Serialised&) = delete;
    Serialised& operator=(const Serialised&) = delete;
};

}  // namespace

OdbcPlugin::OdbcPlugin() : releaseAtUnload(true) {}

// Every call asks the process guard (PluginBase::CallingProcess) once, and
// before it takes the lock: a child's copy of the lock may be held by a
// thread of the parent's that the child does not have.
OdbcPlugin::~OdbcPlugin() {
    // In another process nothing is touched, not even this object, whose
    // memory may be the parent's (vfork). The destructor runs at unload,
    // under the dynamic loader's lock (on Windows the loader lock), which a
    // thread of the host's still inside a call may be waiting for (a driver
    // loading a library): so it never waits for the lock, and if the lock is
    // held, the host is unloading a library that it is still calling, and
    // everything is left as it is. On Linux the driver manager is a
    // dependency of this library, so at dlclose and at process exit it is
    // still loaded when this runs: its destructors come after ours. A
    // driver's own exit handlers may run before ours at exit; SQLite,
    // psqlODBC and MariaDB Connector/ODBC all still disconnect cleanly then.
    if (CallingProcess() != Process::kStarter || !platform::TryLock()) {
        return;
    }
    EndSession();
    ReleaseProcessMark();
    platform::Unlock();
}

void OdbcPlugin::KeepLinkAtUnload() {
    releaseAtUnload = false;
}

std::int32_t OdbcPlugin::EndSession() {
    // Both make ODBC calls, which a Windows DLL detach must not.
    if (releaseAtUnload) {
        LogRestOfBatch();
    }
    // Log does nothing when no session runs.
    Log(ORVI_LOG_DISCONNECTING "\n");
    if (releaseAtUnload) {
        link.Disconnect();
    }
    return PluginBase::Stop();
}

std::int32_t OdbcPlugin::Start(const char* directory) {
    const Process process = CallingProcess();
    if (process == Process::kInParentsMemory) {
        // Whatever it changed would change its parent's session.
        return 0;
    }
    if (process == Process::kChild) {
        // The session is another process's: its log and connection are let
        // go of without a line or an ODBC call, and this process starts one
        // of its own, with a lock of its own.
        link.Abandon();
        Abandon();
        platform::ResetLock();
    }
    const Serialised serialised;
    // A Start without Stop ends the running session first, as Stop would:
    // neither the open log nor the connection leaks, and the old log ends
    // with its disconnect line. Without a running session this does nothing.
    EndSession();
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
    if (name == nullptr || parameters == nullptr) {
        return 0;
    }
    // In a child the session is the parent's: statements on its connection
    // would interleave with the parent's own on the same socket, and could
    // leave the server session inside a transaction that the parent's
    // disconnect then rolls back. The request is answered as by a plugin
    // never started, with nothing logged.
    if (InChild()) {
        if (BeginsWith(name, ORVI_REQUEST_FETCH) && parameters[0] != '\0') {
            parameters[0] = '\0';
        }
        return 0;
    }
    const Serialised serialised;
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
    // In another process the session is not this one's to end: a disconnect
    // would end the other process's connection on the server, the line would
    // be a false one in its log, and a vfork() child's memory is its
    // parent's.
    if (CallingProcess() != Process::kStarter) {
        return 0;
    }
    const Serialised serialised;
    return EndSession();
}
