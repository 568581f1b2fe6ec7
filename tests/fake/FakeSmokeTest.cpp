/*
 * Runs one scripted row through OdbcLink on the fake, from connect to disconnect.
 */
#include <gtest/gtest.h>

#include "FakeOdbc.h"
#include "OdbcLink.h"

TEST(FakeLink, FetchesAScriptedRow) {
    fake::Reset();
    fake::script().statements.push_back(
        fake::Query("SELECT", {fake::MakeRow({fake::Text("a"), fake::Null(), fake::Text("b")})}));
    OdbcLink link;
    ASSERT_EQ(link.Connect("vuk", 10), 1);
    ASSERT_EQ(link.Execute("SELECT"), 1);
    char buffer[16];
    // The null adds no bytes: 1 + separator + 0 + separator + 1 = 4.
    EXPECT_EQ(link.FetchRow(buffer, 15), 4);
    EXPECT_STREQ(buffer,
                 "a\xAC\xAC"
                 "b");
    EXPECT_EQ(link.FetchRow(buffer, 15), -1);
    link.Disconnect();
    EXPECT_EQ(fake::calls().openHandles, 0);
}
