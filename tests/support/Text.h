// The plugin's texts as the tests expect them: the column separator, the
// row rules, a log line as the file stores it. Header only and free of ODBC,
// so that the suites on the scripted fake use the same definitions as those
// on the real stack.
#ifndef ORVI_TESTS_SUPPORT_TEXT_H
#define ORVI_TESTS_SUPPORT_TEXT_H

#include <string>
#include <vector>

namespace support {

// The separator between adjacent columns of a row's text.
inline constexpr char kSep[] = "\xAC";

// One column value as the row rules see it: its text and its length in
// bytes, or a NULL (a negative length). The text may be shorter than the
// length (a driver's value up to its first NUL).
struct RuleValue {
    std::string text;
    long long length = 0;
};

struct RuleRow {
    std::string text;
    long long count = 0;  // the byte count the log reports
};

// The row rules, written out apart from the link: values in column order,
// the separator between adjacent columns; a NULL, or a value longer than
// what is left of the capacity, adds nothing, but the separator after it
// still comes while there is room.
inline RuleRow RowRules(const std::vector<RuleValue>& values, long long capacity) {
    RuleRow row;
    for (std::size_t k = 0; k < values.size(); ++k) {
        const RuleValue& value = values[k];
        if (value.length >= 0 && row.count + value.length <= capacity) {
            row.text += value.text;
            row.count += value.length;
        }
        if (k + 1 < values.size() && row.count < capacity) {
            row.text += kSep;
            ++row.count;
        }
    }
    return row;
}

// A log line as the file stores it: "%" shown as "~", line feeds as CR LF.
inline std::string Stored(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        if (c == '\n') {
            out += '\r';
        }
        out += c == '%' ? '~' : c;
    }
    return out;
}

// The log line of a "FETCH", without its line end.
inline std::string Response(long count, const std::string& text) {
    return "o Sent response (" + std::to_string(count) + " bytes): " + text;
}

inline bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace support

#endif
