// The database plugin: answers "EXEC" and "FETCH" over one ODBC link and logs
// every step.
#ifndef ORVI_ODBC_ODBCPLUGIN_H
#define ORVI_ODBC_ODBCPLUGIN_H

#include <cstdint>

#include "OdbcLink.h"
#include "PluginBase.h"

class OdbcPlugin final : public PluginBase {
public:
    OdbcPlugin();
    // Runs at library unload: writes the last log line, ends the connection
    // (unless kept, below) and closes the log if the host never called Stop.
    // In another process it touches nothing, and it never waits for a call
    // of another thread to end (see the .cpp).
    ~OdbcPlugin();

    // At a Windows DLL detach the destructor runs under the loader lock,
    // where no ODBC call may be made: it then leaves the connection alone.
    void KeepLinkAtUnload();

    // Creates the log file in directory and connects to "vuk". 1 only when
    // both succeeded.
    std::int32_t Start(const char* directory) override;
    // "EXEC" runs parameters as SQL; "FETCH" writes the next row into
    // parameters, never longer than it was. Always returns 0.
    std::int32_t HandleRequest(std::intptr_t opaque, const char* name, char* parameters) override;
    // Logs the last line, ends the connection and closes the log.
    std::int32_t Stop() override;

private:
    std::int32_t ConnectDatabase();
    void HandleExec(const char* sqlText);
    void HandleFetch(char* buffer, std::uint32_t capacity);
    // The session's end in the process that started it: the last line, the
    // disconnect and the log closed. What PluginBase::Stop returns.
    std::int32_t EndSession();
    // The results of the latest statement that FETCH cannot read: each
    // failure among them, and each later result with rows, gets an error
    // line. LogPassedOver goes as far as the rows to fetch; LogRestOfBatch
    // gives up the rows still unread and goes to the batch's end.
    void LogPassedOver();
    void LogRestOfBatch();

    OdbcLink link;
    bool releaseAtUnload;
};

#endif
