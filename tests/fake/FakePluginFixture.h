// The plugin object over the scripted fake, with its log in a directory of
// its own.
#ifndef ORVI_TESTS_FAKE_FAKEPLUGINFIXTURE_H
#define ORVI_TESTS_FAKE_FAKEPLUGINFIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "FakeOdbc.h"
#include "OdbcPlugin.h"
#include "Text.h"

using support::kSep;

// Gives each test a reset fake, a fresh temporary directory and a plugin that the test itself must
// start; teardown stops the plugin before deleting the directory.
class FakePlugin : public testing::Test {
protected:
    void SetUp() override {
        fake::Reset();
        char pattern[] = "/tmp/orvi-fake-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern must be a writable array. A failure
        // here leaves SetUp early with the plugin still null, hence the check in TearDown.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        plugin = std::make_unique<OdbcPlugin>();
    }
    void TearDown() override {
        if (plugin) {
            plugin->Stop();
        }
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    std::string LogText() const {
        std::string text;
        // A log that cannot be opened reads as empty text.
        if (std::FILE* file = std::fopen((directory + "/orvi_odbc.txt").c_str(), "rb")) {
            char chunk[4096];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
                text.append(chunk, n);
            }
            std::fclose(file);
        }
        return text;
    }

    std::string directory;
    std::unique_ptr<OdbcPlugin> plugin;
};

#endif
