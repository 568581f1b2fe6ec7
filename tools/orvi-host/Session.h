// One plugin session as orvi-host runs it: Start, the requests, Stop, the
// rows on standard output and the log's error lines on standard error.
#ifndef ORVI_TOOLS_ORVI_HOST_SESSION_H
#define ORVI_TOOLS_ORVI_HOST_SESSION_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "LogReader.h"
#include "Options.h"
#include "orvi_plugin.h"

class Session {
public:
    Session(OrviPlugin* object, const Options& chosen, const std::string& logPath)
        : plugin(object), options(chosen), log(logPath) {}

    bool Start(const std::string& directory);
    // Runs sql and prints its rows up to the first empty row text.
    void ExecAndPrint(const std::string& sql);
    void Exec(const std::string& sql);
    // The row text of one FETCH with the given capacity.
    std::string Fetch(std::uint32_t capacity);
    // Stops the plugin; false when Stop reported a log not closed cleanly.
    bool Stop();

    void PrintRow(const std::string& row);
    void Echo(const std::string& request);
    void PrintLog();

    bool RequestFailed() const { return requestFailed; }
    const std::string& LastErrorShown() const { return lastErrorShown; }
    // Whether this run's Start wrote the log at all.
    bool LogWritten() const { return logWritten; }
    const LogReader& Log() const { return log; }

private:
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void ShowErrors();
    std::string Display(const std::string& text) const;
    std::size_t FindSeparator(const std::string& text, std::size_t start) const;
    void AppendValue(std::string& shown, const std::string& text, std::size_t start,
                     std::size_t length) const;

    OrviPlugin* plugin;
    const Options& options;
    LogReader log;
    std::string buffer;
    std::size_t lastLength = 0;
    bool requestFailed = false;
    bool logWritten = false;
    bool inError = false;  // the last line the log began was an error line
    std::string lastErrorShown;
};

#endif
