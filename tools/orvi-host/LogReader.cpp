#include "LogReader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Platform.h"
#include "orvi_plugin.h"

namespace {

const std::string_view kConnected = ORVI_LOG_CONNECTED ORVI_LOG_LINE_END;
const std::string_view kRequest = ORVI_LOG_REQUEST;
const std::string_view kNoRow = ORVI_LOG_NO_ROW ORVI_LOG_LINE_END;
constexpr std::string_view kResponse = ORVI_LOG_RESPONSE;
constexpr std::string_view kResponseBytes = ORVI_LOG_RESPONSE_BYTES;
const std::string_view kStopped = ORVI_LOG_DISCONNECTING ORVI_LOG_LINE_END;
constexpr std::string_view kLineEnd = ORVI_LOG_LINE_END;
// The most text a log line holds, its line feed included.
const std::size_t kLogLineBytes = ORVI_LOG_LINE_BYTES;
// The first bytes of the file, kept to tell a file emptied and written anew
// from one that only grew.
const std::size_t kHeadBytes = 64;
// How far ahead an unexpected line is looked for among the requests still
// expected (after the file was emptied, all of them are).
const std::size_t kLookAhead = 64;
const std::size_t kReadBytes = 256 * 1024;

const std::size_t kNoMatch = 0;
const std::size_t kIncomplete = std::string_view::npos;

// Compares text from `from` on with expected: its length when all of it is
// there, kNoMatch when a byte differs, kIncomplete when text ends first.
std::size_t Compare(std::string_view text, std::size_t from, std::string_view expected) {
    const std::size_t there = text.size() - from;
    const std::size_t compared = there < expected.size() ? there : expected.size();
    if (std::memcmp(text.data() + from, expected.data(), compared) != 0) {
        return kNoMatch;
    }
    return compared == expected.size() ? expected.size() : kIncomplete;
}

std::string Shortened(std::string_view value) {
    std::string shown;
    for (char c : value.substr(0, 60)) {
        shown += c == '\n' || c == '\r' ? ' ' : c;
    }
    return value.size() > 60 ? shown + "..." : shown;
}

// The length of the FETCH line "o Sent response (N bytes): ROW" and its line
// end at line (there bytes held), when it stores row as it is (row, which
// holds no line feed, not cut), with count set to N; 0 when the line is not
// such a one, or not whole yet. A "%" in row is not looked for: where it
// matches, the log holds one too (the caller checks that).
std::size_t PlainResponseLine(const char* line, std::size_t there, std::string_view row,
                              unsigned long long& count) {
    if (there < kResponse.size() + 1 + kResponseBytes.size() + row.size() + kLineEnd.size() ||
        std::memcmp(line, kResponse.data(), kResponse.size()) != 0) {
        return 0;
    }
    std::size_t at = kResponse.size();
    count = 0;
    const std::size_t digitsEnd = there < at + 10 ? there : at + 10;
    for (unsigned digit;
         at < digitsEnd && (digit = static_cast<unsigned char>(line[at]) - 48u) < 10; ++at) {
        count = count * 10 + digit;
    }
    if (at == kResponse.size() ||
        there - at < kResponseBytes.size() + row.size() + kLineEnd.size() ||
        std::memcmp(line + at, kResponseBytes.data(), kResponseBytes.size()) != 0) {
        return 0;
    }
    at += kResponseBytes.size();
    // With its line feed the line fits, so it is not cut.
    if (at + row.size() + 1 > kLogLineBytes || !SameBytes(line + at, row.data(), row.size()) ||
        line[at + row.size()] != '\r' || line[at + row.size() + 1] != '\n') {
        return 0;
    }
    return at + row.size() + kLineEnd.size();
}

}  // namespace

void LogReader::Reset() {
    Close();
    offset = 0;
    head.clear();
    tail.clear();
    replacedSaid = false;
    rotated = false;
    text.clear();
    textAt = 0;
    percentAt = kNoPercent;
    expected.clear();
    texts.clear();
    matched = 0;
    inError = false;
    afterExec = false;
    lastFetch = Outcome::Unknown;
    lastFetchIndex = 0;
    rowsSinceExec = 0;
    failed = false;
    lenient = false;
}

void LogReader::Close() {
    if (descriptor >= 0) {
        platform::Close(descriptor);
        descriptor = -1;
    }
}

bool LogReader::Open() {
    if (descriptor < 0) {
        descriptor = platform::OpenForReading(path);
        offset = 0;
    }
    return descriptor >= 0;
}

void LogReader::ExpectStart(std::size_t at) {
    expected.push_back(Expected{Kind::Start, false, at, texts.size(), 0});
}

void LogReader::ExpectExec(std::string_view sql, std::size_t at) {
    // The plugin takes the statement as a C string.
    const std::size_t nul = sql.find('\0');
    if (nul != std::string_view::npos) {
        sql = sql.substr(0, nul);
    }
    expected.push_back(Expected{Kind::Exec, false, at, texts.size(), sql.size()});
    texts.append(sql);
}

void LogReader::ExpectStop(std::size_t at) {
    expected.push_back(Expected{Kind::Stop, false, at, texts.size(), 0});
}

const std::vector<LogReader::Finding>& LogReader::Check(bool final) {
    findings.clear();
    if (descriptor >= 0) {
        Refresh();
        ReadNew();
    }
    Walk(final);
    Compact();
    return findings;
}

void LogReader::Refresh() {
    const platform::FileIdentity open = platform::IdentifyOpen(descriptor);
    if (!open.known) {
        return;
    }
    if (!replacedSaid) {
        const platform::FileIdentity named = platform::IdentifyPath(path);
        if (!named.SameFile(open)) {
            replacedSaid = true;
            Found(Finding::Kind::Notice,
                  "the log's name " + platform::NormalPath(path) +
                      (named.known ? " now stands for another file" : " was removed") +
                      "; the plugin goes on writing the file it opened, and that is "
                      "the file read",
                  kAtEnd);
        }
    }
    bool rewritten = open.size < offset;
    if (!rewritten && !head.empty()) {
        char now[kHeadBytes];
        const long long got = platform::ReadAt(descriptor, now, head.size(), 0);
        rewritten = got != static_cast<long long>(head.size()) ||
                    std::memcmp(now, head.data(), head.size()) != 0;
    }
    // A file cut to a shorter length that keeps its first bytes, then
    // written on past where it had been read: its size and its start tell
    // nothing, the bytes last read do.
    if (!rewritten && offset > head.size() && !tail.empty()) {
        char now[kHeadBytes];
        const long long got = platform::ReadAt(descriptor, now, tail.size(), offset - tail.size());
        rewritten = got != static_cast<long long>(tail.size()) ||
                    std::memcmp(now, tail.data(), tail.size()) != 0;
    }
    if (!rewritten) {
        return;
    }
    Found(Finding::Kind::Notice,
          "the log " + platform::NormalPath(path) + " was emptied under the session (it had " +
              std::to_string(offset) + " bytes, now " + std::to_string(open.size) +
              "): reading it again from its start",
          Pending() > 0 ? expected[matched].at : kAtEnd);
    offset = 0;
    head.clear();
    tail.clear();
    text.clear();
    textAt = 0;
    percentAt = kNoPercent;
    inError = false;
    rotated = true;
}

void LogReader::ReadNew() {
    for (;;) {
        // Read straight into the room text keeps.
        const std::size_t before = text.size();
        char* const room = text.Extend(kReadBytes);
        const long long got = platform::ReadAt(descriptor, room, kReadBytes, offset);
        text.Truncate(before + static_cast<std::size_t>(got > 0 ? got : 0));
        if (got <= 0) {
            return;
        }
        if (percentAt == kNoPercent) {
            const void* found = std::memchr(text.data() + before, '%', text.size() - before);
            if (found != nullptr) {
                percentAt = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
            }
        }
        if (head.size() < kHeadBytes && offset < kHeadBytes) {
            const std::size_t wanted = kHeadBytes - head.size();
            head.append(text.data() + before, static_cast<std::size_t>(got) < wanted
                                                  ? static_cast<std::size_t>(got)
                                                  : wanted);
        }
        offset += static_cast<unsigned long long>(got);
        const std::size_t taken = std::min(kHeadBytes, static_cast<std::size_t>(got));
        tail.erase(0, tail.size() - std::min(tail.size(), kHeadBytes - taken));
        tail.append(text.data() + text.size() - taken, taken);
        // A regular file gives less than asked for only at its end.
        if (static_cast<std::size_t>(got) < kReadBytes) {
            return;
        }
    }
}

// The value as its line stores it, from text[from] on, the line end
// included; prefix is how many bytes of the line come before it.
std::size_t LogReader::MatchValue(std::string_view value, std::size_t prefix,
                                  std::size_t from) const {
    const std::string_view all = Held();
    // The line is cut with its line feed kept.
    std::size_t kept = value.size();
    if (prefix + kept + 1 > kLogLineBytes) {
        kept = kLogLineBytes - 1 - prefix;
    }
    const char* in = value.data();
    const char* const end = in + kept;
    const char* file = all.data() + from;
    const char* const fileEnd = all.data() + all.size();
    // The next line feed and "%" of the value, each found once.
    // An empty value may have no storage: memchr is not handed its null
    // pointer.
    auto next = [end](const char* at, char c) {
        if (at == end) {
            return end;
        }
        const void* found = std::memchr(at, c, static_cast<std::size_t>(end - at));
        return found != nullptr ? static_cast<const char*>(found) : end;
    };
    const char* lineFeed = next(in, '\n');
    const char* percent = next(in, '%');
    while (in != end) {
        // The bytes up to the next line feed or "%" are stored as they are.
        const char* const special = lineFeed < percent ? lineFeed : percent;
        const std::size_t run = static_cast<std::size_t>(special - in);
        const std::size_t there = static_cast<std::size_t>(fileEnd - file);
        if (there < run) {
            return std::memcmp(file, in, there) == 0 ? kIncomplete : kNoMatch;
        }
        if (std::memcmp(file, in, run) != 0) {
            return kNoMatch;
        }
        file += run;
        in = special;
        if (in == end) {
            break;
        }
        const std::string_view stored = *in == '\n' ? kLineEnd : std::string_view("~");
        const std::size_t step = Compare(all, static_cast<std::size_t>(file - all.data()), stored);
        if (step == kNoMatch || step == kIncomplete) {
            return step;
        }
        file += step;
        ++in;
        if (special == lineFeed) {
            lineFeed = next(in, '\n');
        } else {
            percent = next(in, '%');
        }
    }
    const std::size_t got = Compare(all, static_cast<std::size_t>(file - all.data()), kLineEnd);
    if (got == kNoMatch || got == kIncomplete) {
        return got;
    }
    return static_cast<std::size_t>(file - all.data()) + got - from;
}

bool LogReader::NoPercent(std::size_t from, std::size_t to) const {
    if (percentAt < from) {
        const void* found = std::memchr(text.data() + from, '%', text.size() - from);
        percentAt = found != nullptr
                        ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
                        : kNoPercent;
    }
    return percentAt >= to;
}

std::size_t LogReader::MatchResponse(const Expected& fetch, std::size_t from, bool& noRow) const {
    const std::string_view all = Held();
    const std::string_view row(texts.data() + fetch.textStart, fetch.textLength);
    std::size_t at = from;
    noRow = false;
    if (row.empty()) {
        const std::size_t got = Compare(all, at, kNoRow);
        if (got == kIncomplete) {
            return kIncomplete;
        }
        if (got != kNoMatch) {
            noRow = true;
            at += got;
        }
    }
    const std::size_t lineStart = at;
    std::size_t got = Compare(all, at, kResponse);
    if (got == kNoMatch || got == kIncomplete) {
        return got;
    }
    at += got;
    // The count: -1 for no row, else at least the text's length (more when
    // a value held a NUL byte, where the text stops).
    if (noRow) {
        got = Compare(all, at, "-1");
        if (got == kNoMatch || got == kIncomplete) {
            return got;
        }
        at += got;
    } else {
        unsigned long long count = 0;
        std::size_t digits = 0;
        while (at < all.size() && all[at] >= '0' && all[at] <= '9' && digits < 10) {
            count = count * 10 + static_cast<unsigned long long>(all[at] - '0');
            ++at;
            ++digits;
        }
        if (at == all.size()) {
            return kIncomplete;
        }
        if (digits == 0 || count < row.size()) {
            return kNoMatch;
        }
        responseCount = count;
    }
    got = Compare(all, at, kResponseBytes);
    if (got == kNoMatch || got == kIncomplete) {
        return got;
    }
    at += got;
    const std::size_t value = MatchValue(row, at - lineStart, at);
    if (value == kNoMatch || value == kIncomplete) {
        return value;
    }
    return at + value - from;
}

std::size_t LogReader::MatchFirst(std::size_t index, std::size_t from, bool& noRow) const {
    const Expected& request = expected[index];
    noRow = false;
    switch (request.kind) {
        case Kind::Start:
            return Compare(Held(), from, kConnected);
        case Kind::Exec: {
            const std::size_t got = Compare(Held(), from, kRequest);
            if (got == kNoMatch || got == kIncomplete) {
                return got;
            }
            const std::size_t value =
                MatchValue(std::string_view(texts.data() + request.textStart, request.textLength),
                           kRequest.size(), from + got);
            return value == kNoMatch || value == kIncomplete ? value : got + value;
        }
        case Kind::Fetch:
            return MatchResponse(request, from, noRow);
        case Kind::Stop:
            return Compare(Held(), from, kStopped);
    }
    return kNoMatch;
}

std::size_t LogReader::FindLater(std::size_t from) const {
    std::size_t last = expected.size();
    if (!rotated && last - matched > kLookAhead) {
        last = matched + kLookAhead;
    }
    for (std::size_t index = matched + 1; index < last; ++index) {
        bool noRow = false;
        const std::size_t got = MatchFirst(index, from, noRow);
        if (got != kNoMatch && got != kIncomplete) {
            return index;
        }
    }
    return expected.size();
}

std::string LogReader::Describe(std::size_t index) const {
    const Expected& request = expected[index];
    const std::string_view value(texts.data() + request.textStart, request.textLength);
    switch (request.kind) {
        case Kind::Start:
            return "Start's \"" ORVI_LOG_CONNECTED "\"";
        case Kind::Exec:
            return "\"" ORVI_LOG_REQUEST + Shortened(value) + "\"";
        case Kind::Fetch:
            return "the FETCH line \"" ORVI_LOG_RESPONSE +
                   (value.empty() ? std::string("0 or -1") : std::to_string(value.size())) +
                   ORVI_LOG_RESPONSE_BYTES + Shortened(value) + "\"";
        case Kind::Stop:
            return "Stop's \"" ORVI_LOG_DISCONNECTING "\"";
    }
    return std::string();
}

void LogReader::Missing(std::size_t first, std::size_t end, bool emptied) {
    CountRows(first, end);
    const std::size_t count = end - first;
    std::string message = "the log " + platform::NormalPath(path) + " lacks the lines of " +
                          std::to_string(count) + (count == 1 ? " request: " : " requests, from ") +
                          Describe(first) + (count == 1 ? "" : " on");
    if (emptied) {
        message +=
            " (they went with the part of the log that was emptied, so whether they "
            "failed is not known)";
    }
    failed = true;
    Found(Finding::Kind::Failure, message, expected[first].at);
    if (lastFetchIndex > first && lastFetchIndex <= end) {
        lastFetch = Outcome::Unknown;
    }
}

void LogReader::CountRows(std::size_t first, std::size_t end) {
    for (std::size_t index = first; index < end; ++index) {
        if (expected[index].kind == Kind::Exec) {
            rowsSinceExec = 0;
        } else if (expected[index].kind == Kind::Fetch) {
            ++rowsSinceExec;
        }
    }
}

void LogReader::Complete(std::size_t index) {
    CountRows(index, index + 1);
    afterExec = expected[index].kind == Kind::Exec;
    if (afterExec) {
        lastExecAt = expected[index].at;
    }
    inError = false;
    rotated = false;
    matched = index + 1;
}

std::size_t LogReader::MatchPlainRows(std::size_t at) {
    // Kept in locals while matching: the members would be stored again for
    // every row, around each call of memcmp.
    const Expected* const first = expected.data() + matched;
    const Expected* const last = expected.data() + expected.size();
    const char* const held = text.data();
    const std::size_t heldSize = text.size();
    const Expected* fetch = first;
    for (; fetch != last; ++fetch) {
        if (fetch->kind != Kind::Fetch || fetch->textLength == 0 || fetch->lineFeed) {
            break;
        }
        unsigned long long count = 0;
        const std::size_t got = PlainResponseLine(
            held + at, heldSize - at,
            std::string_view(texts.data() + fetch->textStart, fetch->textLength), count);
        const std::size_t rowEnd = at + got - kLineEnd.size();
        // A count larger than the text (a NUL byte in a value) is for
        // MatchFirst to report.
        if (got == 0 || count != fetch->textLength ||
            !NoPercent(rowEnd - fetch->textLength, rowEnd)) {
            break;
        }
        at += got;
    }
    if (fetch != first) {
        const std::size_t done = matched + static_cast<std::size_t>(fetch - first);
        rowsSinceExec += static_cast<std::size_t>(fetch - first);
        // lastFetchIndex counts from 1.
        if (lastFetchIndex > matched && lastFetchIndex <= done) {
            lastFetch = Outcome::Row;
        }
        matched = done;
        afterExec = false;
        inError = false;
        rotated = false;
    }
    return at;
}

void LogReader::Walk(bool final) {
    const std::string_view all = Held();
    std::size_t at = textAt;
    for (;;) {
        at = MatchPlainRows(at);
        if (matched < expected.size()) {
            bool noRow = false;
            const std::size_t got = MatchFirst(matched, at, noRow);
            if (got == kIncomplete && !final) {
                break;  // the rest of the line is still to come
            }
            if (got != kNoMatch && got != kIncomplete) {
                if (expected[matched].kind == Kind::Fetch && matched + 1 == lastFetchIndex) {
                    lastFetch = noRow ? Outcome::NoRow : Outcome::Row;
                }
                if (expected[matched].kind == Kind::Fetch && !noRow &&
                    responseCount != expected[matched].textLength) {
                    // The count before the text is larger than the text when
                    // a value held a NUL byte, where the text stops.
                    Found(Finding::Kind::RowCut,
                          "row " + std::to_string(rowsSinceExec + 1) +
                              " cut at a NUL byte (count " + std::to_string(responseCount) +
                              ", text " + std::to_string(expected[matched].textLength) + " bytes)",
                          expected[matched].at);
                }
                Complete(matched);
                at += got;
                continue;
            }
        }
        const std::size_t end = all.find('\n', at);
        if (end == std::string_view::npos) {
            if (final && at < all.size()) {
                failed = true;
                Found(Finding::Kind::Failure,
                      "the log " + platform::NormalPath(path) +
                          " ends in a torn line (no line end): \"" + Shortened(all.substr(at)) +
                          "\"",
                      matched < expected.size() ? expected[matched].at : kAtEnd);
                at = all.size();
            }
            break;
        }
        std::size_t stop = end;
        if (stop > at && all[stop - 1] == '\r') {
            --stop;
        }
        const std::string_view line = all.substr(at, stop - at);
        const bool progress = line.substr(0, 2) == ORVI_LOG_PROGRESS;
        if (line.substr(0, 2) == ORVI_LOG_ERROR || (inError && !progress)) {
            if (!inError) {
                // An EXEC's error line follows its request line; a FETCH's
                // comes before its response line.
                errorAt = afterExec                   ? lastExecAt
                          : matched < expected.size() ? expected[matched].at
                                                      : kAtEnd;
            }
            inError = true;
            Found(Finding::Kind::ErrorLine, std::string(line), errorAt);
            at = end + 1;
            continue;
        }
        inError = false;
        afterExec = false;
        if (matched < expected.size()) {
            const std::size_t later = FindLater(at);
            if (later < expected.size()) {
                Missing(matched, later, rotated);
                matched = later;
                continue;
            }
        }
        if (!lenient) {
            failed = true;
            Found(Finding::Kind::Failure,
                  "the log " + platform::NormalPath(path) +
                      " holds a line that no request wrote: \"" + Shortened(line) + "\"",
                  matched < expected.size() ? expected[matched].at : kAtEnd);
        }
        at = end + 1;
    }
    textAt = at;
    if (final && matched < expected.size() && !lenient) {
        Missing(matched, expected.size(), rotated);
        matched = expected.size();
    }
}

void LogReader::Compact() {
    text.EraseFront(textAt);
    if (percentAt != kNoPercent) {
        // Looked for again from the start at the next match.
        percentAt = percentAt >= textAt ? percentAt - textAt : 0;
    }
    textAt = 0;
    if (matched == 0) {
        return;
    }
    const std::size_t drop = matched < expected.size() ? expected[matched].textStart : texts.size();
    texts.EraseFront(drop);
    for (std::size_t index = matched; index < expected.size(); ++index) {
        expected[index].textStart -= drop;
    }
    expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(matched));
    lastFetchIndex = lastFetchIndex > matched ? lastFetchIndex - matched : 0;
    matched = 0;
}

std::vector<std::string> LogReader::AllLines() const {
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
        std::size_t stop = end;
        if (stop > start && all[stop - 1] == '\r') {
            --stop;
        }
        lines.push_back(all.substr(start, stop - start));
        start = end + 1;
    }
    if (start < all.size()) {
        lines.push_back(all.substr(start));
    }
    return lines;
}
