// The host-facing base of every plugin: the operation table the host calls
// by position, and the plugin's log file.
#ifndef ORVI_PLUGIN_PLUGINBASE_H
#define ORVI_PLUGIN_PLUGINBASE_H

#include <cstdint>

#if defined(__GNUC__)
#define ORVI_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ORVI_PRINTF_LIKE(fmt, args)
#endif

// The host was built separately and calls exactly four table slots by
// position: destructor, Start, HandleRequest, Stop. An MSVC-built host gives
// a virtual destructor one slot (the scalar deleting destructor), while
// Itanium-ABI compilers (GCC, clang on Linux, mingw) give it two, which would
// move every later slot. So slot 0 is an ordinary virtual function with the
// scalar deleting destructor's signature, and the real destructor is not
// virtual: the table has the same four slots, 0 to 3, on every toolchain.
class PluginBase {
public:
    PluginBase();

    // Slot 0. A host that "deletes" the plugin through the table lands here.
    // The object is static, so this never frees memory; it returns the object
    // as MSVC's scalar deleting destructor does.
    virtual void* Destroy(unsigned int flags);
    // Slot 1. Opens the log file at path, creating or emptying it; refuses
    // anything but a regular file of the process's own user (see OpenLog).
    virtual std::int32_t Start(const char* path);
    // Slot 2. The concrete plugin defines what a request means.
    virtual std::int32_t HandleRequest(std::intptr_t opaque, const char* name,
                                       char* parameters) = 0;
    // Slot 3. Closes the log; 1 when an open log was closed cleanly.
    virtual std::int32_t Stop();

protected:
    // Not virtual, on purpose (see above). Protected so that nobody deletes
    // a plugin through a PluginBase pointer.
    ~PluginBase();

    // Formats one line into logBuffer and writes it, with every "%" shown as
    // "~" and every line feed stored as CR LF, straight to the file: it is
    // there for others to read when Log returns.
    void Log(const char* format, ...) ORVI_PRINTF_LIKE(2, 3);

    // True in a process forked (on POSIX) from the one that last called
    // Start: the log and every other handle the plugin holds are shared
    // with that parent and are its to use and to end.
    bool IsForkedCopy() const;
    // Lets go of the log inherited from a parent without writing to it.
    void ForgetLog();

private:
    PluginBase(const PluginBase&) = delete;
    PluginBase& operator=(const PluginBase&) = delete;

    // The open log file's descriptor, or -1.
    int logFile;
    // Which process called Start, by its count of forks (see IsForkedCopy).
    int startedIn;
    char logBuffer[65536];
};

#endif
