#include "Session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Message.h"
#include "Platform.h"
#include "RowFormat.h"
#include "orvi_plugin.h"

namespace {

// Reading the log after every FETCH costs system calls per row, which made
// orvi-host take 1.6 times as long as the plugin alone for short rows. Rows
// are kept, and the log read, once per batch of this much output, log text
// or FETCHes.
const std::size_t kOutputBatch = 64 * 1024;
const std::size_t kLogBatch = 1024 * 1024;
const std::size_t kFetchBatch = 4096;
// "o Sent response (N bytes): " and the line end, about.
const std::size_t kResponseLineBytes = 40;

}  // namespace

bool Session::Start(const std::string& directory) {
    // A Start that fails before opening its log leaves an older log in
    // place; its lines are no news of this run.
    log.Reset();
    const platform::FileIdentity before = platform::IdentifyPath(log.Path());
    platform::EnterDriver(platform::Call::Start);
    const std::int32_t result = plugin->table->Start(plugin, directory.c_str());
    platform::LeaveDriver();
    const platform::FileIdentity after = platform::IdentifyPath(log.Path());
    logWritten = after.known && (result == 1 || !before.known || !after.SameFile(before) ||
                                 after.size != before.size || after.modified != before.modified);
    started = true;
    if (logWritten && log.Open()) {
        if (result == 1) {
            log.ExpectStart(OutputAt());
        } else {
            log.ExpectNothing();
        }
    }
    Settle();
    return result == 1;
}

inline std::string_view Session::NextRow(std::uint32_t capacity) {
    fetchSent = !Halted();
    if (!fetchSent) {
        // The buffer still holds the last response that was sent for: it is
        // refilled by the next FETCH that goes out (overwritten).
        lastLength = 0;
        return std::string_view();
    }
    // The capacity is the length of the string handed in, so the buffer
    // is kept full of non-NUL bytes; only what the last response
    // overwrote (its text and its NUL) needs refilling, whatever ended the
    // request after it.
    if (buffer.size() != capacity) {
        buffer.assign(capacity, ' ');
    } else {
        std::memset(&buffer[0], ' ', std::min(overwritten, buffer.size()));
    }
    platform::EnterDriver(platform::Call::Fetch);
    plugin->table->HandleRequest(plugin, 0, ORVI_REQUEST_FETCH, &buffer[0]);
    platform::LeaveDriver();
    bool lineFeed = false;
    lastLength = MeasureText(buffer.c_str(), lineFeed);
    overwritten = lastLength + 1;
    ++rowsSinceExec;
    const std::string_view row(buffer.data(), lastLength);
    if (log.IsOpen()) {
        log.ExpectFetch(row, OutputAt(), lineFeed);
        pendingLogBytes += lastLength + kResponseLineBytes;
    }
    if (showEveryRequest || log.Pending() >= kFetchBatch || pendingLogBytes >= kLogBatch) {
        Settle();
    }
    return row;
}

inline void Session::AddRow(std::string_view row) {
    AppendRow(output, row, options);
    output.push_back('\n');
    if (showEveryRequest || output.size() - outputWritten >= kOutputBatch) {
        Settle();
    }
}

bool Session::ExecAndPrint(const std::string& sql, std::size_t& rows, const std::string& echoed) {
    rows = 0;
    if (Halted()) {
        return false;
    }
    Echo(echoed.empty() ? "EXEC " + sql : echoed);
    Exec(sql);
    for (;;) {
        // NextRow sends nothing once halted.
        const std::string_view row = NextRow(options.capacity);
        if (!fetchSent) {
            return false;
        }
        if (row.empty() && !FetchGaveRow()) {
            return true;
        }
        AddRow(row);
        ++rows;
        if (row.size() >= options.capacity) {
            NoteFullRow(options.capacity);
        }
    }
}

bool Session::Halted() const {
    return platform::PendingSignal() != 0 || outputFailed;
}

void Session::Exec(const std::string& sql) {
    // Checked here, at the last moment, as well as by the callers: a
    // signal that came while Start was connecting, or during the request
    // before, must not let another request through. Nor may a failed write:
    // the rows of the statement before are written out first (a listing
    // batches only its own rows), so that a DELETE after a SELECT whose rows
    // were lost is never sent.
    if (Halted() || !FlushOutput() || Halted()) {
        return;
    }
    std::string text = sql;
    rowsSinceExec = 0;
    platform::EnterDriver(platform::Call::Exec);
    plugin->table->HandleRequest(plugin, 0, ORVI_REQUEST_EXEC, &text[0]);
    platform::LeaveDriver();
    if (log.IsOpen()) {
        log.ExpectExec(sql, OutputAt());
    }
    Settle();
}

std::string_view Session::Fetch(std::uint32_t capacity) {
    return NextRow(capacity);
}

bool Session::FetchGaveRow() {
    if (lastLength != 0) {
        return true;
    }
    if (!fetchSent) {
        return false;
    }
    // An empty row text is a row whose values are all NULL or empty, or no
    // row at all: only the log tells.
    Settle();
    return log.LastFetch() == LogReader::Outcome::Row;
}

bool Session::Stop() {
    platform::EnterDriver(platform::Call::Stop);
    const std::int32_t stopped = plugin->table->Stop(plugin);
    platform::LeaveDriver();
    if (log.IsOpen() && started) {
        log.ExpectStop(OutputAt());
    }
    started = false;
    if (log.IsOpen()) {
        CheckLog(true);
    }
    Settle();
    return stopped == 1;
}

void Session::PrintRow(std::string_view row) {
    AddRow(row);
}

void Session::NoteFullRow(std::uint32_t capacity) {
    ++fullRows;
    if (fullRows > 1) {
        return;
    }
    // The plugin leaves out a value that does not fit what is left of the
    // capacity, and logs only the row text it sent: neither the value nor
    // its length can be known, so twice the capacity is only a guess.
    const auto shown = [](std::uint32_t bytes) {
        return bytes % (1024u * 1024u) == 0 ? std::to_string(bytes / (1024u * 1024u)) + "M"
               : bytes % 1024u == 0         ? std::to_string(bytes / 1024u) + "K"
                                            : std::to_string(bytes);
    };
    std::string message = RowName(rowsSinceExec) + " filled the capacity of " + shown(capacity) +
                          " bytes: values that did not fit may have been left out of it, shown "
                          "like NULL (the log does not say which, nor how long they are); ";
    if (capacity >= kMostCapacity) {
        message += "no larger capacity can be given";
    } else {
        const std::uint32_t larger = capacity > kMostCapacity / 2 ? kMostCapacity : capacity * 2;
        message +=
            "try a larger one, such as -c " + shown(larger) + " (or FETCH " + shown(larger) + ")";
    }
    Say(message);
}

std::string Session::RowName(std::size_t row) const {
    const std::string& where = label.empty() ? source : label;
    return (where.empty() ? std::string() : where + ": ") + "row " + std::to_string(row);
}

void Session::Echo(const std::string& request) {
    if (options.echo) {
        output.append("> ");
        output.append(request);
        output.push_back('\n');
    }
}

void Session::PrintLine(const std::string& line) {
    output.append(line);
    output.push_back('\n');
}

void Session::Say(const std::string& message) {
    Settle();
    Complain(message);
}

void Session::Remark(const std::string& remark) {
    Settle();
    SayLine(remark);
}

void Session::Settle() {
    if (log.IsOpen()) {
        CheckLog(false);
    }
    pendingLogBytes = 0;
    WriteOutput(LogReader::kAtEnd);
    outputBase += output.size();
    output.clear();
    outputWritten = 0;
    if (showEveryRequest) {
        std::fflush(stdout);
        CheckOutput();
    }
}

bool Session::FlushOutput() {
    Settle();
    std::fflush(stdout);
    CheckOutput();
    return !outputFailed;
}

void Session::CheckOutput() {
    if (!outputFailed && std::ferror(stdout) != 0) {
        outputFailed = true;
        outputError = std::strerror(errno != 0 ? errno : EIO);
    }
}

void Session::PrintLog() {
    Settle();
    std::fflush(stderr);
    std::printf("-- log %s --\n", platform::NormalPath(log.Path()).c_str());
    // Row texts in the log are shown as rows are; every other line as
    // it was written.
    const std::string_view response = ORVI_LOG_RESPONSE;
    Bytes shown;
    for (const std::string& line : log.AllLines()) {
        const std::size_t textStart = line.find("): ");
        shown.clear();
        if (line.compare(0, response.size(), response) == 0 && textStart != std::string::npos) {
            shown.append(line.data(), textStart + 3);
            AppendRow(shown, std::string_view(line).substr(textStart + 3), options);
        } else {
            shown.append(line);
        }
        shown.push_back('\n');
        std::fwrite(shown.data(), 1, shown.size(), stdout);
    }
    std::fflush(stdout);
}

// Error lines go to standard error, after the output printed before the
// request that logged them.
void Session::CheckLog(bool final) {
    for (const LogReader::Finding& found : log.Check(final)) {
        WriteOutput(found.at);
        if (found.kind == LogReader::Finding::Kind::ErrorLine) {
            lastErrorShown = found.text;
            // The label goes before the first line of a message only; the
            // lines that go on with it are shown as they are.
            const bool first = found.text.compare(0, 2, "! ") == 0;
            SayLine(label.empty() || !first ? found.text : label + ": " + found.text);
            requestFailed = true;
            ++errorLines;
        } else if (found.kind == LogReader::Finding::Kind::RowCut) {
            ++cutRows;
            const std::string& where = label.empty() ? source : label;
            Complain(where.empty() ? found.text : where + ": " + found.text);
        } else {
            Complain(found.text);
        }
        CheckOutput();
    }
}

void Session::WriteOutput(std::size_t upTo) {
    std::size_t end = output.size();
    if (upTo != LogReader::kAtEnd) {
        end = upTo < outputBase ? 0 : std::min(upTo - outputBase, output.size());
    }
    if (end > outputWritten && !outputFailed) {
        // Past stdio, whose buffer holds nothing here (whatever printed
        // through it was flushed): the write is checked where it is made.
        int error = 0;
        const platform::Written written = platform::WriteStandardOutput(
            output.data() + outputWritten, end - outputWritten, error);
        if (written == platform::Written::Failed) {
            outputFailed = true;
            outputError = std::strerror(error);
        } else if (written == platform::Written::Interrupted) {
            outputCut = true;
        }
    }
    outputWritten = std::max(outputWritten, end);
}
