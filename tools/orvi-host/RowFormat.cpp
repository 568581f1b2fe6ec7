#include "RowFormat.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Separator.h"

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

// out holds a copy of text: each separator from valueStart on becomes
// replacement. A 0xAC where a value begins or after an ASCII byte separates
// (no character spans an ASCII byte); only one after another byte of 0x80 or
// more needs the value read from its start.
void ReplaceSeparators(char* out, std::string_view text, std::size_t valueStart, char replacement,
                       bool bytes) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* from = begin + valueStart;
    for (const char* found = static_cast<const char*>(
             std::memchr(from, kSeparatorByte, static_cast<std::size_t>(end - from)));
         found != nullptr; found = static_cast<const char*>(std::memchr(
                               from, kSeparatorByte, static_cast<std::size_t>(end - from)))) {
        if (found != from && !bytes && static_cast<unsigned char>(found[-1]) >= 0x80) {
            const std::size_t at =
                FindSeparator(text, static_cast<std::size_t>(from - begin), false);
            if (at == std::string_view::npos) {
                break;
            }
            found = begin + at;
        }
        out[found - begin] = replacement;
        from = found + 1;
    }
}

#if defined(__SSE2__)
// The same for a short row, sixteen bytes at a time and copied on the way:
// for a row of a few short values this costs less than a memcpy and a
// memchr per value. A separator that needs its value read from the start
// leaves the rest to ReplaceSeparators. size is at least 16.
void CopyShortRow(char* out, std::string_view text, char replacement, bool bytes) {
    const char* const in = text.data();
    const std::size_t size = text.size();
    const __m128i separator = _mm_set1_epi8(kSeparatorByte);
    // The last sixteen bytes first: the chunks below may cover some of them
    // again, and each replacement is made after the last copy of its byte.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size - 16)));
    std::size_t valueStart = 0;
    for (std::size_t at = 0;; at += 16) {
        const bool last = at + 16 >= size;
        // The last chunk is the row's last sixteen bytes, without those
        // already looked at.
        const std::size_t base = last ? size - 16 : at;
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + base));
        unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, separator)));
        if (last) {
            bits &= ~0u << (at - base);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), chunk);
        }
        for (; bits != 0; bits &= bits - 1) {
            const std::size_t found = base + static_cast<std::size_t>(__builtin_ctz(bits));
            if (found != valueStart && !bytes &&
                static_cast<unsigned char>(in[found - 1]) >= 0x80) {
                if (!last) {
                    std::memcpy(out + at + 16, in + at + 16, size - at - 16);
                }
                ReplaceSeparators(out, text, valueStart, replacement, bytes);
                return;
            }
            out[found] = replacement;
            valueStart = found + 1;
        }
        if (last) {
            return;
        }
    }
}

// Rows up to this long go sixteen bytes at a time; a longer one is copied
// with memcpy and searched with memchr, which take more bytes at a time.
const std::size_t kShortRow = 256;
#endif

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
        // The common case, a tab: the row as it is, with each separator
        // replaced in place.
        char* const out = shown.Extend(text.size());
#if defined(__SSE2__)
        if (text.size() >= 16 && text.size() <= kShortRow) {
            CopyShortRow(out, text, options.separator[0], options.bytes);
            return;
        }
#endif
        std::memcpy(out, text.data(), text.size());
        ReplaceSeparators(out, text, 0, options.separator[0], options.bytes);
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
