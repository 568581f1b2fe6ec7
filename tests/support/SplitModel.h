/* The rule by which a row's text comes apart into its values, as the model
   that the tests of OrviValueEnd (C) and of orvi-host's own search (C++)
   check against: the text read character by character from the value's
   start; a 0xAC that is no part of a UTF-8 sequence separates. The
   sequences are Unicode's table of well-formed ones, each lead byte with
   the range of the byte after it (no overlong form or code point past
   U+10FFFF) and the bytes after that 80..BF, but with the surrogates after
   ED (A0..BF) too, which CESU-8 writes. */
#ifndef ORVI_TESTS_SUPPORT_SPLITMODEL_H
#define ORVI_TESTS_SUPPORT_SPLITMODEL_H

#include <stddef.h>

/* Where the value that begins at start ends: the offset of its separator,
   or length when it runs to the end of the text. */
static inline size_t ModelValueEnd(const unsigned char* text, size_t length, size_t start) {
    static const struct {
        unsigned char first, last, following, low, high;
    } kForms[] = {
        {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEF, 2, 0x80, 0xBF},
        {0xF0, 0xF0, 3, 0x90, 0xBF}, {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
    };
    size_t at = start;
    while (at < length) {
        const unsigned char lead = text[at];
        size_t following = 0;
        size_t continuation = 0;
        for (size_t f = 0; f < sizeof kForms / sizeof kForms[0]; ++f) {
            if (lead >= kForms[f].first && lead <= kForms[f].last && at + 1 < length &&
                text[at + 1] >= kForms[f].low && text[at + 1] <= kForms[f].high) {
                following = kForms[f].following;
                continuation = 1;
            }
        }
        while (continuation > 0 && continuation < following && at + 1 + continuation < length &&
               (text[at + 1 + continuation] & 0xC0) == 0x80) {
            ++continuation;
        }
        if (following > 0 && continuation == following) {
            at += 1 + following;
        } else if (lead == 0xAC) {
            return at;
        } else {
            ++at;
        }
    }
    return length;
}

#endif
