// Cancel points: they stop only inside a scope open on their own thread,
// nested scopes are all asked and the enclosing one returns when the inner
// one closes.
#include "vision/core/diagnostics/VCancel.h"

#include <gtest/gtest.h>

#include <thread>

using namespace TavikVisionLib;

TEST(VCancel, PointsStopOnlyInsideAScopeOpenOnTheirOwnThread)
{
    EXPECT_NO_THROW(v_cancel_point());
    int asked = 0;
    {
        VCancelScope never([&asked] { return ++asked > 100; });
        EXPECT_NO_THROW(v_cancel_point());
        EXPECT_EQ(asked, 1);
        bool stop_inner = false;
        {
            VCancelScope stop([&stop_inner] { return stop_inner; });
            EXPECT_NO_THROW(v_cancel_point());
            EXPECT_EQ(asked, 2) << "the enclosing scope is asked too";
            stop_inner = true;
            EXPECT_THROW(v_cancel_point(), VCancelled);
            EXPECT_EQ(asked, 2) << "no test is asked after the first that says stop";
            // Another thread sees no scope of this one.
            bool thrown = false;
            std::thread other([&thrown] {
                try {
                    v_cancel_point();
                } catch (const VCancelled&) {
                    thrown = true;
                }
            });
            other.join();
            EXPECT_FALSE(thrown);
        }
        EXPECT_NO_THROW(v_cancel_point());
        EXPECT_EQ(asked, 3);
    }
    EXPECT_NO_THROW(v_cancel_point());
    EXPECT_EQ(asked, 3);
}
