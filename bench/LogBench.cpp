// The cost of one Log call for the longest line the log holds (65,535 bytes of
// text), by the share of "%" signs and line feeds in it. The log is a file in
// a directory of its own under TMPDIR (the log refuses anything but a regular
// file, /dev/null among them), emptied every 1,024 lines outside the timing:
// the figures are the formatting, the byte pass and the writes into the page
// cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "PluginBase.h"
#include "orvi_plugin.h"

namespace {

class LogProbe final : public PluginBase {
public:
    std::int32_t HandleRequest(std::intptr_t, const char*, char*) override { return 0; }
    void Line(const char* text) {
        Log(ORVI_LOG_RESPONSE "65535" ORVI_LOG_RESPONSE_BYTES "%s\n", text);
    }
};

// The text that makes the line 65,535 bytes long, with one special byte in
// every "every" bytes (none for 0).
std::string MakeText(char special, int every) {
    const std::size_t size =
        ORVI_LOG_LINE_BYTES - (sizeof ORVI_LOG_RESPONSE "65535" ORVI_LOG_RESPONSE_BYTES "\n" - 1);
    std::string text(size, 'a');
    if (every > 0) {
        for (std::size_t i = 0; i < size; i += static_cast<std::size_t>(every)) {
            text[i] = special;
        }
    }
    return text;
}

void LongLine(benchmark::State& state, char special) {
    static LogProbe probe;
    const char* temporary = std::getenv("TMPDIR");
    std::string directory =
        std::string(temporary != nullptr ? temporary : "/tmp") + "/orvi-log-XXXXXX";
    if (mkdtemp(&directory[0]) == nullptr) {
        state.SkipWithError("cannot make a directory for the log");
        return;
    }
    const std::string path = directory + "/" ORVI_LOG_FILE_NAME;
    if (probe.Start(path.c_str()) != 1) {
        state.SkipWithError("cannot open the log");
        rmdir(directory.c_str());
        return;
    }
    const std::string text = MakeText(special, static_cast<int>(state.range(0)));
    std::int64_t lines = 0;
    for (auto _ : state) {
        probe.Line(text.c_str());
        if (++lines % 1024 == 0) {
            state.PauseTiming();
            truncate(path.c_str(), 0);
            state.ResumeTiming();
        }
    }
    probe.Stop();
    unlink(path.c_str());
    rmdir(directory.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ORVI_LOG_LINE_BYTES);
}

void LongLinePercent(benchmark::State& state) {
    LongLine(state, '%');
}
void LongLineLineFeed(benchmark::State& state) {
    LongLine(state, '\n');
}

// range(0): one special byte in every that many; 0 for none.
BENCHMARK(LongLinePercent)->Arg(0)->Arg(64)->Arg(8)->Arg(2)->Arg(1);
BENCHMARK(LongLineLineFeed)->Arg(64)->Arg(8)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
