// orvi-host's command line.
#ifndef ORVI_TOOLS_ORVI_HOST_OPTIONS_H
#define ORVI_TOOLS_ORVI_HOST_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

// Each FETCH costs the plugin a pass over the whole string it is handed, so
// a smaller capacity reads short rows faster; a value that does not fit is
// left out of its row. 64 KiB: see --help.
const std::uint32_t kDefaultCapacity = 64 * 1024;

struct Options {
    enum class Action { Run, Help, Version };

    Action action = Action::Run;
    std::string library;       // empty: look beside the program
    std::string logDirectory;  // empty: a private one of the user's
    std::uint32_t capacity = kDefaultCapacity;
    std::string separator = "\t";
    bool raw = false;
    bool bytes = false;       // every 0xAC separates, even inside UTF-8
    std::size_t shorten = 0;  // 0: values are shown whole
    bool echo = false;
    bool showLog = false;
    bool stopOnError = false;  // a script ends at its first failed line
    std::vector<std::string> statements;
    std::string script;  // empty: none; "-": standard input
};

// The largest FETCH capacity orvi-host accepts.
const std::uint32_t kMostCapacity = 1024u * 1024u * 1024u;

// Fills options from the arguments; false with error set on wrong usage.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

// A byte count: digits with an optional K (KiB) or M (MiB) suffix, from 1 up
// to kMostCapacity. false when text is not one.
bool ParseCapacity(const std::string& text, std::uint32_t& capacity);

// The --help text (Help.cpp).
const char* HelpText();
// What the prompt's "help" shows.
const char* PromptHelpText();

#endif
