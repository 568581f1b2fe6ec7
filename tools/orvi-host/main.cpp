// orvi-host: drives the plugin library from the command line, through the
// exported GetClassObject and the four-slot table only, as a host built
// elsewhere would. This file is its start-up: the options, the library, the
// log's place, Start, the -e statements, then the main loop (MainLoop.cpp)
// over the script, Stop and the exit status.
#include <cstdio>
#include <string>
#include <vector>

#include "Input.h"
#include "Library.h"
#include "MainLoop.h"
#include "Message.h"
#include "Options.h"
#include "Platform.h"
#include "Session.h"
#include "orvi_plugin.h"

namespace {

const int kExitStarted = 0;
const int kExitStartFailed = 1;
const int kExitUsage = 2;
const int kExitRequestFailed = 3;
const int kStandardInput = 0;
const int kStandardOutput = 1;
const int kStandardError = 2;

// The library to load when none is named: the one built beside orvi-host,
// else the one installed with it.
bool FindLibrary(std::string& path) {
    const std::string directory = platform::ProgramDirectory();
    const std::string candidates[] = {directory + ORVI_HOST_LIBRARY_NAME,
                                      directory + ORVI_HOST_INSTALLED_LIBRARY};
    for (const std::string& candidate : candidates) {
        const int probe = platform::OpenNamed(candidate);
        if (probe >= 0) {
            platform::Close(probe);
            path = candidate;
            return true;
        }
    }
    path = platform::NormalPath(candidates[0]) + " or " + platform::NormalPath(candidates[1]);
    return false;
}

int Run(const Options& options) {
    int scriptDescriptor = kStandardInput;
    if (!options.script.empty() && options.script != "-") {
        scriptDescriptor = platform::OpenNamed(options.script);
        if (scriptDescriptor < 0) {
            Complain("cannot read the script " + options.script);
            return kExitUsage;
        }
    }

    std::string libraryPath = options.library;
    if (libraryPath.empty() && !FindLibrary(libraryPath)) {
        Complain("no plugin library found at " + libraryPath + "; name one with --library");
        return kExitUsage;
    }
    Library library;
    if (!library.Open(libraryPath)) {
        Complain(library.Error());
        return kExitUsage;
    }

    std::string logDirectory = options.logDirectory;
    if (logDirectory.empty()) {
        std::string error;
        if (!platform::DefaultLogDirectory(logDirectory, error)) {
            Complain("no directory for the log: " + error + "; name one with --log-dir");
            return kExitStartFailed;
        }
    }
    const std::string logPath = logDirectory + platform::kPathSeparator + ORVI_LOG_FILE_NAME;
    const std::string asRoot = platform::RootInAnotherUsersDirectory(logDirectory);
    if (!asRoot.empty()) {
        Complain("Start not tried: " + asRoot);
        return kExitStartFailed;
    }
    const bool typed = options.script == "-" && platform::IsTerminal(kStandardInput);
    if (options.logDirectory.empty() && platform::IsTerminal(kStandardError)) {
        Complain("the log is " + platform::NormalPath(logPath));
    }
    platform::CatchSignals();
    Session session(library.Plugin(), options, logPath);
    session.ShowEveryRequest(typed || platform::IsTerminal(kStandardOutput));
    if (!session.Start(logDirectory)) {
        const std::string shown = platform::NormalPath(logPath);
        if (session.LogWritten()) {
            // The log's last line is shown unless it has just been shown as
            // an error line.
            const std::vector<std::string> lines = session.Log().AllLines();
            const bool lastShown = !lines.empty() && lines.back() == session.LastErrorShown();
            Complain(
                "Start failed; see the log " + shown +
                (lines.empty() || lastShown ? std::string() : ", which ends: " + lines.back()));
        } else {
            const std::string why = platform::WhyNoLog(logDirectory, logPath);
            Complain("Start failed and wrote no log " + shown + ": " +
                     (why.empty() ? std::string("the plugin could not create it") : why));
        }
        session.Stop();
        if (options.showLog && session.LogWritten()) {
            session.PrintLog();
        }
        return kExitStartFailed;
    }

    bool badLine = false;
    for (const std::string& sql : options.statements) {
        std::size_t rows = 0;
        if (!session.ExecAndPrint(sql, rows)) {
            break;
        }
    }
    if (!options.script.empty() && platform::PendingSignal() == 0) {
        Input input(scriptDescriptor, typed ? "orvi> " : "",
                    typed ? platform::HistoryFile() : std::string());
        Script script{session, options, options.script == "-" ? "stdin" : options.script};
        script.interactive = typed;
        script.countRows = typed && platform::IsTerminal(kStandardOutput);
        RunScript(script, input);
        badLine = script.badLine;
    }
    if (scriptDescriptor != kStandardInput) {
        platform::Close(scriptDescriptor);
    }
    const int signal = platform::PendingSignal();
    const bool stopped = session.Stop();
    if (!stopped) {
        Complain("Stop returned 0: the log " + platform::NormalPath(logPath) +
                 " was not closed cleanly");
    }
    if (signal != 0) {
        platform::ExitForSignal(signal);
    }
    if (options.showLog) {
        session.PrintLog();
    }
    std::fflush(stdout);
    if (badLine) {
        return kExitUsage;
    }
    return session.RequestFailed() || session.LogFailed() || !stopped ? kExitRequestFailed
                                                                      : kExitStarted;
}

}  // namespace

int main(int argc, char** argv) {
    platform::UseBinaryOutput();
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        Complain(error + "\nTry 'orvi-host --help'.");
        return kExitUsage;
    }
    if (options.action == Options::Action::Help) {
        std::fputs(HelpText(), stdout);
        return 0;
    }
    if (options.action == Options::Action::Version) {
        std::printf("orvi-host %s\n", ORVI_VERSION);
        return 0;
    }
    return Run(options);
}
