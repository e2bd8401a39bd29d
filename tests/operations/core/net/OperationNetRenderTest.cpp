#include "operations/core/net/OperationNet.h"

#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/RenderProgress.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include "tests/operations/core/support/NetTestKinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Records what a render reports and can ask it to stop.
class RecordingProgress : public RenderProgress {
public:
    bool is_cancel_requested() override { return cancel_at_call >= 0 && n_cancel_questions++ >= cancel_at_call; }
    void set_progress(double fraction) override
    {
        fractions.push_back(fraction);
        rendering_while_reporting.push_back(OperationNet::is_net_rendering());
        if (on_progress)
            on_progress();
    }

    // The n-th question (from 0) and every later one get "cancel".
    int cancel_at_call = -1;
    int n_cancel_questions = 0;
    std::vector<double> fractions;
    std::vector<bool> rendering_while_reporting;
    std::function<void()> on_progress;
};

class OperationNetRenderTest : public ::testing::Test {
protected:
    void SetUp() override { register_net_test_kinds(); }

    // An operation of the kind in the fixture's net, or in another.
    template <typename Op>
    Op* add(OpTypeId id, OperationNet* in = nullptr)
    {
        auto* op = static_cast<Op*>(OpRegistry::instance().find(id)->create_operation());
        op->set_net(in ? in : &net, -1);
        return op;
    }
    NetTestSourceOp* add_source(int seed = 3, OperationNet* in = nullptr)
    {
        auto* op = add<NetTestSourceOp>(NetTestIds::source, in);
        op->seed()->set_value(seed);
        return op;
    }
    NetTestAdjustOp* add_adjust(PixelMapOperation* source, int offset, OperationNet* in = nullptr)
    {
        auto* op = add<NetTestAdjustOp>(NetTestIds::adjust, in);
        op->set_input(source, 0, 0);
        op->offset()->set_value(offset);
        return op;
    }

    // Fails unless the source's level holds its own render of that level.
    static void expect_own_render(NetTestSourceOp* source, int level)
    {
        const int seed = source->seed()->inq_value();
        const QByteArray bytes = net_test_output_bytes(source, level);
        const ZIntRect r = source->inq_output(0)->scale_rect_to_level(level, source->inq_output(0)->inq_rect());
        ASSERT_EQ(bytes.size(), r.inq_width() * r.inq_height() * 4);
        for (int y = 0; y < r.inq_height(); ++y)
            for (int x = 0; x < r.inq_width(); ++x)
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(static_cast<uint8_t>(bytes[(y * r.inq_width() + x) * 4 + k]),
                              NetTestSourceOp::pixel_byte(seed, x, y, level, k))
                        << x << "," << y << " " << k;
    }

    static OutputAreaMap whole(PixelMapOperation* op) { return OutputAreaMap(op->inq_output(0)->inq_rect()); }

    // A selection maker on the source marking layer 7 over a rectangle; the
    // layer's levels are its own renders, reduced for a reader that asks a
    // coarser one.
    NetTestSelectionOp* add_marks(NetTestSourceOp* source)
    {
        auto* marks = add<NetTestSelectionOp>(NetTestIds::make_selection);
        marks->set_input(source, 0, 0);
        net.set_parameter(marks->id(), 7);
        if (ZVirtualGeneralPixelMapComponent* mask = marks->inq_output(0)->inq_selection(7))
            mask->set_derive_mode(ZVirtualGeneralPixelMapComponent::derive_when_read);
        marks->paint(ZIntRect(8, 8, 40, 30), 255);
        return marks;
    }
    // The picture shown, rendered with layer 7 at each level in turn,
    // reaches the marks' own layer 7 there.
    void expect_marks_reach(NetTestAdjustOp* shown, NetTestSelectionOp* marks, std::initializer_list<int> levels)
    {
        ASSERT_NE(marks->inq_output(0)->inq_selection(7), nullptr);
        OutputAreaMap asked = whole(shown);
        asked.unite(7, shown->inq_output(0)->inq_rect());
        for (int level : levels) {
            SCOPED_TRACE(testing::Message() << "level " << level);
            ASSERT_NE(net.render_output(level, shown, 0, asked, nullptr), nullptr);
            const QByteArray reached = net_test_selection_bytes(shown, level, 7);
            ASSERT_FALSE(reached.isEmpty());
            EXPECT_TRUE(reached == net_test_selection_bytes(marks, level, 7));
        }
    }

    // What the source gives at level 0, each colour byte passed through f.
    static QByteArray expected_level0(const NetTestSourceOp* source, const std::function<uint8_t(uint8_t, int)>& f)
    {
        const int seed = const_cast<NetTestSourceOp*>(source)->seed()->inq_value();
        const ZIntRect r = source->inq_output(0)->inq_rect();
        QByteArray bytes;
        for (int y = 0; y < r.inq_height(); ++y)
            for (int x = 0; x < r.inq_width(); ++x)
                for (int k = 0; k < 4; ++k) {
                    const uint8_t v = NetTestSourceOp::pixel_byte(seed, x, y, 0, k);
                    bytes.append(static_cast<char>(k < 3 ? f(v, k) : v));
                }
        return bytes;
    }

    OperationNet net{"render", 1};
};

TEST_F(OperationNetRenderTest, ChainComputesInPostOrderWithExactPixelsAndProgress)
{
    NetTestSourceOp* a = add_source();
    NetTestAdjustOp* b = add_adjust(a, 10);
    NetTestAdjustOp* c = add_adjust(b, 0);
    c->gain()->set_value(1.5f);
    c->mode()->set_value(1);

    std::vector<std::vector<int>> computes_at_report;
    RecordingProgress progress;
    progress.on_progress = [&] { computes_at_report.push_back({a->n_computes, b->n_computes, c->n_computes}); };

    ZVirtualGeneralPixelMap* result = net.render_output(0, c, 0, whole(c), &progress);

    ASSERT_EQ(result, c->inq_output(0));
    EXPECT_EQ(progress.fractions, (std::vector<double>{1.0 / 3.0, 2.0 / 3.0, 1.0}));
    EXPECT_EQ(computes_at_report, (std::vector<std::vector<int>>{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}}));
    EXPECT_EQ(progress.rendering_while_reporting, (std::vector<bool>{false, false, false}));
    EXPECT_FALSE(OperationNet::is_net_rendering());
    EXPECT_EQ(net_test_output_bytes(c, 0),
              expected_level0(a, [&](uint8_t v, int k) { return c->adjust_byte(b->adjust_byte(v, k), k); }));

    // A second render of the same area finds it valid: nothing computes and
    // the one step reports 1 / (total + 1).
    RecordingProgress again;
    EXPECT_EQ(net.render_output(0, c, 0, whole(c), &again), c->inq_output(0));
    EXPECT_EQ(again.fractions, std::vector<double>{1.0 / 3.0});
    EXPECT_EQ(a->n_computes + b->n_computes + c->n_computes, 3);

    // A changed value in the middle recomputes from there on, with the new value.
    b->offset()->set_value(-40);
    ASSERT_NE(net.render_output(0, c, 0, whole(c), nullptr), nullptr);
    EXPECT_EQ(a->n_computes, 1);
    EXPECT_EQ(net_test_output_bytes(c, 0),
              expected_level0(a, [&](uint8_t v, int k) { return c->adjust_byte(b->adjust_byte(v, k), k); }));
}

TEST_F(OperationNetRenderTest, CancelStopsAboveTheOperationThatWasFinishing)
{
    NetTestSourceOp* a = add_source();
    NetTestAdjustOp* b = add_adjust(a, 10);
    NetTestAdjustOp* c = add_adjust(b, 20);
    int n_signals = 0;
    for (auto signal : {&OperationNet::rendering_cancelled, &OperationNet::net_topology_changed,
                        &OperationNet::parameters_changed, &OperationNet::net_placement_changed})
        QObject::connect(&net, signal, [&] { ++n_signals; });

    RecordingProgress progress;
    progress.cancel_at_call = 1; // asked after A, then after B
    EXPECT_EQ(net.render_output(0, c, 0, whole(c), &progress), nullptr);
    EXPECT_EQ(a->n_computes, 1);
    EXPECT_EQ(b->n_computes, 1);
    EXPECT_EQ(c->n_computes, 0);
    EXPECT_EQ(progress.fractions, (std::vector<double>{1.0 / 3.0, 2.0 / 3.0}));
    EXPECT_EQ(n_signals, 0);
    EXPECT_FALSE(OperationNet::is_net_rendering());

    // What was finished stays valid: the next render only computes C.
    ASSERT_NE(net.render_output(0, c, 0, whole(c), nullptr), nullptr);
    EXPECT_EQ(a->n_computes, 1);
    EXPECT_EQ(b->n_computes, 1);
    EXPECT_EQ(c->n_computes, 1);
}

TEST_F(OperationNetRenderTest, ComputationReachesTheRenderProgressFromOtherThreads)
{
    NetTestSourceOp* a = add_source();
    NetTestAdjustOp* b = add_adjust(a, 10);
    RecordingProgress progress;
    progress.cancel_at_call = 1; // the question after A passes, B's workers are told to stop
    std::atomic<int> asked{0};
    std::atomic<int> cancelled{0};
    b->on_compute = [&](PixelMapOperation* op) {
        // Several workers at once, as a kernel's bands would.
        std::vector<std::thread> workers;
        for (int k = 0; k < 4; ++k)
            workers.emplace_back([&, k] {
                ++asked;
                if (op->is_cancel_requested())
                    ++cancelled;
                op->report_progress(k == 0 ? 0.5 : 2.0);
            });
        for (std::thread& t : workers)
            t.join();
    };

    EXPECT_EQ(net.render_output(0, b, 0, whole(b), &progress), nullptr);
    EXPECT_EQ(asked.load(), 4);
    EXPECT_EQ(cancelled.load(), 4);
    // After A the render reports a half; B's share is the second half: 0.5
    // of it is 0.75, anything past the end counts as its end; then the
    // render's own report after B.
    ASSERT_EQ(progress.fractions.size(), 6u);
    EXPECT_DOUBLE_EQ(progress.fractions[0], 0.5);
    std::vector<double> inside(progress.fractions.begin() + 1, progress.fractions.begin() + 5);
    std::sort(inside.begin(), inside.end());
    EXPECT_EQ(inside, (std::vector<double>{0.75, 1.0, 1.0, 1.0}));
    EXPECT_DOUBLE_EQ(progress.fractions[5], 1.0);

    // Outside a render nothing is reachable.
    EXPECT_FALSE(b->is_cancel_requested());
    b->report_progress(0.5);
    EXPECT_EQ(progress.fractions.size(), 6u);
    b->on_compute = nullptr;
}

// The input's level 3 is then derived from level 1 where its coarser levels
// are reductions (a loaded photo); an operation's output, whose levels are
// each its own render, is rendered at level 3 as well, as a render that
// asked for level 3 alone would have it.
TEST_F(OperationNetRenderTest, InputNeededAtAFinerLevelIsRenderedThereAndDerived)
{
    struct Case {
        int derive_mode;
        std::vector<int> source_levels;
    };
    const Case cases[] = {
        {ZVirtualGeneralPixelMapComponent::derive_always, {1}},
        {ZVirtualGeneralPixelMapComponent::derive_when_read, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.derive_mode);
        OperationNet own{"finer", 1};
        NetTestSourceOp* a = add_source(5, &own);
        a->inq_output(0)->inq_component()->set_derive_mode(c.derive_mode);
        NetTestAdjustOp* b = add_adjust(a, 30, &own);
        b->input_level = 1;

        ASSERT_NE(own.render_output(3, b, 0, whole(b), nullptr), nullptr);

        EXPECT_EQ(a->computed_levels, c.source_levels);
        EXPECT_EQ(b->computed_levels, std::vector<int>{3});
        // Level 3 of the input was there before B began.
        EXPECT_EQ(b->input_valid_at_compute, std::vector<bool>{true});
        ASSERT_TRUE(a->inq_output(0)->is_area_valid(3, whole(a)));
        const QByteArray in = net_test_output_bytes(a, 3);
        const QByteArray out = net_test_output_bytes(b, 3);
        ASSERT_EQ(in.size(), out.size());
        ASSERT_FALSE(in.isEmpty());
        for (int i = 0; i < in.size(); ++i) {
            const int k = i % 4;
            const auto v = static_cast<uint8_t>(in[i]);
            ASSERT_EQ(static_cast<uint8_t>(out[i]), k < 3 ? b->adjust_byte(v, k) : v) << "byte " << i;
        }
        if (c.derive_mode == ZVirtualGeneralPixelMapComponent::derive_when_read)
            expect_own_render(a, 3);
    }
}

// A reader that needs a coarser level of its input finds it whether the
// input derives its coarser levels from the finer ones or renders every
// level itself (as a kind whose reductions would differ from its own
// render does): the net derives the level where it can and renders it
// otherwise. A reader that wants the input's own render of the coarser
// level has it rendered first, before the finer level it could be reduced
// from.
TEST_F(OperationNetRenderTest, InputNeededAtACoarserLevelIsDerivedOrRenderedThere)
{
    struct Case {
        int derive_mode;
        bool coarser_first;
        std::vector<int> source_levels;
    };
    const Case cases[] = {
        {ZVirtualGeneralPixelMapComponent::derive_always, false, {1}},
        {ZVirtualGeneralPixelMapComponent::derive_never, false, {1, 3}},
        {ZVirtualGeneralPixelMapComponent::derive_always, true, {3, 1}},
        {ZVirtualGeneralPixelMapComponent::derive_never, true, {3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coarser_first);
        OperationNet own{"coarse", 1};
        NetTestSourceOp* a = add_source(5, &own);
        a->inq_output(0)->inq_component()->set_derive_mode(c.derive_mode);
        NetTestAdjustOp* b = add_adjust(a, 30, &own);
        b->input_level = 3;
        b->coarser_input_first = c.coarser_first;

        ASSERT_NE(own.render_output(1, b, 0, whole(b), nullptr), nullptr) << c.derive_mode;
        EXPECT_EQ(a->computed_levels, c.source_levels) << c.derive_mode;
        EXPECT_EQ(b->computed_levels, std::vector<int>{1}) << c.derive_mode;
        ASSERT_TRUE(a->inq_output(0)->is_area_valid(3, whole(a))) << c.derive_mode;
        // Level 3 is the source's own render of that level.
        if (c.derive_mode == ZVirtualGeneralPixelMapComponent::derive_never || c.coarser_first)
            expect_own_render(a, 3);
    }
}

// A kind that renders its next coarser level first and mixes it into the
// level it is asked for, as a depth-of-field blur takes its wide taps from
// its coarser output: out = (adjusted input + the coarser output's pixel
// + 1) / 2 below help_top, the adjusted input from there on. Its help for
// a finer render reads the input at the coarser level as reduced for it.
class MetaCoarseHelpedOp : public MetaNetTestAdjustOp {
public:
    PixelMapOperation* create_operation() override;
};

class CoarseHelpedOp : public NetTestAdjustOp {
public:
    explicit CoarseHelpedOp(MetaCoarseHelpedOp* meta) : NetTestAdjustOp(meta) {}

    bool compute_area(int level, int, const OutputAreaMap& area) override
    {
        ZVirtualGeneralPixelMap* out = inq_output(0);
        if (!out)
            return false;
        computed_levels.push_back(level);
        ZIntRect r = area.inq_bounds();
        r.intersect(out->inq_rect());
        if (r.is_empty())
            return true;
        out->expand_rect_to_level(r, level);
        const bool helped = level < help_top && level + 1 < out->inq_n_levels();
        if (helped) {
            ZIntRect coarse = r;
            out->expand_rect_to_level(coarse, level + 1);
            if (!compute_area(level + 1, 0, OutputAreaMap(coarse)))
                return false;
        }
        ZIntRect missing[5];
        ZIntRect covered;
        PixelMapContainerBase* target = request_output_area(0, r, level, out->inq_rect(), missing, covered);
        ZIntRect in_covered;
        PixelMapContainerBase* input = inq_input_pixel_map(0, level, in_covered);
        PixelMapContainer* coarse = helped ? out->inq_component()->inq_level_container_ptr(level + 1) : nullptr;
        if (!target || !input || (helped && !coarse))
            return false;
        ZGeneralPixelMap* to = target->lock();
        ZGeneralPixelMap* from = input->lock();
        ZGeneralPixelMap* help = coarse ? coarse->lock() : nullptr;
        const ZIntRect at = out->scale_rect_to_level(level, covered);
        const ZIntRect in_at = out->scale_rect_to_level(level, in_covered);
        const ZIntPoint help_at(out->inq_component()->inq_level_origin(level + 1).x >> (level + 1),
                                out->inq_component()->inq_level_origin(level + 1).y >> (level + 1));
        for (const ZIntRect& part : missing) {
            if (part.is_empty())
                continue;
            const ZIntRect q = out->scale_rect_to_level(level, part);
            for (int y = q.y0; y < q.y1; ++y) {
                uint8_t* d = to->inq_row(y - at.y0);
                const uint8_t* s = from->inq_row(y - in_at.y0);
                const uint8_t* h = help ? help->inq_row((y >> 1) - help_at.y) : nullptr;
                for (int x = q.x0; x < q.x1; ++x)
                    for (int k = 0; k < 4; ++k) {
                        const int v = k < 3 ? adjust_byte(s[(x - in_at.x0) * 4 + k], k) : 255;
                        d[(x - at.x0) * 4 + k] =
                            static_cast<uint8_t>(h && k < 3 ? (v + h[((x >> 1) - help_at.x) * 4 + k] + 1) / 2 : v);
                    }
            }
        }
        if (coarse)
            coarse->unlock();
        input->unlock();
        target->unlock();
        return true;
    }

    int help_top = 3;
};

PixelMapOperation* MetaCoarseHelpedOp::create_operation()
{
    return new CoarseHelpedOp(this);
}

// A level an operation made as help for its render of a finer one, from its
// input reduced for it, and a level of an input reduced for a reader, are
// not those operations' renders of the level: asked for the level later (a
// fitted view after a full-size one), the net renders them again from the
// inputs rendered there, and the picture is the one a net that rendered
// nothing before shows (a reopened project). Full size, asked again, is
// still clean.
TEST_F(OperationNetRenderTest, LevelsMadeAsHelpOrReducedForAReaderAreRenderedAgainWhenAskedFor)
{
    MetaCoarseHelpedOp meta;
    struct Chain {
        NetTestSourceOp* a;
        CoarseHelpedOp* b;
        NetTestAdjustOp* c;
    };
    // The helped kind renders every level of its output itself, as the
    // depth-of-field blur does.
    auto build = [&](OperationNet* in) {
        Chain chain;
        chain.a = add_source(5, in);
        chain.b = static_cast<CoarseHelpedOp*>(meta.create_operation());
        chain.b->set_net(in, -1);
        chain.b->set_input(chain.a, 0, 0);
        chain.b->offset()->set_value(12);
        chain.b->inq_output(0)->inq_component()->set_derive_mode(ZVirtualGeneralPixelMapComponent::derive_never);
        chain.c = add_adjust(chain.b, 0, in);
        chain.c->gain()->set_value(1.25f);
        return chain;
    };
    for (int fit : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "fitted level " << fit);
        OperationNet session{"session", 1};
        const Chain s = build(&session);
        ASSERT_NE(session.render_output(0, s.c, 0, whole(s.c), nullptr), nullptr);
        ASSERT_EQ(s.b->computed_levels, (std::vector<int>{0, 1, 2, 3}));
        ASSERT_NE(session.render_output(fit, s.c, 0, whole(s.c), nullptr), nullptr);

        OperationNet reopened{"reopened", 1};
        const Chain r = build(&reopened);
        ASSERT_NE(reopened.render_output(fit, r.c, 0, whole(r.c), nullptr), nullptr);

        const QByteArray shown = net_test_output_bytes(s.c, fit);
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_TRUE(shown == net_test_output_bytes(r.c, fit)) << "the fitted picture";
        EXPECT_TRUE(net_test_output_bytes(s.b, fit) == net_test_output_bytes(r.b, fit)) << "the helped level";
        expect_own_render(s.a, fit);

        const size_t n_computes = s.a->computed_levels.size() + s.b->computed_levels.size() +
                                  s.c->computed_levels.size();
        ASSERT_NE(session.render_output(0, s.c, 0, whole(s.c), nullptr), nullptr);
        EXPECT_EQ(s.a->computed_levels.size() + s.b->computed_levels.size() + s.c->computed_levels.size(),
                  n_computes);
        EXPECT_TRUE(s.c->inq_output(0)->is_area_rendered(0, whole(s.c)));
    }
}

// An operation without an effect shows its input's picture and the mask
// layers it carries: the net renders the input and asks the operation for
// nothing, also where a mask level was reduced for a reader, which counts as
// work for an operation's own output. Asked to compute there, a kind that
// takes a palette of its input reads a level nobody rendered and fails, and
// the whole picture with it.
TEST_F(OperationNetRenderTest, AnOperationWithoutAnEffectComputesNothingWhereItsMaskWasReducedForAReader)
{
    NetTestSourceOp* a = add_source(4);
    NetTestSelectionOp* marks = add_marks(a);
    NetTestAdjustOp* idle = add_adjust(marks, 0);
    ASSERT_TRUE(idle->is_pass_through(0));
    idle->fail_compute = true;
    NetTestAdjustOp* shown = add_adjust(idle, 9);
    expect_marks_reach(shown, marks, {2, 0, 3, 2});
    EXPECT_TRUE(idle->computed_levels.empty());
    EXPECT_TRUE(net_test_output_bytes(shown, 0) ==
                expected_level0(a, [](uint8_t v, int) { return static_cast<uint8_t>(std::min(255, v + 9)); }));
}

// An output that shares its input's picture and selections beside a layer
// of its own (the scene model's depth layers beside the photo and the
// classes' masks): asked for the shared parts alone, it is made by the
// input's render, a mask's coarser level reduced from a finer one as its
// owner makes them, and the kind is asked for nothing. A kind that computes
// only its own layers refuses such a request, which failed the whole render
// (a preset preview of the sky drawn after the view had drawn the masks at
// full size only).
TEST_F(OperationNetRenderTest, WhatAnOutputSharesWithItsInputIsMadeByTheInputsRenderAlone)
{
    NetTestSourceOp* a = add_source(5);
    NetTestSelectionOp* marks = add_marks(a);
    auto* model = add<NetTestSelectionOp>(NetTestIds::make_selection);
    model->set_input(marks, 0, 0);
    net.set_parameter(model->id(), 8);
    ASSERT_FALSE(model->is_pass_through(0));
    // The kind computes its own layer 8 only.
    model->fail_compute = true;
    NetTestAdjustOp* shown = add_adjust(model, 6);
    expect_marks_reach(shown, marks, {0, 2, 1, 3});
    EXPECT_TRUE(model->computed_levels.empty());
    EXPECT_TRUE(net_test_output_bytes(shown, 0) ==
                expected_level0(a, [](uint8_t v, int) { return static_cast<uint8_t>(std::min(255, v + 6)); }));
    // A kind whose output is its own computes it at each level.
    EXPECT_EQ(shown->n_computes, 4);
}

TEST_F(OperationNetRenderTest, InputWithEmptyMappedAreaIsNotRendered)
{
    NetTestSourceOp* a = add_source();
    NetTestAdjustOp* b = add_adjust(a, 30);
    b->empty_input_area = true;
    net.render_output(0, b, 0, whole(b), nullptr);
    EXPECT_EQ(a->n_computes, 0);
    EXPECT_EQ(b->n_computes, 1);
}

TEST_F(OperationNetRenderTest, DiamondComputesTheSharedSourceOnce)
{
    NetTestSourceOp* a = add_source(11);
    NetTestAdjustOp* b = add_adjust(a, 25);
    NetTestAdjustOp* c = add_adjust(a, 0);
    c->invert()->set_value(true);
    auto* d = add<NetTestMergeOp>(NetTestIds::merge);
    d->set_input(b, 0, 0);
    d->set_input(c, 1, 0);
    d->opacity()->set_value(0.25f);

    RecordingProgress progress;
    ASSERT_EQ(net.render_output(0, d, 0, whole(d), &progress), d->inq_output(0));

    EXPECT_EQ(a->n_computes, 1);
    EXPECT_EQ(b->n_computes, 1);
    EXPECT_EQ(c->n_computes, 1);
    EXPECT_EQ(d->n_computes, 1);
    // Four links upstream of D (A-B, A-C, B-D, C-D); A's second visit counts
    // nothing new.
    ASSERT_EQ(progress.fractions.size(), 5u);
    EXPECT_DOUBLE_EQ(progress.fractions.back(), 4.0 / 5.0);
    EXPECT_EQ(net_test_output_bytes(d, 0), expected_level0(a, [&](uint8_t v, int k) {
                  return NetTestMergeOp::merge_byte(b->adjust_byte(v, k), c->adjust_byte(v, k), 0.25f);
              }));
}

TEST_F(OperationNetRenderTest, FailuresGiveNullAndStopTheOperationsAbove)
{
    NetTestSourceOp* a = add_source();
    NetTestAdjustOp* b = add_adjust(a, 10);
    NetTestAdjustOp* c = add_adjust(b, 10);

    b->fail_compute = true;
    EXPECT_EQ(net.render_output(0, c, 0, whole(c), nullptr), nullptr);
    EXPECT_EQ(c->n_computes, 0);

    // An operation without an output map cannot be rendered at all.
    auto* unconnected = add<NetTestAdjustOp>(NetTestIds::adjust);
    ASSERT_EQ(unconnected->inq_output(0), nullptr);
    EXPECT_EQ(net.render_output(0, unconnected, 0, OutputAreaMap(ZIntRect(0, 0, 4, 4)), nullptr), nullptr);
    EXPECT_EQ(net.render_output(0, nullptr, 0, OutputAreaMap(ZIntRect(0, 0, 4, 4)), nullptr), nullptr);
    OperationSet visited;
    EXPECT_EQ(net.render_area(0, nullptr, 0, OutputAreaMap(ZIntRect(0, 0, 4, 4)), nullptr, visited, 0),
              OperationNet::render_failed);

    // Indices outside the list give null rather than touching memory.
    EXPECT_EQ(net.render_output_at(0, -1, 0, whole(a), nullptr), nullptr);
    EXPECT_EQ(net.render_output_at(0, net.inq_n_operations(), 0, whole(a), nullptr), nullptr);
    EXPECT_EQ(net.render_output_at(0, net.inq_operation_index(a), 0, whole(a), nullptr), a->inq_output(0));
}

TEST_F(OperationNetRenderTest, ExceptionPropagatesAndClearsTheRenderingFlag)
{
    NetTestSourceOp* a = add_source();
    NetTestAdjustOp* b = add_adjust(a, 10);
    b->throw_on_compute = true;
    bool rendering_inside = false;

    // The flag is up while the walk runs.
    struct Probe : RenderProgress {
        bool* seen;
        explicit Probe(bool* s) : seen(s) {}
        bool is_cancel_requested() override
        {
            *seen = OperationNet::is_net_rendering();
            return false;
        }
        void set_progress(double) override {}
    } probe(&rendering_inside);

    EXPECT_THROW(net.render_output(0, b, 0, whole(b), &probe), std::runtime_error);
    EXPECT_TRUE(rendering_inside);
    EXPECT_FALSE(OperationNet::is_net_rendering());
}

TEST_F(OperationNetRenderTest, EstimateCountsOnlyWhatIsNotAvailable)
{
    NetTestSourceOp* a = add_source();
    NetTestAdjustOp* b = add_adjust(a, 10);
    a->inq_meta()->set_time_per_pixel(0.01f);
    b->inq_meta()->set_time_per_pixel(0.02f);

    OperationSet visited;
    const float both = net.estimate_render_time(0, b, 0, whole(b), visited);
    const OutputAreaMap area = whole(b);
    EXPECT_FLOAT_EQ(both, a->estimate_time(0, 0, area) + b->estimate_time(0, 0, area));
    EXPECT_GT(both, 0.0f);
    // An operation already visited in the same estimate costs nothing more.
    EXPECT_EQ(net.estimate_render_time(0, b, 0, whole(b), visited), 0.0f);

    ASSERT_NE(net.render_output(0, a, 0, whole(a), nullptr), nullptr);
    OperationSet second;
    EXPECT_FLOAT_EQ(net.estimate_render_time(0, b, 0, whole(b), second), b->estimate_time(0, 0, area));

    // Valid at a finer level: an operation renders the coarser level itself,
    // so it costs that render there; where the coarser levels are
    // reductions of the finer ones, it is free.
    ASSERT_NE(net.render_output(0, b, 0, whole(b), nullptr), nullptr);
    OperationSet third;
    const float coarse = net.estimate_render_time(2, b, 0, whole(b), third);
    EXPECT_FLOAT_EQ(coarse, a->estimate_time(2, 0, area) + b->estimate_time(2, 0, area));
    EXPECT_GT(coarse, 0.0f);
    for (PixelMapOperation* op : {static_cast<PixelMapOperation*>(a), static_cast<PixelMapOperation*>(b)})
        op->inq_output(0)->inq_component()->set_derive_mode(ZVirtualGeneralPixelMapComponent::derive_always);
    OperationSet fourth;
    EXPECT_EQ(net.estimate_render_time(2, b, 0, whole(b), fourth), 0.0f);
}

// A source whose estimate at each level is given by a table. Never
// registered, so it needs no meta-object of its own.
class MetaCostedSourceOp : public MetaNetTestSourceOp {
public:
    PixelMapOperation* create_operation() override;
};

class CostedSourceOp : public NetTestSourceOp {
public:
    explicit CostedSourceOp(MetaCostedSourceOp* meta) : NetTestSourceOp(meta) {}
    // estimate_time is level cost x time per pixel (1) x missing pixels.
    float inq_level_cost(int level) override
    {
        tried.push_back(level);
        const ZVirtualGeneralPixelMap* out = inq_output(0);
        const ZIntRect r = out->scale_rect_to_level(level, out->inq_rect());
        const float n = static_cast<float>(r.inq_width()) * static_cast<float>(r.inq_height());
        const float t = level < static_cast<int>(estimates.size()) ? estimates[static_cast<size_t>(level)] : 1e6f;
        return t / n;
    }
    std::vector<float> estimates;
    std::vector<int> tried;
};

PixelMapOperation* MetaCostedSourceOp::create_operation()
{
    return new CostedSourceOp(this);
}

TEST_F(OperationNetRenderTest, ChooseLevelPicksTheFirstUnderBudgetElseTheCheapest)
{
    struct Case {
        int size;
        int start;
        float budget;
        std::vector<float> estimates;
        int expected;
        std::vector<int> tried;
    };
    const Case cases[] = {
        // 512 x 512 has 10 levels.
        {512, 0, 100.0f, {400, 150, 60}, 2, {0, 1, 2}},
        // 16 x 16 has 5 levels; the coarsest (4) is never tried.
        {16, 0, 100.0f, {400, 300, 350, 320}, 1, {0, 1, 2, 3}},
        {16, 4, 100.0f, {400, 300, 350, 320, 1}, 4, {}},
        // Under budget at once.
        {16, 1, 1000.0f, {400, 300, 350, 320}, 1, {1}},
        // At most eight levels from the start.
        {4096, 0, 1.0f, {90, 80, 70, 60, 50, 40, 30, 20, 10, 5}, 7, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    MetaCostedSourceOp meta;
    meta.set_time_per_pixel(1.0f);
    for (const Case& c : cases) {
        meta.width = c.size;
        meta.height = c.size;
        auto* op = static_cast<CostedSourceOp*>(meta.create_operation());
        op->set_net(&net, -1);
        op->estimates = c.estimates;
        EXPECT_EQ(net.choose_level(c.budget, c.start, op, 0, whole(op)), c.expected) << "size " << c.size;
        EXPECT_EQ(op->tried, c.tried) << "size " << c.size << " start " << c.start;
        delete op;
    }
}

TEST_F(OperationNetRenderTest, ReserveAllocatesUpstreamWithoutComputing)
{
    NetTestSourceOp* a = add_source();
    NetTestAdjustOp* b = add_adjust(a, 10);
    b->input_level = 0;
    const OutputAreaMap area(ZIntRect(5, 3, 21, 17));

    net.reserve_area(2, b, 0, area);

    // Aligned to the level's grid.
    const OutputAreaMap aligned(ZIntRect(4, 0, 24, 20));
    EXPECT_TRUE(b->inq_output(0)->is_area_allocated(2, aligned));
    EXPECT_TRUE(a->inq_output(0)->is_area_allocated(0, aligned));
    EXPECT_FALSE(a->inq_output(0)->is_area_allocated(2, aligned));
    EXPECT_FALSE(b->inq_output(0)->is_area_valid(2, area));
    EXPECT_EQ(a->n_computes + b->n_computes, 0);
}

TEST_F(OperationNetRenderTest, RenderResultGivesTheLastOperationsWholeImage)
{
    EXPECT_EQ(net.render_result(), nullptr);
    NetTestSourceOp* a = add_source();
    NetTestAdjustOp* b = add_adjust(a, -15);
    PixelMapContainerBase* result = net.render_result();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->inq_width(), 64);
    EXPECT_EQ(result->inq_height(), 48);
    ZGeneralPixelMap* map = result->lock();
    ASSERT_NE(map, nullptr);
    const QByteArray expected = expected_level0(a, [&](uint8_t v, int k) { return b->adjust_byte(v, k); });
    QByteArray got;
    for (int y = 0; y < map->inq_height(); ++y)
        got.append(reinterpret_cast<const char*>(map->inq_row(y)), map->inq_width() * 4);
    result->unlock();
    EXPECT_EQ(got, expected);
}

TEST_F(OperationNetRenderTest, RenderToPixelMapHoldsTheLockWhileTheHandleLives)
{
    NetTestSourceOp* a = add_source();
    NetTestAdjustOp* b = add_adjust(a, 7);
    auto* s = add<NetTestSelectionOp>(NetTestIds::make_selection);
    s->set_input(b, 0, 0);
    s->id()->set_value(4);
    s->paint(ZIntRect(8, 8, 24, 16), 200);

    {
        LockedPixelMap image = net.render_to_pixel_map(1, b, 0);
        ASSERT_TRUE(image);
        EXPECT_EQ(image.inq_map()->inq_width(), 32);
        EXPECT_EQ(image.inq_map()->inq_height(), 24);
        PixelMapContainer* level_container = b->inq_output(0)->inq_component()->inq_level_container_ptr(1);
        ASSERT_NE(level_container, nullptr);
        EXPECT_GT(level_container->inq_lock_count(), 0);
        QByteArray got;
        for (int y = 0; y < image.inq_map()->inq_height(); ++y)
            got.append(reinterpret_cast<const char*>(image.inq_map()->inq_row(y)), 32 * 4);
        EXPECT_EQ(got, net_test_output_bytes(b, 1));

        LockedPixelMap moved = std::move(image);
        EXPECT_FALSE(image);
        EXPECT_TRUE(moved);
        EXPECT_GT(level_container->inq_lock_count(), 0);
        moved.reset();
        EXPECT_EQ(level_container->inq_lock_count(), 0);
    }

    LockedPixelMap selection = net.render_to_pixel_map(0, s, 4);
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection.inq_map()->inq_pixel_type(), grey8);
    EXPECT_EQ(selection.inq_map()->inq_row(10)[10], 200);
    EXPECT_EQ(selection.inq_map()->inq_row(2)[2], 0);

    EXPECT_FALSE(net.render_to_pixel_map(0, s, 5));
    EXPECT_FALSE(net.render_to_pixel_map(0, nullptr, 0));
}

} // namespace
