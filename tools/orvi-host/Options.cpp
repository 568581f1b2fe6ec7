#include "Options.h"

#include <cstring>

namespace {

const char kHelp[] =
    R"HELP(Usage: orvi-host [OPTION]... [-e SQL]... [SCRIPT]

Loads the orvi-odbc plugin library the way a host application does, starts it
(the plugin writes its log and connects to the ODBC data source "vuk"), sends
it requests, prints what comes back, and stops it.

Requests:
  -e, --exec SQL        run SQL and print every row of its result, one a line;
                        several -e run in order, before any SCRIPT
  SCRIPT                a file of requests, one a line ("-": standard input,
                        also the default when there is no -e); with a prompt
                        when standard input is a terminal:
                          EXEC <sql>        run <sql>
                          FETCH [capacity]  print the next row
                        blank lines and lines starting with # are skipped

Options:
  -l, --library PATH    the plugin library to load (default:
                        )HELP" ORVI_HOST_LIBRARY_NAME R"HELP( beside orvi-host, else the
                        installed one)
  -d, --log-dir DIR     where the plugin writes orvi_odbc.txt (default: the
                        current directory); it must exist
  -c, --capacity N      bytes a FETCH may return (default 1M); K and M suffixes
                        count KiB and MiB. A value that does not fit what is
                        left of the capacity is left out of the row. The
                        plugin measures the string at every FETCH, so many
                        short rows come faster with a smaller capacity
  -s, --separator TEXT  shown in place of the column separator, byte 0xAC
                        (default: a tab, so rows pipe into cut, awk, sort)
  -r, --raw             print rows as received, with the 0xAC bytes
  -b, --bytes           split columns at every 0xAC byte: for text in a
                        single-byte code page such as Windows-1252 (by
                        default, a 0xAC inside a UTF-8 character, as in
                        "ì" or "京", is kept in its value)
  -w, --shorten N       show at most N bytes of each value, followed by
                        "...(M bytes)" with its full length
  -v, --echo            print each request, as "> EXEC ...", before its rows
  -L, --show-log        print the plugin's log when done
  -h, --help            show this text
      --version         show the version

Rows: a NULL value comes out empty. Reading all rows (-e) stops at the first
empty row text: the plugin cannot tell a row whose only column is NULL or
empty from the end of the result, so such a row ends the listing. With the
tab separator, a value that holds a tab looks like two; use --raw or -s. A
value that holds a line feed goes on over the next line.

Errors: the plugin reports a failed statement or fetch only in its log. The
error lines ("! ...") a request logged are shown on standard error after the
rows of the requests before it and before the rest, also when both streams go
to one file. Unless standard output is a terminal, rows are written in batches
and the log is read once per batch.

Exit status:
  0  the plugin started and every request ran
  1  Start failed: the log could not be written or "vuk" could not be
     reached (the log's path and last line are shown)
  2  wrong usage, or a library that cannot be loaded or is no orvi plugin
  3  the plugin started, but a request failed (an error line in the log)
     or Stop reported that the log was not closed cleanly

The data source "vuk" comes from the ODBC configuration: with unixODBC,
ODBCINI names the odbc.ini that defines it and ODBCSYSINI the directory of the
odbcinst.ini that names its driver.

Examples:
  orvi-host -e "SELECT id, name FROM people" | sort -k2
  printf 'EXEC SELECT 1, 2\nFETCH\nFETCH\n' | orvi-host -v -L
  ODBCSYSINI=/etc ODBCINI=$HOME/my-odbc.ini orvi-host -d /tmp requests.txt
)HELP";

struct OptionName {
    char shortName;
    const char* longName;
    bool takesValue;
};

const OptionName kOptions[] = {
    {'e', "exec", true},      {'l', "library", true},   {'d', "log-dir", true},
    {'c', "capacity", true},  {'s', "separator", true}, {'r', "raw", false},
    {'b', "bytes", false},    {'w', "shorten", true},   {'v', "echo", false},
    {'L', "show-log", false}, {'h', "help", false},     {'\0', "version", false},
};

bool Apply(const OptionName& option, const std::string& value, Options& options,
           std::string& error) {
    switch (option.shortName) {
        case 'e':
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
        default:
            options.action = Options::Action::Version;
            return true;
    }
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

const char* HelpText() {
    return kHelp;
}
