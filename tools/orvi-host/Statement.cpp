#include "Statement.h"

#include <cctype>
#include <initializer_list>

namespace {

// Bytes of 0x80 or more count, so a UTF-8 name stays one word. The cast matters: std::isalnum is
// undefined for a negative char.
bool IdentifierByte(char byte) {
    const unsigned char value = static_cast<unsigned char>(byte);
    return std::isalnum(value) != 0 || byte == '_' || byte == '$' || value >= 0x80;
}

// The bytes of a word for LastWord: what "quit", ".quit" or "\q" are made of.
bool WordByte(char byte) {
    return IdentifierByte(byte) || byte == '.' || byte == '\\';
}

bool Blank(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\f' || byte == '\v';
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

const char* const kDialectNames[] = {"SQLite", "PostgreSQL", "MySQL and MariaDB"};

}  // namespace

StatementScanner::StatementScanner() {
    for (int dialect = 0; dialect < kDialects; ++dialect) {
        readings[dialect].dialect = static_cast<Dialect>(dialect);
    }
}

bool IsWord(std::string_view word, std::initializer_list<const char*> any) {
    for (const char* one : any) {
        std::size_t k = 0;
        while (one[k] != '\0' && k < word.size() &&
               std::toupper(static_cast<unsigned char>(word[k])) == one[k]) {
            ++k;
        }
        if (one[k] == '\0' && k == word.size()) {
            return true;
        }
    }
    return false;
}

void StatementScanner::Reading::EndPending() {
    if (endSeen) {
        endSeen = false;
        depth = depth > 0 ? depth - 1 : 0;
    }
}

void StatementScanner::Reading::WordEnded() {
    if (!inWord) {
        return;
    }
    inWord = false;
    ++words;
    if (words == 1) {
        create = IsWord(word, {"CREATE"});
        anonymous = IsWord(word, {"BEGIN"});
        return;
    }
    if (anonymous) {
        // MariaDB's BEGIN NOT ATOMIC ... END outside a CREATE.
        anonymous =
            (words == 2 && IsWord(word, {"NOT"})) || (words == 3 && IsWord(word, {"ATOMIC"}));
        if (anonymous && words == 3) {
            anonymous = false;
            body = true;
            depth = 1;
        }
        return;
    }
    if (create && !body) {
        // CREATE [OR REPLACE] [DEFINER = ...] [TEMP] TRIGGER ...: a word
        // of the first few; CREATE TABLE event (...) is no body.
        if (IsWord(word, {"TABLE", "VIEW", "INDEX", "TYPE", "SCHEMA", "DATABASE", "SEQUENCE"})) {
            create = false;
        } else if (words <= 6 && IsWord(word, {"TRIGGER", "FUNCTION", "PROCEDURE", "EVENT"})) {
            body = true;
        }
        return;
    }
    if (!body) {
        return;
    }
    if (endSeen) {
        endSeen = false;
        if (IsWord(word, {"IF", "LOOP", "WHILE", "REPEAT", "FOR"})) {
            return;  // END IF and the like close no BEGIN
        }
        depth = depth > 0 ? depth - 1 : 0;
        if (IsWord(word, {"CASE"})) {
            return;  // END CASE closes the CASE counted
        }
    }
    if (IsWord(word, {"BEGIN", "CASE"})) {
        ++depth;
    } else if (depth > 0 && IsWord(word, {"END"})) {
        endSeen = true;
    }
}

// Reads line as dialect does; true when the line ends a statement there.
// offset: where the line begins in the statement's text.
bool StatementScanner::Reading::Feed(std::string_view line, std::size_t offset) {
    const bool mysql = dialect == kMysql;
    const bool postgres = dialect == kPostgres;
    wordAt = std::string::npos;
    inWord = false;
    std::size_t at = 0;
    while (at < line.size()) {
        const char byte = line[at];
        const char next = at + 1 < line.size() ? line[at + 1] : '\0';
        switch (inside) {
            case Inside::Single:
            case Inside::Double:
            case Inside::Backtick:
            case Inside::Bracket: {
                const char quote = inside == Inside::Single     ? '\''
                                   : inside == Inside::Double   ? '"'
                                   : inside == Inside::Backtick ? '`'
                                                                : ']';
                if (escapes && byte == '\\') {
                    at += 2;  // at the end of a line, the line end is escaped
                    continue;
                }
                if (byte == quote) {
                    inside = Inside::Nothing;  // a doubled quote opens again at once
                }
                ++at;
                continue;
            }
            case Inside::Dollar:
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
                } else if (postgres && byte == '/' && next == '*') {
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
            // MySQL reads "--" as a comment only before a blank or the end.
            const char after = at + 2 < line.size() ? line[at + 2] : ' ';
            if (!mysql || Blank(after) || static_cast<unsigned char>(after) < 0x20) {
                break;  // the rest of the line is a comment
            }
        }
        if (mysql && byte == '#') {
            break;
        }
        if (!WordByte(byte)) {
            WordEnded();
        }
        if (byte == '/' && next == '*') {
            // MySQL runs what is inside /*! ... */ (MariaDB /*M! ... */).
            const bool code =
                mysql && at + 2 < line.size() &&
                (line[at + 2] == '!' ||
                 (line[at + 2] == 'M' && at + 3 < line.size() && line[at + 3] == '!'));
            if (!code) {
                inside = Inside::Comment;
                commentDepth = 1;
                at += 2;
                inWord = false;
                continue;
            }
        }
        if (Blank(byte)) {
            inWord = false;
            ++at;
            continue;
        }
        begun = true;
        if (byte == ';') {
            EndPending();
            // Inside a body's BEGIN ... END a ';' ends no statement; after
            // one that does, the words are a new statement's.
            lastSemicolon = depth == 0;
            if (lastSemicolon) {
                words = 0;
                create = false;
                anonymous = false;
                body = false;
            }
            semicolonEnd = offset + at + 1;
            inWord = false;
            ++at;
            continue;
        }
        lastSemicolon = false;
        if (WordByte(byte)) {
            if (!inWord) {
                word.clear();
                wordAt = at;
            }
            word += byte;
            inWord = true;
        } else {
            word.clear();
            wordAt = std::string::npos;
            inWord = false;
        }
        escapes = mysql;
        if (byte == '\'') {
            // PostgreSQL's E'...' escapes too; a word ending in E does not.
            const bool escapeString = postgres && at > 0 &&
                                      (line[at - 1] == 'E' || line[at - 1] == 'e') &&
                                      (at == 1 || !IdentifierByte(line[at - 2]));
            escapes = escapes || escapeString;
            inside = Inside::Single;
        } else if (byte == '"') {
            inside = Inside::Double;
        } else if (byte == '`' && !postgres) {
            escapes = false;
            inside = Inside::Backtick;
        } else if (byte == '[' && dialect == kSqlite) {
            escapes = false;
            inside = Inside::Bracket;
        } else if (byte == '$' && postgres) {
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
    WordEnded();
    return lastSemicolon && inside == Inside::Nothing;
}

StatementScanner::Line StatementScanner::Feed(std::string_view line) {
    bool ends = true;
    bool some = false;
    for (Reading& reading : readings) {
        const bool ended = reading.Feed(line, fed);
        ends = ended && ends;
        some = some || ended;
    }
    split = some && !ends;
    fed += line.size() + 1;
    // The last word, when all three readings see the same one.
    std::string word = readings[0].word;
    std::size_t wordAt = readings[0].wordAt;
    for (const Reading& reading : readings) {
        if (reading.inside != Inside::Nothing || reading.word != word || reading.wordAt != wordAt) {
            word.clear();
            wordAt = std::string::npos;
        }
    }
    if (ends) {
        endsAt = 0;
        for (const Reading& reading : readings) {
            endsAt = reading.semicolonEnd > endsAt ? reading.semicolonEnd : endsAt;
        }
        const std::size_t at = endsAt;
        Reset();
        endsAt = at;
        lastWord = word;
        lastWordAt = wordAt;
        return Line::Ends;
    }
    lastWord = word;
    lastWordAt = wordAt;
    if (!Open()) {
        fed = 0;  // blanks and comments alone: the next line begins anew
        return Line::Blank;
    }
    return Line::Continue;
}

bool StatementScanner::Open() const {
    for (const Reading& reading : readings) {
        if (reading.Open()) {
            return true;
        }
    }
    return false;
}

bool StatementScanner::InsideQuoteOrComment() const {
    for (const Reading& reading : readings) {
        if (reading.inside != Inside::Nothing || reading.depth > 0) {
            return true;
        }
    }
    return false;
}

std::string StatementScanner::OpenBecause() const {
    auto what = [](const Reading& reading) -> std::string {
        switch (reading.inside) {
            case Inside::Single:
                return "a '...' string is not closed";
            case Inside::Double:
                return "a \"...\" name or string is not closed";
            case Inside::Backtick:
                return "a `...` name is not closed";
            case Inside::Bracket:
                return "a [...] name is not closed";
            case Inside::Dollar:
                return "the dollar quote " + reading.dollarTag + " is not closed";
            case Inside::Comment:
                return "a /* comment is not closed";
            case Inside::Nothing:
                break;
        }
        return reading.depth > 0 ? "a BEGIN ... END body is not closed"
                                 : "no ';' at the end of its last line";
    };
    // The first reading inside something, and the others that read the
    // same; said plainly when all three read the lines alike.
    const Reading* open = &readings[0];
    for (const Reading& reading : readings) {
        if (reading.inside != Inside::Nothing) {
            open = &reading;
            break;
        }
    }
    const std::string shown = what(*open);
    // With no quote or comment open, the readings that see the statement
    // still open: the others saw it end.
    const bool noneInside = open->inside == Inside::Nothing;
    std::string names;
    int alike = 0;
    for (const Reading& reading : readings) {
        if (noneInside ? reading.Waiting() : what(reading) == shown) {
            if (noneInside && !open->Waiting()) {
                open = &reading;
            }
            names += (names.empty() ? ""
                      : alike == 1  ? " and "
                                    : ", ") +
                     std::string(kDialectNames[reading.dialect]);
            ++alike;
        }
    }
    if (alike == kDialects) {
        return shown;
    }
    std::string because =
        shown + " as " + names + (alike == 1 && open->dialect != kMysql ? " reads it" : " read it");
    for (const Reading& reading : readings) {
        if (reading.inside == Inside::Single || reading.inside == Inside::Double) {
            return because +
                   " (a backslash escapes the next character in MySQL's and MariaDB's strings, "
                   "not in SQLite's or PostgreSQL's standard ones: write '' for a quote inside "
                   "a string)";
        }
    }
    if (noneInside && readings[kMysql].Waiting()) {
        return because + " (# begins a comment there, and -- one only before a blank)";
    }
    return because;
}

bool CopyThroughTheClient(std::string_view sql, bool& fromStdin) {
    // The words outside quotes, upper-cased; the first must be COPY.
    std::string words;
    char quote = '\0';
    for (const char byte : sql) {
        if (quote != '\0') {
            quote = byte == quote ? '\0' : quote;
            continue;
        }
        if (byte == '\'' || byte == '"') {
            quote = byte;
            words += ' ';
        } else {
            words += IdentifierByte(byte)
                         ? static_cast<char>(std::toupper(static_cast<unsigned char>(byte)))
                         : ' ';
        }
    }
    const std::string padded = words + ' ';
    const std::size_t first = padded.find_first_not_of(' ');
    if (first == std::string::npos || padded.compare(first, 5, "COPY ") != 0) {
        return false;
    }
    fromStdin = padded.find(" STDIN ") != std::string::npos;
    return fromStdin || padded.find(" STDOUT ") != std::string::npos;
}

std::string CopyNotRun(bool fromStdin) {
    return std::string(fromStdin ? "COPY ... FROM STDIN" : "COPY ... TO STDOUT") +
           " was not run: its data goes through psql itself, which orvi-host is not (psqlODBC "
           "waits for it for ever)";
}
