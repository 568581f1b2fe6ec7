// A data source "vuk" that is not configured. Runs in a process of its own
// (ORVI_TEST_NO_DSN=1): the driver manager reads its configuration once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Expectations.h"
#include "PluginFixture.h"

namespace {

// Starts the plugin where no connection can be made, and checks what it returns and logs. The
// fixture skips each test before the inherited set-up runs unless the environment asks for this
// run. The tests compare the whole log text, so one line too many or too few fails them.
class NoDataSource : public PluginTest {
protected:
    void SetUp() override {
        const char* noDsn = std::getenv("ORVI_TEST_NO_DSN");
        if (noDsn == nullptr || std::strcmp(noDsn, "1") != 0) {
            GTEST_SKIP() << "needs ORVI_TEST_NO_DSN=1";
        }
        PluginTest::SetUp();
    }
    // Holds no line end; the tests add "\r\n", the form in which the log stores it.
    const std::string connectError =
        std::string("! Error while connecting to database: ") + expect::kNoDataSourceMessage;
};

TEST_F(NoDataSource, StartFailsButTheLogStaysOpenAndRequestsAreLogged) {
    EXPECT_EQ(plugin->Start(directory.c_str()), 0);
    EXPECT_EQ(LogText(), connectError + "\r\n");
    Exec("SELECT 1");
    Exec("SELECT 2");
    EXPECT_EQ(Fetch(10), "");
    EXPECT_EQ(plugin->Stop(), 1);
    EXPECT_EQ(LogText(), connectError +
                             "\r\n"
                             "o Got request: SELECT 1\r\n"
                             "! SQL Error: " +
                             expect::kNoDataSourceMessage +
                             "\r\n"
                             "o Got request: SELECT 2\r\n"
                             "! SQL Error: " +
                             expect::kNoDataSourceMessage +
                             "\r\n"
                             "o Empty set\r\n"
                             "o Sent response (-1 bytes): \r\n"
                             "o Disconnecting from database.\r\n");
}

// No Stop comes between the starts, yet the log holds a single error line each time: every start
// empties the file and reports its own failed attempt.
TEST_F(NoDataSource, EveryStartTriesAgain) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(plugin->Start(directory.c_str()), 0);
        EXPECT_EQ(LogText(), connectError + "\r\n");
    }
}

}  // namespace
