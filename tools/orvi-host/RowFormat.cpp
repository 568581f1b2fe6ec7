#include "RowFormat.h"

#include <cstring>

#include "Separator.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "SeparatorBits counts bytes from the low end");

namespace {

void AppendValue(Bytes& shown, std::string_view value, const Options& options) {
    if (options.shorten == 0 || value.size() <= options.shorten) {
        shown.append(value);
        return;
    }
    // Do not end the shown part inside a UTF-8 sequence.
    std::size_t kept = options.shorten;
    while (kept > 0 && (static_cast<unsigned char>(value[kept]) & 0xC0) == 0x80) {
        --kept;
    }
    shown.append(value.substr(0, kept));
    shown.append("...(" + std::to_string(value.size()) + " bytes)");
}

}  // namespace

// --raw shows the bytes unchanged.
void AppendRow(Bytes& shown, std::string_view text, const Options& options) {
    if (options.raw && options.shorten == 0) {
        shown.append(text);
        return;
    }
    if (options.shorten == 0 && options.separator.size() == 1) {
        // An empty row may have no storage at all, and memcpy and memchr
        // must not be handed a null pointer even for no bytes.
        if (text.empty()) {
            return;
        }
        // The common case, a tab: the row as it is, then each separator
        // replaced in place.
        char* const out = shown.Extend(text.size());
        std::memcpy(out, text.data(), text.size());
        const char* const begin = text.data();
        const char* const end = begin + text.size();
        const char* valueStart = begin;
        // A 0xAC where a value begins or after an ASCII byte separates (no
        // character spans an ASCII byte); only one after another byte of 0x80
        // or more needs the value read from its start.
        for (const char* found =
                 static_cast<const char*>(std::memchr(valueStart, kSeparatorByte, text.size()));
             found != nullptr;
             found = static_cast<const char*>(std::memchr(
                 valueStart, kSeparatorByte, static_cast<std::size_t>(end - valueStart)))) {
            if (found != valueStart && !options.bytes &&
                static_cast<unsigned char>(found[-1]) >= 0x80) {
                const std::size_t at =
                    FindSeparator(text, static_cast<std::size_t>(valueStart - begin), false);
                if (at == std::string_view::npos) {
                    break;
                }
                found = begin + at;
            }
            out[found - begin] = options.separator[0];
            valueStart = found + 1;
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
            shown.push_back(kSeparatorByte);
        } else {
            shown.append(options.separator);
        }
        start = end + 1;
    }
}
