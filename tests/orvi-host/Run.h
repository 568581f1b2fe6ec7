// Runs a program as a child process with files for its standard streams.
#ifndef ORVI_TESTS_ORVI_HOST_RUN_H
#define ORVI_TESTS_ORVI_HOST_RUN_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct RunResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
    // Output::Stalled: whether the program ended while its reader still
    // held the pipe without reading.
    bool endedWhileStalled = false;
};

struct Invocation {
    std::string program;
    std::vector<std::string> arguments;
    std::string input;                                             // standard input
    std::string directory;                                         // working directory
    std::vector<std::pair<std::string, std::string>> environment;  // set for the child only
    std::vector<std::string> unset;   // removed from the child's environment
    bool errToOut = false;            // standard error into the same file, as 2>&1 does
    int user = -1;                    // run as this user (and group) when root
    long fileSizeLimit = 0;           // RLIMIT_FSIZE in bytes, SIGXFSZ ignored; 0: none
    bool fileSizeSignal = false;      // SIGXFSZ left as it is with fileSizeLimit
    std::vector<int> ignoredSignals;  // ignored in the child, as nohup does
    // Where standard output goes (RunProgram only).
    enum class Output {
        File,    // a file, read into out
        Path,    // outputPath, as ">path" gives
        Append,  // outputPath, as ">>path" gives
        Closed,  // closed, as ">&-" gives
        Pipe,    // a pipe whose reader takes pipeBytes, then leaves
        // A pipe whose reader takes pipeBytes, then stops reading and keeps
        // it open, as a FIFO whose reader hangs: once the program is blocked
        // writing to it, stallSignals are sent to it 0.2 s apart, and the
        // reader leaves after stallSeconds in all. With Converse: a pipe
        // that takes the program's first write (of a page at most) and is
        // never read.
        Stalled,
    };
    Output output = Output::File;
    std::string outputPath;
    std::size_t pipeBytes = 0;
    std::vector<int> stallSignals;
    int stallSeconds = 2;
    // A program that has not ended after this many seconds is killed: the
    // run fails (status -1, err says so) instead of holding the suite.
    int seconds = 8;
};

RunResult RunProgram(const Invocation& invocation);

// The same on a pseudo-terminal: input is typed, then the end of input is
// sent. out holds everything the terminal showed.
RunResult RunOnTerminal(const Invocation& invocation);

// One step of a conversation on a pseudo-terminal: wait until the terminal
// shows waitFor (since the last step), then type text, or send signal to the
// program when it is not 0.
struct Step {
    std::string waitFor;
    std::string text;
    int signal = 0;
    bool hangUp = false;  // close the terminal's other side: the terminal is gone
};

// Runs the program on a pseudo-terminal through the steps, then reads what
// it shows until it ends. A step whose text never comes (the program shows
// nothing new for a minute, ends, or is still running at its deadline)
// fails the run: err says which.
RunResult Converse(const Invocation& invocation, const std::vector<Step>& steps);

// Runs the program with its standard input on a pipe: feed(write) is called
// with a function that writes to it; the pipe is closed when feed returns.
// Standard output goes to a file of its own, or to outputPath (made anew)
// with Output::Path, where feed can look at it.
RunResult RunFed(const Invocation& invocation,
                 const std::function<void(const std::function<void(const std::string&)>&)>& feed);

#endif
