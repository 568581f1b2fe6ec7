// The library entry: the one plugin object and the exported function that
// hands it out.
#include "OdbcPlugin.h"

#if defined(_WIN32)
#define ORVI_EXPORT extern "C"
#else
#define ORVI_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
// Built by the runtime's start-up at load, destroyed by its exit handling at
// unload; all of its buffers are zero-filled static storage.
OdbcPlugin pluginInstance;
}  // namespace

ORVI_EXPORT PluginBase* GetClassObject() { return &pluginInstance; }
