// One plugin session as orvi-host runs it: Start, the requests, Stop, the
// rows on standard output and the log's error lines on standard error.
#ifndef ORVI_TOOLS_ORVI_HOST_SESSION_H
#define ORVI_TOOLS_ORVI_HOST_SESSION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "LogReader.h"
#include "Options.h"
#include "orvi_plugin.h"

class Session {
public:
    Session(OrviPlugin* object, const Options& chosen, const std::string& logPath)
        : plugin(object), options(chosen), log(logPath) {}

    // At a terminal every request's rows and error lines are shown before the
    // next request; otherwise FETCHes are shown in batches (see Settle).
    void ShowEveryRequest(bool eager) { showEveryRequest = eager; }

    bool Start(const std::string& directory);
    // Runs sql and prints its rows up to the first empty row text.
    void ExecAndPrint(const std::string& sql);
    void Exec(const std::string& sql);
    // The row text of one FETCH with the given capacity, valid until the
    // next Fetch.
    std::string_view Fetch(std::uint32_t capacity);
    // Stops the plugin; false when Stop reported a log not closed cleanly.
    bool Stop();

    void PrintRow(std::string_view row);
    void Echo(const std::string& request);
    // Writes out what was printed so far, with the error lines the log
    // gained shown on standard error where they came: after the output of
    // the request before the one that logged them. Call it before writing
    // anything else to standard output or standard error.
    void Settle();
    void PrintLog();

    bool RequestFailed() const { return requestFailed; }
    const std::string& LastErrorShown() const { return lastErrorShown; }
    // Whether this run's Start wrote the log at all.
    bool LogWritten() const { return logWritten; }
    const LogReader& Log() const { return log; }

private:
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A FETCH whose log lines have not been read yet.
    struct PendingFetch {
        std::size_t outputAt;       // where its row begins in output
        std::size_t rowBytes;       // the length of its row text
        std::size_t responseBytes;  // its "o Sent response" line in the file
        bool multiLine;             // that line holds line feeds of the row
    };

    // Walks the log text read since the last settle, request by request.
    void ShowLoggedErrors();
    void ShowLine(std::string_view line, std::size_t outputAt);
    void WriteOutput(std::size_t upTo);

    void AppendShown(std::string& shown, std::string_view text) const;
    void AppendValue(std::string& shown, std::string_view value) const;

    OrviPlugin* plugin;
    const Options& options;
    LogReader log;
    bool showEveryRequest = false;
    std::string buffer;
    std::size_t lastLength = 0;

    // Standard output not written yet, the FETCHes in it, and the log text
    // not walked yet (it may end inside a line).
    std::string output;
    std::size_t outputWritten = 0;
    std::vector<PendingFetch> fetches;
    std::size_t pendingLogBytes = 0;
    std::string logText;

    bool requestFailed = false;
    bool logWritten = false;
    bool inError = false;  // the last line the log began was an error line
    std::string lastErrorShown;
};

#endif
