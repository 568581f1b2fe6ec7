// Follows the plugin's log file from the outside: after each request, the
// lines it gained.
#ifndef ORVI_TOOLS_ORVI_HOST_LOGREADER_H
#define ORVI_TOOLS_ORVI_HOST_LOGREADER_H

#include <string>
#include <utility>
#include <vector>

class LogReader {
public:
    explicit LogReader(std::string logPath) : path(std::move(logPath)) {}
    ~LogReader() { Reset(); }

    // Forgets what was read, for a log that is about to be started anew.
    void Reset();
    // The complete lines written since the last call, without their CR LF.
    // A line still being written is kept for the next call.
    std::vector<std::string> NewLines();
    // The whole file as lines, without their line ends.
    std::vector<std::string> AllLines() const;
    const std::string& Path() const { return path; }

private:
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;

    std::string path;
    // Kept open between requests: a request may be one of many thousand
    // FETCHes, and each would otherwise open and close the file again.
    int descriptor = -1;
    std::string partial;
};

// Splits text at line feeds, dropping a CR before each; a last piece without
// a line feed is left in text.
std::vector<std::string> TakeLines(std::string& text);

#endif
