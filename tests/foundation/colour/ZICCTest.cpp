/*
 * Checks that colour profiles compare by content, that every empty form is equal, and that copies
 * stay unchanged when their source is replaced or cleared.
 */
#include "foundation/streams/ZData.h"
#include "foundation/colour/ZICC.h"

#include <gtest/gtest.h>

TEST(ZICCTest, EmptyProfiles)
{
    const ZICC a, b;
    EXPECT_TRUE(a.is_empty());
    EXPECT_TRUE(a == b);
    // Starts from a non-null address, so the null seen below must have been written by the call.
    const uint8_t* first = reinterpret_cast<const uint8_t*>(1);
    EXPECT_LT(a.inq_data(first), 1);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(a.inq_data().inq_size(), 0);
    // A null pointer gives an empty profile even with a length of 5.
    EXPECT_TRUE(ZICC(nullptr, 5) == a);
}

TEST(ZICCTest, EqualityOfBytes)
{
    const ZICC p(ZData("profile bytes"));
    const ZICC same("profile bytes", 13);
    const ZICC other(ZData("profile bytez"));
    const ZICC shorter(ZData("profile"));
    EXPECT_TRUE(p == same);
    EXPECT_FALSE(p != same);
    EXPECT_TRUE(p != other);
    EXPECT_TRUE(p != shorter);
    EXPECT_TRUE(p != ZICC());
    const uint8_t* first = nullptr;
    EXPECT_EQ(p.inq_data(first), 13);
    EXPECT_EQ(first, p.inq_data().inq_data());
    EXPECT_EQ(first[0], 'p');
}

TEST(ZICCTest, CopiesOwnTheirBytes)
{
    ZICC original(ZData("abc"));
    ZICC copy(original);
    ZICC assigned;
    assigned = original;
    // Changes the source after both copies exist; bytes shared with it would turn into "xyz" in
    // them too.
    original.set_data(ZData("xyz"));
    EXPECT_TRUE(copy == ZICC(ZData("abc")));
    EXPECT_TRUE(assigned == copy);
    EXPECT_TRUE(original != copy);
    original.clear();
    EXPECT_TRUE(original.is_empty());
    ZICC moved(std::move(copy));
    EXPECT_TRUE(moved == assigned);
}
