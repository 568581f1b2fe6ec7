// Loading the plugin library the way any outside host does: by path, then
// the one exported function by name.
#ifndef ORVI_TOOLS_ORVI_HOST_LIBRARY_H
#define ORVI_TOOLS_ORVI_HOST_LIBRARY_H

#include <string>

#include "orvi_plugin.h"

class Library {
public:
    Library() = default;
    // Unloads the library, which runs the plugin's static destructor.
    ~Library();

    // Loads the library at path and finds GetClassObject. false with
    // Error() set when either fails; nothing stays loaded then.
    bool Open(const std::string& path);
    // The plugin object, or null before a successful Open.
    OrviPlugin* Plugin() const { return plugin; }
    const std::string& Error() const { return error; }

private:
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    void Close();

    void* handle = nullptr;
    OrviPlugin* plugin = nullptr;
    std::string error;
};

#endif
