// RGB Color Match as an operation: its kind, the statistics record (layout,
// damaged records, old records without Fades), the flat default, source
// changes, Fade changes, and end to end on two photos: the match brings the
// target's channel histograms near the source's, undo restores the bytes
// and the net file restores the statistics.
#include "operations/colour/RGBColourMatchOp.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/colour/support/ColourKernelTestSupport.h"
#include "tests/operations/colour/support/ColourMatchTestSupport.h"
#include "tests/operations/colour/support/ColourTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace colour_test;

namespace {

// SetUp calls this before each test, so the registration behind it has to tolerate being repeated
// in one process.
void register_match()
{
    register_colour_test_kinds();
}

// Entry i of n must equal i * 2560 / n, multiplied before the integer division. With 256 bins that
// is 10 i, so entry 255 holds 2550. An empty histogram would pass, because its loop finds nothing
// to reject.
bool is_flat_default(const RGBColourMatchOp& op)
{
    for (int c = 0; c < 3; ++c) {
        const std::vector<int>& h = op.inq_source_histogram(c);
        for (size_t i = 0; i < h.size(); ++i)
            if (h[i] != static_cast<int>(i * 2560 / h.size()))
                return false;
    }
    return true;
}

// A photo of plasma-workspace-wallpapers by theme, at most max_side pixels on
// its long side; null when the package is missing.
std::unique_ptr<ZGeneralPixelMap> wallpaper(const char* theme, int max_side)
{
    const QString file = QStringLiteral("/usr/share/wallpapers/%1/contents/images/1280x1024.jpg").arg(theme);
    QImage image(file);
    // A missing package shows up here as a null image, and PhotosEndToEnd turns the null result
    // into a skip instead of a failure.
    if (image.isNull())
        return nullptr;
    // Scaling keeps the aspect ratio, so a 1280x1024 picture with max_side 640 becomes 640x512.
    // ARGB32 lies in memory as B, G, R, A on a little-endian machine, which is the byte order the
    // bgra8 map needs for the plain copy below.
    image = image.scaled(max_side, max_side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32);
    auto map = std::make_unique<ZGeneralPixelMap>(image.width(), image.height(), bgra8);
    // Copied row by row because the two classes may pad their rows differently; only width * 4
    // bytes of each row are pixels.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(map->inq_row(y), image.constScanLine(y), static_cast<size_t>(image.width()) * 4);
    return map;
}

// Earth mover's distance between the normalised histograms of channel c
// of two pictures, in levels.
double channel_distance(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int c)
{
    // Each pixel adds 1 / (width * height), so both histograms sum to 1 and pictures of different
    // sizes can be compared.
    std::vector<double> ha(256, 0.0), hb(256, 0.0);
    for (int y = 0; y < a.inq_height(); ++y)
        for (int x = 0; x < a.inq_width(); ++x)
            ha[pixel<uint8_t>(a, x, y)[c]] += 1.0 / (static_cast<double>(a.inq_width()) * a.inq_height());
    for (int y = 0; y < b.inq_height(); ++y)
        for (int x = 0; x < b.inq_width(); ++x)
            hb[pixel<uint8_t>(b, x, y)[c]] += 1.0 / (static_cast<double>(b.inq_width()) * b.inq_height());
    // In one dimension the earth mover's distance is the sum of the absolute differences of the
    // running totals. If all of a sits at level 10 and all of b at 13, the totals differ by 1 at
    // levels 10, 11 and 12, giving 3.
    double ca = 0, cb = 0, d = 0;
    for (int i = 0; i < 256; ++i) {
        ca += ha[i];
        cb += hb[i];
        d += std::fabs(ca - cb);
    }
    return d;
}

// Fixture holding one net per test. The net is constructed before SetUp registers the kinds, which
// works because operations are first added in the test bodies.
class RGBColourMatchOpTest : public ::testing::Test {
protected:
    void SetUp() override { register_match(); }

    // Adds a match operation with the target on input 0 and the source on input 1. A null argument
    // leaves that input unconnected, which is how the record tests get an operation with its
    // default statistics. The cast relies on the kind being registered.
    RGBColourMatchOp* add_match(PixelMapOperation* target, PixelMapOperation* source)
    {
        auto* op = static_cast<RGBColourMatchOp*>(net.add_operation(OpTypeIds::rgb_colour_match, 5, 0, nullptr));
        if (target)
            op->set_input(target, 0, 0);
        if (source)
            op->set_input(source, 1, 0);
        return op;
    }

    // GoogleTest builds a new fixture object for each test, so operations and undo steps don't
    // carry over from one test to the next.
    OperationNet net{"Match", 100};
};

} // namespace

TEST_F(RGBColourMatchOpTest, Kind)
{
    MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeIds::rgb_colour_match);
    // Stops the test on a null kind, since the checks below dereference it.
    ASSERT_TRUE(meta);
    EXPECT_STREQ(meta->metaObject()->className(), "MetaRGBColourMatchOp");
    EXPECT_EQ(meta->inq_name(), QStringLiteral("RGB Color Match"));
    EXPECT_EQ(meta->inq_secondary_id(), 37);
    EXPECT_EQ(meta->inq_categories(), QStringList{QStringLiteral("histogram")});
    EXPECT_TRUE(meta->has_colour_source_input());
    EXPECT_EQ(meta->inq_n_inputs(), 2);
    EXPECT_EQ(meta->inq_accepted_input_types(1), 4);
    EXPECT_EQ(meta->inq_n_parameters(), 6);
    EXPECT_EQ(meta->inq_parameter(2)->inq_name(), QStringLiteral("Fade 1"));
    EXPECT_EQ(meta->inq_parameter(5)->inq_name(), QStringLiteral("Color space"));
    EXPECT_EQ(meta->inq_parameter(6), nullptr);

    RGBColourMatchOp* op = add_match(nullptr, nullptr);
    // Stored parameters are numbered apart from the visible ones: nine are stored, six are shown.
    // The legacy strengths start at stored index 2, the colour space is at 5 and the last Fade at
    // 8, while that same Fade is visible parameter 4. Moving a stored index would change how
    // existing records are read.
    EXPECT_EQ(op->inq_n_stored_parameters(), 9);
    EXPECT_EQ(op->inq_stored_parameter(2), op->legacy_parameter(0));
    EXPECT_EQ(op->inq_stored_parameter(5), op->colour_space_parameter());
    EXPECT_EQ(op->inq_stored_parameter(8), op->fade_parameter(2));
    EXPECT_EQ(op->inq_stored_parameter(9), nullptr);
    EXPECT_EQ(op->inq_parameter(4), op->fade_parameter(2));
    // With no source ever connected the operation already counts as ready, using the flat default.
    EXPECT_TRUE(op->is_source_ready());
    EXPECT_TRUE(is_flat_default(*op));
    EXPECT_EQ(op->inq_source_histogram(0)[255], 2550);
    EXPECT_EQ(RGBColourMatchOp::histogram_level(4000, 3000), 5);
    EXPECT_EQ(RGBColourMatchOp::histogram_level(150, 150), 0);
    EXPECT_EQ(RGBColourMatchOp::histogram_level(60, 40), 0);
}

TEST_F(RGBColourMatchOpTest, RecordLayout)
{
    RGBColourMatchOp* op = add_match(nullptr, nullptr);
    // The flat default is ready: 3 x (16 + 1) integers, each block mean of
    // 10 i over 16 entries rounded up.
    const std::vector<int32_t> v = ints_of(record_of(*op));
    // Three channels of one count and 16 block means make 3 * 17 = 51 integers. The exact size has
    // to hold before the fixed indices below are read.
    ASSERT_EQ(v.size(), 51u);
    EXPECT_EQ(v[0], 16);
    EXPECT_EQ(v[1], 75);   // mean of 0..150 step 10
    // The last block covers entries 240 to 255, values 2400 to 2550, whose mean is 2475. The next
    // integer is the count that opens the second channel.
    EXPECT_EQ(v[16], 2475);
    EXPECT_EQ(v[17], 16);

    // Reading fills blocks of 16 equal entries.
    std::vector<int32_t> blocks = rising(16, 100);
    const ZData in = bytes_of(record({blocks, blocks, blocks}));
    ZRMemory r(in);
    EXPECT_TRUE(op->read_data(r));
    EXPECT_TRUE(op->is_source_ready());
    // Stored value j fills entries 16 j to 16 j + 15, so entry 15 still has the first value, 100,
    // entry 16 has the second, 200, and entry 255 the sixteenth, 1600.
    EXPECT_EQ(op->inq_source_histogram(1)[0], 100);
    EXPECT_EQ(op->inq_source_histogram(1)[15], 100);
    EXPECT_EQ(op->inq_source_histogram(1)[16], 200);
    EXPECT_EQ(op->inq_source_histogram(2)[255], 1600);
    // And writes them back as they were read.
    EXPECT_EQ(ints_of(record_of(*op)), record({blocks, blocks, blocks}));

    // Three counts of 0: the histograms stay, nothing is ready.
    const ZData zeros = bytes_of({0, 0, 0});
    // Read into the same operation on purpose: the 200 expected below was left by the previous
    // record, which shows that the empty one doesn't overwrite it.
    ZRMemory z(zeros);
    EXPECT_TRUE(op->read_data(z));
    EXPECT_FALSE(op->is_source_ready());
    EXPECT_EQ(op->inq_source_histogram(1)[16], 200);
    EXPECT_EQ(ints_of(record_of(*op)), (std::vector<int32_t>{0, 0, 0}));
}

TEST_F(RGBColourMatchOpTest, DamagedRecordsLoadAsTheFlatDefault)
{
    const std::vector<int32_t> good = rising(16, 100);
    std::vector<int32_t> falling = good;
    // Exchanges two neighbours of a rising row, so exactly one step falls.
    std::swap(falling[3], falling[4]);
    std::vector<int32_t> negative = good;
    negative[0] = -1;
    const std::vector<int32_t> zero_total(16, 0);
    struct Case {
        const char* name;
        std::vector<int32_t> bytes;
        bool read_ok;
    };
    // The damage sits in a different channel from case to case, and one bad channel must discard
    // all three. read_ok is false for the counts -1 and 1 << 30, where reading itself fails. It is
    // true where the record can be read to its end but its contents are rejected.
    const Case cases[] = {
        {"count -1", {16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, -1, 0, 0, 0}, false},
        {"count 7", record({good, rising(7, 3), good}), true},
        {"count 17", record({rising(17, 3), good, good}), true},
        {"falling values", record({good, good, falling}), true},
        {"a negative value", record({negative, good, good}), true},
        {"zero total", record({good, zero_total, good}), true},
        {"huge count", {1 << 30, 5, 6}, false},
    };
    for (const Case& c : cases) {
        // A new operation starts ready and flat. Not being ready afterwards therefore comes from
        // the read, and still being flat shows that no good channel of the damaged record was
        // kept.
        RGBColourMatchOp* op = add_match(nullptr, nullptr);
        const ZData data = bytes_of(c.bytes);
        ZRMemory r(data);
        EXPECT_EQ(op->read_data(r), c.read_ok) << c.name;
        EXPECT_FALSE(op->is_source_ready()) << c.name;
        EXPECT_TRUE(is_flat_default(*op)) << c.name;
    }
}

TEST_F(RGBColourMatchOpTest, OldRecordsTurnStrengthsIntoFades)
{
    // The argument of parameters_loaded is the number of stored parameters the record had. With 5
    // the Fades are derived as 1 - strength, so strengths 0, 0.25 and 1 become 1, 0.75 and 0.
    RGBColourMatchOp* op = add_match(nullptr, nullptr);
    op->legacy_parameter(0)->set_value(0.0f);
    op->legacy_parameter(1)->set_value(0.25f);
    op->legacy_parameter(2)->set_value(1.0f);
    op->parameters_loaded(5);
    EXPECT_FLOAT_EQ(op->fade_parameter(0)->inq_value(), 1.0f);
    EXPECT_FLOAT_EQ(op->fade_parameter(1)->inq_value(), 0.75f);
    EXPECT_FLOAT_EQ(op->fade_parameter(2)->inq_value(), 0.0f);
    // The legacy strength is still 0.25, so a second conversion would give 0.75. Keeping 0.5 shows
    // that a record of 8 parameters leaves the Fades alone.
    op->fade_parameter(1)->set_value(0.5f);
    op->parameters_loaded(8);
    EXPECT_FLOAT_EQ(op->fade_parameter(1)->inq_value(), 0.5f);
}

TEST_F(RGBColourMatchOpTest, FlatDefaultEqualisesAndFadesPassThrough)
{
    // A target squeezed into 100..149 in every channel.
    auto pic = make_grey(50, 40, bgra8, [](int, int) { return 0; });
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            for (int c = 0; c < 3; ++c)
                put(*pic, x, y, c, 100 + x);
    // release() gives up the test's ownership of the picture, so pic must not be used after this
    // line.
    PixelMapOperation* target = add_map_source(net, pic.release());
    RGBColourMatchOp* op = add_match(target, nullptr);
    auto out = render(net, op);
    ASSERT_TRUE(out);
    // Each of the 50 columns holds 2 % of the pixels, so against a flat source a column lands near
    // its share of the range. Column 1 ends about 2 to 4 % up, column 48 about 96 to 98 %, and
    // column 25 near the middle, 128.
    EXPECT_LT(sample(*out, 1, 5, 2), 20);
    EXPECT_GT(sample(*out, 48, 5, 2), 235);
    EXPECT_NEAR(sample(*out, 25, 5, 2), 128, 16);

    // All Fades 0: no effect, the input passes through.
    for (int c = 0; c < 3; ++c)
        net.set_parameter(op->fade_parameter(c), 0.0f);
    EXPECT_FALSE(op->has_effect());
    out = render(net, op);
    ASSERT_TRUE(out);
    // Column 1 of the untouched target is 100 + 1.
    EXPECT_EQ(sample(*out, 1, 5, 2), 101);
}

TEST_F(RGBColourMatchOpTest, SourceChangesAndFades)
{
    auto pic = make_pattern(64, 48, bgra8, 3);
    PixelMapOperation* target = add_map_source(net, pic.release());
    PixelMapOperation* dark = add_map_source(net, make_pattern(64, 48, bgra8, 8).release());
    RGBColourMatchOp* op = add_match(target, dark);
    // Connecting a source only marks the statistics as outdated; the render below measures them.
    EXPECT_FALSE(op->is_source_ready());
    auto first = render(net, op);
    ASSERT_TRUE(first);
    EXPECT_TRUE(op->is_source_ready());
    // A copy, not a reference, so it still has the first source's numbers after the operation
    // measures another one.
    const std::vector<int> stats = op->inq_source_histogram(0);

    // Disconnecting the source keeps its statistics in use.
    op->set_input(nullptr, 1, 0);
    EXPECT_TRUE(op->is_source_ready());
    EXPECT_EQ(op->inq_source_histogram(0), stats);
    auto kept = render(net, op);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(same_pixels(*kept, *first));

    // A new source is measured again.
    PixelMapOperation* other = add_map_source(net, make_filled(64, 48, bgra8, 200, 30, 90).release());
    op->set_input(other, 1, 0);
    EXPECT_FALSE(op->is_source_ready());
    ASSERT_TRUE(render(net, op));
    EXPECT_TRUE(op->is_source_ready());
    // A single-colour source can't give the histogram of the pattern, so equal statistics would
    // mean the old ones were still in use.
    EXPECT_NE(op->inq_source_histogram(0), stats);

    // Changing Fade 2 rebuilds channel table 1 only.
    auto* kernel = static_cast<RGBColourMatchInternalTyped<uint8_t>*>(op->inq_kernel());
    // The tables are copied out, since a pointer into the kernel would show the new contents after
    // the next render and the comparison would prove nothing.
    std::vector<uint8_t> before[3];
    for (int c = 0; c < 3; ++c)
        before[c].assign(kernel->inq_channel_table(c), kernel->inq_channel_table(c) + 256);
    // Fade names count from 1 and indices from 0, so fade_parameter(1) is Fade 2 and belongs to
    // channel 1.
    net.set_parameter(op->fade_parameter(1), 0.3f);
    ASSERT_TRUE(render(net, op));
    EXPECT_EQ(std::vector<uint8_t>(kernel->inq_channel_table(0), kernel->inq_channel_table(0) + 256), before[0]);
    EXPECT_NE(std::vector<uint8_t>(kernel->inq_channel_table(1), kernel->inq_channel_table(1) + 256), before[1]);
    EXPECT_EQ(std::vector<uint8_t>(kernel->inq_channel_table(2), kernel->inq_channel_table(2) + 256), before[2]);
}

TEST_F(RGBColourMatchOpTest, TargetAreaLimitsTheEffect)
{
    // The key 3 is the component number. It has to agree with add_component and with the target
    // area value set below, or the selection isn't found.
    std::map<int, ZGeneralPixelMap*> sels;
    sels[3] = make_grey(40, 30, grey8, [](int x, int) { return x < 20 ? 255 : 0; }).release();
    net.add_component(QStringLiteral("left"), 3, false);
    PixelMapOperation* target = add_map_source(net, make_pattern(40, 30, bgra8, 5).release(), sels);
    PixelMapOperation* source = add_map_source(net, make_filled(40, 30, bgra8, 20, 220, 60).release());
    RGBColourMatchOp* op = add_match(target, source);
    net.set_parameter(op->target_area_parameter(), 3);
    // Choosing a target area must not add an input for the selection.
    EXPECT_EQ(op->inq_n_inputs(), 2);
    auto in = render(net, target);
    auto out = render(net, op);
    ASSERT_TRUE(in && out);
    // Column 30 lies outside the selected columns 0 to 19, so it must equal the input exactly.
    // Column 5 lies inside and moves to the source's value.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(sample(*out, 30, 10, c), sample(*in, 30, 10, c));
    EXPECT_NEAR(sample(*out, 5, 10, 1), 220, 12);

    // A target without that selection sets the area back to 0.
    PixelMapOperation* plain = add_map_source(net, make_pattern(40, 30, bgra8, 6).release());
    net.set_input(op, plain, 0, 0);
    EXPECT_EQ(op->target_area_parameter()->inq_value(), 0);
}

TEST_F(RGBColourMatchOpTest, PhotosEndToEnd)
{
    auto target_photo = wallpaper("Autumn", 640);
    auto source_photo = wallpaper("BytheWater", 640);
    if (!target_photo || !source_photo)
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    // The photo is handed over on the next line, so the unmatched pixels are copied first for the
    // distance before the match.
    const ZGeneralPixelMap target_copy(*target_photo);
    PixelMapOperation* target = add_map_source(net, target_photo.release());
    PixelMapOperation* source = add_map_source(net, source_photo.release());
    RGBColourMatchOp* op = add_match(target, source);
    auto matched = render(net, op);
    auto source_pixels = render(net, source);
    ASSERT_TRUE(matched && source_pixels);
    for (int c = 0; c < 3; ++c) {
        const double before = channel_distance(target_copy, *source_pixels, c);
        const double after = channel_distance(*matched, *source_pixels, c);
        // The photos differ by many levels; the match leaves a few.
        EXPECT_GT(before, 10.0) << "channel " << c;
        // The limit scales with the starting distance: a channel 40 levels away must come within
        // 6.
        EXPECT_LT(after, 0.15 * before) << "channel " << c << ": " << before << " -> " << after;
    }

    // Undo restores the bytes.
    net.set_parameter(op->fade_parameter(0), 0.4f);
    net.set_parameter(op->colour_space_parameter(), 1);
    auto changed = render(net, op);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(same_pixels(*changed, *matched));
    net.undo();
    net.undo();
    auto undone = render(net, op);
    ASSERT_TRUE(undone);
    EXPECT_TRUE(same_pixels(*undone, *matched));

    // The net file keeps the statistics in their stored form: block means.
    std::vector<int> expected[3];
    // Builds what a save and load should give: every entry of a block of 16 becomes the block's
    // mean, rounded up. A sum of 33 gives (33 + 15) / 16 = 3. The live histograms are finer, so
    // comparing with them directly would fail.
    for (int c = 0; c < 3; ++c) {
        const std::vector<int>& h = op->inq_source_histogram(c);
        expected[c].resize(h.size());
        for (int i = 0; i < 16; ++i) {
            int64_t sum = 0;
            for (int k = i * 16; k < (i + 1) * 16; ++k)
                sum += h[k];
            std::fill(expected[c].begin() + i * 16, expected[c].begin() + (i + 1) * 16, static_cast<int>((sum + 15) / 16));
        }
    }
    // With the source disconnected before saving, the loaded net has nothing to measure, so its
    // statistics can only come from the record.
    op->set_input(nullptr, 1, 0);
    // The directory and the saved file are removed when dir goes out of scope.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("match.net"));
    save_operation_net(net, ZFilePath(path));
    OperationNetSet loaded = load_operation_net(ZFilePath(path));
    ASSERT_TRUE(loaded.main);
    // Stays null if the loaded net has no match operation, which the assertion after the loop
    // reports.
    RGBColourMatchOp* again = nullptr;
    for (PixelMapOperation* o : loaded.main->inq_operations())
        if (o->inq_type_id() == OpTypeIds::rgb_colour_match)
            again = static_cast<RGBColourMatchOp*>(o);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->is_source_ready());
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(again->inq_source_histogram(c), expected[c]) << "channel " << c;
}

TEST_F(RGBColourMatchOpTest, SourceOfAnotherDepth)
{
    // A 16-bit target matched to an 8-bit source: the 256-bin statistics
    // are carried onto the 65536-entry tables.
    PixelMapOperation* target = add_map_source(net, make_pattern(48, 32, bgra16, 4).release());
    PixelMapOperation* source = add_map_source(net, make_filled(48, 32, bgra8, 30, 120, 210).release());
    RGBColourMatchOp* op = add_match(target, source);
    auto out = render(net, op);
    ASSERT_TRUE(out);
    // The statistics take their size from the 8-bit source, not from the 16-bit target.
    EXPECT_EQ(op->inq_source_histogram(0).size(), 256u);
    // 65535 / 255 = 257, so dividing brings a 16-bit sample to 8-bit levels: 210 corresponds to
    // 53970. The tolerance of 12 is in 8-bit levels too.
    EXPECT_NEAR(sample(*out, 10, 10, 2) / 257.0, 210, 12);
    EXPECT_NEAR(sample(*out, 30, 20, 0) / 257.0, 30, 12);
}
