// A plugin object driven the way the host drives it, on the data source the
// test process set up, with the host's string checked after every "FETCH".
#ifndef ORVI_TESTS_FAULTS_SESSION_H
#define ORVI_TESTS_FAULTS_SESSION_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DataSource.h"
#include "OdbcPlugin.h"
#include "PluginFixture.h"

namespace faults {

// Adds requests under any name, as a host may send them.
class Session : public PluginTest {
protected:
    // A request as the host makes it; returns what the string holds after.
    std::string Request(const char* name, const std::string& parameters) {
        std::vector<char> text(parameters.begin(), parameters.end());
        text.push_back('\0');
        EXPECT_EQ(plugin->HandleRequest(0, name, text.data()), 0) << name;
        return std::string(text.data());
    }
};

// A host-side text of n bytes that no driver changes.
inline std::string Letters(std::size_t n) {
    std::string text(n, 'x');
    for (std::size_t i = 0; i < n; ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    return text;
}

// The string literal for text in the backend's SQL: quotes doubled, and for
// MariaDB, where a backslash starts an escape, backslashes too.
inline std::string Literal(const std::string& text) {
    const bool backslashEscapes = support::CurrentBackend() == support::Backend::kMariadb;
    std::string literal = "'";
    for (char c : text) {
        if (c == '\'' || (c == '\\' && backslashEscapes)) {
            literal += c;
        }
        literal += c;
    }
    return literal + "'";
}

}  // namespace faults

#endif
