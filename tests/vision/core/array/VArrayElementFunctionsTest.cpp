// VArray element functions: exp, absolute value, floor, ceiling, rounding
// to bytes, arctangent and clipping queries.
#include "vision/core/array/VArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Sizes a single-row array from the list and fills it through the one-index setter, so element i
// of the array is value i of the list.
VArray row_of(std::initializer_list<double> values)
{
    VArray a(1, int(values.size()));
    int i = 0;
    for (double v : values)
        a.set(i++, v);
    return a;
}

std::vector<double> elements(const VArray& a)
{
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

}  // namespace

// Every query in the table is evaluated from the same constant x while the table is being built;
// the loop only compares. The inputs sit on the edges: 2.5 rounds up to 3, -0.5 is held at 0, and
// 300 is held at 255.
TEST(VArrayElementFunctions, TableOfRules)
{
    const double nan = std::nan("");
    const VArray x = row_of({-3.5, -0.5, 0.0, 2.5, 300.0});
    struct Case {
        const char* name;
        VArray got;
        std::vector<double> expected;
    } cases[] = {
        {"floor", x.inq_floor(), {-4, -1, 0, 2, 300}},
        {"ceil", x.inq_ceil(), {-3, 0, 0, 3, 300}},
        {"round_to_byte", x.inq_round_to_byte(), {0, 0, 0, 3, 255}},
        {"fabs", x.inq_fabs(), {3.5, 0.5, 0, 2.5, 300}},
        {"clip", x.inq_clip(-1, 3), {-1, -0.5, 0, 2.5, 3}},
        {"clip crossed", x.inq_clip(5, 1), {1, 1, 1, 1, 1}},
        {"clip_max", x.inq_clip_max(1), {-3.5, -0.5, 0, 1, 1}},
        {"clip_min", x.inq_clip_min(1), {1, 1, 1, 2.5, 300}},
        {"clip_to_byte_range", x.inq_clip_to_byte_range(), {0, 0, 0, 2.5, 255}},
        {"round_to_byte far", row_of({1e300, -1e300, nan, 254.5}).inq_round_to_byte(), {255, 0, 0, 255}},
        {"floor far", row_of({1e12 + 0.5, -1e12 - 0.5}).inq_floor(), {1e12, -1e12 - 1}},
    };
    // The vectors are compared exactly, and NaN never equals itself, so a NaN result cannot be
    // listed here. Clipping a NaN has its own check below.
    for (const Case& c : cases)
        EXPECT_EQ(elements(c.got), c.expected) << c.name;

    // Comparison with == takes -0.0 and 0.0 as equal, so the table cannot see the sign of a zero.
    // Both results here have to be positive zeros.
    EXPECT_FALSE(std::signbit(row_of({-0.0}).inq_fabs().inq(0)));
    EXPECT_FALSE(std::signbit(row_of({-0.25}).inq_ceil().inq(0)));
    EXPECT_TRUE(std::isnan(row_of({nan}).inq_clip(0, 1).inq(0)));
    EXPECT_EQ(elements(x), (std::vector<double>{-3.5, -0.5, 0.0, 2.5, 300.0}));  // queries leave x

    // Results must equal the standard functions bit for bit, with no tolerance, so a faster
    // approximation would fail here.
    const VArray e = x.inq_exp(), a = x.inq_atan();
    for (int i = 0; i < x.inq_count(); ++i) {
        EXPECT_EQ(e.inq(i), std::exp(x.inq(i)));
        EXPECT_EQ(a.inq(i), std::atan(x.inq(i)));
    }
}

TEST(VArrayElementFunctions, InPlaceFormsEqualTheQueries)
{
    const VArray x = row_of({-3.5, -0.5, 0.0, 2.5, 300.0});
    // Pairs each mutating call with the result of its query on x. Expected values are computed
    // before any mutation, and the loop gives each call a fresh copy, so one form cannot affect
    // the next.
    const std::pair<std::function<void(VArray&)>, VArray> forms[] = {
        {[](VArray& a) { a.exp(); }, x.inq_exp()},
        {[](VArray& a) { a.fabs(); }, x.inq_fabs()},
        {[](VArray& a) { a.floor(); }, x.inq_floor()},
        {[](VArray& a) { a.round_to_byte(); }, x.inq_round_to_byte()},
        {[](VArray& a) { a.cumulative_sum(); }, x.inq_cumulative_sum()},
        {[](VArray& a) { a.cumulative_product(); }, x.inq_cumulative_product()},
        {[](VArray& a) { a.exp_sum_log_col(); }, x.inq_exp_sum_log_col()},
        {[](VArray& a) { a.exp_sum_norm_col(); }, x.inq_exp_sum_norm_col()},
        {[](VArray& a) { a.exp_sum_log(0); }, x.inq_exp_sum_log(0)},
    };
    for (const auto& f : forms) {
        VArray a = x;
        f.first(a);
        EXPECT_EQ(a, f.second);
    }
}
