#include "LogLine.h"

namespace logline {
namespace detail {

// Writes text with each line feed as CR LF. A line with line feeds inside
// (a multi-line value or statement) is put together in a buffer of its own
// first: a piece per line feed would make a value with a line feed every
// few bytes cost milliseconds. A run too long for the buffer goes out
// straight from text.
void EmitWithCrLf(const char* text, const char* end, Sink sink, void* context) {
    char pieces[4096];
    std::size_t used = 0;
    while (text != end) {
        const char* lineFeed =
            static_cast<const char*>(std::memchr(text, '\n', static_cast<std::size_t>(end - text)));
        const char* const runEnd = lineFeed != nullptr ? lineFeed : end;
        const std::size_t run = static_cast<std::size_t>(runEnd - text);
        if (run > sizeof pieces - used) {
            sink(context, pieces, used);
            used = 0;
        }
        if (run >= sizeof pieces) {
            sink(context, text, run);
        } else {
            std::memcpy(pieces + used, text, run);
            used += run;
        }
        if (lineFeed == nullptr) {
            break;
        }
        if (used > sizeof pieces - 2) {
            sink(context, pieces, used);
            used = 0;
        }
        pieces[used++] = '\r';
        pieces[used++] = '\n';
        text = lineFeed + 1;
    }
    sink(context, pieces, used);
}

}  // namespace detail
}  // namespace logline
