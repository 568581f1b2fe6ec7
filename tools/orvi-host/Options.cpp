/*
 * Turns the command line into an Options in one pass from left to right. ParseOptions splits each
 * argument into options, finds each in kOptions and hands it with its value to Apply, which stores
 * or refuses it. Script names are gathered apart, because a plain argument and --file mean the
 * same, and are counted once the pass is over. The first error ends the parse with its text in
 * error, and options may be partly filled by then.
 */
#include "Options.h"

namespace {

// A new option needs a value here, a row in kOptions and a case in Apply.
enum class Id {
    Exec,
    File,
    Library,
    LogDirectory,
    Capacity,
    Separator,
    Raw,
    Bytes,
    Shorten,
    Echo,
    ShowLog,
    Help,
    Version,
    StopOnError,
};

struct OptionName {
    Id id;
    char shortName;  // '\0': a long name only
    const char* longName;
    bool takesValue;
};

// Searched from end to end for an exact name, so the order of the rows is free and a shortened
// long name is unknown.
const OptionName kOptions[] = {
    {Id::Exec, 'e', "exec", true},         {Id::File, 'f', "file", true},
    {Id::Library, 'l', "library", true},   {Id::LogDirectory, 'd', "log-dir", true},
    {Id::Capacity, 'c', "capacity", true}, {Id::Separator, 's', "separator", true},
    {Id::Raw, 'r', "raw", false},          {Id::Bytes, 'b', "bytes", false},
    {Id::Shorten, 'w', "shorten", true},   {Id::Echo, 'v', "echo", false},
    {Id::ShowLog, 'L', "show-log", false}, {Id::Help, 'h', "help", false},
    {Id::Version, '\0', "version", false}, {Id::StopOnError, '\0', "stop-on-error", false},
};

// For a flag, value is empty. An option given twice keeps its last value, except --exec, whose
// statements add up in their order.
bool Apply(const OptionName& option, const std::string& value, Options& options,
           std::string& error) {
    switch (option.id) {
        case Id::Exec:
            // SQLite answers an empty statement with "out of memory".
            if (value.find_first_not_of(" \t\r\n") == std::string::npos) {
                error = "--exec wants a statement, not an empty one";
                return false;
            }
            options.statements.push_back(value);
            return true;
        // ParseOptions takes this option before it would call Apply; the case keeps the switch
        // complete.
        case Id::File:
            return true;  // a SCRIPT, taken with the others
        case Id::Library:
            options.library = value;
            return true;
        case Id::LogDirectory:
            // The plugin would put an empty directory's log at the root.
            if (value.empty()) {
                error = "--log-dir wants a directory, not an empty name";
                return false;
            }
            options.logDirectory = value;
            return true;
        case Id::Capacity:
            if (!ParseCapacity(value, options.capacity)) {
                error = "--capacity wants a byte count from 1 to 1024M, not '" + value + "'";
                return false;
            }
            return true;
        case Id::Separator:
            options.separator = value;
            return true;
        case Id::Raw:
            options.raw = true;
            return true;
        case Id::Bytes:
            options.bytes = true;
            return true;
        case Id::Shorten: {
            // ParseCapacity wants 32 bits, options.shorten is a size_t. A 0 is refused, so only
            // the default shows values whole.
            std::uint32_t bytes = 0;
            if (!ParseCapacity(value, bytes)) {
                error = "--shorten wants a byte count from 1 up, not '" + value + "'";
                return false;
            }
            options.shorten = bytes;
            return true;
        }
        case Id::Echo:
            options.echo = true;
            return true;
        case Id::ShowLog:
            options.showLog = true;
            return true;
        case Id::Help:
            // The parse goes on: a later wrong argument still fails, and a later --version
            // replaces this action.
            options.action = Options::Action::Help;
            return true;
        case Id::Version:
            options.action = Options::Action::Version;
            return true;
        case Id::StopOnError:
            options.stopOnError = true;
            return true;
    }
    error = "option '--" + std::string(option.longName) + "' is not handled";
    return false;
}

}  // namespace

// "64K" gives 65536 and "1024M" exactly kMostCapacity; "", "K", "0" and "12KB" are refused.
// capacity is written only on success.
bool ParseCapacity(const std::string& text, std::uint32_t& capacity) {
    std::uint64_t value = 0;
    std::size_t k = 0;
    for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k) {
        value = value * 10 + static_cast<std::uint64_t>(text[k] - '0');
        // Tested at each digit, so that a long row of digits cannot overflow value; the product
        // with a suffix, at most 2^50, fits too.
        if (value > kMostCapacity) {
            return false;
        }
    }
    if (k == 0) {
        return false;
    }
    if (k + 1 == text.size() && (text[k] == 'K' || text[k] == 'k')) {
        value *= 1024;
    } else if (k + 1 == text.size() && (text[k] == 'M' || text[k] == 'm')) {
        value *= 1024 * 1024;
    } else if (k != text.size()) {
        return false;
    }
    // Again after the suffix: "1025M" passes the digit check and is too large only now.
    if (value == 0 || value > kMostCapacity) {
        return false;
    }
    capacity = static_cast<std::uint32_t>(value);
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    std::vector<std::string> scripts;
    bool optionsEnded = false;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (optionsEnded || argument == "-" || argument.size() < 2 || argument[0] != '-') {
            scripts.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // "--name value" or "--name=value"; "-x value", "-xvalue", or flags
        // run together as in "-vL".
        std::size_t at = 1;
        // One round per option: a long one uses up the whole argument, short ones move at along.
        while (at < argument.size()) {
            const OptionName* found = nullptr;
            std::string inlineValue;
            bool hasInline = false;
            std::string shown;
            if (argument[1] == '-') {
                const std::size_t equals = argument.find('=');
                // Without a '=', the count is huge and substr takes the rest. Only the first '='
                // splits: "--log-dir=/a=b" has the value "/a=b".
                const std::string name = argument.substr(2, equals - 2);
                if (equals != std::string::npos) {
                    inlineValue = argument.substr(equals + 1);
                    hasInline = true;
                }
                for (const OptionName& option : kOptions) {
                    if (name == option.longName) {
                        found = &option;
                    }
                }
                shown = "--" + name;
                at = argument.size();
            } else {
                for (const OptionName& option : kOptions) {
                    if (argument[at] == option.shortName && option.shortName != '\0') {
                        found = &option;
                    }
                }
                shown = std::string("-") + argument[at];
                ++at;
                // In "-vLc64K", v and L are flags and c takes "64K"; in "-vc 64K" nothing is left
                // for c, and the next argument is its value.
                if (found != nullptr && found->takesValue && at < argument.size()) {
                    inlineValue = argument.substr(at);
                    hasInline = true;
                    at = argument.size();
                }
            }
            if (found == nullptr) {
                error = "unknown option '" + shown + "'";
                return false;
            }
            if (hasInline && !found->takesValue) {
                error = "option '" + shown + "' takes no value";
                return false;
            }
            std::string value = inlineValue;
            // hasInline, not an empty value, decides: "--separator=" sets an empty separator and
            // leaves the next argument alone.
            if (found->takesValue && !hasInline) {
                if (index + 1 >= argc) {
                    error = "option '" + shown + "' needs a value";
                    return false;
                }
                // Taken whatever it looks like, even with a leading '-', and stepped over so that
                // the outer loop does not read it again.
                value = argv[++index];
            }
            if (found->id == Id::File) {
                scripts.push_back(value);  // psql's -f FILE: the SCRIPT
            } else if (!Apply(*found, value, options, error)) {
                return false;
            }
        }
    }
    if (scripts.size() > 1) {
        error = "one SCRIPT at most, got '" + scripts[0] + "' and '" + scripts[1] + "'";
        return false;
    }
    // Standard input is the script only when neither a script nor an --exec was given.
    if (!scripts.empty()) {
        options.script = scripts[0];
    } else if (options.statements.empty()) {
        options.script = "-";
    }
    return true;
}
