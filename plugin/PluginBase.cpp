#include "PluginBase.h"

#include <cstdarg>
#include <cstdio>

#include "LogLine.h"

PluginBase::PluginBase() : logFile(), startedBy(0), startedAfterForks(0), logBuffer() {}

PluginBase::~PluginBase() {
    PluginBase::Stop();
}

void* PluginBase::Destroy(unsigned int) {
    PluginBase::Stop();
    return this;
}

std::int32_t PluginBase::Start(const char* path) {
    // A second Start without Stop must not leak the open descriptor; in a
    // child, the log open is another process's and is only let go of.
    if (InAnotherProcess()) {
        Abandon();
    } else {
        PluginBase::Stop();
    }
    startedBy = platform::ProcessId();
    platform::WatchForks();
    startedAfterForks = platform::forkCount;
    if (path == nullptr) {
        return 0;
    }
    // The file is written in binary: the CR LF translation is done in Log,
    // so the file holds the same bytes on every platform.
    return logFile.Open(path) ? 1 : 0;
}

void PluginBase::Abandon() {
    // Nothing is ever left pending in this process: closing the descriptor
    // only drops its reference to the other process's open file.
    logFile.Close();
}

std::int32_t PluginBase::Stop() {
    if (InAnotherProcess()) {
        return 0;
    }
    return logFile.Close() ? 1 : 0;
}

void PluginBase::WriteToLog(void* context, const char* bytes, std::size_t length) {
    static_cast<platform::LogFile*>(context)->Write(bytes, length);
}

void PluginBase::Log(const char* format, ...) {
    if (!logFile.IsOpen() || format == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::size_t length = 0;
    const bool plain = logline::FormatPlain(logBuffer, sizeof logBuffer, format, args, &length);
    va_end(args);
    if (!plain) {
        va_start(args, format);
        const int formatted = std::vsnprintf(logBuffer, sizeof logBuffer, format, args);
        va_end(args);
        if (formatted < 0) {
            return;
        }
        length = static_cast<std::size_t>(formatted);
    }
    length = logline::CutToBuffer(logBuffer, sizeof logBuffer, format, length);
    logFile.BeginLine();
    logline::Emit(logBuffer, length, WriteToLog, &logFile);
}
