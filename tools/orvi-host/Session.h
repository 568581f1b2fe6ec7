// One plugin session as orvi-host runs it: Start, the requests, Stop, the
// rows on standard output, and on standard error the log's error lines and
// whatever is wrong with the log.
#ifndef ORVI_TOOLS_ORVI_HOST_SESSION_H
#define ORVI_TOOLS_ORVI_HOST_SESSION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Bytes.h"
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
    // Runs sql and prints every row of its result: up to the FETCH that the
    // log shows found no row. Stops early when a signal came; rows: how many
    // were printed. false when it stopped for a signal. echoed: what -v
    // shows for it, "EXEC sql" when empty.
    bool ExecAndPrint(const std::string& sql, std::size_t& rows,
                      const std::string& echoed = std::string());
    // Neither Exec nor Fetch sends its request once the session is halted:
    // a signal is pending, or standard output failed.
    void Exec(const std::string& sql);
    // The row text of one FETCH with the given capacity, valid until the
    // next Fetch.
    std::string_view Fetch(std::uint32_t capacity);
    // Whether the latest FETCH gave a row: an empty row text is a row when
    // the log says so.
    bool FetchGaveRow();
    // Stops the plugin and checks the rest of the log; false when Stop
    // reported a log not closed cleanly.
    bool Stop();

    void PrintRow(std::string_view row);
    // Counts a row that filled the capacity it was fetched with: values may
    // have been left out of it. The first is said, with its number.
    void NoteFullRow(std::uint32_t capacity);
    // Rows that filled their capacity, and rows that the log shows were cut
    // at a NUL byte in a value: rows printed that cannot be trusted whole.
    std::size_t FullRows() const { return fullRows; }
    std::size_t CutRows() const { return cutRows; }
    void Echo(const std::string& request);
    // A line of orvi-host's own among the rows, as it is.
    void PrintLine(const std::string& line);
    // A message of orvi-host's own on standard error, after the output so far.
    void Say(const std::string& message);
    // The same without the program's name: a remark at the prompt.
    void Remark(const std::string& remark);
    // Writes out what was printed so far, with the error lines the log
    // gained shown on standard error where they came: after the output of
    // the request before the one that logged them. Call it before writing
    // anything else to standard output or standard error.
    void Settle();
    void PrintLog();

    bool Halted() const;
    // Writes out everything printed so far; false when standard output
    // failed, now or before (OutputError says why).
    bool FlushOutput();
    bool OutputFailed() const { return outputFailed; }
    // Whether a write gave way to a signal since the last call, leaving
    // out rows that had been printed: the output did not take them without
    // waiting (a reader that stopped reading).
    bool TakeOutputCut() {
        const bool cut = outputCut;
        outputCut = false;
        return cut;
    }
    const std::string& OutputError() const { return outputError; }
    // Shown before each error line of the plugin's from now on, as
    // "requests.txt:4"; empty for none.
    void Label(const std::string& where) { label = where; }
    // Names the statement in messages about one of its rows when there is
    // no label: "-e 2". Set after the rows before were settled.
    void Source(const std::string& name) { source = name; }

    bool RequestFailed() const { return requestFailed; }
    std::size_t ErrorLinesShown() const { return errorLines; }
    // Lines missing from the log, torn or not written by a request.
    bool LogFailed() const { return log.Failed(); }
    const std::string& LastErrorShown() const { return lastErrorShown; }
    // Whether this run's Start wrote the log at all.
    bool LogWritten() const { return logWritten; }
    const LogReader& Log() const { return log; }

private:
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Fetch and PrintRow: inline in Session.cpp, for the listing loop of
    // ExecAndPrint, which runs them for every row.
    std::string_view NextRow(std::uint32_t capacity);
    void AddRow(std::string_view row);
    // Reads what the log gained and shows what it found, each where it
    // belongs among the rows.
    void CheckLog(bool final);
    // Where the next output begins, counted over the whole session.
    std::size_t OutputAt() const { return outputBase + output.size(); }
    void WriteOutput(std::size_t upTo);
    void CheckOutput();
    // "requests.sql:4: row 2", "-e 1: row 3", or at the prompt "row 3".
    std::string RowName(std::size_t row) const;

    OrviPlugin* plugin;
    const Options& options;
    LogReader log;
    bool showEveryRequest = false;
    std::string buffer;
    std::size_t lastLength = 0;
    // The bytes of buffer the last FETCH sent may have overwritten: its row
    // text and the NUL after it.
    std::size_t overwritten = 0;
    bool started = false;
    bool fetchSent = false;
    bool outputFailed = false;
    bool outputCut = false;
    std::string outputError;
    std::string label;
    std::string source;
    std::size_t rowsSinceExec = 0;  // FETCHes sent since the last EXEC
    std::size_t fullRows = 0;
    std::size_t cutRows = 0;

    // Standard output not written yet: output[outputWritten..] is, and the
    // bytes before output were written by earlier settles.
    Bytes output;
    std::size_t outputWritten = 0;
    std::size_t outputBase = 0;
    std::size_t pendingLogBytes = 0;

    bool requestFailed = false;
    std::size_t errorLines = 0;
    bool logWritten = false;
    std::string lastErrorShown;
};

#endif
