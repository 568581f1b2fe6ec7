// Runs a program as a child process with files for its standard streams.
#ifndef ORVI_TESTS_ORVI_HOST_RUN_H
#define ORVI_TESTS_ORVI_HOST_RUN_H

#include <string>
#include <utility>
#include <vector>

struct RunResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

struct Invocation {
    std::string program;
    std::vector<std::string> arguments;
    std::string input;                                             // standard input
    std::string directory;                                         // working directory
    std::vector<std::pair<std::string, std::string>> environment;  // set for the child only
    bool errToOut = false;  // standard error into the same file, as 2>&1 does
};

RunResult RunProgram(const Invocation& invocation);

// The same on a pseudo-terminal: input is typed, then the end of input is
// sent. out holds everything the terminal showed.
RunResult RunOnTerminal(const Invocation& invocation);

#endif
