#include "Separator.h"

namespace {

// The bytes of the character at text[at]: a well-formed UTF-8 sequence, or
// else the one byte.
std::size_t CharacterBytes(std::string_view text, std::size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const std::size_t following = lead >= 0xF0 && lead <= 0xF4   ? 3
                                  : lead >= 0xE0 && lead <= 0xEF ? 2
                                  : lead >= 0xC2 && lead <= 0xDF ? 1
                                                                 : 0;
    std::size_t k = 1;
    while (k <= following && at + k < text.size() &&
           (static_cast<unsigned char>(text[at + k]) & 0xC0) == 0x80) {
        ++k;
    }
    return following > 0 && k == following + 1 ? k : 1;
}

}  // namespace

std::size_t FindSeparator(std::string_view text, std::size_t start, bool bytes) {
    std::size_t at = text.find(kSeparatorByte, start);
    if (bytes) {
        return at;
    }
    // Reading character by character from start lands on every ASCII byte,
    // since no character spans one; so the reading need only begin after the
    // last ASCII byte before a 0xAC, or where it last landed. A row of short
    // ASCII values costs one search per value.
    std::size_t landed = start;
    while (at != std::string_view::npos) {
        std::size_t from = at;
        while (from > landed && static_cast<unsigned char>(text[from - 1]) >= 0x80) {
            --from;
        }
        while (from < at) {
            from += CharacterBytes(text, from);
        }
        if (from == at) {
            return at;  // landed on it: 0xAC begins no character
        }
        landed = from;
        at = text.find(kSeparatorByte, from);
    }
    return at;
}
