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

// An MSVC host gets the protocol's constants with the class.
static_assert(ORVI_SEPARATOR == 0xAC && sizeof ORVI_REQUEST_FETCH == 6 &&
                  ORVI_LOG_PATH_BYTES == 260 && ORVI_LOG_LINE_BYTES == 65535,
              "orvi_plugin.hpp brings orvi_plugin.h's constants");
