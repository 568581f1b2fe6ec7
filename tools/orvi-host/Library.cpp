/*
 * Loads a plugin library, asks its exported function for the plugin object, and keeps the handle
 * and that object as a pair that Close drops together.
 */
#include "Library.h"

#include "Platform.h"

Library::~Library() {
    Close();
}

bool Library::Open(const std::string& path) {
    // A second Open ends the first one even if the new load fails, so pointers got earlier from
    // Plugin() must not be used after it.
    Close();
    error.clear();
    std::string reason;
    handle = platform::OpenLibrary(path, reason);
    if (handle == nullptr) {
        error = "cannot load plugin library " + platform::NormalPath(path) + ": " + reason;
        return false;
    }
    void (*entry)() = platform::FindFunction(handle, "GetClassObject", reason);
    if (entry == nullptr) {
        error = platform::NormalPath(path) + " is not an orvi plugin: no GetClassObject export" +
                (reason.empty() ? std::string() : " (" + reason + ")");
        Close();
        return false;
    }
    // The export is known to have this type.
    const OrviGetClassObject getClassObject = reinterpret_cast<OrviGetClassObject>(entry);
    plugin = getClassObject();
    // The null test comes first, so table is read only through a real object.
    if (plugin == nullptr || plugin->table == nullptr) {
        error = "GetClassObject in " + path + " returned no plugin object";
        Close();
        return false;
    }
    return true;
}

void Library::Close() {
    plugin = nullptr;
    // Close may run repeatedly, as when a failed Open is followed by the destructor; the null
    // handle makes later calls do nothing.
    if (handle != nullptr) {
        platform::CloseLibrary(handle);
        handle = nullptr;
    }
}
