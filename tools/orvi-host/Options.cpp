#include "Options.h"

#include <cstring>

namespace {

struct OptionName {
    char shortName;
    const char* longName;
    bool takesValue;
};

const OptionName kOptions[] = {
    {'e', "exec", true},
    {'l', "library", true},
    {'d', "log-dir", true},
    {'c', "capacity", true},
    {'s', "separator", true},
    {'r', "raw", false},
    {'b', "bytes", false},
    {'w', "shorten", true},
    {'v', "echo", false},
    {'L', "show-log", false},
    {'h', "help", false},
    {'\0', "version", false},
    {'\0', "stop-on-error", false},
};

bool Apply(const OptionName& option, const std::string& value, Options& options,
           std::string& error) {
    switch (option.shortName) {
        case 'e':
            // SQLite answers an empty statement with "out of memory".
            if (value.find_first_not_of(" \t\r\n") == std::string::npos) {
                error = "--exec wants a statement, not an empty one";
                return false;
            }
            options.statements.push_back(value);
            return true;
        case 'l':
            options.library = value;
            return true;
        case 'd':
            // The plugin would put an empty directory's log at the root.
            if (value.empty()) {
                error = "--log-dir wants a directory, not an empty name";
                return false;
            }
            options.logDirectory = value;
            return true;
        case 'c':
            if (!ParseCapacity(value, options.capacity)) {
                error = "--capacity wants a byte count from 1 to 1024M, not '" + value + "'";
                return false;
            }
            return true;
        case 's':
            options.separator = value;
            return true;
        case 'r':
            options.raw = true;
            return true;
        case 'b':
            options.bytes = true;
            return true;
        case 'w': {
            std::uint32_t bytes = 0;
            if (!ParseCapacity(value, bytes)) {
                error = "--shorten wants a byte count from 1 up, not '" + value + "'";
                return false;
            }
            options.shorten = bytes;
            return true;
        }
        case 'v':
            options.echo = true;
            return true;
        case 'L':
            options.showLog = true;
            return true;
        case 'h':
            options.action = Options::Action::Help;
            return true;
        case '\0':
            if (std::strcmp(option.longName, "version") == 0) {
                options.action = Options::Action::Version;
                return true;
            }
            if (std::strcmp(option.longName, "stop-on-error") == 0) {
                options.stopOnError = true;
                return true;
            }
            break;
        default:
            break;
    }
    error = "option '--" + std::string(option.longName) + "' is not handled";
    return false;
}

}  // namespace

bool ParseCapacity(const std::string& text, std::uint32_t& capacity) {
    std::uint64_t value = 0;
    std::size_t k = 0;
    for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k) {
        value = value * 10 + static_cast<std::uint64_t>(text[k] - '0');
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
        while (at < argument.size()) {
            const OptionName* found = nullptr;
            std::string inlineValue;
            bool hasInline = false;
            std::string shown;
            if (argument[1] == '-') {
                const std::size_t equals = argument.find('=');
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
            if (found->takesValue && !hasInline) {
                if (index + 1 >= argc) {
                    error = "option '" + shown + "' needs a value";
                    return false;
                }
                value = argv[++index];
            }
            if (!Apply(*found, value, options, error)) {
                return false;
            }
        }
    }
    if (scripts.size() > 1) {
        error = "one SCRIPT at most, got '" + scripts[0] + "' and '" + scripts[1] + "'";
        return false;
    }
    if (!scripts.empty()) {
        options.script = scripts[0];
    } else if (options.statements.empty()) {
        options.script = "-";
    }
    return true;
}
