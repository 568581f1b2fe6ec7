// FindSeparator, which is orvi_plugin.h's OrviValueEnd (the rule host writers
// are given), against a model that reads the text character by character
// from the start of the value, over random texts made of the bytes that
// matter: ASCII, 0xAC, UTF-8 lead and continuation bytes (at the edges of
// the narrower ranges after E0, F0 and F4 too), and invalid ones;
// and the listing's own faster way of replacing separators against the same
// model.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Options.h"
#include "RowFormat.h"
#include "Separator.h"
#include "SplitModel.h"

namespace {

// The model's separator after start, or npos.
std::size_t ModelFind(const std::string& text, std::size_t start) {
    const std::size_t end =
        ModelValueEnd(reinterpret_cast<const unsigned char*>(text.data()), text.size(), start);
    return end < text.size() ? end : std::string::npos;
}

// Every separator of the row, each search starting where a value begins.
std::vector<std::size_t> Separators(const std::string& text, bool model) {
    std::vector<std::size_t> found;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = model ? ModelFind(text, start) : FindSeparator(text, start, false);
        if (at == std::string::npos) {
            return found;
        }
        found.push_back(at);
        start = at + 1;
    }
}

TEST(Separator, AgreesWithReadingCharacterByCharacter) {
    const unsigned char bytes[] = {'a',  ' ',  0xAC, 0xAC, 0xC3, 0xC2, 0xDF, 0xE0,
                                   0xE4, 0xED, 0xEF, 0xBA, 0x80, 0xBF, 0xF0, 0xF4,
                                   0x8F, 0x90, 0x9F, 0xA0, 0xF5, 0xC0, 0xFF};
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> length(0, 24);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof bytes - 1);
    for (int round = 0; round < 200000; ++round) {
        std::string text(length(random), ' ');
        for (char& c : text) {
            c = static_cast<char>(bytes[pick(random)]);
        }
        ASSERT_EQ(Separators(text, false), Separators(text, true)) << testing::PrintToString(text);
    }
}

// The row as shown with a one-byte separator, which replaces the separators
// in a copy of the row instead of searching value by value: the same as the
// model's separators replaced, in UTF-8 and with --bytes.
TEST(Separator, RowShownWithATabReplacesTheModelsSeparators) {
    const unsigned char bytes[] = {'a',  0xAC, 0xAC, 0xC3, 0xE0, 0xE4, 0xED,
                                   0xBA, 0x80, 0xF0, 0x9F, 0xA0, 0xFF};
    std::mt19937 random(12);
    std::uniform_int_distribution<std::size_t> length(0, 300);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof bytes - 1);
    for (const bool everyByte : {false, true}) {
        Options options;
        options.bytes = everyByte;
        for (int round = 0; round < 50000; ++round) {
            std::string text(length(random), ' ');
            for (char& c : text) {
                c = static_cast<char>(bytes[pick(random)]);
            }
            std::string expected = text;
            if (everyByte) {
                for (char& c : expected) {
                    c = c == kSeparatorByte ? '\t' : c;
                }
            } else {
                for (const std::size_t at : Separators(text, true)) {
                    expected[at] = '\t';
                }
            }
            Bytes shown;
            shown.append("x");
            AppendRow(shown, text, options);
            ASSERT_EQ(std::string(shown.View()), "x" + expected) << testing::PrintToString(text);
        }
    }
}

TEST(Separator, BytesFindsEveryOne) {
    const std::string text = "cos\xC3\xAC\xAC\xE4\xBA\xAC";
    EXPECT_EQ(FindSeparator(text, 0, true), 4u);
    EXPECT_EQ(FindSeparator(text, 5, true), 5u);
    EXPECT_EQ(FindSeparator(text, 6, true), 8u);
    EXPECT_EQ(FindSeparator(text, 0, false), 5u);
    EXPECT_EQ(FindSeparator(text, 6, false), std::string::npos);
}

}  // namespace
