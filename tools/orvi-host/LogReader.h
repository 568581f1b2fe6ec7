// Follows the plugin's log file from the outside: the bytes it gained since
// the last look.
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
    // Appends to text what was written since the last look.
    void ReadNew(std::string& text);
    // When the file grew by exactly bytes since the last look, passes over
    // them without reading and returns true.
    bool SkipIfGrownBy(unsigned long long bytes);
    // The whole file as lines, without their line ends.
    std::vector<std::string> AllLines() const;
    const std::string& Path() const { return path; }

private:
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;

    std::string path;
    // Kept open between reads, so that each read goes on where the last
    // one ended.
    bool Open();

    int descriptor = -1;
    unsigned long long offset = 0;  // where the next look begins
    std::vector<char> chunk;
};

// Splits text at line feeds, dropping a CR before each; a last piece without
// a line feed is left in text.
std::vector<std::string> TakeLines(std::string& text);

#endif
