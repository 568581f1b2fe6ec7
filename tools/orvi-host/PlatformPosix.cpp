#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Platform.h"
#include "orvi_plugin.h"

namespace platform {

const char kPathSeparator = '/';
const int kInterrupt = SIGINT;

namespace {

// The plugin composes its log path in a buffer of this many bytes, its NUL
// included.
const std::size_t kMostLogPath = ORVI_LOG_PATH_BYTES - 1;

volatile std::sig_atomic_t pendingSignal = 0;
volatile std::sig_atomic_t inDriver = 0;
volatile std::sig_atomic_t sayAtOnce = 0;  // Start or an EXEC is in the driver
volatile std::sig_atomic_t atPrompt = 0;
volatile std::sig_atomic_t continued = 0;

const int kCaught[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
// The signals that end a blocked write of the rows. SIGPIPE and SIGXFSZ come
// with the write's own failure.
const int kEndWrite[] = {SIGINT, SIGTERM, SIGHUP};
// Which of kEndWrite were caught, and their handling during a write: the
// same, but not restarted.
bool endWriteCaught[3] = {false, false, false};
struct sigaction restarted;
struct sigaction notRestarted;

void Say(const char* message, std::size_t length) {
    const ssize_t written = write(2, message, length);
    (void)written;
}

void Note(int signal) {
    const int pending = pendingSignal;
    if (inDriver != 0 && pending != 0 && (signal == SIGINT || signal == SIGTERM)) {
        static const char kMessage[] =
            "orvi-host: a second signal while the driver was busy: ended at once; Stop did not "
            "run, and the log has no last line\n";
        Say(kMessage, sizeof kMessage - 1);
        _exit(128 + signal);
    }
    // The stronger decides: a SIGINT at the prompt only ends the line's
    // work, every other signal the session.
    if (pending == 0 || (pending == SIGINT && signal != SIGINT)) {
        pendingSignal = signal;
    }
    if (pending == 0 && inDriver != 0 && sayAtOnce != 0 &&
        (signal == SIGINT || signal == SIGTERM)) {
        // Said now, not when the driver returns: a connect or a statement
        // may take minutes.
        static const char kAtPrompt[] =
            "orvi-host: interrupted: the plugin cannot cancel the request in the driver; it is "
            "abandoned when the driver returns, and the prompt comes back. A second Ctrl-C "
            "ends orvi-host at once, without stopping the plugin\n";
        static const char kEnding[] =
            "orvi-host: signal noted: the plugin cannot cancel the request in the driver; the "
            "session ends when the driver returns, and the plugin is stopped. A second SIGINT "
            "or SIGTERM ends orvi-host at once, without stopping the plugin\n";
        if (signal == SIGINT && atPrompt != 0) {
            Say(kAtPrompt, sizeof kAtPrompt - 1);
        } else {
            Say(kEnding, sizeof kEnding - 1);
        }
    }
}

void NoteContinued(int) {
    continued = 1;
}

std::string UserName(uid_t user) {
    std::vector<char> buffer(4096);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return std::string(found->pw_name) + ", uid " + std::to_string(user);
    }
    return "uid " + std::to_string(user);
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "no regular file";
}

// Makes directory (mode 0700) unless it is there; a directory that is
// there must be the user's own and no symbolic link.
bool PrivateDirectory(const std::string& directory, std::string& error) {
    if (mkdir(directory.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        error = "cannot create " + directory + ": " + std::strerror(errno);
        return false;
    }
    struct stat status;
    if (lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        error = directory + " is no directory";
        return false;
    }
    if (status.st_uid != geteuid()) {
        error = directory + " belongs to " + UserName(status.st_uid) + ", not to you";
        return false;
    }
    return true;
}

// $XDG_STATE_HOME, else ~/.local/state: empty when neither can be told.
std::string StateHome() {
    const char* state = getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return state;
    }
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state";
    }
    return std::string();
}

// Makes each missing directory of path, the user's alone.
bool MakeDirectories(const std::string& path) {
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
            return false;
        }
        if (at == std::string::npos) {
            return true;
        }
    }
}

}  // namespace

int OpenForReading(const std::string& path) {
    int descriptor;
    do {
        descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

int OpenNamed(const std::string& path) {
    int descriptor;
    do {
        descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    // A directory opens, and its first read fails: that would pass for the
    // end of a script.
    struct stat status;
    if (descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(descriptor);
        errno = EISDIR;
        return -1;
    }
    return descriptor;
}

long long Read(int descriptor, char* bytes, std::size_t most) {
    for (;;) {
        const ssize_t got = read(descriptor, bytes, most);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

long long ReadAt(int descriptor, char* bytes, std::size_t most, unsigned long long offset) {
    for (;;) {
        const ssize_t got = pread(descriptor, bytes, most, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

void Close(int descriptor) {
    close(descriptor);
}

bool IsTerminal(int descriptor) {
    return isatty(descriptor) != 0;
}

bool KeepStandardStream(int descriptor) {
    if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) {
        return true;
    }
    // The lowest free number: descriptor, since the ones below are kept.
    const int null = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != descriptor) {
        dup2(null, descriptor);
        close(null);
    }
    return false;
}

namespace {
FileIdentity FromStat(const struct stat& status) {
    FileIdentity identity;
    identity.known = true;
    identity.device = static_cast<unsigned long long>(status.st_dev);
    identity.file = static_cast<unsigned long long>(status.st_ino);
    identity.size = static_cast<unsigned long long>(status.st_size);
    identity.modified = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL +
                        static_cast<long long>(status.st_mtim.tv_nsec);
    return identity;
}
}  // namespace

FileIdentity IdentifyOpen(int descriptor) {
    struct stat status;
    return fstat(descriptor, &status) == 0 ? FromStat(status) : FileIdentity();
}

FileIdentity IdentifyPath(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? FromStat(status) : FileIdentity();
}

std::string WhyNoLog(const std::string& directory, const std::string& logPath) {
    if (logPath.size() > kMostLogPath) {
        return "the log's path is " + std::to_string(logPath.size()) +
               " bytes long; the plugin takes at most " + std::to_string(kMostLogPath);
    }
    struct stat status;
    if (stat(directory.c_str(), &status) != 0) {
        return errno == ENOENT
                   ? "the directory " + directory + " does not exist"
                   : "the directory " + directory + " cannot be reached: " + std::strerror(errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        return directory + " is no directory";
    }
    struct stat log;
    if (lstat(logPath.c_str(), &log) != 0) {
        // Creating the log needs write and search rights on the directory.
        if (access(directory.c_str(), W_OK | X_OK) != 0) {
            return "the directory " + directory + " is not writable for you";
        }
        return std::string();
    }
    if (S_ISLNK(log.st_mode)) {
        return logPath + " is a symbolic link, which the plugin does not follow";
    }
    if (!S_ISREG(log.st_mode)) {
        return logPath + " is " + KindOf(log.st_mode) + ", not a regular file";
    }
    if (log.st_uid != geteuid()) {
        return logPath + " belongs to " + UserName(log.st_uid) + ", not to you (" +
               UserName(geteuid()) + ")";
    }
    if (log.st_nlink > 1) {
        return logPath + " has " + std::to_string(log.st_nlink) +
               " names (hard links); the plugin writes only a file with one";
    }
    if (access(logPath.c_str(), W_OK) != 0) {
        return logPath + " is not writable for you";
    }
    return std::string();
}

std::string RootInAnotherUsersDirectory(const std::string& directory) {
    struct stat status;
    if (geteuid() != 0 || stat(directory.c_str(), &status) != 0 || status.st_uid == 0) {
        return std::string();
    }
    return "as root, the log would be a file of root's in " + directory + ", which belongs to " +
           UserName(status.st_uid) +
           ", whose own host could then not open its log there; run orvi-host as that user, or "
           "name a directory of root's with --log-dir";
}

bool DefaultLogDirectory(std::string& directory, std::string& error, std::string& notice) {
    const std::string state = StateHome();
    if (!state.empty()) {
        if (!MakeDirectories(state)) {
            error = "cannot create " + state + ": " + std::strerror(errno);
            return false;
        }
        directory = state + "/orvi-host";
        return PrivateDirectory(directory, error);
    }
    // No home to keep it in (cron, a service): one directory per user,
    // the same every run, instead of a new one left behind each time.
    const char* temporary = getenv("TMPDIR");
    directory = std::string(temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp") +
                "/orvi-host-" + std::to_string(geteuid());
    notice = "neither XDG_STATE_HOME nor HOME is set";
    return PrivateDirectory(directory, error);
}

namespace {

// Which process holds the flock on the file of status, from /proc/locks
// ("1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"); empty when that
// cannot be told.
std::string LockHolder(const struct stat& status) {
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) {
        return std::string();
    }
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(status.st_dev),
                  minor(status.st_dev), static_cast<unsigned long long>(status.st_ino));
    std::string holder;
    char line[256];
    while (holder.empty() && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16], mode[16], access[16], file[64];
        long process = 0;
        if (std::sscanf(line, "%*s %15s %15s %15s %ld %63s", kind, mode, access, &process, file) ==
                5 &&
            std::strcmp(kind, "FLOCK") == 0 && std::strcmp(file, wanted) == 0 && process > 0) {
            holder = "process " + std::to_string(process);
            std::FILE* name =
                std::fopen(("/proc/" + std::to_string(process) + "/comm").c_str(), "re");
            char command[64];
            if (name != nullptr && std::fgets(command, sizeof command, name) != nullptr) {
                command[std::strcspn(command, "\n")] = '\0';
                holder += std::string(" (") + command + ")";
            }
            if (name != nullptr) {
                std::fclose(name);
            }
        }
    }
    std::fclose(locks);
    return holder;
}

}  // namespace

bool LockDirectory(const std::string& directory, std::string& holder) {
    // The directory itself is locked, not a file in it: nothing is created
    // there, and the plugin's checks of its log see nothing new. The lock
    // lasts until the process ends.
    const int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return true;  // Start finds out, and says why
    }
    if (flock(descriptor, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
        return true;
    }
    struct stat status;
    holder = fstat(descriptor, &status) == 0 ? LockHolder(status) : std::string();
    if (holder.empty()) {
        holder = "another process";
    }
    close(descriptor);
    return false;
}

bool MakeRunDirectory(const std::string& parent, std::string& directory, std::string& error) {
    std::string pattern = parent + "/run-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        error = "cannot create a directory under " + parent + ": " + std::strerror(errno);
        return false;
    }
    directory = pattern;
    return true;
}

void RemoveRunDirectory(const std::string& directory, const std::string& logPath) {
    unlink(logPath.c_str());
    rmdir(directory.c_str());
}

std::string HistoryFile() {
    const std::string state = StateHome();
    std::string error;
    if (state.empty() || !MakeDirectories(state) ||
        !PrivateDirectory(state + "/orvi-host", error)) {
        return std::string();
    }
    return state + "/orvi-host/history";
}

bool MakePrivateFile(const std::string& path) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return false;
    }
    struct stat status;
    const bool ours = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                      status.st_uid == geteuid() && fchmod(descriptor, 0600) == 0;
    close(descriptor);
    return ours;
}

std::string NormalPath(const std::string& path) {
    return path;
}

void CatchSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = Note;
    sigemptyset(&action.sa_mask);
    // Restarted: a driver in the middle of a read or write goes on with it,
    // and the request ends before the signal is acted on.
    action.sa_flags = SA_RESTART;
    restarted = action;
    notRestarted = action;
    notRestarted.sa_flags = 0;
    for (int signal : kCaught) {
        struct sigaction before;
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal, &action, nullptr);
        for (std::size_t k = 0; k < sizeof kEndWrite / sizeof kEndWrite[0]; ++k) {
            if (kEndWrite[k] == signal) {
                endWriteCaught[k] = true;
            }
        }
    }
    // Ctrl-Z stops orvi-host as the terminal's default has it; after fg the
    // prompt must be drawn again (the shell has printed over it, and put the
    // terminal back in its own modes).
    action.sa_handler = NoteContinued;
    sigaction(SIGCONT, &action, nullptr);
}

bool TakeContinued() {
    const bool was = continued != 0;
    continued = 0;
    return was;
}

void EnterDriver(Call call) {
    sayAtOnce = call == Call::Start || call == Call::Exec ? 1 : 0;
    inDriver = 1;
}

void LeaveDriver() {
    inDriver = 0;
}

void AtPrompt(bool prompt) {
    atPrompt = prompt ? 1 : 0;
}

int PendingSignal() {
    return pendingSignal;
}

void ClearSignal() {
    // Blocked meanwhile: a SIGTERM between the look and the store would be
    // lost.
    sigset_t caught, before;
    sigemptyset(&caught);
    for (int signal : kCaught) {
        sigaddset(&caught, signal);
    }
    sigprocmask(SIG_BLOCK, &caught, &before);
    if (pendingSignal == SIGINT) {
        pendingSignal = 0;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

namespace {

// During a write of the rows the signals that end the session cut a
// blocked write short (EINTR) instead of restarting it: a reader that
// stopped reading would hold orvi-host for good.
void EndWriteOnSignal(bool cut) {
    for (std::size_t k = 0; k < sizeof kEndWrite / sizeof kEndWrite[0]; ++k) {
        if (endWriteCaught[k]) {
            sigaction(kEndWrite[k], cut ? &notRestarted : &restarted, nullptr);
        }
    }
}

// Whether standard output is a pipe or a FIFO, which a reader that stopped
// reading can hold for good; looked at once.
bool OutputIsPipe() {
    static int pipe = -1;
    if (pipe < 0) {
        struct stat status;
        pipe = fstat(1, &status) == 0 && S_ISFIFO(status.st_mode) ? 1 : 0;
    }
    return pipe == 1;
}

}  // namespace

Written WriteStandardOutput(const char* bytes, std::size_t count, int& error) {
    EndWriteOnSignal(true);
    // To a pipe, the signals that end a write are held back from the look
    // at the flag to the write, and let in only while ppoll waits for room:
    // one that comes at any moment ends that wait or is seen by the next
    // look. Let in between the look and a write() that then blocks, it
    // would have been dealt with already, and the write would wait for a
    // second one. A write of at most PIPE_BUF bytes to a pipe with room
    // never blocks.
    const bool pipe = OutputIsPipe();
    sigset_t before, waiting;
    if (pipe) {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : kEndWrite) {
            sigaddset(&held, signal);
        }
        sigprocmask(SIG_BLOCK, &held, &before);
        waiting = before;
        for (int signal : kEndWrite) {
            sigdelset(&waiting, signal);
        }
    }
    Written result = Written::All;
    std::size_t done = 0;
    while (done < count) {
        std::size_t most = count - done;
        if (pendingSignal != 0) {
            // The session ends: what can go without waiting goes. A pipe
            // that polls writable takes PIPE_BUF bytes without blocking.
            struct pollfd out = {1, POLLOUT, 0};
            if (poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) {
                result = Written::Interrupted;
                break;
            }
            most = most < PIPE_BUF ? most : PIPE_BUF;
        } else if (pipe) {
            struct pollfd out = {1, POLLOUT, 0};
            if (ppoll(&out, 1, nullptr, &waiting) < 0 && errno == EINTR) {
                continue;  // a signal: looked at above
            }
            // Room, or the reader left: the write says which.
            most = most < PIPE_BUF ? most : PIPE_BUF;
        }
        const ssize_t put = write(1, bytes + done, most);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;  // a signal: looked at above
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A standard output left non-blocking by another program: wait
            // until it takes more, or a signal comes.
            struct pollfd out = {1, POLLOUT, 0};
            ppoll(&out, 1, nullptr, pipe ? &waiting : nullptr);
        } else {
            error = put < 0 ? errno : EIO;
            result = Written::Failed;
            break;
        }
    }
    if (pipe) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    EndWriteOnSignal(false);
    return result;
}

void ExitForSignal(int signal) {
    std::fflush(nullptr);
    _exit(128 + signal);
}

bool WaitForInput(int descriptor) {
    struct pollfd wanted;
    wanted.fd = descriptor;
    wanted.events = POLLIN;
    // The signals stay blocked between the look at the flag and the wait,
    // and are let in only during it: one that comes in between ends the
    // wait instead of being missed by it.
    sigset_t caught, before;
    sigemptyset(&caught);
    for (int signal : kCaught) {
        sigaddset(&caught, signal);
    }
    sigaddset(&caught, SIGCONT);
    sigprocmask(SIG_BLOCK, &caught, &before);
    bool ready = false;
    while (pendingSignal == 0 && continued == 0) {
        const int got = ppoll(&wanted, 1, nullptr, &before);
        if (got > 0 || (got < 0 && errno != EINTR)) {
            ready = true;  // an error is for the read that follows to report
            break;
        }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return ready;
}

bool InputWaiting(int descriptor) {
    struct pollfd wanted;
    wanted.fd = descriptor;
    wanted.events = POLLIN;
    wanted.revents = 0;
    return poll(&wanted, 1, 0) > 0;
}

void UseBinaryOutput() {}

void* OpenLibrary(const std::string& path, std::string& error) {
    // RTLD_LOCAL: the plugin's own symbols stay out of the global namespace,
    // as they would for a host that loads several plugins.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        error = dlerror();
    }
    return library;
}

void (*FindFunction(void* library, const char* name, std::string& error))() {
    void* entry = dlsym(library, name);
    if (entry == nullptr) {
        error.clear();  // dlerror() repeats the library's path and the name
        return nullptr;
    }
    void (*function)();
    static_assert(sizeof function == sizeof entry, "function and data pointers differ");
    std::memcpy(&function, &entry, sizeof entry);
    return function;
}

void CloseLibrary(void* library) {
    dlclose(library);
}

std::string ProgramDirectory() {
    std::vector<char> path(4096);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) {
        return std::string();
    }
    const std::string program(path.data(), static_cast<std::size_t>(length));
    const std::size_t last = program.rfind('/');
    return last == std::string::npos ? std::string() : program.substr(0, last + 1);
}

namespace help {
const char kProgram[] = "orvi-host";
const char kLibraryPlace[] = ORVI_HOST_LIBRARY_NAME " beside orvi-host, or the installed one";
const char kDefaultLog[] = "$XDG_STATE_HOME/orvi-host, or ~/.local/state/orvi-host";
const char kDefaultLogMade[] =
    "when XDG_STATE_HOME is not set, made with mode 0700\n"
    "                        when missing; with neither variable set,\n"
    "                        /tmp/orvi-host-UID ($TMPDIR for /tmp), the same\n"
    "                        every run; when another run is using it, a new\n"
    "                        run-XXXXXX directory inside it, removed when the\n"
    "                        run ends with exit status 0";
const char kPrompt[] =
    "prompt, line editing and history when standard input\n"
    "                        is a terminal:";
const char kDataSource[] =
    "The data source \"vuk\" comes from the ODBC configuration: with unixODBC,\n"
    "ODBCINI names the odbc.ini that defines it and ODBCSYSINI the directory of the\n"
    "odbcinst.ini that names its driver.\n";
const char kExamples[] =
    "  orvi-host -e \"SELECT id, name FROM people\" | sort -k2\n"
    "  printf 'EXEC SELECT 1, 2\\nFETCH\\nFETCH\\n' | orvi-host -v -L\n"
    "  ODBCSYSINI=/etc ODBCINI=$HOME/my-odbc.ini orvi-host -d /tmp/check requests.txt\n";
}  // namespace help

}  // namespace platform
