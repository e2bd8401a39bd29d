/*
 * Checks that an array of strings copies its elements deeply, survives assignment from itself and
 * keeps the leading elements when resized, with new slots empty and a negative size giving no
 * elements.
 */
#include "foundation/text/ZStringArray.h"

#include <gtest/gtest.h>

TEST(ZStringArrayTest, CopiesAreDeepAndResizeKeepsThePrefix)
{
    ZStringArray a(3);
    EXPECT_EQ(a.inq_count(), 3);
    EXPECT_TRUE(a[2].is_empty());
    a[0] = "one";
    a[1] = "two";
    a[2] = "three";

    ZStringArray b(a);
    EXPECT_TRUE(b == a);
    b[0] = "changed";
    EXPECT_EQ(a[0], "one");
    EXPECT_FALSE(b == a);

    ZStringArray c;
    c = a;
    EXPECT_TRUE(c == a);
    const ZStringArray& alias = c;
    // Self-assignment, which must not lose the source strings.
    c = alias;
    EXPECT_EQ(c[2], "three");

    c.resize(2);
    EXPECT_EQ(c.inq_count(), 2);
    EXPECT_EQ(c[1], "two");
    c.resize(4);
    EXPECT_EQ(c.inq_count(), 4);
    EXPECT_EQ(c[0], "one");
    EXPECT_TRUE(c[3].is_empty());
    c.resize(0);
    EXPECT_EQ(c.inq_count(), 0);
    EXPECT_TRUE(c == ZStringArray());
    c.resize(-2);
    EXPECT_EQ(c.inq_count(), 0);
}
