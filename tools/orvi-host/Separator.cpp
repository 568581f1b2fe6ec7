#include "Separator.h"

std::size_t FindSeparator(std::string_view text, std::size_t start, bool bytes) {
    // The rule is orvi_plugin.h's, the one host writers are given.
    const std::size_t end = OrviValueEnd(text.data(), text.size(), start,
                                         bytes ? ORVI_SPLIT_EVERY_BYTE : ORVI_SPLIT_UTF8);
    return end == text.size() ? std::string_view::npos : end;
}
