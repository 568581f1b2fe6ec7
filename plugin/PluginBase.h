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
    // The object is static, so this never frees memory: it stops the plugin,
    // as the plugin's own Stop does, and returns the object as MSVC's scalar
    // deleting destructor does.
    virtual void* Destroy(unsigned int flags);
    // Slot 1. Opens the log file at path, creating or emptying it; refuses
    // anything but a regular file of the process's own user (see
    // platform::LogFile::Open). A log still open is closed first. Records
    // the calling process as the session's (see CallingProcess).
    virtual std::int32_t Start(const char* path);
    // Slot 2. The concrete plugin defines what a request means.
    virtual std::int32_t HandleRequest(std::intptr_t opaque, const char* name,
                                       char* parameters) = 0;
    // Slot 3. Closes the log; 1 when an open log was closed cleanly.
    virtual std::int32_t Stop();

protected:
    // Not virtual, on purpose (see above). Protected so that nobody deletes
    // a plugin through a PluginBase pointer. Trivial, also on purpose: a
    // vfork() child that calls exit() runs the library's exit handler in its
    // parent's memory, and a destructor of the base with any code in it
    // would first point the object at the base's table, whose
    // HandleRequest is pure: the parent's next request would abort the
    // host. The concrete plugin's destructor ends the session (its Stop
    // closes the log) and touches nothing in another process.
    ~PluginBase() = default;

    // Formats one line into logBuffer and writes it, with every "%" shown as
    // "~" and every line feed stored as CR LF (see LogLine.h), straight to
    // the file: it is there for others to read when Log returns.
    void Log(const char* format, ...) ORVI_PRINTF_LIKE(2, 3);

    // The process guard: which process calls, as far as the session is
    // concerned. The log and every handle the plugin holds belong to the
    // process that last called Start; in a child, however it was made, they
    // are that process's to use and to end.
    enum class Process {
        // The process that started the session, or any before the first
        // Start.
        kStarter,
        // A child with memory of its own (fork, _Fork, a raw fork or clone
        // system call): what it holds is a copy, its own to let go of.
        kChild,
        // A child in its parent's memory (vfork, clone with CLONE_VM), where
        // changing anything changes it for the parent.
        kInParentsMemory,
    };

    // For Start, Stop and the destructor: a load and a system call (the
    // process id, which only a child in its parent's memory needs).
    Process CallingProcess() const;
    // For every request, a load: true in a child with memory of its own.
    // Where the kernel cannot wipe a page at fork, true in any other
    // process, at the cost of a system call.
    bool InChild() const {
        const std::uint32_t starter = platform::LoadRelaxed(&startedBy);
        return starter != 0 && processMark.Get() != starter;
    }
    // Lets go of a log that belongs to another process without writing to it
    // (see CallingProcess): this process's copy of the descriptor is closed,
    // and the log counts as closed.
    void Abandon();
    // The object's end in the process that started it: the guard's page goes
    // back to the system.
    void ReleaseProcessMark() { processMark.Release(); }

private:
    PluginBase(const PluginBase&) = delete;
    PluginBase& operator=(const PluginBase&) = delete;

    static void WriteToLog(void* context, const char* bytes, std::size_t length);

    platform::LogFile logFile;
    // The process that last called Start, 0 before the first (see
    // CallingProcess). Requests read it before they take the lock.
    std::uint32_t startedBy;
    platform::ProcessMark processMark;
    char logBuffer[65536];
};

#endif
