#include "Run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "DataSource.h"

namespace {

std::vector<char*> Argv(const Invocation& invocation) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(invocation.program.c_str()));
    for (const std::string& argument : invocation.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

[[noreturn]] void Exec(const Invocation& invocation, std::vector<char*>& argv) {
    if (!invocation.directory.empty() && chdir(invocation.directory.c_str()) != 0) {
        _exit(126);
    }
    // The signals as a shell gives them to a program the user starts: the
    // suite run from a background job or under nohup would hand them on
    // ignored or blocked, and orvi-host leaves ignored a signal it was
    // started with. A case ignores one only on purpose, below.
    for (int reset : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
        signal(reset, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (invocation.fileSizeLimit > 0) {
        if (!invocation.fileSizeSignal) {
            signal(SIGXFSZ, SIG_IGN);
        }
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(invocation.fileSizeLimit);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(124);
        }
    }
    for (int ignored : invocation.ignoredSignals) {
        signal(ignored, SIG_IGN);
    }
    if (invocation.user >= 0) {
        const gid_t group = static_cast<gid_t>(invocation.user);
        if (setgroups(1, &group) != 0 || setgid(group) != 0 ||
            setuid(static_cast<uid_t>(invocation.user)) != 0) {
            _exit(123);
        }
    }
    for (const std::string& variable : invocation.unset) {
        unsetenv(variable.c_str());
    }
    for (const auto& variable : invocation.environment) {
        setenv(variable.first.c_str(), variable.second.c_str(), 1);
    }
    execv(invocation.program.c_str(), argv.data());
    _exit(127);
}

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineOf(const Invocation& invocation) {
    return Clock::now() + std::chrono::seconds(invocation.seconds);
}

// Milliseconds left until deadline, at least 0.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Whether child ended before until; status set when it did.
bool EndsBefore(pid_t child, Clock::time_point until, int& status) {
    for (;;) {
        const pid_t got = waitpid(child, &status, WNOHANG);
        if (got == child) {
            return true;
        }
        if (got < 0 && errno != EINTR) {
            return true;
        }
        if (Clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The exit status, or -1; a program still running at the deadline is
// killed, and err says so.
int StatusOf(pid_t child, Clock::time_point deadline, const Invocation& invocation,
             RunResult& result) {
    int status = 0;
    if (!EndsBefore(child, deadline, status)) {
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        result.err += "[killed: still running after " + std::to_string(invocation.seconds) + " s]";
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads up to most bytes from descriptor into out until the deadline; false
// at its end (or an error).
bool ReadSome(int descriptor, std::string& out, std::size_t most, Clock::time_point deadline) {
    struct pollfd wanted = {descriptor, POLLIN, 0};
    const int left = MillisecondsLeft(deadline);
    if (left == 0 || poll(&wanted, 1, left) <= 0) {
        return false;
    }
    char chunk[4096];
    const ssize_t got = read(descriptor, chunk, std::min(sizeof chunk, most));
    if (got > 0) {
        out.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
    return got < 0 && errno == EINTR;
}

// Whether the process is in a write system call now, as /proc tells; true
// when that cannot be told.
bool InWrite(pid_t child) {
    std::FILE* call = std::fopen(("/proc/" + std::to_string(child) + "/syscall").c_str(), "re");
    if (call == nullptr) {
        return true;
    }
    long number = -1;
    const int got = std::fscanf(call, "%ld", &number);
    std::fclose(call);
    return got != 1 || number == SYS_write;
}

}  // namespace

RunResult RunProgram(const Invocation& invocation) {
    const std::string files = support::MakeTempDirectory("orvi-run-");
    const std::string in = files + "/in", out = files + "/out", err = files + "/err";
    {
        std::FILE* input = std::fopen(in.c_str(), "wb");
        std::fwrite(invocation.input.data(), 1, invocation.input.size(), input);
        std::fclose(input);
    }
    std::vector<char*> argv = Argv(invocation);
    const bool piped = invocation.output == Invocation::Output::Pipe ||
                       invocation.output == Invocation::Output::Stalled;
    int rows[2] = {-1, -1};
    if (piped && pipe(rows) != 0) {
        return RunResult();
    }
    std::fflush(nullptr);
    const Clock::time_point deadline = DeadlineOf(invocation);
    const pid_t child = fork();
    if (child == 0) {
        const int inFd = open(in.c_str(), O_RDONLY);
        int outFd = -1;
        switch (invocation.output) {
            case Invocation::Output::File:
                outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                break;
            case Invocation::Output::Path:
                outFd = open(invocation.outputPath.c_str(), O_WRONLY);
                break;
            case Invocation::Output::Append:
                outFd = open(invocation.outputPath.c_str(), O_WRONLY | O_APPEND);
                break;
            case Invocation::Output::Closed:
                outFd = open("/dev/null", O_WRONLY);  // a number to close below
                break;
            case Invocation::Output::Pipe:
            case Invocation::Output::Stalled:
                outFd = rows[1];
                close(rows[0]);
                break;
        }
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (inFd < 0 || outFd < 0 || errFd < 0 || dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 ||
            dup2(invocation.errToOut ? outFd : errFd, 2) < 0) {
            _exit(125);
        }
        if (invocation.output == Invocation::Output::Closed) {
            close(1);
        }
        Exec(invocation, argv);
    }
    RunResult result;
    int status = 0;
    bool ended = false;
    if (piped) {
        // The reader takes what it wants, as head -c does, and leaves.
        close(rows[1]);
        while (result.out.size() < invocation.pipeBytes &&
               ReadSome(rows[0], result.out, invocation.pipeBytes - result.out.size(), deadline)) {
        }
        if (invocation.output == Invocation::Output::Stalled) {
            // It stops reading, and the program fills the pipe.
            const Clock::time_point stallEnd =
                Clock::now() + std::chrono::seconds(invocation.stallSeconds);
            const Clock::time_point blocked = Clock::now() + std::chrono::seconds(2);
            while (!InWrite(child) && Clock::now() < blocked) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (int signal : invocation.stallSignals) {
                kill(child, signal);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            ended = EndsBefore(child, stallEnd, status);
            result.endedWhileStalled = ended;
        }
        close(rows[0]);
    }
    if (ended) {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        result.status = StatusOf(child, deadline, invocation, result);
    }
    if (invocation.output == Invocation::Output::File) {
        result.out = support::ReadFile(out);
    }
    result.err = support::ReadFile(err) + result.err;
    support::RemoveTree(files);
    return result;
}

RunResult RunOnTerminal(const Invocation& invocation) {
    std::vector<char*> argv = Argv(invocation);
    std::fflush(nullptr);
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        Exec(invocation, argv);
    }
    RunResult result;
    if (child < 0) {
        return result;
    }
    // Canonical mode: the line discipline hands over whole lines, and the
    // end-of-file character at the start of a line ends the input.
    std::string typed = invocation.input + "\x04";
    if (write(terminal, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
        result.err = "could not type the input";
    }
    const Clock::time_point deadline = DeadlineOf(invocation);
    // EIO once the child closed its side.
    while (ReadSome(terminal, result.out, 4096, deadline)) {
    }
    result.status = StatusOf(child, deadline, invocation, result);
    close(terminal);
    return result;
}

RunResult Converse(const Invocation& invocation, const std::vector<Step>& steps) {
    std::vector<char*> argv = Argv(invocation);
    // Output::Stalled: standard output a pipe that takes one write and is
    // never read, as a FIFO whose reader hangs; the rest shows on the
    // terminal.
    const bool stalled = invocation.output == Invocation::Output::Stalled;
    int rows[2] = {-1, -1};
    if (stalled && pipe(rows) != 0) {
        return RunResult();
    }
    std::fflush(nullptr);
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        if (stalled) {
            dup2(rows[1], 1);
            close(rows[0]);
            close(rows[1]);
            // Two pages, the first full: the program's first write goes to
            // the second, and then the pipe polls full.
            const char filler[4096] = {'x'};
            if (fcntl(1, F_SETPIPE_SZ, 2 * sizeof filler) != 2 * sizeof filler ||
                write(1, filler, sizeof filler) != static_cast<ssize_t>(sizeof filler)) {
                _exit(127);
            }
        }
        Exec(invocation, argv);
    }
    if (stalled) {
        close(rows[1]);
    }
    RunResult result;
    if (child < 0) {
        if (stalled) {
            close(rows[0]);
        }
        return result;
    }
    std::size_t seen = 0;  // what the last step's wait had looked at
    bool open = true;
    const Clock::time_point deadline = DeadlineOf(invocation);
    // Reads what the terminal shows; false when it showed nothing for a
    // minute, which only a program stuck for good does here, or the run's
    // time is up.
    auto readMore = [&]() {
        struct pollfd wanted = {terminal, POLLIN, 0};
        const int left = MillisecondsLeft(deadline);
        if (left == 0 || poll(&wanted, 1, std::min(60000, left)) <= 0) {
            return false;
        }
        char chunk[4096];
        const ssize_t got = read(terminal, chunk, sizeof chunk);
        if (got > 0) {
            result.out.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) {
            return true;
        }
        open = false;
        return false;
    };
    for (const Step& step : steps) {
        std::size_t found;
        while ((found = result.out.find(step.waitFor, seen)) == std::string::npos) {
            if (!readMore()) {
                result.err = "never shown: '" + step.waitFor + "'";
                kill(child, SIGKILL);
                break;
            }
        }
        if (!result.err.empty()) {
            break;
        }
        seen = found + step.waitFor.size();
        if (step.text == "\x04") {
            // The end-of-file character means the end only to the line
            // editor, which reads in raw mode; typed while the terminal is
            // still in canonical mode (the prompt can show just before the
            // editor switches), the line discipline turns it into a NUL that
            // the editor then reads. So it waits for raw mode, briefly.
            termios mode = {};
            for (int tries = 0;
                 tries < 1000 && tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ICANON) != 0;
                 ++tries) {
                usleep(10000);
            }
        }
        if (step.hangUp) {
            close(terminal);
            terminal = -1;
            open = false;
            break;
        }
        if (step.signal != 0) {
            kill(child, step.signal);
            // A second signal sent at once could merge with this one while
            // it is still pending.
            usleep(100000);
        } else if (write(terminal, step.text.data(), step.text.size()) !=
                   static_cast<ssize_t>(step.text.size())) {
            result.err = "could not type '" + step.text + "'";
        }
    }
    while (open && readMore()) {
    }
    if (open && result.err.empty()) {
        result.err = "the program did not end";
        kill(child, SIGKILL);
    }
    if (terminal >= 0) {
        close(terminal);
    }
    result.status = StatusOf(child, deadline, invocation, result);
    if (stalled) {
        close(rows[0]);
    }
    return result;
}

RunResult RunFed(const Invocation& invocation,
                 const std::function<void(const std::function<void(const std::string&)>&)>& feed) {
    const std::string files = support::MakeTempDirectory("orvi-run-");
    const std::string out = files + "/out", err = files + "/err";
    const std::string outPath =
        invocation.output == Invocation::Output::Path ? invocation.outputPath : out;
    int input[2];
    if (pipe(input) != 0) {
        return RunResult();
    }
    std::vector<char*> argv = Argv(invocation);
    std::fflush(nullptr);
    const Clock::time_point deadline = DeadlineOf(invocation);
    const pid_t child = fork();
    if (child == 0) {
        const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        close(input[1]);
        if (outFd < 0 || errFd < 0 || dup2(input[0], 0) < 0 || dup2(outFd, 1) < 0 ||
            dup2(errFd, 2) < 0) {
            _exit(125);
        }
        Exec(invocation, argv);
    }
    close(input[0]);
    const int writer = input[1];
    feed([writer](const std::string& text) {
        if (write(writer, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            std::perror("write to the program");
        }
    });
    close(writer);
    RunResult result;
    result.status = StatusOf(child, deadline, invocation, result);
    result.out = support::ReadFile(outPath);
    result.err = support::ReadFile(err) + result.err;
    support::RemoveTree(files);
    return result;
}
