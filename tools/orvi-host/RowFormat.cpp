#include "RowFormat.h"

#include "Separator.h"

namespace {

void AppendValue(std::string& shown, std::string_view value, const Options& options) {
    if (options.shorten == 0 || value.size() <= options.shorten) {
        shown += value;
        return;
    }
    // Do not end the shown part inside a UTF-8 sequence.
    std::size_t kept = options.shorten;
    while (kept > 0 && (static_cast<unsigned char>(value[kept]) & 0xC0) == 0x80) {
        --kept;
    }
    shown += value.substr(0, kept);
    shown += "...(" + std::to_string(value.size()) + " bytes)";
}

}  // namespace

// --raw shows the bytes unchanged.
void AppendRow(std::string& shown, std::string_view text, const Options& options) {
    if (options.raw && options.shorten == 0) {
        shown += text;
        return;
    }
    if (options.shorten == 0 && options.separator.size() == 1) {
        // The common case, a tab: the row as it is, then each separator
        // replaced in place.
        const std::size_t base = shown.size();
        shown += text;
        for (std::size_t at = FindSeparator(text, 0, options.bytes); at != std::string_view::npos;
             at = FindSeparator(text, at + 1, options.bytes)) {
            shown[base + at] = options.separator[0];
        }
        return;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = FindSeparator(text, start, options.bytes);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        AppendValue(shown, text.substr(start, stop - start), options);
        if (end == std::string_view::npos) {
            break;
        }
        if (options.raw) {
            shown += kSeparatorByte;
        } else {
            shown += options.separator;
        }
        start = end + 1;
    }
}
