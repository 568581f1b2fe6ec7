#include "Message.h"

#include <cstdio>

#include "Separator.h"

namespace {

bool replaceSeparator = false;
bool separatorBytes = false;
std::string separatorShown;

}  // namespace

void ShowSeparatorAs(const std::string& shown, bool bytes) {
    replaceSeparator = true;
    separatorShown = shown;
    separatorBytes = bytes;
}

void Complain(const std::string& message) {
    std::string text = message;
    if (replaceSeparator && text.find(kSeparatorByte) != std::string::npos) {
        // A raw 0xAC on a terminal is a stray byte, or in UTF-8 half of a
        // character; the user knows the separator as the rows show it.
        text.clear();
        std::size_t start = 0;
        for (;;) {
            const std::size_t at = FindSeparator(message, start, separatorBytes);
            if (at == std::string::npos) {
                text.append(message, start, std::string::npos);
                break;
            }
            text.append(message, start, at - start);
            text += separatorShown;
            start = at + 1;
        }
    }
    std::fflush(stdout);
    std::fprintf(stderr, "orvi-host: %s\n", text.c_str());
}

void SayLine(std::string_view line) {
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}
