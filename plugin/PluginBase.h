// The host-facing base of every plugin: the operation table the host calls
// by position, and the plugin's log file.
#ifndef ORVI_PLUGIN_PLUGINBASE_H
#define ORVI_PLUGIN_PLUGINBASE_H

#include <cstdint>

#include "Platform.h"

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
    // anything but a regular file of the process's own user (see
    // platform::LogFile::Open).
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
    // "~" and every line feed stored as CR LF (see LogLine.h), straight to
    // the file: it is there for others to read when Log returns.
    void Log(const char* format, ...) ORVI_PRINTF_LIKE(2, 3);

    // The process guard. True in any process but the one that last called
    // Start: a child, however it was made (fork, vfork, clone, a raw system
    // call). The log and every other handle the plugin holds are then that
    // process's, to use and to end, and the child's memory may even be that
    // process's own (vfork): Stop and the destructor touch nothing there.
    // It asks the kernel for the process id, a system call: Start, Stop and
    // the destructor ask it, each request only ForkedSinceStart.
    bool InAnotherProcess() const { return startedBy != platform::ProcessId(); }
    // The guard's cheap half, for every request: true in a child made by
    // fork() (and its children) since the last Start. A child made another
    // way is known only to InAnotherProcess.
    bool ForkedSinceStart() const { return startedAfterForks != platform::forkCount; }
    // Lets go of a log that belongs to another process without writing to it
    // (see InAnotherProcess): this process's copy of the descriptor is
    // closed, and the log counts as closed.
    void Abandon();

private:
    PluginBase(const PluginBase&) = delete;
    PluginBase& operator=(const PluginBase&) = delete;

    static void WriteToLog(void* context, const char* bytes, std::size_t length);

    platform::LogFile logFile;
    // The process that last called Start, and the forks it descended from
    // then (see InAnotherProcess).
    std::uint32_t startedBy;
    int startedAfterForks;
    char logBuffer[65536];
};

#endif
