// VArray arithmetic against Eigen on random data, its refusals and the
// IEEE edge cases.
#include "vision/core/array/VArray.h"

#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

using TavikVisionLib::VArray;

namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Checks VArray arithmetic in two ways: large random arrays are compared with the same expression
// in Eigen, and small hand-written ones with results worked out beforehand. The generators have
// fixed seeds, so a failure repeats with the same numbers. Refused operations are watched through
// a ReportCapture, which collects the report texts; the tests match these exactly and also check
// what is left in the array. A capture that serves several checks is reset between them, unless
// the whole list of texts is compared at the end.
VArray random_array(int rows, int cols, std::mt19937& gen)
{
    std::uniform_real_distribution<double> d(-3.0, 3.0);
    VArray a(rows, cols);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, d(gen));
    return a;
}

// Copies nothing: the map points into the array's own buffer, so it must not outlive the array or
// a change of its storage. It takes the elements as row-major and uses only rows and columns, so
// it suits arrays of one layer.
Eigen::Map<const RowMatrix> as_eigen(const VArray& a)
{
    return Eigen::Map<const RowMatrix>(a.inq_data_ptr(), a.inq_no_rows(), a.inq_no_cols());
}

// Values go in by linear index, row after row, so {1, 2, 3, 4} in a 2 by 2 array has 1 and 2 in
// its first row. The list must not be longer than rows times cols.
VArray from_values(int rows, int cols, std::initializer_list<double> values)
{
    VArray a(rows, cols);
    int i = 0;
    for (double v : values)
        a.set(i++, v);
    return a;
}

}  // namespace

TEST(VArrayProduct, MatchesEigenOnRandomMatrices)
{
    std::mt19937 gen(7);
    // The shapes are rows, inner size and columns. The middle one is a plain inner product of 300
    // terms with a 1 by 1 result.
    for (auto [m, k, n] : {std::tuple{37, 53, 41}, std::tuple{1, 300, 1}, std::tuple{130, 260, 513}}) {
        VArray a = random_array(m, k, gen), b = random_array(k, n, gen);
        VArray p = a * b;
        ASSERT_EQ(p.inq_no_rows(), m);
        ASSERT_EQ(p.inq_no_cols(), n);
        RowMatrix expected = as_eigen(a) * as_eigen(b);
        // A tolerance is needed because Eigen may add the terms in another order and so round
        // differently.
        EXPECT_LE((as_eigen(p) - expected).cwiseAbs().maxCoeff(), 1e-12) << m << "x" << k << "x" << n;
        VArray in_place = a;
        in_place *= b;
        // The in-place form must give exactly the same bits as operator *, so no tolerance is
        // allowed here.
        EXPECT_TRUE(in_place == p);
    }
}

// Doubles near 1e16 are 2 apart, so 1e16 + 1 rounds back to 1e16 and the 1 is lost before -1e16 is
// added. Splitting the sum into partial sums or reordering it can change this result.
TEST(VArrayProduct, SumsOverTheInnerIndexInOrder)
{
    // 1e16 + 1 - 1e16 is 0 when added in order and 1 in any other order.
    VArray row = from_values(1, 3, {1e16, 1.0, -1e16});
    VArray ones = from_values(3, 1, {1.0, 1.0, 1.0});
    EXPECT_EQ((row * ones).inq(0), 0.0);
}

TEST(VArrayProduct, RefusesUnfitShapes)
{
    ReportCapture reports;
    EXPECT_TRUE((VArray(2, 3) * VArray(2, 3)).inq_is_empty());
    EXPECT_EQ(reports.single(), "VArray::operator * -- dimensions of matrices do not agree\n");
    reports.reset();
    // The inner sizes agree here, so only the third dimension can be the reason for the refusal.
    EXPECT_TRUE((VArray(2, 2, 2) * VArray(2, 2)).inq_is_empty());
    EXPECT_EQ(reports.single(), "VArray::operator * -- dimensions must be less than or equal to two\n");
    reports.reset();
    // Two empty arrays are no error: the product is empty and nothing is reported.
    EXPECT_TRUE((VArray() * VArray()).inq_is_empty());
    EXPECT_TRUE(reports.none());

    // A refused in-place product does not keep the left operand: its contents are dropped and its
    // data pointer becomes null.
    VArray a(2, 3);
    a *= VArray(2, 3);
    EXPECT_EQ(a.inq_data_ptr(), nullptr);
    VArray b(2, 2, 2);
    b *= VArray(2, 2);
    EXPECT_EQ(b.inq_data_ptr(), nullptr);
    EXPECT_EQ(reports.texts(), QStringList({"VArray::operator *= -- dimensions of matrices do not agree\n",
                                            "VArray::operator *= -- dimensions must be less than or equal to two\n"}));
}

TEST(VArrayElementWise, OperatorsAndComparisonsEqualEigenExactly)
{
    std::mt19937 gen(11);
    VArray a = random_array(37, 53, gen), b = random_array(37, 53, gen);
    // Some equal elements so that <= and >= differ from < and >.
    for (int i = 0; i < a.inq_count(); i += 7)
        b.set(i, a.inq(i));
    // These are lazy views of the buffers of a and b, evaluated only where a result is needed, so
    // a and b must stay unchanged from here to the end of the test.
    const auto ea = as_eigen(a).array();
    const auto eb = as_eigen(b).array();
    using Case = std::pair<VArray, RowMatrix>;
    // Each pair holds the VArray result and Eigen's, already evaluated into a matrix. Comparisons
    // yield arrays of 1.0 and 0.0, hence the casts. Division by 4.0 is set against multiplication
    // by its reciprocal; 0.25 is exact in binary, so both ways of computing it agree to the last
    // bit.
    const Case cases[] = {
        {a + b, ea + eb},
        {a - b, ea - eb},
        {a / b, ea / eb},
        {a + 1.5, ea + 1.5},
        {a - 1.5, ea - 1.5},
        {a * 1.5, ea * 1.5},
        {a / 4.0, ea * (1.0 / 4.0)},
        {a < b, (ea < eb).cast<double>()},
        {a <= b, (ea <= eb).cast<double>()},
        {a > b, (ea > eb).cast<double>()},
        {a >= b, (ea >= eb).cast<double>()},
        {a < 0.5, (ea < 0.5).cast<double>()},
        {a <= 0.5, (ea <= 0.5).cast<double>()},
        {a > 0.5, (ea > 0.5).cast<double>()},
        {a >= 0.5, (ea >= 0.5).cast<double>()},
        {a == a.inq(3), (ea == a.inq(3)).cast<double>()},
        {a != a.inq(3), (ea != a.inq(3)).cast<double>()},
        {(a > 0.0) && (b > 0.0), ((ea > 0.0) && (eb > 0.0)).cast<double>()},
        {(a > 0.0) || (b > 0.0), ((ea > 0.0) || (eb > 0.0)).cast<double>()},
    };
    int index = 0;
    for (const Case& c : cases) {
        // An empty result from a refused operation stops the test here, before Eigen is asked to
        // compare arrays of different sizes.
        ASSERT_EQ(c.first.inq_no_rows(), 37) << index;
        EXPECT_TRUE((as_eigen(c.first).array() == c.second.array()).all()) << "case " << index;
        ++index;
    }

    // Each in-place operation gets its own copy, so that a keeps the values which ea still reads.
    VArray sum = a, difference = a, quotient = a, product = a, maximum = a, minimum = a;
    sum += b;
    difference -= b;
    quotient /= b;
    product.pointwise_multiply(b);
    maximum.pointwise_maximum(b);
    minimum.pointwise_minimum(b);
    EXPECT_TRUE((as_eigen(sum).array() == ea + eb).all());
    EXPECT_TRUE((as_eigen(difference).array() == ea - eb).all());
    EXPECT_TRUE((as_eigen(quotient).array() == ea / eb).all());
    EXPECT_TRUE((as_eigen(product).array() == ea * eb).all());
    EXPECT_TRUE((as_eigen(maximum).array() == ea.max(eb)).all());
    EXPECT_TRUE((as_eigen(minimum).array() == ea.min(eb)).all());
}

TEST(VArrayElementWise, DifferentSizesAreReportedWithTheirOwnTexts)
{
    VArray a(2, 3), b(3, 2);  // the same count, not the same size
    ReportCapture reports;
    struct Case {
        // The in-place cases work on a copy and return it, because a refusal empties the left
        // operand and a must still be 2 by 3 for the cases after it.
        std::function<VArray()> run;
        const char* text;
    };
    const Case cases[] = {
        {[&] { return a + b; }, "VArray::operator+ -- the two arrays are not the same size\n"},
        {[&] { return a - b; }, "VArray::operator+ -- the two arrays are not the same size\n"},
        {[&] { return a / b; }, "VArray::operator/ -- arrays are not same size - can't do pointwise division\n"},
        {[&] { return a < b; }, "VArray::operator< -- arrays must be same size\n"},
        {[&] { return a <= b; }, "VArray::operator<= -- arrays must be same size\n"},
        {[&] { return a > b; }, "VArray::operator> -- arrays must be same size\n"},
        {[&] { return a >= b; }, "VArray::operator>= -- arrays must be same size\n"},
        {[&] { return a && b; }, "VArray::operator && -- arrays not the same size\n"},
        {[&] { return a || b; }, "VArray::operator || -- arrays not the same size\n"},
        {[&] { VArray x = a; x += b; return x; }, "VArray::operator+= -- the two arrays are not the same size\n"},
        {[&] { VArray x = a; x -= b; return x; }, "VArray::operator+= -- the two arrays are not the same size\n"},
        {[&] { VArray x = a; x /= b; return x; },
         "VArray::operator/= -- arrays are not same size - can't do pointwise division\n"},
    };
    for (const Case& c : cases) {
        // Without the reset, the reports of earlier cases would still be held when single() is
        // compared.
        reports.reset();
        VArray result = c.run();
        EXPECT_TRUE(result.inq_is_empty()) << c.text;
        EXPECT_EQ(result.inq_data_ptr(), nullptr) << c.text;
        EXPECT_EQ(reports.single(), c.text);
    }
}

TEST(VArrayElementWise, SubtractionOfASmallerArrayNeverReadsPastIt)
{
    // Under AddressSanitizer an unchecked subtraction reads past b's buffer.
    VArray a = VArray::ones_array(40, 40, 1), b = VArray::ones_array(2, 2, 1);
    ReportCapture reports;
    EXPECT_TRUE((a - b).inq_is_empty());
    // The in-place form empties a as well, where a - b only returned an empty array. Each of the
    // two refusals adds one report.
    a -= b;
    EXPECT_TRUE(a.inq_is_empty());
    EXPECT_EQ(reports.texts().size(), 2);
}

// Unlike the operators, which end up empty when sizes differ, these four methods report the
// mismatch and keep the old values. The arrays are 1 by 3 and 3 by 1, so comparing element counts
// alone would not catch it.
TEST(VArrayElementWise, PointwiseRefusalsLeaveTheArray)
{
    const VArray original = from_values(1, 3, {1, 2, 3});
    VArray other(3, 1);
    struct Case {
        void (VArray::*method)(const VArray&);
        const char* text;
    };
    const Case cases[] = {
        {&VArray::pointwise_multiply, "VArray:: pointwise_multiply -- dimensions are not compatible\n"},
        {&VArray::pointwise_divide, "VArray:: pointwise_divide-- dimensions are not compatible\n"},
        {&VArray::pointwise_maximum, "VArray:: pointwise_maximum-- dimensions are not compatible\n"},
        {&VArray::pointwise_minimum, "VArray:: pointwise_minimum-- dimensions are not compatible\n"},
    };
    ReportCapture reports;
    for (const Case& c : cases) {
        reports.reset();
        VArray a = original;
        (a.*c.method)(other);
        EXPECT_TRUE(a == original) << c.text;
        EXPECT_EQ(reports.single(), c.text);
    }
}

TEST(VArrayElementWise, IeeeRulesForZeroDivisionAndNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    VArray a = from_values(1, 3, {2.0, 0.0, -1.0});
    // By IEEE rules 2 / 0 is infinity, 0 / 0 is NaN and -1 / 0 is minus infinity. Multiplying by
    // the reciprocal, infinity, would give the same three results.
    a /= 0.0;
    EXPECT_EQ(a.inq(0), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(a.inq(1)));
    EXPECT_EQ(a.inq(2), -std::numeric_limits<double>::infinity());

    VArray n = from_values(1, 4, {nan, 1.0, -0.0, 3.0});
    VArray b = from_values(1, 4, {5.0, nan, 1.0, 0.0});
    VArray equal_nan = n == nan;  // NaN equals nothing
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(equal_nan.inq(i), 0.0);
    EXPECT_EQ((n != nan).inq(0), 1.0);
    VArray both = n && b;
    EXPECT_EQ(both.inq(0), 1.0);  // NaN counts as non-zero
    EXPECT_EQ(both.inq(2), 0.0);  // -0.0 counts as zero
    VArray m = n;
    // Any ordered comparison with NaN is false, so an element is replaced only when b's value is
    // truly greater. Swapping the operands of that comparison could turn both results round: 5
    // instead of NaN, and NaN instead of 1.
    m.pointwise_maximum(b);
    EXPECT_TRUE(std::isnan(m.inq(0)));  // a NaN element survives
    EXPECT_EQ(m.inq(1), 1.0);           // a NaN in b leaves the element
    VArray clipped = n;
    clipped.clip(0.5, 2.0);
    EXPECT_TRUE(std::isnan(clipped.inq(0)));
    EXPECT_EQ(clipped.inq(2), 0.5);
    EXPECT_EQ(clipped.inq(3), 2.0);

    VArray r = from_values(1, 3, {0.5, 1.0, 3.0});
    // Both bounds are strict, so 0.5 itself is left out and only 1.0 passes.
    EXPECT_TRUE(((r > 0.5) && (r < 2.0)) == from_values(1, 3, {0, 1, 0}));
    // Both calls change r in place: squaring gives 0.25, 1 and 9, and the reciprocals are then 4,
    // 1 and 1/9.
    r.pow(2.0);
    r.reciprocal();
    EXPECT_TRUE(r == from_values(1, 3, {4.0, 1.0, 1.0 / 9.0}));
    VArray bytes = from_values(1, 3, {-4.0, 100.0, 300.0});
    bytes.clip_to_byte_range();
    EXPECT_TRUE(bytes == from_values(1, 3, {0.0, 100.0, 255.0}));
}

TEST(VArrayPartialAdditions, ColumnsRowsAndDiagonal)
{
    VArray a(4, 5);
    ReportCapture reports;
    VArray v = from_values(4, 1, {1, 2, 3, 4});
    // Five calls that must be refused: a column one past the last, a negative one, a vector that
    // is too short, a row vector with the right count, and a vector added to an array with two
    // layers.
    a.add_to_col(5, v);
    a.add_to_col(-1, v);
    a.add_to_col(0, from_values(3, 1, {1, 2, 3}));
    a.add_to_col(0, from_values(1, 4, {1, 2, 3, 4}));
    VArray deep(4, 5, 2);
    deep.add_to_col(0, v);
    EXPECT_EQ(reports.texts(), QStringList({"VArray::add_to_col -- column requested is invalid\n",
                                            "VArray::add_to_col -- column requested is invalid\n",
                                            "VArray::add_to_col -- input is not vector of valid size\n",
                                            "VArray::add_to_col -- input is not vector of valid size\n",
                                            "VArray::add_to_col -- only valid for 2D arrays\n"}));
    EXPECT_TRUE(a == VArray(4, 5));
    EXPECT_TRUE(deep == VArray(4, 5, 2));

    a.add_to_col(2, v);
    EXPECT_EQ(a.inq(3, 2), 4.0);
    EXPECT_EQ(a.inq(3, 1), 0.0);
    // The scalar forms do accept layers, unlike the vector form above. Column 4 gains 1.5 and row
    // 3 gains 2.0, so the element where they cross holds 3.5.
    deep.add_to_col(4, 1.5);
    deep.add_to_row(3, 2.0);
    EXPECT_EQ(deep.inq(0, 4, 1), 1.5);
    EXPECT_EQ(deep.inq(3, 4, 1), 3.5);
    EXPECT_EQ(deep.inq(3, 0, 0), 2.0);
    EXPECT_EQ(deep.inq(2, 0, 1), 0.0);

    VArray d(2, 3);
    // On an array that is not square the diagonal ends at the shorter side: here (0, 0) and (1,
    // 1), the linear indices 0 and 4.
    d.add_to_diagonal(1.0);
    EXPECT_TRUE(d == from_values(2, 3, {1, 0, 0, 0, 1, 0}));
}

TEST(VArrayStatistics, QuadraticProductCentringAndVariances)
{
    VArray identity = from_values(2, 2, {1, 0, 0, 1});
    VArray m = from_values(2, 2, {1, 2, 3, 4});
    // With the identity on both sides each result is one diagonal element of m, here 1 and 4; the
    // full matrix product would give back all of m.
    EXPECT_TRUE(VArray::quadratic_product_array(identity, m, identity) == from_values(1, 2, {1, 4}));
    ReportCapture reports;
    EXPECT_TRUE(VArray::quadratic_product_array(identity, VArray(2, 3), identity).inq_is_empty());
    EXPECT_EQ(reports.single(),
              "VArray::quadratic product array -- the dimensions of the arguments are incompatible\n");

    VArray rows = from_values(2, 2, {1, 2, 3, 4});
    // The caller supplies the mean, and the squared differences are divided by the count, not by
    // the count less one: column 0 holds 1 and 3 with mean 2, so (1 + 1) / 2 = 1. var1 works along
    // each row in the same way, and var2 through the layers.
    EXPECT_TRUE(rows.var0(from_values(1, 2, {2, 3})) == from_values(1, 2, {1, 1}));
    EXPECT_TRUE(rows.var1(from_values(2, 1, {1.5, 3.5})) == from_values(2, 1, {0.25, 0.25}));
    VArray layered(1, 2, 2);
    layered.set(0, 0, 1, 2.0);
    EXPECT_TRUE(layered.var2(from_values(1, 2, {1.0, 0.0})) == from_values(1, 2, {1.0, 0.0}));

    reports.reset();
    // The mean must have the shape left after reducing that dimension: 1 by 2 for var0, 2 by 1 for
    // var1 and 2 by 2 for var2.
    EXPECT_TRUE(rows.var0(from_values(1, 3, {0, 0, 0})).inq_is_empty());
    EXPECT_TRUE(rows.var1(from_values(1, 2, {0, 0})).inq_is_empty());
    EXPECT_TRUE(rows.var2(from_values(1, 2, {0, 0})).inq_is_empty());
    EXPECT_EQ(reports.texts(), QStringList({"VArray::var0 - cannot compute variance as mean is wrong size\n",
                                            "VArray::var1 - cannot compute variance as mean is wrong size\n",
                                            "VArray::var2 - cannot compute variance as mean is wrong size\n"}));

    VArray centred = from_values(2, 3, {1, 2, 3, 10, 20, 30});
    // The mean is taken across the columns of each row: 2 for the first row and 20 for the second.
    // Subtracting a mean for each column instead would turn the first element into 1 - 5.5 = -4.5.
    centred.remove_column_mean();
    EXPECT_TRUE(centred == from_values(2, 3, {-1, 0, 1, -10, 0, 10}));
    reports.reset();
    VArray cube(2, 2, 2);
    cube.set(0, 1.0);
    // The refusal leaves the array as it was, so its one non-zero element is still 1.
    cube.remove_column_mean();
    EXPECT_EQ(cube.inq(0), 1.0);
    EXPECT_EQ(reports.single(), "Varray::remove_column_mean -- not implemented for dimensions greater than two\n");
}
