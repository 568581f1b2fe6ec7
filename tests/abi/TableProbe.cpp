// A plugin as small as can be, so that the compiler lays out the table of
// PluginBase and of a class derived from it.
#include "PluginBase.h"

class Probe final : public PluginBase {
public:
    void* Destroy(unsigned int) override { return this; }
    std::int32_t Start(const char*) override { return 1; }
    std::int32_t HandleRequest(std::intptr_t, const char*, char*) override { return 0; }
    std::int32_t Stop() override { return 1; }
};

Probe probe;
