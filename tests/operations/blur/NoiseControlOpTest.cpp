#include "operations/blur/NoiseControlOp.h"

#include "operations/blur/BlurOp.h"

#include "operations/core/net/OperationNet.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

namespace {

class NoiseControlOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_blur_test_kinds(); }

    // A scene, the scene with grain (the "processed" picture) and the op.
    static NoiseControlOp* make(OperationNet& net, int type, int width, int height, std::unique_ptr<ZGeneralPixelMap>* clean = nullptr)
    {
        // Two large flat halves, the sort of area a contrast increase
        // leaves grainy.
        auto original = make_flat(width, height, type, type == bgra16 ? 60 * 257 : 60);
        for (int y = 0; y < height; ++y)
            for (int x = width / 2; x < width; ++x)
                for (int k = 0; k < 3; ++k)
                    set_sample(*original, x, y, k, type == bgra16 ? 190 * 257 : 190);
        auto noisy = std::make_unique<ZGeneralPixelMap>(*original);
        auto grain = make_pattern(width, height, type, 11);
        const int top = type == bgra16 ? 65535 : 255;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k) {
                    const int g = (sample(*grain, x, y, k) * 41 / (top + 1)) - 20;
                    const int v = sample(*noisy, x, y, k) + g * (top / 255);
                    set_sample(*noisy, x, y, k, std::clamp(v, 0, top));
                }
        if (clean)
            *clean = std::make_unique<ZGeneralPixelMap>(*original);
        auto* processed = add_map_source(net, noisy.release());
        auto* unprocessed = add_map_source(net, original.release());
        auto* op = static_cast<NoiseControlOp*>(net.add_operation(OpTypeIds::noise_control, 1, 0, nullptr));
        op->set_input(processed, 0, 0);
        op->set_input(unprocessed, 1, 0);
        return op;
    }
};

TEST_F(NoiseControlOpTest, ParametersBecomeTheKernelsIntegers)
{
    NoiseControlInternalTyped<uint8_t> k;
    k.set_parameters(0.0f, 0.0f);
    EXPECT_EQ(k.noise_k, 1);
    EXPECT_EQ(k.texture_k, 1);
    k.set_parameters(1.0f, 1.0f);
    EXPECT_EQ(k.noise_k, 1048577);
    EXPECT_EQ(k.texture_k, 4097);
    k.set_parameters(0.2f, 0.2f);
    EXPECT_EQ(k.noise_k, static_cast<int>(std::pow(32.0 * double(0.2f), 4.0) + 1.0));
    EXPECT_EQ(k.texture_k, static_cast<int>(double(0.2f) * 4096.0 + 1.0));
}

TEST_F(NoiseControlOpTest, RemovesGrainAndKeepsUniformPicturesAndCoarseLevels)
{
    for (int type : {bgra8, bgra16}) {
        OperationNet net("Noise", 1);
        std::unique_ptr<ZGeneralPixelMap> clean;
        NoiseControlOp* op = make(net, type, 256, 192, &clean);
        EXPECT_TRUE(op->has_effect());
        net.set_parameter(op->amount_parameter(), 0.6f);
        const auto out = render(net, op);
        const auto noisy = render(net, op->inq_input_source(0));
        ASSERT_TRUE(out && noisy);
        // Inside the halves, away from the edge.
        for (const ZIntRect& part : {ZIntRect(8, 8, 100, 184), ZIntRect(156, 8, 248, 184)}) {
            const double before = mean_difference(*crop(*noisy, part), *crop(*clean, part));
            const double after = mean_difference(*crop(*out, part), *crop(*clean, part));
            EXPECT_LT(after, before * 0.8) << type;
        }

        // From level 5 on the output is input 0 itself (in a net of its own:
        // a level derived from level 0 is not what the kind computes).
        OperationNet coarse_net("Noise", 1);
        NoiseControlOp* coarse_op = make(coarse_net, type, 256, 192);
        const auto out5 = render(coarse_net, coarse_op, 5);
        const auto in5 = render(coarse_net, coarse_op->inq_input_source(0), 5);
        ASSERT_TRUE(out5 && in5);
        EXPECT_TRUE(same_pixels(*out5, *in5, 3)) << type;
    }
    OperationNet flat_net("Noise", 1);
    auto* a = add_map_source(flat_net, make_flat(128, 96, bgra8, 90).release());
    auto* b = add_map_source(flat_net, make_flat(128, 96, bgra8, 140).release());
    auto* op = static_cast<NoiseControlOp*>(flat_net.add_operation(OpTypeIds::noise_control, 1, 0, nullptr));
    op->set_input(a, 0, 0);
    op->set_input(b, 1, 0);
    const auto out = render(flat_net, op);
    ASSERT_TRUE(out);
    EXPECT_TRUE(same_pixels(*out, *make_flat(128, 96, bgra8, 90), 3));
}

// A level is the same picture whichever levels were drawn before it. The
// processed input is a blur, whose own render of a coarse level is not the
// average of a finer one, and whose coarse level is reduced from a finer
// one when that was drawn first; the window draws coarse levels first when
// it expects a slow pass, an export and a reopened project draw the level at
// once, and all must agree. (A finer level drawn first is another matter:
// the coarse level shown after it is the finer one reduced, by design.)
TEST_F(NoiseControlOpTest, ALevelIsTheSameWhicheverLevelsWereDrawnBefore)
{
    struct Case {
        int level;
        std::vector<int> before;
    };
    const Case cases[] = {{0, {}}, {0, {5}}, {0, {3}}, {0, {6, 5, 2}}, {2, {}}, {2, {5}}, {2, {7, 3}}};
    std::unique_ptr<ZGeneralPixelMap> at_once[8];
    for (const Case& c : cases) {
        ::testing::Message drawn;
        for (const int first : c.before)
            drawn << " " << first;
        SCOPED_TRACE(::testing::Message() << "level " << c.level << " after levels" << drawn);
        OperationNet net("Noise", 1);
        auto* scene = add_map_source(net, make_scene(1024, 768, bgra8).release());
        auto* blur = static_cast<BlurOp*>(net.add_operation(OpTypeIds::blur, 1, 0, nullptr));
        blur->set_input(scene, 0, 0);
        net.set_parameter(blur->radius_parameter(), 0.8f);
        auto* op = static_cast<NoiseControlOp*>(net.add_operation(OpTypeIds::noise_control, 1, 0, nullptr));
        op->set_input(blur, 0, 0);
        op->set_input(scene, 1, 0);
        net.set_parameter(op->amount_parameter(), 0.6f);
        net.set_parameter(op->texture_parameter(), 0.1f);
        for (const int first : c.before)
            ASSERT_TRUE(render(net, op, first));
        auto picture = render(net, op, c.level);
        ASSERT_TRUE(picture);
        if (!at_once[c.level])
            at_once[c.level] = std::move(picture);
        else
            EXPECT_EQ(max_difference(*at_once[c.level], *picture), 0);
    }
}

// A change before either input reaches the output after earlier renders:
// the coarse maps a parameter step reuses are made again once an input
// changes. Both inputs are blurs of a scene; after renders at two levels
// and a step of the kind's own parameter, one blur's radius changes, and
// each level must be what a net built with the final settings draws.
TEST_F(NoiseControlOpTest, AnInputChangedAfterEarlierRendersIsReadAfresh)
{
    struct Net {
        OperationNet net{"Noise", 1};
        BlurOp* blurs[2] = {nullptr, nullptr};
        NoiseControlOp* op = nullptr;
        Net(const float radii[2], float amount)
        {
            auto* scene = add_map_source(net, make_scene(512, 384, bgra8).release());
            for (int k = 0; k < 2; ++k) {
                blurs[k] = static_cast<BlurOp*>(net.add_operation(OpTypeIds::blur, 1, 0, nullptr));
                blurs[k]->set_input(scene, 0, 0);
                net.set_parameter(blurs[k]->radius_parameter(), radii[k]);
            }
            op = static_cast<NoiseControlOp*>(net.add_operation(OpTypeIds::noise_control, 1, 0, nullptr));
            op->set_input(blurs[0], 0, 0);
            op->set_input(blurs[1], 1, 0);
            net.set_parameter(op->amount_parameter(), amount);
            net.set_parameter(op->texture_parameter(), 0.1f);
        }
    };
    for (int changed = 0; changed < 2; ++changed) {
        SCOPED_TRACE(::testing::Message() << "input " << changed << " changed");
        const float first[2] = {0.6f, 0.3f};
        float last[2] = {0.6f, 0.3f};
        last[changed] = 0.9f;
        Net stepped(first, 0.5f);
        for (const int level : {1, 0})
            ASSERT_TRUE(render(stepped.net, stepped.op, level));
        stepped.net.set_parameter(stepped.op->amount_parameter(), 0.6f);
        for (const int level : {1, 0})
            ASSERT_TRUE(render(stepped.net, stepped.op, level));
        stepped.net.set_parameter(stepped.blurs[changed]->radius_parameter(), last[changed]);
        Net direct(last, 0.6f);
        for (const int level : {1, 0}) {
            const auto after = render(stepped.net, stepped.op, level);
            const auto expected = render(direct.net, direct.op, level);
            ASSERT_TRUE(after && expected);
            EXPECT_EQ(max_difference(*after, *expected), 0) << "level " << level;
        }
    }
}

// The weight table gives exactly what dividing for every tap gives: the
// kernel run with its table and run with the table marked stale (so that it
// divides) agree bit for bit, at both depths, over noise amounts whose
// weights reach 0 early or never, sizes down to 1 x 1 and odd widths, and
// at the coarse maps' levels 1 and 5.
TEST_F(NoiseControlOpTest, WeightTableMatchesDividingForEveryTap)
{
    struct Size {
        int w, h;
    };
    for (int type : {bgra8, bgra16})
        for (const float amount : {0.0f, 0.05f, 0.3f, 1.0f})
            for (const Size size : {Size{1, 1}, Size{37, 5}, Size{64, 40}})
                for (const int shift : {1, 5}) {
                    SCOPED_TRACE(testing::Message() << type << " " << amount << " " << size.w << "x" << size.h
                                                    << " shift " << shift);
                    const auto p = make_pattern(size.w, size.h, type, 3);
                    const auto o = make_pattern(size.w, size.h, type, 9);
                    const int cw = std::max(1, (size.w >> shift) + 2);
                    const int ch = std::max(1, (size.h >> shift) + 2);
                    const auto pc = make_pattern(cw, ch, type, 5);
                    const auto oc = make_pattern(cw, ch, type, 7);
                    const ZIntRect whole(0, 0, size.w, size.h);
                    auto run = [&](bool stale) {
                        auto out = make_flat(size.w, size.h, type, 0);
                        auto go = [&](auto& kernel) {
                            kernel.set_parameters(amount, 0.4f);
                            kernel.level_shift = shift;
                            if (stale)
                                kernel.table_k = kernel.noise_k + 1;
                            kernel.control_region(*p, whole, *pc, whole, *o, whole, *oc, whole, *out,
                                                  ZIntPoint(0, 0));
                        };
                        if (type == bgra16) {
                            NoiseControlInternalTyped<uint16_t> kernel;
                            go(kernel);
                        } else {
                            NoiseControlInternalTyped<uint8_t> kernel;
                            go(kernel);
                        }
                        return out;
                    };
                    const auto tabled = run(false);
                    const auto divided = run(true);
                    EXPECT_TRUE(same_pixels(*tabled, *divided));
                }
}

// The error-diffusion step takes one division where it took two: the same
// value and remainder bits for quotients below, at and above full scale,
// sums near the top of 64 bits and random ones.
TEST_F(NoiseControlOpTest, QuantiseStepEqualsTheTwoDivisions)
{
    std::mt19937_64 rng(7);
    auto check = [](int64_t xv, int64_t total, int64_t top) {
        const int64_t expected_value = std::min<int64_t>(xv / total, top);
        const int64_t expected_q = std::clamp<int64_t>(((xv - total * expected_value) << 8) / total, 0, 255);
        int64_t value = -1;
        int64_t q = -1;
        NoiseControlInternal::quantise(xv, total, top, value, q);
        ASSERT_EQ(value, expected_value) << xv << " / " << total << " top " << top;
        ASSERT_EQ(q, expected_q) << xv << " / " << total << " top " << top;
    };
    for (const int64_t top : {int64_t(255), int64_t(65535)}) {
        for (int64_t total : {int64_t(1), int64_t(3), int64_t(255), int64_t(961), int64_t(1) << 20})
            for (int64_t k = 0; k <= 3 * top; ++k)
                check(k * total / 3 + k % 7, total, top);
        std::uniform_int_distribution<int64_t> totals(1, int64_t(1) << 40);
        for (int i = 0; i < 200000; ++i) {
            const int64_t total = totals(rng);
            std::uniform_int_distribution<int64_t> sums(0, total * (top + 2));
            check(sums(rng), total, top);
        }
        // Past what the single division can shift: the two divisions.
        check((INT64_MAX >> 8) + 1, int64_t(1) << 50, top);
    }
}

TEST_F(NoiseControlOpTest, PartialRedrawDiffersOnlyByTheRestartedDither)
{
    OperationNet a("Noise", 1);
    NoiseControlOp* op = make(a, bgra8, 320, 200);
    const auto full = render(a, op);
    OperationNet b("Noise", 1);
    NoiseControlOp* op2 = make(b, bgra8, 320, 200);
    const ZIntRect area(96, 64, 224, 160);
    const auto part = render_area(b, op2, area);
    ASSERT_TRUE(full && part);
    EXPECT_LE(max_difference(*crop(*full, area), *part), 1);
}

TEST_F(NoiseControlOpTest, InputsMustMatch)
{
    OperationNet net("Noise", 1);
    auto* a = add_map_source(net, make_flat(64, 48, bgra8, 90).release());
    auto* b = add_map_source(net, make_flat(64, 40, bgra8, 90).release());
    auto* grey = add_map_source(net, make_flat(64, 48, grey8, 90).release());
    auto* op = static_cast<NoiseControlOp*>(net.add_operation(OpTypeIds::noise_control, 1, 0, nullptr));
    op->set_input(a, 0, 0);
    op->set_input(b, 1, 0);
    EXPECT_EQ(op->inq_output(0), nullptr);
    op->set_input(grey, 1, 0);
    EXPECT_EQ(op->inq_output(0), nullptr);
    op->set_input(a, 1, 0);
    EXPECT_NE(op->inq_output(0), nullptr);
}

} // namespace
