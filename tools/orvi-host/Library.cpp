#include "Library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cstring>
#include <vector>

#include "Platform.h"

namespace {

#ifdef _WIN32
// The system's text for an error, with its inserts filled with path
// ("%1 is not a valid Win32 application"): the text is fetched with the
// inserts left as they are, then each "%1" replaced, so that a message with
// more inserts than there are arguments cannot read past them.
std::string ErrorText(DWORD code, const std::string& path) {
    char text[512] = {0};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    for (std::size_t at = message.find("%1"); at != std::string::npos;
         at = message.find("%1", at + path.size())) {
        message.replace(at, 2, path);
    }
    return message.empty() ? "error " + std::to_string(code) : message;
}
#endif

}  // namespace

Library::~Library() {
    Close();
}

bool Library::Open(const std::string& path) {
    Close();
    error.clear();
#ifdef _WIN32
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        const DWORD code = GetLastError();
        const std::string shown = platform::NormalPath(path);
        error = "cannot load plugin library " + shown + ": " + ErrorText(code, shown);
        return false;
    }
    handle = module;
    // GetProcAddress hands back a generic function pointer; the export is
    // known to have this type.
    FARPROC entry = GetProcAddress(module, "GetClassObject");
    if (entry == nullptr) {
        const DWORD code = GetLastError();
        error = platform::NormalPath(path) + " is not an orvi plugin: no GetClassObject export (" +
                ErrorText(code, path) + ")";
        Close();
        return false;
    }
    OrviGetClassObject getClassObject =
        reinterpret_cast<OrviGetClassObject>(reinterpret_cast<void (*)()>(entry));
#else
    // RTLD_LOCAL: the plugin's own symbols stay out of the global namespace,
    // as they would for a host that loads several plugins.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = "cannot load plugin library " + path + ": " + dlerror();
        return false;
    }
    void* entry = dlsym(handle, "GetClassObject");
    if (entry == nullptr) {
        error = path + " is not an orvi plugin: no GetClassObject export";
        Close();
        return false;
    }
    OrviGetClassObject getClassObject;
    static_assert(sizeof getClassObject == sizeof entry, "function and data pointers differ");
    std::memcpy(&getClassObject, &entry, sizeof entry);
#endif
    plugin = getClassObject();
    if (plugin == nullptr || plugin->table == nullptr) {
        error = "GetClassObject in " + path + " returned no plugin object";
        Close();
        return false;
    }
    return true;
}

void Library::Close() {
    plugin = nullptr;
    if (handle == nullptr) {
        return;
    }
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
    handle = nullptr;
}

std::string Library::ProgramDirectory() {
    std::vector<char> path(4096);
#ifdef _WIN32
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) {
        return std::string();
    }
    const char* separators = "\\/";
#else
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) {
        return std::string();
    }
    const char* separators = "/";
#endif
    std::string program(path.data(), static_cast<std::size_t>(length));
    const std::size_t last = program.find_last_of(separators);
    return last == std::string::npos ? std::string() : program.substr(0, last + 1);
}
