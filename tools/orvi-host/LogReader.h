// Follows the plugin's log file from the outside: after each request, the
// lines it gained.
#ifndef ORVI_TOOLS_ORVI_HOST_LOGREADER_H
#define ORVI_TOOLS_ORVI_HOST_LOGREADER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class LogReader {
  public:
    explicit LogReader(std::string file) : path(std::move(file)) {}

    // The complete lines written since the last call, without their CR LF.
    // A line still being written is kept for the next call. A file that
    // became shorter was started anew and is read from its beginning.
    std::vector<std::string> NewLines();
    // The whole file as lines, without their line ends.
    std::vector<std::string> AllLines() const;
    const std::string& Path() const { return path; }

  private:
    std::string path;
    std::uint64_t offset = 0;
    std::string partial;
};

// Splits text at line feeds, dropping a CR before each; a last piece without
// a line feed is left in text.
std::vector<std::string> TakeLines(std::string& text);

#endif
