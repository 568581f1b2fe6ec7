#include "Message.h"

#include <cstdio>

void Complain(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "orvi-host: %s\n", message.c_str());
}

void SayLine(std::string_view line) {
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}
