// The class of orvi_plugin.hpp with its functions defined, so that the
// compiler lays out the table an MSVC host calls through.
#include "orvi_plugin.hpp"

class HostClassProbe final : public orvi::Plugin {
public:
    ~HostClassProbe() override {}
    int32_t Start(const char*) override { return 1; }
    int32_t HandleRequest(intptr_t, const char*, char*) override { return 0; }
    int32_t Stop() override { return 1; }
};

HostClassProbe hostClassProbe;
