// Test main for suites on the real ODBC stack: the data source is set up
// before any test (and so before any ODBC call) runs. ORVI_TEST_NO_DSN=1 sets
// up a configuration without "vuk".
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "DataSource.h"

int main(int argc, char** argv) {
    const char* noDsn = std::getenv("ORVI_TEST_NO_DSN");
    support::SetUpDataSource(!(noDsn != nullptr && std::strcmp(noDsn, "1") == 0));
    testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    support::RemoveTree(support::ConfigDirectory());
    return failed;
}
