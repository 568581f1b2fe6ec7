#include "LogReader.h"

#include <fcntl.h>

#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#define open _open
#define read _read
#define close _close
#else
#include <sys/stat.h>
#include <unistd.h>
#define O_BINARY 0
#endif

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

void LogReader::Reset() {
    if (descriptor >= 0) {
        close(descriptor);
        descriptor = -1;
    }
    offset = 0;
}

bool LogReader::Open() {
    if (descriptor < 0) {
        // The plugin opens its log shared for reading on every platform.
        descriptor = open(path.c_str(), O_RDONLY | O_BINARY);
        offset = 0;
    }
    return descriptor >= 0;
}

bool LogReader::SkipIfGrownBy(unsigned long long bytes) {
    if (!Open()) {
        return false;
    }
#ifdef _WIN32
    struct _stat64 info;
    const bool known = _fstat64(descriptor, &info) == 0;
#else
    struct stat info;
    const bool known = fstat(descriptor, &info) == 0;
#endif
    if (!known || static_cast<unsigned long long>(info.st_size) != offset + bytes) {
        return false;
    }
#ifdef _WIN32
    const bool moved = _lseeki64(descriptor, static_cast<long long>(bytes), SEEK_CUR) >= 0;
#else
    const bool moved = lseek(descriptor, static_cast<off_t>(bytes), SEEK_CUR) >= 0;
#endif
    if (moved) {
        offset += bytes;
    }
    return moved;
}

void LogReader::ReadNew(std::string& text) {
    if (!Open()) {
        return;
    }
    // A regular file gives fewer bytes than asked for only at its end, so
    // one short read is all there is for now.
    chunk.resize(64 * 1024);
    for (;;) {
        const auto got = read(descriptor, chunk.data(), static_cast<unsigned int>(chunk.size()));
        if (got <= 0) {
            break;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
        offset += static_cast<unsigned long long>(got);
        if (static_cast<std::size_t>(got) < chunk.size()) {
            break;
        }
    }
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
