// Follows the plugin's log file from the outside: reads every byte it gains
// and matches it against the lines that each request must have written, so
// that every error line is found and given to the request that wrote it,
// and a line that is missing or torn is noticed.
//
// What each request writes:
//   Start   "o Connect successfull." or an error line
//   EXEC    "o Got request: SQL", then an error line when it failed
//   FETCH   error lines when the fetch failed, "o Empty set" when no row
//           came, then "o Sent response (N bytes): TEXT"
//   Stop    "o Disconnecting from database."
// where every line ends in CR LF, every line feed inside a line is stored as
// CR LF, "%" is shown as "~", and a line is cut at 65,535 bytes with its line
// feed kept. An error line begins "! "; the lines after it that begin with
// neither "o " nor "! " are the rest of its message.
#ifndef ORVI_TOOLS_ORVI_HOST_LOGREADER_H
#define ORVI_TOOLS_ORVI_HOST_LOGREADER_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Bytes.h"

class LogReader {
public:
    // What a Check found. at is where in the caller's output it belongs: the
    // position the caller gave with the request it concerns.
    struct Finding {
        enum class Kind {
            ErrorLine,  // a line of the log's, "! ..." or the rest of one
            Failure,    // of the log itself: lines missing, a torn or unexpected line
            Notice,     // about the log: the file emptied, or given another name
            RowCut,     // a row whose text stops at a NUL byte inside a value, named
                        // by its number among the FETCHes since the last EXEC
        };
        Kind kind;
        std::string text;
        std::size_t at;
    };

    enum class Outcome { Unknown, Row, NoRow };
    // The position for what belongs after all output so far.
    static constexpr std::size_t kAtEnd = static_cast<std::size_t>(-1);

    explicit LogReader(std::string logPath) : path(std::move(logPath)) {}
    ~LogReader() { Close(); }

    // Forgets everything, for a log about to be started anew.
    void Reset();
    // Opens the log that Start has just written; false when there is none.
    bool Open();
    bool IsOpen() const { return descriptor >= 0; }

    void ExpectStart(std::size_t at);
    // After a Start that failed, whatever the log holds is taken as it is:
    // nothing is expected of it.
    void ExpectNothing() { lenient = true; }
    void ExpectExec(std::string_view sql, std::size_t at);
    void ExpectFetch(std::string_view row, std::size_t at) {
        // An empty row may have no storage: memchr is not handed its null
        // pointer.
        ExpectFetch(row, at, !row.empty() && std::memchr(row.data(), '\n', row.size()) != nullptr);
    }
    // For a caller that has already looked for a line feed in row (the
    // search that measured it, say): lineFeed tells whether it holds one.
    // Here, not in LogReader.cpp: it runs for every row.
    void ExpectFetch(std::string_view row, std::size_t at, bool lineFeed) {
        expected.push_back(Expected{Kind::Fetch, lineFeed, at, texts.size(), row.size()});
        texts.append(row.data(), row.size());
        lastFetch = Outcome::Unknown;
        lastFetchIndex = expected.size();
    }
    void ExpectStop(std::size_t at);
    // The requests whose lines have not been read yet.
    std::size_t Pending() const { return expected.size() - matched; }

    // Reads what the log gained and matches it. final: nothing more will be
    // written, so whatever is still expected is missing, and a last line
    // without its line end is torn. What it found, in the order found, valid
    // until the next Check.
    const std::vector<Finding>& Check(bool final);
    // Whether the latest FETCH expected gave a row, as its line says.
    Outcome LastFetch() const { return lastFetch; }
    // Whether anything in the log was wrong: lines missing, torn or not
    // written by the requests.
    bool Failed() const { return failed; }

    // The whole file as lines, without their line ends.
    std::vector<std::string> AllLines() const;
    const std::string& Path() const { return path; }

private:
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;

    enum class Kind { Start, Exec, Fetch, Stop };
    struct Expected {
        Kind kind;
        bool lineFeed;           // a FETCH's row holds a line feed
        std::size_t at;          // the caller's output position
        std::size_t textStart;   // the SQL or row text in texts
        std::size_t textLength;  // its length
    };

    void Close();
    // A shrunk or rewritten file is read again from its start; a file put
    // in the log's place is said.
    void Refresh();
    void ReadNew();
    void Walk(bool final);
    // The bytes of the line that request index begins with at text[from]:
    // 0 when the text there is no such line, or npos when it may be one but
    // is not complete yet.
    std::size_t MatchFirst(std::size_t index, std::size_t from, bool& noRow) const;
    std::size_t MatchValue(std::string_view value, std::size_t prefix, std::size_t from) const;
    std::size_t MatchResponse(const Expected& fetch, std::size_t from, bool& noRow) const;
    // Matches the common run of FETCH lines from text[at] on, each holding
    // its row as it is (no line feed or "%" in it, not cut), in one pass:
    // where the rest is to be matched line by line.
    std::size_t MatchPlainRows(std::size_t at);
    // Whether text[from..to) holds no "%".
    bool NoPercent(std::size_t from, std::size_t to) const;
    std::size_t FindLater(std::size_t from) const;
    void Missing(std::size_t first, std::size_t end, bool rotated);
    void Complete(std::size_t index);
    // Counts the FETCHes of requests [first, end) among the rows since the
    // last EXEC, as they are done with.
    void CountRows(std::size_t first, std::size_t end);
    void Compact();
    std::string Describe(std::size_t index) const;

    void Found(Finding::Kind kind, std::string message, std::size_t at) {
        findings.push_back(Finding{kind, std::move(message), at});
    }

    std::string path;
    std::vector<Finding> findings;
    int descriptor = -1;
    unsigned long long offset = 0;  // the file's bytes read so far
    std::string head;               // its first bytes, to tell a rewritten file
    std::string tail;               // the last bytes read, before offset
    bool replacedSaid = false;
    bool rotated = false;  // read anew from its start since the last match

    // The bytes read and held: those from textAt on are not matched yet.
    std::string_view Held() const { return text.View(); }
    Bytes text;
    std::size_t textAt = 0;
    // The first "%" held from where it was last looked for, or kNoPercent:
    // the plugin writes none, so it is looked for once per read.
    static constexpr std::size_t kNoPercent = static_cast<std::size_t>(-1);
    mutable std::size_t percentAt = kNoPercent;
    std::vector<Expected> expected;
    Bytes texts;
    std::size_t matched = 0;  // the requests before it are done with
    // The error lines being read belong to this request's position; an
    // error line begun (its message may go on over further lines).
    std::size_t errorAt = 0;
    bool inError = false;
    bool afterExec = false;  // the last line matched was an EXEC's
    std::size_t lastExecAt = 0;
    std::size_t lastFetchIndex = 0;  // the latest FETCH expected, counted from 1
    Outcome lastFetch = Outcome::Unknown;
    std::size_t rowsSinceExec = 0;  // the FETCHes done with since the last EXEC
    bool failed = false;
    bool lenient = false;
    // The count of the response line matched last.
    mutable unsigned long long responseCount = 0;
};

#endif
