#include "PluginBase.h"

#include <cstdarg>

#include "LogLine.h"

PluginBase::PluginBase() : logFile(), startedBy(0), processMark(), logBuffer() {}

void* PluginBase::Destroy(unsigned int) {
    Stop();
    return this;
}

std::int32_t PluginBase::Start(const char* path) {
    platform::StoreRelaxed(&startedBy, processMark.Set());
    if (path == nullptr) {
        logFile.Close();
        return 0;
    }
    // The file is written in binary: the CR LF translation is done in Log,
    // so the file holds the same bytes on every platform.
    return logFile.Open(path) ? 1 : 0;
}

PluginBase::Process PluginBase::CallingProcess() const {
    const std::uint32_t starter = platform::LoadRelaxed(&startedBy);
    if (starter == 0) {
        return Process::kStarter;
    }
    if (processMark.Get() != starter) {
        return Process::kChild;
    }
    return platform::ProcessId() == starter ? Process::kStarter : Process::kInParentsMemory;
}

void PluginBase::Abandon() {
    // Nothing is ever left pending in this process: closing the descriptor
    // only drops its reference to the other process's open file.
    logFile.Close();
}

std::int32_t PluginBase::Stop() {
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
    const long length = logline::Format(logBuffer, sizeof logBuffer, format, args);
    va_end(args);
    if (length >= 0) {
        logFile.BeginLine();
        logline::Emit(logBuffer, static_cast<std::size_t>(length), WriteToLog, &logFile);
    }
}
