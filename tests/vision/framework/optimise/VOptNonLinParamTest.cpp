// The optimiser's parameter handles: variables from and to their objects,
// kind codes, and for every kind the chain rule of its reparametrisation
// checked by the optimiser's gradient check against central differences.
#include "vision/framework/optimise/VOptNonLinParamArray.h"
#include "vision/framework/optimise/VOptNonLinParamGeometry.h"
#include "vision/framework/optimise/VOptNonLinParamScalar.h"

#include "vision/framework/optimise/VOptNonLin.h"
#include "vision/geometry/point/VPoint2DVec.h"
#include "vision/geometry/point/VPoint3D.h"
#include "vision/geometry/projective/VIntrinsic.h"
#include "vision/geometry/transform/VTransform2DSim.h"
#include "vision/geometry/transform3d/VTransform3DEuc.h"
#include "vision/geometry/transform3d/VTransform3DRot.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>

using namespace TavikVisionLib;
using array_making::column;
using array_making::matrix;

namespace {

// Checks the handles that stand between the optimiser's free variables and the objects being
// fitted. A handle reads variables from its object, writes them back, and turns a derivative with
// respect to the object into one with respect to the variables. The first tests call handles
// directly with numbers worked out by hand. The later ones register a handle with SmoothCost,
// whose hook supplies the object's derivative, and let the gradient check compare the chained
// result with differences. Handles point at local objects, so those are declared first and outlive
// them.
VArray col(std::initializer_list<double> v) { return column(v); }

}  // namespace

TEST(VOptNonLinParam, VariablesAndObjects)
{
    // Positive double: 4 gives 2; the variable -3 writes 9.
    double pos = 4.0;
    VOptNonLinParamDoublePos p_pos(&pos);
    EXPECT_EQ(p_pos.get_variables().inq(0), 2.0);
    p_pos.set_variables(col({-3.0}));
    EXPECT_EQ(pos, 9.0);

    // Bounded double: the middle gives 0; large variables approach the bounds
    // from inside.
    double bounded = 1.5;
    VOptNonLinParamDoubleConstrained p_bounded(&bounded, 1.0, 2.0);
    EXPECT_NEAR(p_bounded.get_variables().inq(0), 0.0, 1e-15);
    // At 30 the gap to the bound has to be below 1e-12 and still not rounded away: a map that
    // reaches 2.0 itself in double precision fails the strict comparison.
    p_bounded.set_variables(col({30.0}));
    EXPECT_LT(bounded, 2.0);
    EXPECT_GT(bounded, 2.0 - 1e-12);
    p_bounded.set_variables(col({-30.0}));
    EXPECT_GT(bounded, 1.0);
    EXPECT_LT(bounded, 1.0 + 1e-12);

    // Proportions: logits against the first; zeros write thirds as a column.
    VArray prop = array_making::row({0.5, 0.25, 0.25});
    VOptNonLinParamProportions p_prop(&prop);
    // Three shares that sum to one leave two free variables, each the log of a later share over
    // the first: log(0.25 / 0.5) = log(0.5).
    EXPECT_EQ(p_prop.inq_no_variables(), 2);
    const VArray u = p_prop.get_variables();
    EXPECT_NEAR(u.inq(0), std::log(0.5), 1e-15);
    EXPECT_NEAR(u.inq(1), std::log(0.5), 1e-15);
    // The first share has no variable and counts as exp(0) = 1, so two zeros give 1 / (1 + 1 + 1)
    // for each share. The row passed in comes back as a 3 x 1 column.
    p_prop.set_variables(col({0.0, 0.0}));
    ASSERT_EQ(prop.inq_no_rows(), 3);
    ASSERT_EQ(prop.inq_no_cols(), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(prop.inq(i), 1.0 / 3.0, 1e-15);

    // Positive-definite: (4) gives 2; 2 x 2 gives L00, L10, L11.
    VArray one = matrix(1, 1, {4.0});
    EXPECT_EQ(VOptNonLinParamPosDef(&one).get_variables().inq(0), 2.0);
    VArray two = matrix(2, 2, {4.0, 2.0, 2.0, 5.0});  // L = [[2, 0], [1, 2]]
    VOptNonLinParamPosDef p_two(&two);
    EXPECT_EQ(p_two.inq_no_variables(), 3);
    const VArray l = p_two.get_variables();
    EXPECT_NEAR(l.inq(0), 2.0, 1e-15);
    EXPECT_NEAR(l.inq(1), 1.0, 1e-15);
    EXPECT_NEAR(l.inq(2), 2.0, 1e-15);
    // The variables fill L = [[1, 0], [3, 1]], and L times its transpose is [[1, 3], [3, 1 + 9]].
    p_two.set_variables(col({1.0, 3.0, 1.0}));
    EXPECT_TRUE(two.inq_is_close(matrix(2, 2, {1.0, 3.0, 3.0, 10.0}), 1e-15));

    // Rotations: any positive multiple of (1, 0, 0, 0) is the identity;
    // (0, 0, 0, 1) a half turn about z.
    VTransform3DRot rot(VPoint3D(0.2, 0.1, -0.3));
    VOptNonLinParam3DRot p_rot(&rot);
    // The length 2 must be divided out; used as it stands, the quaternion would scale the matrix
    // by 4.
    p_rot.set_variables(col({2.0, 0.0, 0.0, 0.0}));
    EXPECT_TRUE(rot.rotation_matrix.inq_is_close(VArray::eye_array(3), 1e-15));
    p_rot.set_variables(col({0.0, 0.0, 0.0, 1.0}));
    EXPECT_TRUE(rot.rotation_matrix.inq_is_close(matrix(3, 3, {-1, 0, 0, 0, -1, 0, 0, 0, 1}), 1e-15));

    // A similarity's variables put the angle first.
    VTransform2DSim sim(0.4, 1.5, 2.0, -1.0);
    VOptNonLinParam2DSim p_sim(&sim);
    EXPECT_TRUE(p_sim.get_variables().inq_is_equal(col({0.4, 1.5, 2.0, -1.0})));
    // Its four-element derivative is returned unchanged, whatever the angle.
    p_sim.set_derivative(col({1.0, 2.0, 3.0, 4.0}));
    EXPECT_TRUE(p_sim.inq_derivative().inq_is_equal(col({1.0, 2.0, 3.0, 4.0})));

    // Points: x's then y's.
    VPoint2DVec points(VPoint2D(1, 2), VPoint2D(3, 4));
    VOptNonLinParamPointVec p_points(&points);
    EXPECT_TRUE(p_points.get_variables().inq_is_equal(col({1, 3, 2, 4})));
    // The first half of the variables holds the x's, so 5, 6, 7, 8 write the points (5, 7) and (6,
    // 8).
    p_points.set_variables(col({5, 6, 7, 8}));
    EXPECT_EQ(points[1].x, 6.0);
    EXPECT_EQ(points[1].y, 8.0);

    // Sparse arrays become columns scaled back by the weight; plain arrays
    // keep their shape.
    VArray sparse = matrix(2, 2, {1, 2, 3, 4});
    VOptNonLinParamArraySparse p_sparse(&sparse, 2.0);
    // Reading multiplies by the weight but keeps the 2 x 2 shape; writing divides by it and leaves
    // a 4 x 1 column.
    EXPECT_TRUE(p_sparse.get_variables().inq_is_equal(matrix(2, 2, {2, 4, 6, 8})));
    p_sparse.set_variables(col({2, 4, 6, 8}));
    EXPECT_TRUE(sparse.inq_is_equal(col({1, 2, 3, 4})));
    VArray dense = matrix(2, 2, {1, 2, 3, 4});
    VOptNonLinParamArray p_dense(&dense, 0.5);
    p_dense.set_variables(col({5, 6, 7, 8}));
    EXPECT_TRUE(dense.inq_is_equal(matrix(2, 2, {5, 6, 7, 8})));
    // The cost is the weight times the plain sum of squares, 0.5 * 174 = 87, with no further
    // factor of one half.
    EXPECT_EQ(p_dense.inq_regularisation_cost(), 0.5 * (25 + 36 + 49 + 64));
}

TEST(VOptNonLinParam, PositiveDoubleDerivativeKeepsTheSignOfItsVariable)
{
    // x = u^2 for a cost f(x) = sin(3x) + x: d f / d u against central
    // differences in u, on both sides of zero (a search may cross it).
    const auto f = [](double x) { return std::sin(3.0 * x) + x; };
    // This is the derivative with respect to x, the form a handle expects; the factor 2u of the
    // chain rule is the handle's own work.
    const auto df = [](double x) { return 3.0 * std::cos(3.0 * x) + 1.0; };
    double x = 0.0;
    VOptNonLinParamDoublePos handle(&x);
    // At u = -0.2 and u = 0.2 the object is the same 0.04, yet the derivatives must have opposite
    // signs. A handle that rebuilt u as the root of x would fail on the negative side.
    for (double u : {-1.3, -0.2, 0.2, 1.3}) {
        SCOPED_TRACE(u);
        handle.set_variables(col({u}));
        EXPECT_EQ(x, u * u);
        handle.set_derivative(col({df(x)}));
        const double h = 1e-6;
        const double central = (f((u + h) * (u + h)) - f((u - h) * (u - h))) / (2.0 * h);
        EXPECT_NEAR(handle.inq_derivative().inq(0), central, 1e-7);
    }
    // Reading the object back starts the variable at the positive root.
    x = 0.25;
    EXPECT_EQ(handle.get_variables().inq(0), 0.5);
    // With u = 0.5 the factor 2u is exactly 1, so the supplied derivative comes back unchanged.
    handle.set_derivative(col({1.0}));
    EXPECT_EQ(handle.inq_derivative().inq(0), 1.0);
}

TEST(VOptNonLinParam, KindCodesAndEmptyDerivatives)
{
    // Several handles share d and a. The value 1.0 is positive and lies inside (0, 2), and the
    // matrix is positive-definite, so each kind that reads them gets a valid object.
    double d = 1.0, ptr[2] = {1.0, 2.0};
    VArray a = matrix(2, 2, {2, 0, 0, 2}), p = col({0.5, 0.5});
    VIntrinsic in;
    VPoint2DVec points(VPoint2D(1, 1));
    VTransform2DSim sim;
    VTransform3DEuc euc;
    VTransform3DRot rot;
    // Each handle is paired with the code it must return. The order matters: index 0 must stay a
    // plain double for the last check, and index 5 the sparse array.
    std::vector<std::pair<std::unique_ptr<VOptNonLinParamBase>, int>> handles;
    handles.emplace_back(std::make_unique<VOptNonLinParamDouble>(&d, 1.0), 0);
    handles.emplace_back(std::make_unique<VOptNonLinParamDoublePos>(&d), 1);
    handles.emplace_back(std::make_unique<VOptNonLinParamDoubleConstrained>(&d, 0.0, 2.0), 2);
    handles.emplace_back(std::make_unique<VOptNonLinParamDoublePtr>(ptr, 2, 1.0), 3);
    handles.emplace_back(std::make_unique<VOptNonLinParamArray>(&a, 1.0), 4);
    handles.emplace_back(std::make_unique<VOptNonLinParamArraySparse>(&a, 1.0), 4);
    handles.emplace_back(std::make_unique<VOptNonLinParamProportions>(&p), 5);
    handles.emplace_back(std::make_unique<VOptNonLinParamPosDef>(&a), 6);
    handles.emplace_back(std::make_unique<VOptNonLinParamIntrinsic>(&in), 7);
    handles.emplace_back(std::make_unique<VOptNonLinParam3DEuc>(&euc), 8);
    handles.emplace_back(std::make_unique<VOptNonLinParam2DSim>(&sim), 9);
    handles.emplace_back(std::make_unique<VOptNonLinParamPointVec>(&points), 10);
    handles.emplace_back(std::make_unique<VOptNonLinParam3DRot>(&rot), 11);
    for (const auto& h : handles) {
        SCOPED_TRACE(h.second);
        EXPECT_EQ(h.first->inq_type(), h.second);
        // Dense and sparse arrays share code 4, so is_sparse is what tells them apart; it must
        // hold for the handle at index 5 and for no other.
        EXPECT_EQ(h.first->is_sparse(), h.first.get() == handles[5].first.get());
        // Nothing supplied: empty, the weighted kinds included.
        EXPECT_TRUE(h.first->inq_derivative().inq_is_empty());
        EXPECT_EQ(h.first->get_variables().inq_count(), h.first->inq_no_variables());
    }
    // A value asked for in another kind's type is reported and not written.
    ReportCapture reports;
    // The double handle is asked for an array. The 7.0 is a marker that shows whether anything was
    // written despite the refusal.
    VArray out = col({7.0});
    handles[0].first->inq_value(out);
    EXPECT_EQ(reports.single().toStdString(),
              "VOptNonLinParamBase::inq_value -- the value is not of this parameter's kind (0)\n");
    EXPECT_TRUE(out.inq_is_equal(col({7.0})));
}

namespace {

// A smooth cost over one object's entries o (in the layout its derivative
// takes): sum c_i sin(o_i) + 0.5 o_i^2, with random c_i. The hook supplies
// the derivative with respect to the object; the optimiser's gradient check
// compares the chained result with central differences over the variables.
class SmoothCost : public VOptNonLin {
public:
    using Entries = std::function<std::vector<double>()>;
    using Supply = std::function<void(SmoothCost&, const std::vector<double>&)>;

    // Starts without handles; the caller adds its one parameter afterwards, since reset drops
    // those already registered. The fixed seed gives every case the same coefficients. There are
    // 16 of them, enough for the largest layout used here, the 12 entries of a 3 x 4 matrix; an
    // object with more entries would read past the end of c.
    SmoothCost(Entries entries, Supply supply) : entries(std::move(entries)), supply(std::move(supply))
    {
        reset(-1, -1);
        std::mt19937 gen(11);
        std::uniform_real_distribution<double> u(-2.0, 2.0);
        for (int i = 0; i < 16; ++i)
            c.push_back(u(gen));
    }
    double compute_cost() override
    {
        // The entries are fetched anew on each call, because the optimiser writes new variables
        // into the object between calls.
        const std::vector<double> o = entries();
        double f = 0.0;
        for (size_t i = 0; i < o.size(); ++i)
            f += c[i] * std::sin(o[i]) + 0.5 * o[i] * o[i];
        return f;
    }
    // Differentiates the cost by the object's entries alone, c_i cos(o_i) + o_i for each. The
    // penalty from a parameter's weight belongs to the optimiser and must not be added here. The
    // supply callback then hands g over in the type and shape the handle takes.
    void compute_derivatives() override
    {
        const std::vector<double> o = entries();
        std::vector<double> g(o.size());
        for (size_t i = 0; i < o.size(); ++i)
            g[i] = c[i] * std::cos(o[i]) + o[i];
        supply(*this, g);
    }

    Entries entries;
    Supply supply;
    std::vector<double> c;
};

// Lists the elements in storage order. array_of goes the other way, and the matrix entries written
// out by hand below run row by row, so both have to agree on that order or each derivative would
// land on the wrong entry.
std::vector<double> values_of(const VArray& a)
{
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

VArray array_of(const std::vector<double>& g, int rows, int cols) { return VArray(g.data(), rows, cols); }

// Runs the gradient check and compares each analytic value with its
// central difference.
void expect_gradient_matches(SmoothCost& cost, int variables)
{
    // check_gradient prints its results instead of returning them, so its standard output is
    // captured and parsed. The capture ends before any line is checked, which keeps failure
    // messages out of it.
    testing::internal::CaptureStdout();
    cost.check_gradient();
    const std::string printed = testing::internal::GetCapturedStdout();
    std::istringstream lines(printed);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        int p = -1, v = -1;
        double grad = 0, fd = 0;
        // All four fields must be read, so a line of any other form ends the helper. That return
        // leaves only this helper; the caller's loop goes on to the next case.
        ASSERT_EQ(std::sscanf(line.c_str(), "Parameter %d, Var %d, grad = %lf, fd_grad = %lf", &p, &v, &grad, &fd), 4)
            << line;
        EXPECT_EQ(p, 0);
        EXPECT_EQ(v, count);
        // The relative part allows for large slopes and the absolute part for slopes near zero: a
        // difference of 4 may be missed by 4.2e-5, one of 0 by 2e-6.
        EXPECT_NEAR(grad, fd, 2e-6 + 1e-5 * std::abs(fd)) << line;
        ++count;
    }
    // Without this count, a check that printed nothing would pass, because the loop would not run
    // at all.
    EXPECT_EQ(count, variables);
}

}  // namespace

TEST(VOptNonLinParam, EveryKindsDerivativeMatchesCentralDifferences)
{
    // The bounded value 0.3 is off the middle 0.5 of its range (-1, 2), so the slope of its map is
    // tested away from the symmetric point.
    double x = 0.7, pos = 2.0, bounded = 0.3, ptr[3] = {0.2, -0.4, 1.1};
    VArray array = matrix(2, 3, {0.1, 0.2, -0.3, 0.4, 0.5, -0.6});
    VArray sparse = matrix(2, 2, {0.3, -0.2, 0.1, 0.4});
    VArray prop = col({0.2, 0.5, 0.3});
    // Positive-definite, with leading minors 2, 2.75 and 2.635. Mirrored entries meet different
    // coefficients, so the supplied gradient is not symmetric and the chain rule has to count both
    // (0, 1) and (1, 0).
    VArray posdef = matrix(3, 3, {2.0, 0.5, 0.1, 0.5, 1.5, -0.2, 0.1, -0.2, 1.0});
    VIntrinsic in(1.5, 1.2, 0.3, 0.2, 0.1);
    VPoint2DVec points(VPoint2D(0.1, 0.2), VPoint2D(-0.3, 0.4), VPoint2D(0.5, -0.6));
    VTransform2DSim sim(0.4, 1.3, 0.5, -0.2);
    VTransform3DEuc euc(VTransform3DRot(VPoint3D(0.3, -0.2, 0.5)).rotation_matrix, VPoint3D(1, 2, 3));
    VTransform3DRot rot(VPoint3D(-0.4, 0.6, 0.2));

    // One row per handle kind: add registers the object, entries lists what the cost is a function
    // of, and supply passes on the derivative in the same order. variables counts the free
    // variables rather than the entries: 6 for the 9 entries of PosDef, 4 for the 9 of 3DRot, and
    // 4 + 3 = 7 for the 12 of 3DEuc.
    struct Case {
        const char* name;
        std::function<void(SmoothCost&)> add;
        SmoothCost::Entries entries;
        SmoothCost::Supply supply;
        int variables;
    };
    const std::vector<Case> cases = {
        {"Double", [&](SmoothCost& s) { s.add_parameter_double(&x, 0.3); }, [&] { return std::vector<double>{x}; },
         [](SmoothCost& s, const std::vector<double>& g) { s.set_opt_param_derivative(0, g[0]); }, 1},
        {"DoublePos", [&](SmoothCost& s) { s.add_parameter_double_pos(&pos); },
         [&] { return std::vector<double>{pos}; },
         [](SmoothCost& s, const std::vector<double>& g) { s.set_opt_param_derivative(0, g[0]); }, 1},
        {"DoubleConstrained", [&](SmoothCost& s) { s.add_parameter_double_constrained(&bounded, -1.0, 2.0); },
         [&] { return std::vector<double>{bounded}; },
         [](SmoothCost& s, const std::vector<double>& g) { s.set_opt_param_derivative(0, g[0]); }, 1},
        {"DoublePtr", [&](SmoothCost& s) { s.add_parameter_double_ptr(ptr, 3, 0.2); },
         [&] { return std::vector<double>(ptr, ptr + 3); },
         [](SmoothCost& s, const std::vector<double>& g) { s.set_opt_param_derivative(0, g.data()); }, 3},
        {"Array", [&](SmoothCost& s) { s.add_parameter_array(&array, 0.1); }, [&] { return values_of(array); },
         [](SmoothCost& s, const std::vector<double>& g) { s.set_opt_param_derivative(0, array_of(g, 6, 1)); }, 6},
        {"ArraySparse", [&](SmoothCost& s) { s.add_parameter_sprase(&sparse, 2.0); },
         [&] { return values_of(sparse); },
         [](SmoothCost& s, const std::vector<double>& g) { s.set_opt_param_derivative(0, array_of(g, 2, 2)); }, 4},
        {"Proportions", [&](SmoothCost& s) { s.add_parameter_proportions(&prop); }, [&] { return values_of(prop); },
         [](SmoothCost& s, const std::vector<double>& g) { s.set_opt_param_derivative(0, array_of(g, 3, 1)); }, 2},
        {"PosDef", [&](SmoothCost& s) { s.add_parameter_pos_def(&posdef); }, [&] { return values_of(posdef); },
         [](SmoothCost& s, const std::vector<double>& g) { s.set_opt_param_derivative(0, array_of(g, 3, 3)); }, 6},
        {"Intrinsic", [&](SmoothCost& s) { s.add_parameter_intrinsic(&in); },
         [&] { return std::vector<double>{in.fx, in.fy, in.cx, in.cy, in.skew}; },
         [](SmoothCost& s, const std::vector<double>& g) { s.set_opt_param_derivative(0, array_of(g, 5, 1)); }, 5},
        {"PointVec", [&](SmoothCost& s) { s.add_parameter_point_vec(&points); },
         [&] {
             // All x's come before all y's, so entry i belongs to the x of point i and entry 3 + i
             // to its y.
             std::vector<double> o;
             for (const VPoint2D& p : points)
                 o.push_back(p.x);
             for (const VPoint2D& p : points)
                 o.push_back(p.y);
             return o;
         },
         [](SmoothCost& s, const std::vector<double>& g) {
             // The derivative travels as a point vector, which undoes that layout: point 1 takes
             // g[1] and g[4].
             VPoint2DVec d;
             for (size_t i = 0; i < 3; ++i)
                 d.push_back(VPoint2D(g[i], g[3 + i]));
             s.set_opt_param_derivative(0, d);
         },
         6},
        {"2DSim (matrix)", [&](SmoothCost& s) { s.add_parameter_2d_sim(&sim); },
         [&] {
             // Writes out the 2 x 3 matrix row by row. The angle and the scale each enter four of
             // its entries, so the handle must gather four terms for either of them.
             const double c = std::cos(sim.angle), n = std::sin(sim.angle);
             return std::vector<double>{sim.scale * c, -sim.scale * n, sim.x_offset,
                                        sim.scale * n, sim.scale * c,  sim.y_offset};
         },
         [](SmoothCost& s, const std::vector<double>& g) { s.set_opt_param_derivative(0, array_of(g, 2, 3)); }, 4},
        {"2DSim (own variables)", [&](SmoothCost& s) { s.add_parameter_2d_sim(&sim); },
         [&] { return std::vector<double>{sim.angle, sim.scale, sim.x_offset, sim.y_offset}; },
         [](SmoothCost& s, const std::vector<double>& g) {
             // The transform serves only as a container here: its fields hold derivatives by
             // angle, scale and offsets, which are the handle's own variables and need no matrix
             // chain rule.
             VTransform2DSim d;
             d.angle = g[0];
             d.scale = g[1];
             d.x_offset = g[2];
             d.y_offset = g[3];
             s.set_opt_param_derivative(0, d);
         },
         4},
        {"3DRot", [&](SmoothCost& s) { s.add_parameter_3d_rot(&rot); },
         [&] { return values_of(rot.rotation_matrix); },
         [](SmoothCost& s, const std::vector<double>& g) { s.set_opt_param_derivative(0, array_of(g, 3, 3)); }, 4},
        {"3DEuc", [&](SmoothCost& s) { s.add_parameter_3d_euc(&euc); },
         [&] {
             // Each row of the rotation is followed by its translation element, so entries 3, 7
             // and 11 are the offsets, as in the 3 x 4 matrix handed to the handle.
             std::vector<double> o;
             for (int r = 0; r < 3; ++r) {
                 for (int c = 0; c < 3; ++c)
                     o.push_back(euc.rotation_matrix.inq(r, c));
                 o.push_back(euc.translation_vector.inq(r));
             }
             return o;
         },
         [](SmoothCost& s, const std::vector<double>& g) { s.set_opt_param_derivative(0, array_of(g, 3, 4)); }, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh cost for each case holds a single handle, which is why every supply callback
        // uses index 0 and every printed line must name parameter 0.
        SmoothCost cost(c.entries, c.supply);
        c.add(cost);
        ReportCapture reports;
        expect_gradient_matches(cost, c.variables);
        EXPECT_TRUE(reports.none()) << reports.single().toStdString();
    }
}

TEST(VOptNonLinParam, WrongSizedDerivativeIsReportedAndEmpty)
{
    double ptr[3] = {1, 2, 3};
    VOptNonLinParamDoublePtr p_ptr(ptr, 3, 1.0);
    VArray a = matrix(2, 2, {1, 0, 0, 1});
    VOptNonLinParamPosDef p_def(&a);
    // As with the positive double, the chain rule works at the handle's current variables, so they
    // are read before a derivative is supplied.
    p_def.get_variables();
    ReportCapture reports;
    // The complaint comes from the array arithmetic: two elements cannot be added to the
    // three-element term of the weight.
    p_ptr.set_derivative(col({1, 2}));
    EXPECT_TRUE(p_ptr.inq_derivative().inq_is_empty());
    EXPECT_EQ(reports.single().toStdString(), "VArray::operator+ -- the two arrays are not the same size\n");
    reports.reset();
    // Three elements match the number of variables but not the 2 x 2 matrix the handle needs, so
    // the matrix product refuses them.
    p_def.set_derivative(col({1, 2, 3}));
    EXPECT_TRUE(p_def.inq_derivative().inq_is_empty());
    EXPECT_EQ(reports.single().toStdString(), "VArray::operator * -- dimensions of matrices do not agree\n");
}
