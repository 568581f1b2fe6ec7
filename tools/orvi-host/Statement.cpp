/*
 * Finds where SQL statements end when their text is fed line by line: a statement is over once the
 * last byte that is neither blank nor comment is a semicolon outside quotes. Feed carries the open
 * quote or comment, the dollar tag, the comment depth and the semicolon flag from one line to the
 * next, so lines must come in order, each once. After Line::Ends the same scanner takes the next
 * statement. OpenBecause puts that state into words while a statement is unfinished.
 */
#include "Statement.h"

#include <cctype>

namespace {

// Bytes of 0x80 or more count, so a UTF-8 name stays one word. The cast matters: std::isalnum is
// undefined for a negative char.
bool IdentifierByte(char byte) {
    const unsigned char value = static_cast<unsigned char>(byte);
    return std::isalnum(value) != 0 || byte == '_' || byte == '$' || value >= 0x80;
}

// The length of the dollar quote's opening tag ($$ or $name$) at text[at],
// or 0 when there is none there. PostgreSQL reads a '$' inside a word (a$b$)
// as part of the word, and $1 as a parameter.
std::size_t DollarTag(std::string_view text, std::size_t at) {
    if (at > 0 && IdentifierByte(text[at - 1])) {
        return 0;
    }
    std::size_t end = at + 1;
    if (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) {
        return 0;
    }
    // IdentifierByte accepts '$' too, hence the separate test: "$fn$" stops at 3 and gives 4, "$$"
    // gives 2.
    while (end < text.size() && text[end] != '$' && IdentifierByte(text[end])) {
        ++end;
    }
    return end < text.size() && text[end] == '$' ? end + 1 - at : 0;
}

}  // namespace

StatementScanner::Line StatementScanner::Feed(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size()) {
        const char byte = line[at];
        const char next = at + 1 < line.size() ? line[at + 1] : '\0';
        switch (inside) {
            case Inside::Single:
            case Inside::Double:
            case Inside::Backtick: {
                const char quote = inside == Inside::Single   ? '\''
                                   : inside == Inside::Double ? '"'
                                                              : '`';
                if (byte == quote) {
                    inside = Inside::Nothing;  // a doubled quote opens again at once
                }
                ++at;
                continue;
            }
            case Inside::Escaped:
                if (byte == '\\') {
                    // Skips the escaped byte, so \' does not close the string. A backslash at the
                    // end of the line takes at past it, which ends the loop.
                    at += 2;
                    continue;
                }
                if (byte == '\'') {
                    inside = Inside::Nothing;
                }
                ++at;
                continue;
            case Inside::Dollar:
                // Only the same tag closes: within $fn$ a $$ is plain text.
                if (line.compare(at, dollarTag.size(), dollarTag) == 0) {
                    at += dollarTag.size();
                    inside = Inside::Nothing;
                } else {
                    ++at;
                }
                continue;
            case Inside::Comment:
                if (byte == '*' && next == '/') {
                    at += 2;
                    if (--commentDepth == 0) {
                        inside = Inside::Nothing;
                    }
                } else if (byte == '/' && next == '*') {
                    at += 2;
                    ++commentDepth;
                } else {
                    ++at;
                }
                continue;
            case Inside::Nothing:
                break;
        }
        if (byte == '-' && next == '-') {
            break;  // the rest of the line is a comment
        }
        if (byte == '/' && next == '*') {
            inside = Inside::Comment;
            commentDepth = 1;
            at += 2;
            continue;
        }
        // A line feed is not among these blanks: left on the line, it would count as text after
        // the semicolon.
        if (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\f' || byte == '\v') {
            ++at;
            continue;
        }
        begun = true;
        // Blanks and comments do not reach this, so "select 1; -- done" still ends, while the b in
        // "a; b" clears the flag.
        lastSemicolon = byte == ';';
        if (byte == '\'') {
            // The E counts only as a word of its own, not as the last letter of a longer one.
            const bool escaped = at > 0 && (line[at - 1] == 'E' || line[at - 1] == 'e') &&
                                 (at == 1 || !IdentifierByte(line[at - 2]));
            inside = escaped ? Inside::Escaped : Inside::Single;
        } else if (byte == '"') {
            inside = Inside::Double;
        } else if (byte == '`') {
            inside = Inside::Backtick;
        } else if (byte == '$') {
            const std::size_t tag = DollarTag(line, at);
            if (tag > 0) {
                dollarTag.assign(line.substr(at, tag));
                inside = Inside::Dollar;
                at += tag;
                continue;
            }
        }
        ++at;
    }
    if (lastSemicolon && inside == Inside::Nothing) {
        begun = lastSemicolon = false;
        return Line::Ends;
    }
    return Open() ? Line::Continue : Line::Blank;
}

std::string StatementScanner::OpenBecause() const {
    switch (inside) {
        case Inside::Single:
        case Inside::Escaped:
            return "a '...' string is not closed";
        case Inside::Double:
            return "a \"...\" name is not closed";
        case Inside::Backtick:
            return "a `...` name is not closed";
        case Inside::Dollar:
            return "the dollar quote " + dollarTag + " is not closed";
        case Inside::Comment:
            return "a /* comment is not closed";
        case Inside::Nothing:
            break;
    }
    return "no ';' at the end of its last line";
}
