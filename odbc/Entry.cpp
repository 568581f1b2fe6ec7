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
// writes the last log line and closes the log if the host never called
// Stop; on Linux it also ends the connection. All buffers are zero-filled
// static storage: building it allocates nothing.
OdbcPlugin pluginInstance;
}  // namespace

ORVI_EXPORT PluginBase* GetClassObject() {
    return &pluginInstance;
}

#if defined(_WIN32)
// Called by the runtime's entry point after its own start-up and before its
// termination, which destroys the object. Every code is answered with
// success. At any detach, FreeLibrary or the process's end, the destructor
// runs under the loader lock: an ODBC call there makes the driver manager
// free the driver's DLLs and the driver talk to its server, which the
// loader's rules forbid and which can deadlock a process whose other
// threads load libraries. So the connection is left alone: a host that
// unloads a started plugin without Stop leaks that one connection.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) {
        pluginInstance.KeepLinkAtUnload();
    }
    return TRUE;
}
#endif
