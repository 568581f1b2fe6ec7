// The cost of one Log call for the longest line the log holds (65,535 bytes of
// text), by the share of "%" signs and line feeds in it. The log goes to
// /dev/null so that the figures are the formatting and the byte pass, plus
// the write and flush calls, without a storage device behind them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "PluginBase.h"

namespace {

class LogProbe final : public PluginBase {
public:
    std::int32_t HandleRequest(std::intptr_t, const char*, char*) override { return 0; }
    void Line(const char* text) { Log("o Sent response (65535 bytes): %s\n", text); }
};

// The text that makes the line 65,535 bytes long, with one special byte in
// every "every" bytes (none for 0).
std::string MakeText(char special, int every) {
    const std::size_t size = 65535 - (sizeof "o Sent response (65535 bytes): \n" - 1);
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
    if (probe.Start("/dev/null") != 1) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    const std::string text = MakeText(special, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        probe.Line(text.c_str());
    }
    probe.Stop();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65535);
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
