#include "LogReader.h"

#include <fstream>
#include <iterator>

std::vector<std::string> TakeLines(std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         end = text.find('\n', start)) {
        std::size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') {
            --stop;
        }
        lines.push_back(text.substr(start, stop - start));
        start = end + 1;
    }
    text.erase(0, start);
    return lines;
}

std::vector<std::string> LogReader::NewLines() {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) {
        return {};
    }
    if (static_cast<std::uint64_t>(size) < offset) {
        offset = 0;
        partial.clear();
    }
    in.seekg(static_cast<std::streamoff>(offset));
    const std::string gained((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    offset += gained.size();
    partial += gained;
    return TakeLines(partial);
}

std::vector<std::string> LogReader::AllLines() const {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines = TakeLines(text);
    if (!text.empty()) {
        lines.push_back(text);
    }
    return lines;
}
