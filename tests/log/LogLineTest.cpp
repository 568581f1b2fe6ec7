// The text of a log line, with no file behind it: what Format makes of a
// format and its values, and the pieces Emit hands on.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "LogLine.h"

namespace {

std::string Formatted(std::vector<char>& buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const long length = logline::Format(buffer.data(), buffer.size(), format, args);
    va_end(args);
    EXPECT_GE(length, 0);
    EXPECT_EQ(buffer[static_cast<std::size_t>(length)], '\0');
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

void Collect(void* context, const char* bytes, std::size_t length) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(bytes, length);
}

// What Emit hands on, piece by piece, for text formatted into a buffer.
std::vector<std::string> Pieces(std::string text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    std::vector<std::string> pieces;
    logline::Emit(buffer.data(), text.size(), Collect, &pieces);
    return pieces;
}

std::string Joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces) {
        text += piece;
    }
    return text;
}

TEST(LogLineFormat, CutsToTheBufferAndKeepsTheClosingLineFeed) {
    std::vector<char> small(8);
    EXPECT_EQ(Formatted(small, "o %s\n", "abcdefghij"), "o abcd\n");
    EXPECT_EQ(Formatted(small, "o %s", "abcdefghij"), "o abcde");
    EXPECT_EQ(Formatted(small, "%d\n", -2147483647 - 1), "-21474\n");
    std::vector<char> room(64);
    EXPECT_EQ(Formatted(room, "o %d%% of %s\n", 50, "a%b"), "o 50% of a%b\n");
    EXPECT_EQ(Formatted(room, "%s|%d|%s", static_cast<const char*>(nullptr), 0, ""), "(null)|0|");
    // A conversion the plain formatter does not know goes through printf.
    EXPECT_EQ(Formatted(room, "%5.1f|%x\n", 2.25, 255), "  2.2|ff\n");
}

TEST(LogLineEmit, PercentBecomesTildeAndLineFeedsBecomeCrLf) {
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"no line end", {"no line end"}},   {"100% done\n", {"100~ done\r\n"}},
        {"a\nb\n", {"a\r\nb\r\n"}},         {"\n\n", {"\r\n\r\n"}},
        {"%%%%%%%%%\n", {"~~~~~~~~~\r\n"}}, {"", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Pieces(c.text), c.pieces);
    }
}

// A line with many line feeds goes out in pieces of at most 4 KiB; a run
// longer than that goes out straight, as one piece.
TEST(LogLineEmit, LongTextWithLineFeedsComesInPiecesThatJoinUp) {
    std::string text;
    std::string stored;
    for (int n = 0; n < 3000; ++n) {
        text += "ab%\n";
        stored += "ab~\r\n";
    }
    const std::string run(10000, 'r');
    text += run + "\n";
    stored += run + "\r\n";
    const std::vector<std::string> pieces = Pieces(text);
    EXPECT_EQ(Joined(pieces), stored);
    bool straight = false;
    for (const std::string& piece : pieces) {
        straight = straight || piece == run;
        EXPECT_TRUE(piece.size() <= 4096 || piece == run) << piece.size();
    }
    EXPECT_TRUE(straight);
}

}  // namespace
