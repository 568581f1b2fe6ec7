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
// writes the last log line and ends the connection if the host never called
// Stop. All buffers are
// zero-filled static storage: building it allocates nothing.
OdbcPlugin pluginInstance;
}  // namespace

ORVI_EXPORT PluginBase* GetClassObject() {
    return &pluginInstance;
}

#if defined(_WIN32)
// Called by the runtime's entry point after its own start-up and before its
// termination, which destroys the object. Every code is answered with
// success. At a detach, a null reserved pointer means FreeLibrary: the
// driver's DLLs are still loaded, and the destructor ends the connection.
// Otherwise the process is ending, other DLLs may be gone already, and the
// destructor only writes the last line.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        pluginInstance.KeepLinkAtUnload();
    }
    return TRUE;
}
#endif
