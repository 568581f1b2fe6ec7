// A plugin object on the real data source "vuk", called directly through its
// operations, with its log in a directory of its own.
#ifndef ORVI_TESTS_SUPPORT_PLUGINFIXTURE_H
#define ORVI_TESTS_SUPPORT_PLUGINFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DataSource.h"
#include "OdbcPlugin.h"
#include "Text.h"

// The suites on this fixture use these unqualified.
using support::EndsWith;
using support::kSep;
using support::Response;
using support::Stored;

class PluginTest : public testing::Test {
protected:
    void SetUp() override {
        directory = support::MakeTempDirectory("orvi-log-");
        plugin = std::make_unique<OdbcPlugin>();
    }
    // Stopped before the directory goes, so that the destructor finds
    // nothing left to log.
    void TearDown() override {
        if (plugin) {
            plugin->Stop();
        }
        support::RemoveTree(directory);
    }

    std::string LogPath() const { return directory + "/orvi_odbc.txt"; }
    std::string LogText() const { return support::ReadFile(LogPath()); }
    // The log's lines as written, each without its CR LF.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        const std::string text = LogText();
        std::size_t begin = 0;
        for (std::size_t end; (end = text.find("\r\n", begin)) != std::string::npos;
             begin = end + 2) {
            lines.push_back(text.substr(begin, end - begin));
        }
        if (begin < text.size()) {
            lines.push_back(text.substr(begin));
        }
        return lines;
    }

    // The last bytes of the log, as long as expected: a line as the file
    // stores it.
    std::string LogTail(const std::string& expected) const {
        const std::string text = LogText();
        return text.size() < expected.size() ? text : text.substr(text.size() - expected.size());
    }

    void StartPlugin() { ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText(); }
    void Exec(const std::string& sql) {
        std::string text = sql;
        EXPECT_EQ(plugin->HandleRequest(0, "EXEC", &text[0]), 0);
        EXPECT_EQ(text, sql) << "EXEC changed the SQL text";
    }
    // FETCH with a parameter string of capacity spaces; returns the text
    // the host reads back, and checks that nothing past its NUL changed.
    std::string Fetch(std::size_t capacity) {
        std::string buffer(capacity, ' ');
        buffer.append(8, '#');  // the host's bytes after its string
        buffer[capacity] = '\0';
        EXPECT_EQ(plugin->HandleRequest(0, "FETCH", &buffer[0]), 0);
        EXPECT_EQ(buffer.substr(capacity + 1), std::string(7, '#'));
        const std::string text(buffer.c_str());
        // Only the text and its NUL are written; the rest keeps its bytes.
        if (text.size() < capacity) {
            EXPECT_EQ(buffer.find_first_not_of(' ', text.size() + 1), capacity);
        }
        return text;
    }

    std::string directory;
    std::unique_ptr<OdbcPlugin> plugin;
};

// Text that shows where each byte came from, so a piece read twice, lost or
// out of order does not go unnoticed.
inline std::string Pattern(std::size_t length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz012345678";
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = alphabet[i % (sizeof alphabet - 1)];
    }
    return text;
}

#endif
