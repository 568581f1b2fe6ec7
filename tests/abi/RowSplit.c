/* OrviValueEnd of orvi_plugin.h, compiled as C with the project's warnings:
   the demo's rows and rows whose values sit on every boundary of a UTF-8
   character ending or holding 0xAC come apart into the values they were
   joined from, CESU-8's surrogates among them; bytes that make no
   character (overlong forms, past U+10FFFF) never take the separator after
   them; on every short row of
   the bytes that matter, valid or not, it agrees with a reading of the text
   character by character; and with
   ORVI_SPLIT_EVERY_BYTE every 0xAC separates. */
#include <stdio.h>
#include <string.h>

#include "SplitModel.h"
#include "orvi_plugin.h"

static int failures = 0;

static void Show(const char* what, const char* bytes, size_t length) {
    fprintf(stderr, "%s:", what);
    for (size_t i = 0; i < length; ++i) {
        fprintf(stderr, " %02x", (unsigned)(unsigned char)bytes[i]);
    }
    fprintf(stderr, "\n");
}

/* The values joined with the separator, as FETCH writes a row. */
static size_t Join(char* row, const char* const* values, size_t count) {
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            row[length++] = (char)ORVI_SEPARATOR;
        }
        memcpy(row + length, values[i], strlen(values[i]));
        length += strlen(values[i]);
    }
    return length;
}

/* The row split by OrviValueEnd must give back exactly these values. */
static void ExpectValues(const char* row, size_t length, int mode, const char* const* values,
                         size_t count, const char* name) {
    size_t found = 0;
    int wrong = 0;
    for (size_t start = 0; start <= length;) {
        const size_t end = OrviValueEnd(row, length, start, mode);
        if (end < start || end > length || (end < length && (unsigned char)row[end] != 0xAC)) {
            wrong = 1;
            break;
        }
        if (found >= count || strlen(values[found]) != end - start ||
            memcmp(values[found], row + start, end - start) != 0) {
            wrong = 1;
        }
        ++found;
        start = end + 1;
    }
    if (wrong || found != count) {
        ++failures;
        fprintf(stderr, "FAILED: %s (%s): %zu values, expected %zu\n", name,
                mode == ORVI_SPLIT_UTF8 ? "UTF-8" : "every byte", found, count);
        Show("  row", row, length);
    }
}

static void DemoRows(void) {
    /* demo/sample.sql's people, as SELECT id, name, city, born gives them:
       a NULL is an empty value. 京 ends in 0xAC. */
    static const char* const rows[][4] = {
        {"1", "Ana Kova\xC4\x8D", "\xC5\x81\xC3\xB3\x64\xC5\xBA", "1984"},
        {"2", "Zo\xC3\xAB \xC3\x86r\xC3\xB8", "Z\xC3\xBCrich", ""},
        {"3", "\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7", "", "1991"},
        {"4", "", "\xE6\x9D\xB1\xE4\xBA\xAC", "1979"},
        {"5", "Bo", "Z\xC3\xBCrich", "2001"},
    };
    char row[256];
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const size_t length = Join(row, rows[i], 4);
        ExpectValues(row, length, ORVI_SPLIT_UTF8, rows[i], 4, "a row of the demo's people");
    }
    /* The row the issue saw split wrongly: 4, NULL, 東京, 1979, byte for byte. */
    const char four[] =
        "4\xAC\xAC\xE6\x9D\xB1\xE4\xBA\xAC\xAC"
        "1979";
    ExpectValues(four, sizeof four - 1, ORVI_SPLIT_UTF8, rows[3], 4, "4, NULL, 東京, 1979");
}

/* Values that put a character ending in 0xAC, or holding it, of each length
   at each place in a value: alone, first, last, twice, beside ASCII, and
   empty values beside them. */
static const char* const kBoundaryValues[] = {
    "",
    "a",
    "\xC2\xAC",                 /* ¬, two bytes */
    "\xC3\xAC",                 /* ì */
    "\xE4\xBA\xAC",             /* 京, three bytes */
    "\xF0\x9F\x82\xAC",         /* U+1F0AC, four bytes */
    "\xE4\xAC\x80",             /* U+4B00: 0xAC in the middle */
    "\xF0\x9F\xAC\x80",         /* U+1FB00: 0xAC second of four */
    "\xE6\x9D\xB1\xE4\xBA\xAC", /* 東京 */
    "\xED\xA0\xBD\xED\xB8\xAC", /* U+1F62C in CESU-8: surrogates D83D DE2C */
    "\xED\xAC\x80",             /* the surrogate DB00: 0xAC in the middle */
    "\xE4\xBA\xAC"
    "a",
    "a\xE4\xBA\xAC",
    "\xE4\xBA\xAC\xC2\xAC",
    "\xC3\xA9", /* é: a character without 0xAC */
};
#define BOUNDARY_COUNT (sizeof kBoundaryValues / sizeof kBoundaryValues[0])

static void BoundaryRows(void) {
    char row[64];
    const char* values[3];
    size_t rows = 0;
    for (size_t count = 1; count <= 3; ++count) {
        size_t combinations = 1;
        for (size_t k = 0; k < count; ++k) {
            combinations *= BOUNDARY_COUNT;
        }
        for (size_t pick = 0; pick < combinations; ++pick) {
            size_t rest = pick;
            for (size_t k = 0; k < count; ++k) {
                values[k] = kBoundaryValues[rest % BOUNDARY_COUNT];
                rest /= BOUNDARY_COUNT;
            }
            const size_t length = Join(row, values, count);
            ExpectValues(row, length, ORVI_SPLIT_UTF8, values, count, "a row on the boundaries");
            ++rows;
        }
    }
    printf("%zu rows on the boundaries split into their values\n", rows);
}

/* Every row of up to six bytes drawn from ASCII, 0xAC, lead bytes of each
   length (those whose next byte has a narrower range among them),
   continuation bytes at both ends of those ranges and bytes that are never
   UTF-8, split from every value start: the same ends as the model's. */
static void AgreesWithTheModel(void) {
    static const unsigned char kBytes[] = {'a',  0xAC, 0xC0, 0xC2, 0xE0, 0xE4, 0xED, 0xBA,
                                           0xF0, 0xF4, 0xF5, 0x9F, 0x90, 0x80, 0xFF};
    const size_t kinds = sizeof kBytes;
    unsigned char row[6];
    size_t rows = 0;
    for (size_t length = 0; length <= sizeof row; ++length) {
        size_t combinations = 1;
        for (size_t k = 0; k < length; ++k) {
            combinations *= kinds;
        }
        for (size_t pick = 0; pick < combinations; ++pick) {
            size_t rest = pick;
            for (size_t k = 0; k < length; ++k) {
                row[k] = kBytes[rest % kinds];
                rest /= kinds;
            }
            ++rows;
            for (size_t start = 0; start <= length;) {
                const size_t end = OrviValueEnd((const char*)row, length, start, ORVI_SPLIT_UTF8);
                const size_t expected = ModelValueEnd(row, length, start);
                if (end != expected) {
                    ++failures;
                    fprintf(stderr, "FAILED: the value at %zu ends at %zu, the model says %zu\n",
                            start, end, expected);
                    Show("  row", (const char*)row, length);
                    break;
                }
                start = end + 1;
            }
        }
    }
    printf("%zu short rows split as the model reads them\n", rows);
}

/* Bytes that make no character, before a separator: an overlong form, a
   code point past U+10FFFF, a lead byte never used; each value comes out
   whole, the 0xAC after it a separator. */
static void NotWellFormed(void) {
    static const char* const kValues[] = {
        "\xE0\x80",     /* overlong: E0 takes A0..BF next */
        "\xE0\x9F",     /* the top of the overlong range */
        "\xF0\x80\x80", /* overlong: F0 takes 90..BF next */
        "\xF0\x8F\xBF", /* the top of the overlong range */
        "\xF4\x90\x80", /* past U+10FFFF: F4 takes 80..8F next */
        "\xF4\xBF\xBF", /* the top of that range */
        "\xC0\x80",     /* C0 and C1 begin no character */
        "\xC1",         /* a lead that can never begin one */
        "\xF5\x80\x80", /* F5 and above neither */
    };
    char row[64];
    for (size_t i = 0; i < sizeof kValues / sizeof kValues[0]; ++i) {
        const char* const values[3] = {"a", kValues[i], "x"};
        const size_t length = Join(row, values, 3);
        ExpectValues(row, length, ORVI_SPLIT_UTF8, values, 3,
                     "a value of bytes no character holds");
    }
    /* Where the ranges begin, the same bytes with the separator make a
       character: E0 A0 AC is U+082C, ED A0 AC the surrogate D82C,
       F0 90 80 AC U+1002C, F4 8F BF AC a character too (U+10FFEC). They
       are cut sequences, the separator taken as their last byte. */
    static const char* const kCut[] = {"\xE0\xA0", "\xED\xA0", "\xF0\x90\x80", "\xF4\x8F\xBF"};
    for (size_t i = 0; i < sizeof kCut / sizeof kCut[0]; ++i) {
        const char* const values[3] = {"a", kCut[i], "x"};
        char joined[16];
        const size_t length = Join(row, values, 3);
        memcpy(joined, kCut[i], strlen(kCut[i]));
        joined[strlen(kCut[i])] = (char)ORVI_SEPARATOR;
        joined[strlen(kCut[i]) + 1] = 'x';
        joined[strlen(kCut[i]) + 2] = '\0';
        const char* const expected[2] = {"a", joined};
        ExpectValues(row, length, ORVI_SPLIT_UTF8, expected, 2, "a cut sequence at a range's edge");
    }
}

static void EveryByte(void) {
    /* Windows-1252: é is E9, ¬ is AC. Values without 0xAC come apart whole. */
    static const char* const plain[] = {"caf\xE9", "", "\xE4\xBA", "x"};
    char row[64];
    size_t length = Join(row, plain, 4);
    ExpectValues(row, length, ORVI_SPLIT_EVERY_BYTE, plain, 4, "Windows-1252 values");
    /* Read as UTF-8 the same row is wrong: E9 and the two separators after
       it make one well-formed sequence. */
    static const char* const misread[] = {
        "caf\xE9\xAC\xAC\xE4\xBA\xAC"
        "x"};
    ExpectValues(row, length, ORVI_SPLIT_UTF8, misread, 1, "Windows-1252 read as UTF-8");
    /* In UTF-8 mode the cut sequence E4 BA takes the separator after it as
       its last byte and runs on to the next separator, as the header says. */
    static const char* const cut[] = {"a", "\xE4\xBA", "x"};
    static const char* const swallowed[] = {"a",
                                            "\xE4\xBA\xAC"
                                            "x"};
    length = Join(row, cut, 3);
    ExpectValues(row, length, ORVI_SPLIT_UTF8, swallowed, 2, "a value in a cut UTF-8 sequence");
    /* A value's own ¬ cannot be told from a separator: it comes out as two. */
    static const char* const negated[] = {
        "a\xAC"
        "b",
        "c"};
    static const char* const asSplit[] = {"a", "b", "c"};
    length = Join(row, negated, 2);
    ExpectValues(row, length, ORVI_SPLIT_EVERY_BYTE, asSplit, 3, "a value holding 0xAC");
    /* The empty row: one empty value. */
    static const char* const empty[] = {""};
    ExpectValues("", 0, ORVI_SPLIT_EVERY_BYTE, empty, 1, "the empty row");
    ExpectValues("", 0, ORVI_SPLIT_UTF8, empty, 1, "the empty row");
    /* Every separator, also side by side and at both ends. */
    static const char* const ends[] = {"", "", "a", ""};
    length = Join(row, ends, 4);
    ExpectValues(row, length, ORVI_SPLIT_EVERY_BYTE, ends, 4, "empty values at the ends");
    ExpectValues(row, length, ORVI_SPLIT_UTF8, ends, 4, "empty values at the ends");
}

int main(void) {
    DemoRows();
    BoundaryRows();
    AgreesWithTheModel();
    NotWellFormed();
    EveryByte();
    if (failures != 0) {
        fprintf(stderr, "%d failures\n", failures);
        return 1;
    }
    printf("OrviValueEnd splits every row as expected\n");
    return 0;
}
