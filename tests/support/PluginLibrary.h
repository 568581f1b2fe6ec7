// The built library, loaded as a host loads it (dlopen, then GetClassObject)
// and driven through the plain-C table of orvi_plugin.h. The C hosts
// (tests/c-host, tests/process/UnloadProbe.c) and the README's example do the
// same in C on purpose: they are what a C host writes.
#ifndef ORVI_TESTS_SUPPORT_PLUGINLIBRARY_H
#define ORVI_TESTS_SUPPORT_PLUGINLIBRARY_H

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "orvi_plugin.h"

namespace support {

class PluginLibrary {
public:
    explicit PluginLibrary(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        if (handle != nullptr) {
            void* symbol = dlsym(handle, "GetClassObject");
            if (symbol != nullptr) {
                OrviGetClassObject getClassObject = nullptr;
                std::memcpy(&getClassObject, &symbol, sizeof getClassObject);
                plugin = getClassObject();
            }
        }
    }
    ~PluginLibrary() { Unload(); }
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool Loaded() const { return plugin != nullptr; }
    OrviPlugin* Plugin() const { return plugin; }
    // dlclose's result; 0 when nothing is loaded.
    int Unload() {
        if (handle == nullptr) {
            return 0;
        }
        const int closed = dlclose(handle);
        handle = nullptr;
        plugin = nullptr;
        return closed;
    }
    int Start(const std::string& directory) {
        return plugin->table->Start(plugin, directory.c_str());
    }
    int Stop() { return plugin->table->Stop(plugin); }
    void Exec(std::string sql) { plugin->table->HandleRequest(plugin, 0, "EXEC", &sql[0]); }
    // A "FETCH" with a parameter string of capacity spaces; the text read back.
    std::string Fetch(std::size_t capacity = 40) {
        std::string row(capacity, ' ');
        plugin->table->HandleRequest(plugin, 0, "FETCH", &row[0]);
        return row.c_str();
    }

private:
    void* handle;
    OrviPlugin* plugin = nullptr;
};

}  // namespace support

#endif
