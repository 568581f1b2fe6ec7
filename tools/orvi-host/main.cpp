// orvi-host: drives the plugin library from the command line, through the
// exported GetClassObject and the four-slot table only, as a host built
// elsewhere would. This file is its start-up: the options, the library, the
// log's place, Start, the -e statements, then the main loop (MainLoop.cpp)
// over the script, Stop and the exit status.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Input.h"
#include "Library.h"
#include "MainLoop.h"
#include "Message.h"
#include "Options.h"
#include "Platform.h"
#include "Session.h"
#include "Statement.h"
#include "orvi_plugin.h"

namespace {

const int kExitStarted = 0;
const int kExitStartFailed = 1;
const int kExitUsage = 2;
const int kExitRequestFailed = 3;
const int kExitOutputFailed = 4;
const int kExitRowsDoubtful = 5;
const int kStandardInput = 0;
const int kStandardOutput = 1;
const int kStandardError = 2;

// The library to load when none is named: the one built beside orvi-host,
// else the one installed with it.
bool FindLibrary(std::string& path) {
    const std::string directory = platform::ProgramDirectory();
    // Directory and name are joined with nothing between them, so the separator has to be in one
    // of the two.
    const std::string candidates[] = {directory + ORVI_HOST_LIBRARY_NAME,
                                      directory + ORVI_HOST_INSTALLED_LIBRARY};
    // The first candidate that can be opened wins. Opening shows only that the file is there and
    // readable; whether it loads as a library is found out in Library::Open.
    for (const std::string& candidate : candidates) {
        const int probe = platform::OpenNamed(candidate);
        if (probe >= 0) {
            platform::Close(probe);
            path = candidate;
            return true;
        }
    }
    // On failure path carries both places tried, as text for the caller's message, and must not be
    // loaded.
    path = platform::NormalPath(candidates[0]) + " or " + platform::NormalPath(candidates[1]);
    return false;
}

// runDirectory: set to a directory made for this run alone, which the
// caller removes, with its log, once the session is gone (Windows deletes
// no file that orvi-host still has open for reading) and the run ended
// cleanly.
int Run(const Options& options, std::string& runDirectory) {
    if (!options.raw) {
        ShowSeparatorAs(options.separator, options.bytes);
    }
    int scriptDescriptor = kStandardInput;
    if (!options.script.empty() && options.script != "-") {
        scriptDescriptor = platform::OpenNamed(options.script);
        if (scriptDescriptor < 0) {
            Complain("cannot read the script " + options.script + ": " + std::strerror(errno));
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
    std::string notice;
    if (logDirectory.empty()) {
        std::string error;
        if (!platform::DefaultLogDirectory(logDirectory, error, notice)) {
            Complain("no directory for the log: " + error + "; name one with --log-dir");
            return kExitStartFailed;
        }
    }
    const std::string asRoot = platform::RootInAnotherUsersDirectory(logDirectory);
    if (!asRoot.empty()) {
        Complain("Start not tried: " + asRoot);
        return kExitStartFailed;
    }
    std::string holder;
    if (!platform::LockDirectory(logDirectory, holder)) {
        if (!options.logDirectory.empty()) {
            Complain("Start not tried: the log directory " + platform::NormalPath(logDirectory) +
                     " is in use by " + holder +
                     ", whose log this run's Start would empty; wait for it, or name another "
                     "directory with --log-dir");
            return kExitStartFailed;
        }
        const std::string busy = logDirectory;
        std::string error;
        if (!platform::MakeRunDirectory(busy, logDirectory, error) ||
            !platform::LockDirectory(logDirectory, holder)) {
            Complain("no directory for the log: " + platform::NormalPath(busy) + " is in use by " +
                     holder + (error.empty() ? std::string() : "; " + error));
            return kExitStartFailed;
        }
        notice = platform::NormalPath(busy) + " is in use by " + holder;
        runDirectory = logDirectory;
    }
    const std::string logPath = logDirectory + platform::kPathSeparator + ORVI_LOG_FILE_NAME;
    const bool typed = options.script == "-" && platform::IsTerminal(kStandardInput);
    if (!runDirectory.empty()) {
        Complain("the log is " + platform::NormalPath(logPath) + " (" + notice +
                 "), removed when this run ends with exit status 0");
    } else if (!notice.empty()) {
        Complain("the log is " + platform::NormalPath(logPath) + " (" + notice + ")");
    } else if (options.logDirectory.empty() && platform::IsTerminal(kStandardError)) {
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
    bool stoppedEarly = false;
    for (std::size_t k = 0; k < options.statements.size() && !session.Halted(); ++k) {
        const std::size_t errorsBefore = session.ErrorLinesShown();
        const bool failedBefore = session.LogFailed();
        std::size_t rows = 0;
        // The rows of the statement before are settled under its own name.
        session.Settle();
        session.Source("-e " + std::to_string(k + 1));
        bool fromStdin = false;
        if (CopyThroughTheClient(options.statements[k], fromStdin)) {
            // Its data goes through psql itself; psqlODBC waits for it for
            // ever.
            session.Say("-e " + std::to_string(k + 1) + ": " + CopyNotRun(fromStdin));
            badLine = true;
            if (options.stopOnError) {
                stoppedEarly = true;
                break;
            }
            continue;
        }
        if (!session.ExecAndPrint(options.statements[k], rows)) {
            break;
        }
        if (options.stopOnError) {
            session.Settle();
            if (session.ErrorLinesShown() != errorsBefore || session.LogFailed() != failedBefore) {
                session.Say("-e " + std::to_string(k + 1) + " (" + options.statements[k] +
                            "): stopped at the first failed request (--stop-on-error)");
                stoppedEarly = true;
                break;
            }
        }
    }
    if (!options.script.empty() && !session.Halted() && !stoppedEarly) {
        session.Settle();
        session.Source(std::string());
        platform::AtPrompt(typed);
        const std::string prompt = typed ? "orvi> " : "";
        Input input(scriptDescriptor, prompt, typed ? platform::HistoryFile() : std::string());
        Script script(session, options, options.script == "-" ? "stdin" : options.script);
        script.interactive = typed;
        script.countRows = typed && platform::IsTerminal(kStandardOutput);
        RunScript(script, input, prompt);
        badLine = badLine || script.badLine;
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
        platform::ExitForSignal(platform::PendingSignal() != 0 ? platform::PendingSignal()
                                                               : signal);
    }
    if (options.showLog && !session.OutputFailed()) {
        session.PrintLog();
    }
    if (!session.FlushOutput()) {
        if (platform::PendingSignal() != 0) {
            platform::ExitForSignal(platform::PendingSignal());  // SIGPIPE at the last flush
        }
        Complain("cannot write the rows to standard output: " + session.OutputError() +
                 "; rows are missing, and no request was sent after the failed write");
        return kExitOutputFailed;
    }
    if (session.FullRows() > 1) {
        Complain(std::to_string(session.FullRows()) +
                 " rows in all filled their capacity (the first is named above)");
    }
    if (badLine) {
        return kExitUsage;
    }
    if (session.RequestFailed() || session.LogFailed() || !stopped) {
        return kExitRequestFailed;
    }
    // Rows were printed that orvi-host can see may lack a value or were cut:
    // a status of 0 vouches for every row printed.
    return session.FullRows() != 0 || session.CutRows() != 0 ? kExitRowsDoubtful : kExitStarted;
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
    if (options.action != Options::Action::Run) {
        errno = 0;
        if (options.action == Options::Action::Help) {
            std::fputs(HelpText(), stdout);
        } else {
            std::printf("orvi-host %s\n", ORVI_VERSION);
        }
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            Complain(std::string("cannot write to standard output: ") +
                     std::strerror(errno != 0 ? errno : EIO));
            return kExitOutputFailed;
        }
        return 0;
    }
    // Rows written to a closed standard output are lost, and the first
    // file opened would take its number: the plugin's log, say, which
    // would then get the rows.
    platform::KeepStandardStream(kStandardInput);
    const bool outputOpen = platform::KeepStandardStream(kStandardOutput);
    platform::KeepStandardStream(kStandardError);
    if (!outputOpen) {
        Complain("standard output is closed: nothing would show the rows; nothing was run");
        return kExitOutputFailed;
    }
    std::string runDirectory;
    const int status = Run(options, runDirectory);
    if (status == kExitStarted && !runDirectory.empty()) {
        // Its log holds a copy of the rows, and nothing will look for it; a
        // run that went wrong keeps it, for its log to be read.
        platform::RemoveRunDirectory(runDirectory,
                                     runDirectory + platform::kPathSeparator + ORVI_LOG_FILE_NAME);
    }
    return status;
}
