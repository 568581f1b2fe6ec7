// What an MSVC-built host needs to drive an orvi plugin: the plugin object as
// a class whose four virtual functions are the four slots of its table, and
// the type of the one exported function. For MSVC itself and for compilers
// that follow its ABI (clang-cl, clang --target=*-windows-msvc); everything
// else uses the plain-C orvi_plugin.h.
//
//   HMODULE library = LoadLibraryA("orvi_odbc.dll");
//   auto getClassObject = reinterpret_cast<orvi::GetClassObjectFunction>(
//       GetProcAddress(library, "GetClassObject"));
//   orvi::Plugin* plugin = getClassObject();
//   plugin->Start("C:\\ProgramData\\MyHost\\log");
//   ...
//   plugin->Stop();            // always before FreeLibrary
//   FreeLibrary(library);
#ifndef ORVI_PLUGIN_HPP
#define ORVI_PLUGIN_HPP

// Only the MSVC ABI gives a virtual destructor the single table slot that
// the plugin has there. GCC, mingw and clang for other targets give it two,
// which would move Start, HandleRequest and Stop one slot on.
#if !defined(_MSC_VER)
#error "orvi_plugin.hpp is for the MSVC ABI; other compilers include orvi_plugin.h"
#endif

#include <stdint.h>

// The constants of orvi_plugin.h, installed beside this header: the request
// names, the separator, the log's name, its lines and its limits, and
// OrviValueEnd, which splits a row into its values. Its table of function
// pointers, which MSVC cannot declare thiscall, is left out.
#define ORVI_PLUGIN_CONSTANTS_ONLY
#include "orvi_plugin.h"
#undef ORVI_PLUGIN_CONSTANTS_ONLY

namespace orvi {

// The plugin object the library hands out. The host calls it only through
// these functions; on 32-bit x86 MSVC calls them with thiscall (the object
// in ECX, the callee pops the arguments), which is what the library
// expects.
//
// The object is static inside the library: the host never deletes it and
// never destroys it. The destructor is protected so that "delete plugin"
// does not compile; unloading the library destroys the object (and writes
// the log's last line if the host did not call Stop).
//
// Call Stop before FreeLibrary. The object is destroyed while Windows holds
// the loader lock, where the plugin makes no ODBC call: a started plugin
// unloaded without Stop closes its log but leaks its database connection
// (and the driver's DLLs stay loaded) until the process ends.
class Plugin {
protected:
    // Slot 0, so declared first: MSVC lays out the table in the order of
    // declaration. No host calls it.
    virtual ~Plugin() {}

public:
    // Opens the log file orvi_odbc.txt in directory, then connects to the
    // data source "vuk". 1 when both worked; 0 when the log could not be
    // opened (nothing else was tried) or the connection failed (see the
    // log). Called while started, it first ends that session as Stop does.
    virtual int32_t Start(const char* directory) = 0;
    // name "EXEC": runs parameters as one SQL statement; the outcome is only
    // in the log. name "FETCH": writes the next row into parameters, never
    // longer than strlen(parameters) was, the values separated by the byte
    // 0xAC; empty when no row is left. opaque is the host's own and not
    // read. Other names are ignored. Returns 0 in every case.
    virtual int32_t HandleRequest(intptr_t opaque, const char* name, char* parameters) = 0;
    // Writes the last log line, disconnects and closes the log; 1 when an
    // open log was closed cleanly, 0 when none was open.
    virtual int32_t Stop() = 0;

private:
    Plugin& operator=(const Plugin&);
};

// The library's one export, "GetClassObject": the same object every call.
typedef Plugin*(__cdecl* GetClassObjectFunction)();

}  // namespace orvi

#endif
