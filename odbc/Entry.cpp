// The library entry: the one plugin object, the exported function that hands
// it out, and on Windows the answer to the loader's notifications.
#include "OdbcPlugin.h"

#if defined(_WIN32)
#include <windows.h>
// The .def file exports GetClassObject by its plain name and ordinal 1.
#define ORVI_EXPORT extern "C"
#else
#define ORVI_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
// The library's one static initialiser builds this object when the library
// is loaded, before DllMain sees the attach, and registers its destructor
// as the library's one exit handler; the runtime runs that handler at
// unload or at process end, after DllMain sees the detach. The destructor
// writes the last log line if the host never called Stop. All buffers are
// zero-filled static storage: building it allocates nothing.
OdbcPlugin pluginInstance;
}  // namespace

ORVI_EXPORT PluginBase* GetClassObject() {
    return &pluginInstance;
}

#if defined(_WIN32)
// Called by the runtime's entry point after its own start-up and before its
// termination. The object's life is the runtime's business, and thread
// notifications do not concern a plugin without threads, so every code is
// answered with success and nothing else.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
#endif
