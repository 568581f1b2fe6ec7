// What orvi-host needs of the operating system, in one small interface with
// a POSIX and a Win32 source file: the shared files hold no platform code.
#ifndef ORVI_TOOLS_ORVI_HOST_PLATFORM_H
#define ORVI_TOOLS_ORVI_HOST_PLATFORM_H

#include <cstddef>
#include <string>

namespace platform {

// The separator the plugin puts between its directory and orvi_odbc.txt.
extern const char kPathSeparator;

// A file opened for reading only, not inherited by child processes, a
// symbolic link not followed; -1 when it cannot be opened.
int OpenForReading(const std::string& path);
// A file the user named (a script, a library to probe): symbolic links
// followed, a pipe read as it comes; not inherited by child processes.
int OpenNamed(const std::string& path);
// Bytes read, 0 at the end, -1 on an error; interrupted reads are retried,
// but for a console read that Ctrl-C ended (Windows): -1 with errno EINTR.
long long Read(int descriptor, char* bytes, std::size_t most);
// The same from offset on, without moving the file position.
long long ReadAt(int descriptor, char* bytes, std::size_t most, unsigned long long offset);
void Close(int descriptor);
// Whether descriptor (0, 1 or 2 for the standard streams) is a terminal.
bool IsTerminal(int descriptor);
// Whether the standard stream descriptor is open. A closed one is given
// the null device, so that no file opened later takes its number.
bool KeepStandardStream(int descriptor);

// Which file a name or an open descriptor stands for, and its size.
struct FileIdentity {
    bool known = false;
    unsigned long long device = 0;
    unsigned long long file = 0;
    unsigned long long size = 0;
    long long modified = 0;  // in the platform's finest unit
    bool SameFile(const FileIdentity& other) const {
        return known && other.known && device == other.device && file == other.file;
    }
};
FileIdentity IdentifyOpen(int descriptor);
FileIdentity IdentifyPath(const std::string& path);

// Why Start cannot have created or emptied the log at logPath in directory,
// from what the file system shows, without creating or changing anything:
// "the directory ... does not exist", "... is a symbolic link", and so on.
// Empty when nothing there explains it.
std::string WhyNoLog(const std::string& directory, const std::string& logPath);

// Running as root, the log would be a file of root's: in a directory of
// another user's, that user's own host could not open its log there any
// more (the plugin refuses a log of another owner). Says so, or is empty
// when that is not the case.
std::string RootInAnotherUsersDirectory(const std::string& directory);

// The directory for the log when none is given: a private one of the
// user's, made (mode 0700) when missing. false with error set when there is
// none to be had; notice says why it is where it is when that is unusual.
bool DefaultLogDirectory(std::string& directory, std::string& error, std::string& notice);
// Keeps other orvi-host runs out of directory until this process ends: two
// sessions on one log would each empty it under the other (Start truncates
// it). false with holder set ("process 1234 (orvi-host)") when another run
// has it; on Windows the holder is named when it is a run of the same
// user's session, else "another process".
bool LockDirectory(const std::string& directory, std::string& holder);
// A new private directory under parent, for a run whose default directory
// is taken.
bool MakeRunDirectory(const std::string& parent, std::string& directory, std::string& error);
// Removes a run directory made by MakeRunDirectory, and the log in it,
// once its run has ended cleanly; anything else in it keeps it there.
void RemoveRunDirectory(const std::string& directory, const std::string& logPath);
// Where the prompt keeps its history, in the same private directory; empty
// when there is none.
std::string HistoryFile();
// Makes path a file of the user's alone (mode 0600), creating it empty when
// missing; false when that cannot be done.
bool MakePrivateFile(const std::string& path);

// path as the platform shows it: separators of its own, "." and ".."
// resolved where that needs no look at the disk.
std::string NormalPath(const std::string& path);

// SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ (on Windows Ctrl-C and
// Ctrl-Break) are noted, not acted on: PendingSignal() gives the one that
// decides, 0 for none. A SIGINT, which at the prompt only ends what the line
// was doing, gives way to any other signal that comes while it is pending;
// of the others the first stays. Calls in progress go on. A signal that was
// ignored when the program started stays ignored (nohup, a job in the
// background): a write it would have stopped then fails instead.
void CatchSignals();
int PendingSignal();
// Drops a pending SIGINT (Ctrl-C at the prompt, dealt with); any other
// signal, also one that comes while this runs, stays.
void ClearSignal();
// Whether a SIGINT now ends only what the prompt's line is doing, which the
// message a first signal in the driver gets says.
void AtPrompt(bool prompt);
// The plugin's calls, for what a signal during one says.
enum class Call { Start, Exec, Fetch, Stop };
// Around every call into the plugin: a second SIGINT or SIGTERM (Ctrl-C,
// Ctrl-Break) that comes while a call is in the driver, after a first one
// that is still pending, ends the process at once, saying on standard error
// that Stop did not run. The plugin's table has no cancel: without this an
// endless statement could only be killed. A first one during Start or an
// EXEC says at once on standard error what will come of it: the request is
// abandoned when the driver returns, and a second one ends orvi-host.
void EnterDriver(Call call);
void LeaveDriver();
// Writes count bytes to standard output, past any stdio buffer (flush that
// first). A signal does not wait for a reader that stopped reading: a write
// blocked when one comes is abandoned, and while one is pending only what
// can go without waiting is written. error: the errno of a failed write.
enum class Written { All, Failed, Interrupted };
Written WriteStandardOutput(const char* bytes, std::size_t count, int& error);
// Ends the process as that signal would, after the session has been
// stopped: exit status 128 + signal.
[[noreturn]] void ExitForSignal(int signal);
extern const int kInterrupt;  // SIGINT

// Waits until descriptor has input; false when a signal came first, or
// (POSIX) the process was continued after a stop.
bool WaitForInput(int descriptor);
// Whether descriptor has input that a read would take now, without
// waiting: a file always, a pipe when its writer has written more, a
// terminal or console when more was pasted (or typed ahead) than the line
// read.
bool InputWaiting(int descriptor);
// Whether the process was continued after a stop (Ctrl-Z, then fg) since
// the last call; on Windows, which has no stop, never.
bool TakeContinued();

// Standard output and standard error carry bytes as they are: no CR added
// before line feeds, no code page conversion.
void UseBinaryOutput();

// The library at path, loaded with its symbols kept to itself; null with
// error set (the system's reason, path named) when it cannot be loaded.
void* OpenLibrary(const std::string& path, std::string& error);
// The function that library exports as name; null with error set (the
// system's reason) when it exports none.
void (*FindFunction(void* library, const char* name, std::string& error))();
void CloseLibrary(void* library);
// The directory the running program was started from, with a trailing
// separator; empty when the system does not say.
std::string ProgramDirectory();

// The words of --help that differ between the platforms.
namespace help {
extern const char kProgram[];         // the program's name as typed
extern const char kLibraryPlace[];    // where the library is looked for
extern const char kDefaultLog[];      // the log's default path
extern const char kDefaultLogMade[];  // how that directory comes to be
extern const char kPrompt[];          // when the prompt is shown
extern const char kDataSource[];      // where "vuk" is configured
extern const char kExamples[];
}  // namespace help

}  // namespace platform

#endif
