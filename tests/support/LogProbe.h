// PluginBase with its Log opened up, to write lines that no plugin request
// would produce.
#ifndef ORVI_TESTS_LOG_PROBE_H
#define ORVI_TESTS_LOG_PROBE_H

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "PluginBase.h"

class LogProbe final : public PluginBase {
public:
    // As a plugin's own destructor does: the base's leaves the log alone.
    ~LogProbe() { Stop(); }
    std::int32_t HandleRequest(std::intptr_t, const char*, char*) override { return 0; }
    template <typename... Args>
    void Write(const char* format, Args... args) {
        Log(format, args...);
    }
};

// The file's bytes as they are, for the suites that read a log this way.
inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

#endif
