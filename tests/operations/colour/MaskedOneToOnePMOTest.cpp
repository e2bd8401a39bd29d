// The masked base: the blend rule, the mask input, what a change
// invalidates, and the Area that vanishes from the picture.
#include "operations/colour/MaskedOneToOnePMO.h"

#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <QUndoStack>

namespace {

// The registry finds a kind by this number, so it must differ from the id of every other kind
// registered in the test program.
constexpr OpTypeId fill_test_id = 9301;

// A masked kind whose unmasked result is one value everywhere ("Value", in
// channel units of the picture).
class MetaFillTestOp : public MetaMaskedOneToOnePMO {
public:
    // The default of 255 is full scale at 8 bits but close to black at 16, so a test on a bgra16
    // picture has to set the value itself.
    MetaFillTestOp() : value_meta(QStringLiteral("Value"), QString(), false, 255, 0, 65535, 0) {}
    int inq_n_parameters() const override { return 2; }
    // Index 0 is the Area inherited from the masked base and index 1 the kind's own value; other
    // indices give null. The cast brings the differently typed pointers to one base type, which
    // the conditional operator needs.
    const MetaParameter* inq_parameter(int i) const override
    {
        return i == 0 ? static_cast<const MetaParameter*>(&area_meta) : i == 1 ? &value_meta : nullptr;
    }
    OpTypeId inq_type_id() const override { return fill_test_id; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Fill test"); }
    QStringList inq_categories() const override { return {QStringLiteral("color")}; }
    PixelMapOperation* create_operation() override;

    // Each operation's value parameter is built with a pointer to this member, so the kind has to
    // outlive its operations.
    MetaParameterTyped<int> value_meta;
};

// The part of the kernel that does not depend on the sample type. compute_area sets both fields
// through it without knowing the depth.
class FillTestInternal : public PMOInternal {
public:
    bool use_mask = false;
    uint32_t value = 0;
};

template <class T>
class FillTestInternalTyped : public FillTestInternal {
public:
    // rects[0] is the part of the picture to read and rects[1] the matching part of the mask,
    // while pos is where the result starts in the output. The three origins are independent, so
    // each row pointer is worked out from its own.
    void apply_to_region(ZGeneralPixelMap* const* in, const ZIntRect* rects, ZGeneralPixelMap* const* out,
                         const ZIntPoint& pos, const ZIntPoint&, int) override
    {
        const ZIntRect& r = rects[0];
        for (int y = 0; y < r.inq_height(); ++y) {
            const T* s = reinterpret_cast<const T*>(in[0]->inq_row(r.y0 + y)) + 4 * r.x0;
            T* d = reinterpret_cast<T*>(out[0]->inq_row(pos.y + y)) + 4 * pos.x;
            // in[1] is touched only when use_mask is set, because an unmasked run has no second
            // input. The mask has one sample per pixel, hence no factor 4 on its x offset.
            const T* m = use_mask ? reinterpret_cast<const T*>(in[1]->inq_row(rects[1].y0 + y)) + rects[1].x0
                                  : nullptr;
            // Only channels 0 to 2 are written; the fourth sample of each output pixel is left as
            // it was.
            for (int x = 0; x < r.inq_width(); ++x)
                for (int c = 0; c < 3; ++c)
                    d[4 * x + c] = m ? masked_blend<T>(value, s[4 * x + c], m[x]) : static_cast<T>(value);
        }
    }
};

class FillTestOp : public MaskedOneToOnePMO {
public:
    // The 1 is the parameter's index and has to agree with inq_parameter and with the kind's own
    // table.
    explicit FillTestOp(MetaFillTestOp* meta) : MaskedOneToOnePMO(meta), value(1, &meta->value_meta, this) {}
    ~FillTestOp() override { delete kernel; }
    Parameter* inq_parameter(int i) override
    {
        return i == 0 ? static_cast<Parameter*>(&area) : i == 1 ? &value : nullptr;
    }
    void create_outputs(int, PixelMapOperation*) override { make_output_like_input(); }
    // The old kernel goes first and the pointer is cleared, so that without an input map the
    // operation holds null and not a dangling pointer. The input's depth picks the sample type.
    void create_kernel() override
    {
        delete kernel;
        kernel = nullptr;
        if (ZVirtualGeneralPixelMap* in = inq_input_map(0))
            kernel = create_typed_kernel<FillTestInternal, FillTestInternalTyped>(in->inq_depth());
    }
    bool compute_area(int level, int, const OutputAreaMap& requested) override
    {
        if (!kernel)
            return false;
        // Value and mask flag are copied into the kernel on every run, so a changed parameter or a
        // vanished selection takes effect without building a new kernel.
        kernel->value = static_cast<uint32_t>(value.read_value(0));
        kernel->use_mask = is_masked();
        return run_kernel(kernel, requested.bounds, level, 0, nullptr);
    }

    ParameterTyped<int> value;
    FillTestInternal* kernel = nullptr;
};

PixelMapOperation* MetaFillTestOp::create_operation()
{
    return new FillTestOp(this);
}

class MaskedOneToOnePMOTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_general_test_kinds();
        // SetUp runs once per test, but a function-local static is initialised once per process,
        // so the kind is registered a single time.
        static const bool registered = [] {
            OpRegistry::instance().register_op(new MetaFillTestOp);
            return true;
        }();
        (void)registered;
    }

    // A 128 x 64 picture of one colour with selection 5: mask 255 (65535) on
    // columns 0-31, 0 on 32-63, 128 (32768) on 64-127, rows 16-47 only.
    // (Smaller layers have no mass bounds worth keeping: they report their
    // whole rectangle.)
    PixelMapOperation* add_picture(int type, int value)
    {
        // The mask gets the same depth as the picture, because the kernel reads both through one
        // sample type.
        const bool wide = type == bgra16;
        const int grey = wide ? grey16 : grey8;
        std::map<int, ZGeneralPixelMap*> sels;
        sels[5] = make_grey(128, 64, grey, [wide](int x, int y) {
                      if (y < 16 || y >= 48)
                          return 0;
                      return x < 32 ? (wide ? 65535 : 255) : x < 64 ? 0 : (wide ? 32768 : 128);
                  }).release();
        // The number 5 ties three things together: the key of the selection layer, this component
        // and the value the tests give to the Area parameter.
        net.add_component(QStringLiteral("sky"), 5, false);
        return add_map_source(net, make_filled(128, 64, type, value, value, value).release(), sels);
    }

    FillTestOp* add_fill(PixelMapOperation* source)
    {
        auto* op = static_cast<FillTestOp*>(net.add_operation(fill_test_id, 1, 0, nullptr));
        net.set_input(op, source, 0, 0);
        return op;
    }

    OperationNet net{"Masked", 100};
};

TEST_F(MaskedOneToOnePMOTest, BlendRuleAtBothDepths)
{
    struct Case {
        uint32_t f, x, m;
        int expected8;
    };
    // A full mask loses one level of the result, an empty one one level of
    // the input: no rounding term.
    const Case cases[] = {{255, 0, 255, 254}, {0, 200, 0, 199}, {255, 0, 0, 0}, {0, 0, 0, 0},
                          {100, 50, 128, (100 * 128 + 127 * 50) >> 8}};
    // The rule is (f * m + (full - m) * x) >> 8. For 255, 0, 255 that is 65025 >> 8 = 254; for 0,
    // 200, 0 it is 51000 >> 8 = 199; for 100, 50, 128 it is 19150 >> 8 = 74.
    for (const Case& c : cases)
        EXPECT_EQ(masked_blend<uint8_t>(c.f, c.x, c.m), c.expected8) << c.f << " " << c.x << " " << c.m;
    // The two weights add up to 65535, so the sum is at most 65535 * 65535 = 4294836225, just
    // under 2^32 = 4294967296.
    EXPECT_EQ(masked_blend<uint16_t>(65535, 0, 65535), 65534);
    EXPECT_EQ(masked_blend<uint16_t>(0, 51400, 0), 51399);
    // The widest sum still fits 32 bits.
    EXPECT_EQ(masked_blend<uint16_t>(65535, 65535, 32768), 65534);
}

TEST_F(MaskedOneToOnePMOTest, AreaZeroIsUnmaskedAndOneInput)
{
    PixelMapOperation* source = add_picture(bgra8, 200);
    FillTestOp* op = add_fill(source);
    EXPECT_EQ(op->inq_n_inputs(), 1);
    EXPECT_FALSE(op->is_masked());
    auto out = render(net, op);
    ASSERT_TRUE(out);
    // The input is 200 everywhere, so 255 at every pixel shows that the fill replaced it without
    // the loss of a level that blending would bring.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x)
            ASSERT_EQ(sample(*out, x, y, 1), 255) << x << "," << y;
}

TEST_F(MaskedOneToOnePMOTest, MaskedRunsBlendThroughTheSelection)
{
    for (int type : {bgra8, bgra16}) {
        SCOPED_TRACE(type);
        const bool wide = type == bgra16;
        const int full = wide ? 65535 : 255;
        // Multiplying by 257 repeats the byte, so 200 becomes 51400, the same shade at 16 bits.
        const int input = wide ? 200 * 257 : 200;
        PixelMapOperation* source = add_picture(type, input);
        FillTestOp* op = add_fill(source);
        net.set_parameter(&op->value, full);
        net.set_parameter(op->area_parameter(), 5);
        // Choosing an Area adds the mask as a second input; with Area 0 there is one.
        EXPECT_EQ(op->inq_n_inputs(), 2);
        auto out = render(net, op);
        ASSERT_TRUE(out);
        EXPECT_EQ(sample(*out, 1, 20, 0), full - 1) << "full mask over a full result";
        EXPECT_EQ(sample(*out, 40, 20, 2), input - 1) << "empty mask over the input";
        EXPECT_EQ(sample(*out, 5, 0, 2), input - 1) << "outside the marked rows too";
        const uint32_t half = wide ? 32768 : 128;
        // At 8 bits this is (255 * 128 + 127 * 200) >> 8 = 58040 >> 8 = 226.
        const int expected_half = wide ? masked_blend<uint16_t>(full, input, half)
                                       : masked_blend<uint8_t>(full, input, half);
        EXPECT_EQ(sample(*out, 90, 30, 1), expected_half)
            << "half mask";
    }
}

TEST_F(MaskedOneToOnePMOTest, SliderChangeInvalidatesOnlyTheAreaBounds)
{
    PixelMapOperation* source = add_picture(bgra8, 10);
    FillTestOp* op = add_fill(source);
    ASSERT_TRUE(render(net, op));

    std::vector<ZIntRect> seen;
    QObject::connect(op, &PixelMapOperation::output_invalidated,
                     [&seen](int, ZIntRect r) { seen.push_back(r); });
    net.set_parameter(op->area_parameter(), 5);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), ZIntRect(0, 0, 128, 64)) << "choosing the Area redraws everything";
    ASSERT_TRUE(render(net, op));

    // Cleared so that the rectangle checked next comes from the slider and not from the choice of
    // the Area.
    seen.clear();
    net.set_parameter(&op->value, 99);
    ASSERT_FALSE(seen.empty());
    // Columns 0-31 and 64-127 of rows 16-47 are marked.
    EXPECT_EQ(seen.back(), ZIntRect(0, 16, 128, 48));

    OutputAreaMap request(ZIntRect(1, 1, 3, 3));
    int level = 0;
    op->map_input_area(0, level, request);
    // The request started with nothing but its bounds; map_input_area has added an entry for
    // selection 5.
    EXPECT_EQ(request.inq_selection_area(5, ZIntRect()), ZIntRect(1, 1, 3, 3))
        << "the mask is requested over the same area";
}

TEST_F(MaskedOneToOnePMOTest, SelectionChangeInvalidatesThePicture)
{
    PixelMapOperation* source = add_picture(bgra8, 10);
    FillTestOp* op = add_fill(source);
    net.set_parameter(op->area_parameter(), 5);
    ASSERT_TRUE(render(net, op));
    std::vector<ZIntRect> seen;
    QObject::connect(op, &PixelMapOperation::output_invalidated,
                     [&seen](int, ZIntRect r) { seen.push_back(r); });
    OutputAreaMap changed;
    changed.unite(5, ZIntRect(2, 2, 4, 4));
    // The change is handed straight to the operation as news from input 0 and names selection 5
    // alone. The blend depends on the mask, so the picture must be redrawn there although no
    // colour of the input changed.
    op->input_invalidated(0, -1, changed);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), ZIntRect(2, 2, 4, 4));
}

TEST_F(MaskedOneToOnePMOTest, VanishedAreaResetsThroughAnUndoableChange)
{
    PixelMapOperation* source = add_picture(bgra8, 10);
    FillTestOp* op = add_fill(source);
    net.set_parameter(op->area_parameter(), 5);
    ASSERT_EQ(op->area_parameter()->inq_value(), 5);

    // A picture without selection 5 arrives on input 0.
    PixelMapOperation* plain = add_map_source(net, make_filled(128, 64, bgra8, 1, 2, 3).release());
    // Counted after the second source was added, so that whatever is pushed beyond this number
    // comes from the input change.
    const int before = net.inq_undo_stack()->count();
    net.set_input(op, plain, 0, 0);
    EXPECT_EQ(op->area_parameter()->inq_value(), 0);
    EXPECT_EQ(op->inq_n_inputs(), 1);
    auto out = render(net, op);
    ASSERT_TRUE(out);
    // Row 0 lies outside the old selection, where a masked run would show the input; 255 means the
    // fill was applied unmasked.
    EXPECT_EQ(sample(*out, 0, 0, 0), 255);

    ASSERT_GT(net.inq_undo_stack()->count(), before);
    // A single undo has to bring back both the Area and the old link, so the two changes must form
    // one undo step.
    net.inq_undo_stack()->undo();
    EXPECT_EQ(op->area_parameter()->inq_value(), 5) << "the reset is undone with the input change";
    EXPECT_EQ(op->inq_input_source(0), source);
}

TEST_F(MaskedOneToOnePMOTest, LayerRemovedBehindTheOperationDoesNotFailTheRun)
{
    PixelMapOperation* source = add_picture(bgra8, 10);
    FillTestOp* op = add_fill(source);
    net.set_parameter(op->area_parameter(), 5);
    ASSERT_TRUE(render(net, op));
    // The source drops its selections without a change of input 0's link.
    set_map_source(source, make_filled(128, 64, bgra8, 10, 10, 10).release());
    // The input was not set again here, so the operation has to notice the missing selection from
    // the source's present map.
    EXPECT_FALSE(op->is_masked());
    EXPECT_EQ(op->inq_n_inputs(), 1);
    ZIntRect covered;
    // Asking for the mask must give null and an empty rectangle, and the run must then go ahead
    // with one input instead of failing.
    EXPECT_EQ(op->inq_input_pixel_map(1, 0, covered), nullptr);
    EXPECT_TRUE(covered.is_empty());
    auto out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_EQ(sample(*out, 3, 3, 0), 255);
}

} // namespace
