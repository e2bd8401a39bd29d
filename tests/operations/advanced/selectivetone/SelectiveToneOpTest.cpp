// Selective Tone as an operation: its palette level, the edit list, the
// first computation, the brush's new edits, the record (exact, round trips,
// damaged records) and undo; end to end on the committed summer_1am photo,
// its labelled sky brushed and recoloured, through a net file.
#include "operations/advanced/selectivetone/SelectiveToneOp.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/SourceOpsRegistration.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"
#include "tests/operations/colour/support/ColourMatchTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"
#include "tests/support/SourceFolder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPolygonF>
#include <QTemporaryDir>

#include <cstring>

using namespace colour_test;

namespace {

// Copies the bytes instead of casting the pointer, which would break the aliasing rules. The
// record is compared as whole 32-bit integers, so a float in it must be matched by its exact bit
// pattern.
int32_t bits_of_float(float f)
{
    int32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// The record of a fresh operation: 128 rows of only -1, a zero palette,
// current edit 0 and one empty colour-and-contrast edit.
std::vector<int32_t> fresh_record()
{
    // An empty row is written as a lone -1, so 128 empty rows take 128 integers and not 128 * 64.
    std::vector<int32_t> ints(128, -1);
    ints.insert(ints.end(), 3 * 512, 0);
    // The first two values are the current edit and the edit count, the next two are the edit's
    // kind and its selection count. The total is 128 + 1536 + 10 = 1674 integers or 6696 bytes, of
    // which the one empty edit takes the last eight integers, 32 bytes.
    for (int32_t v : {0, 1, 0, 0, bits_of_float(8.0f), 512, 0, 128, 128, 128})
        ints.push_back(v);
    return ints;
}

// Two halves of distinct colour families: warm on the left, cool on the
// right, each with a little variation.
std::unique_ptr<ZGeneralPixelMap> two_halves(int w, int h, int type)
{
    // 257 stretches the 8-bit range exactly onto 16 bits, since 255 * 257 = 65535. Both depths
    // therefore hold the same picture, and tolerances can be scaled by the same factor.
    const int s = type == bgra16 ? 257 : 1;
    auto map = make_filled(w, h, type, 0, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Varies from 0 to 11, so each half holds a small family of close colours and the two
            // families stay far apart: channel 0 is 40 to 51 on the left and 199 to 210 on the
            // right.
            const int v = (x * 7 + y * 3) % 12;
            if (x < w / 2) {
                put(*map, x, y, 0, (40 + v) * s);
                put(*map, x, y, 1, (90 + v) * s);
                put(*map, x, y, 2, (200 - v) * s);
            } else {
                put(*map, x, y, 0, (210 - v) * s);
                put(*map, x, y, 1, (120 + v) * s);
                put(*map, x, y, 2, (50 + v) * s);
            }
            // Alpha follows its own diagonal ramp, unrelated to the colours, so a test can tell
            // whether it was carried over or recomputed.
            put(*map, x, y, 3, (x + y) % 256 * s);
        }
    return map;
}

// Counts the user messages the hub sends.
struct Messages {
    Messages()
    {
        // The lambda holds a pointer to this object, so the connection must not outlive it; the
        // destructor cuts it. Only messages sent during the object's lifetime are collected, which
        // is why tests create it after their preparing renders.
        connection = QObject::connect(&imaging_core,
                                      qOverload<QString, bool, QObject*>(&ImagingCore::user_message),
                                      [this](QString text, bool, QObject*) { texts << text; });
    }
    ~Messages() { QObject::disconnect(connection); }
    QStringList texts;
    QMetaObject::Connection connection;
};

// Google Test builds a new fixture for each test, so every test starts with an empty net. The
// operation registry is a singleton shared by them all, so kinds registered by one test are still
// there in the next.
class SelectiveToneOpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_advanced_test_kinds();
        // The photo's loader.
        if (!OpRegistry::instance().find(OpTypeIds::load_image))
            register_source_ops();
    }

    // Adds a Selective Tone operation to the fixture's net and wires its first input if a source
    // is given. With a null source it stays unconnected, which is enough for tests that only write
    // and read records. The result is null if the net did not create the expected type.
    SelectiveToneOp* add_tone(PixelMapOperation* source)
    {
        auto* op = dynamic_cast<SelectiveToneOp*>(net.add_operation(OpTypeIds::selective_tone, 5, 0, nullptr));
        if (op && source)
            op->set_input(source, 0, 0);
        return op;
    }

    OperationNet net{"Tone", 100};
};

} // namespace

// The expected values agree with one rule: take the deepest mip level that still leaves at least
// 10000 pixels, each level having a quarter of the pixels of the one before. For 4000x3000, level
// 5 leaves about 11719 and level 6 only about 2930, so the answer is 5. The pair 200x200 and
// 199x200 pins the limit: 40000 / 4 is exactly 10000, 39800 / 4 falls short. Small and empty
// pictures stay at level 0.
TEST_F(SelectiveToneOpTest, PaletteLevels)
{
    const struct {
        int w, h, level;
    } cases[] = {{4000, 3000, 5}, {1000, 1000, 3}, {800, 600, 2}, {200, 200, 1},
                 {199, 200, 0},   {40, 40, 0},     {12800, 12800, 7}, {0, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(SelectiveToneOp::palette_level_for_size(c.w, c.h), c.level) << c.w << "x" << c.h;
}

TEST_F(SelectiveToneOpTest, TheEditListKeepsOneEditAndACurrentOne)
{
    MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeIds::selective_tone);
    ASSERT_NE(meta, nullptr);
    // Made straight from its meta object, outside any net and without input, so the checks below
    // see the plain defaults: no palette level (-1) and no kernel yet.
    std::unique_ptr<PixelMapOperation> made(meta->create_operation());
    auto* op = dynamic_cast<SelectiveToneOp*>(made.get());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->inq_parameter(0), nullptr);
    EXPECT_EQ(op->inq_n_edits(), 1);
    EXPECT_EQ(op->inq_edit_kind(0), TE_COLOUR_CONTRAST);
    EXPECT_EQ(op->inq_current_edit(), 0);
    EXPECT_EQ(op->inq_edit_label(0), QStringLiteral("Color &\nContrast"));
    EXPECT_TRUE(op->is_brush_adds());
    EXPECT_TRUE(op->is_auto_create());
    EXPECT_EQ(op->inq_brush_radius(), 32.0f);
    EXPECT_EQ(op->inq_palette_level(), -1);
    EXPECT_EQ(op->inq_kernel(), nullptr);

    // Deleting the only edit must still leave one, so that the current index always has an edit to
    // point to.
    op->delete_current_edit();
    EXPECT_EQ(op->inq_n_edits(), 1);
    EXPECT_EQ(op->inq_current_edit(), 0);

    // A new edit goes to the end of the list and becomes current, so the kinds are set on edits 0
    // and 1 in turn and the third is left as created.
    op->set_current_edit_kind(TE_GRADIENT);
    op->new_edit();
    op->set_current_edit_kind(TE_SWATCH_MATCH);
    op->new_edit();
    ASSERT_EQ(op->inq_n_edits(), 3);
    EXPECT_EQ(op->inq_current_edit(), 2);
    // Deleting the last edit moves the current index back, here from 2 to 1. Deleting the first
    // one below keeps index 0, which then names the edit that moved up.
    op->delete_current_edit();
    EXPECT_EQ(op->inq_n_edits(), 2);
    EXPECT_EQ(op->inq_current_edit(), 1);
    EXPECT_EQ(op->inq_edit_kind(1), TE_SWATCH_MATCH);
    op->set_current_edit(0);
    op->delete_current_edit();
    EXPECT_EQ(op->inq_current_edit(), 0);
    EXPECT_EQ(op->inq_edit_kind(0), TE_SWATCH_MATCH) << "the former second edit";

    // A kind change keeps the clusters and the falloff; the same kind
    // changes nothing and says nothing.
    ASSERT_TRUE(op->inq_edit(0)->mark_cluster(9, true));
    op->set_falloff(3.0f);
    int changes = 0;
    // Connected after the falloff is set, so the counter sees nothing but the two kind changes
    // that follow.
    QObject::connect(op, &SelectiveToneOp::edits_changed, [&changes] { ++changes; });
    op->set_current_edit_kind(TE_SWATCH_MATCH);
    EXPECT_EQ(changes, 0);
    op->set_current_edit_kind(TE_COLOUR_CONTRAST);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(op->inq_edit_kind(0), TE_COLOUR_CONTRAST);
    EXPECT_EQ(op->inq_edit(0)->inq_clusters(), std::vector<int>{9});
    EXPECT_EQ(op->inq_edit(0)->inq_falloff(), 3.0f);
    // Kinds run from 0 to 2; an unknown one gives null and not some default edit.
    EXPECT_EQ(op->create_edit(3), nullptr);
}

// The palette is sampled at the level of the first render, but no coarser than the level the
// picture's size calls for, here 5. A first render at level 9 thus samples at 5, one at level 2
// samples at 2. The kernel's cache level is a separate value, 7 and 2 in these cases.
TEST_F(SelectiveToneOpTest, TheFirstComputationSamplesThePaletteLevel)
{
    const struct {
        int level;
        int sampled;
        int cache;
    } cases[] = {{9, 5, 7}, {2, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // Each case needs its own net and operation, because the sampling happens once per palette
        // and a reused operation would keep the level of the case before.
        OperationNet local("Levels", 100);
        PixelMapOperation* source = add_map_source(local, make_pattern(4000, 3000, bgra8, 4).release());
        auto* op = dynamic_cast<SelectiveToneOp*>(local.add_operation(OpTypeIds::selective_tone, 5, 0, nullptr));
        op->set_input(source, 0, 0);
        EXPECT_EQ(op->inq_palette_level(), 5);
        ASSERT_TRUE(render(local, op, c.level));
        EXPECT_TRUE(op->is_palette_built());
        EXPECT_EQ(op->inq_palette_sample_level(), c.sampled);
        EXPECT_EQ(op->inq_kernel()->inq_cache_level(), c.cache);
        // The palette is not sampled again.
        ASSERT_TRUE(render(local, op, c.level + 1));
        // The second case is the telling one: after a render at level 2, one at level 3 would
        // report 3 if the palette were sampled again. In the first case both renders would give 5
        // either way.
        EXPECT_EQ(op->inq_palette_sample_level(), c.sampled);
    }
}

// Every pixel is rebuilt from palette colours, so with no edit active the colours may only come
// close to the input. Alpha does not go through the palette and must match exactly, at both
// depths.
TEST_F(SelectiveToneOpTest, WithoutEditsThePictureIsItsPaletteMixAndKeepsItsAlpha)
{
    for (const int type : {bgra8, bgra16}) {
        SCOPED_TRACE(type == bgra16 ? "16-bit" : "8-bit");
        OperationNet local("Depth", 100);
        PixelMapOperation* source = add_map_source(local, two_halves(120, 80, type).release());
        auto* op = dynamic_cast<SelectiveToneOp*>(local.add_operation(OpTypeIds::selective_tone, 5, 0, nullptr));
        op->set_input(source, 0, 0);
        auto out = render(local, op);
        auto in = render(local, source);
        ASSERT_TRUE(out && in);
        EXPECT_EQ(op->inq_max_value(), type == bgra16 ? 65535 : 255);
        // Six steps of an 8-bit channel, scaled for 16 bits to 6 * 257 = 1542, so both depths are
        // held to the same relative error.
        const int tolerance = type == bgra16 ? 6 * 257 : 6;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 120; ++x) {
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(sample(*out, x, y, c), sample(*in, x, y, c), tolerance) << x << "," << y;
                ASSERT_EQ(sample(*out, x, y, 3), sample(*in, x, y, 3));
            }
    }
}

// Follows one brush through three strokes: on the warm half with an empty edit, on the cool half
// with Auto Create off, and there again with it on. The halves meet at x = 80, so a radius of 6
// around x = 40 or x = 120 touches one family only.
TEST_F(SelectiveToneOpTest, APressOnUnlikeColoursStartsANewEditOnce)
{
    PixelMapOperation* source = add_map_source(net, two_halves(160, 100, bgra8).release());
    SelectiveToneOp* op = add_tone(source);
    // The brush looks up clusters of the sampled palette, so a render has to come before the first
    // press.
    ASSERT_TRUE(render(net, op));
    Messages messages;
    op->set_brush_radius(6.0f);
    // Taken after the setup, so the later check counts the strokes alone, whatever steps the setup
    // left on the stack.
    const int steps = net.inq_undo_stack()->count();

    // An empty edit takes what the brush finds.
    EXPECT_TRUE(op->brush_press(40.0f, 50.0f, 6.0f));
    op->brush_release();
    EXPECT_EQ(op->inq_n_edits(), 1);
    const std::vector<int> warm = op->inq_edit(0)->inq_clusters();
    EXPECT_FALSE(warm.empty());
    EXPECT_TRUE(messages.texts.isEmpty());

    // The cool half with Auto Create off: nothing marked, no new edit.
    op->set_auto_create(false);
    EXPECT_FALSE(op->brush_press(120.0f, 50.0f, 6.0f));
    op->brush_release();
    EXPECT_EQ(op->inq_n_edits(), 1);
    EXPECT_EQ(op->inq_edit(0)->inq_clusters(), warm);

    // With it on: a new last edit, current, holds the cool clusters.
    op->set_auto_create(true);
    // The press already starts the new edit; the drag then adds to that one and must not start
    // another, hence two edits and a single message for the whole stroke.
    EXPECT_TRUE(op->brush_press(120.0f, 50.0f, 6.0f));
    op->brush_drag(125.0f, 55.0f, 6.0f);
    op->brush_release();
    ASSERT_EQ(op->inq_n_edits(), 2);
    EXPECT_EQ(op->inq_current_edit(), 1);
    EXPECT_EQ(op->inq_edit(0)->inq_clusters(), warm);
    const ColourSample* palette = op->inq_source_palette();
    ASSERT_FALSE(op->inq_edit(1)->inq_clusters().empty());
    for (int id : op->inq_edit(1)->inq_clusters())
        EXPECT_GT(palette[id].blue, 150) << id;
    ASSERT_EQ(messages.texts.size(), 1);
    EXPECT_EQ(messages.texts[0], QStringLiteral("<meta dontcount>Automatically started a new edit (in the history) "
                                                "with this new color set.<br>To turn this off un-check Auto Create."));

    // Every stroke that changed something was one undo step; undo takes the
    // new edit away again.
    EXPECT_EQ(net.inq_undo_stack()->count(), steps + 2);
    net.undo();
    EXPECT_EQ(op->inq_n_edits(), 1);
    EXPECT_EQ(op->inq_edit(0)->inq_clusters(), warm);
}

// Pins the record's layout for a fresh operation, then checks that a record with edits of all
// three kinds survives reading and writing unchanged. Byte equality matters because a field that
// is lost or reordered would otherwise go unseen.
TEST_F(SelectiveToneOpTest, TheRecordIsExactAndReadsBackByteForByte)
{
    SelectiveToneOp* op = add_tone(nullptr);
    const ZData fresh = record_of(*op);
    EXPECT_EQ(fresh.inq_size(), 6664 + 32);
    EXPECT_EQ(ints_of(fresh), fresh_record());
    {
        SelectiveToneOp* copy = add_tone(nullptr);
        ZRMemory in(fresh);
        EXPECT_TRUE(copy->read_data(in));
        // The reader must use up exactly what the writer wrote; bytes left over would be taken for
        // the start of whatever follows in the stream.
        EXPECT_TRUE(in.is_at_end());
        EXPECT_FALSE(copy->is_palette_built()) << "rows without ids: a palette still to sample";
        EXPECT_TRUE(record_of(*copy) == fresh);
    }

    // A brushed operation with edits of every kind reads back the same, its
    // selection order included; a full row is written as 64 ids.
    PixelMapOperation* source = add_map_source(net, two_halves(160, 100, bgra8).release());
    SelectiveToneOp* brushed = add_tone(source);
    // Builds the palette and the filled bucket table that the brush and the rows edited below rely
    // on.
    ASSERT_TRUE(render(net, brushed));
    brushed->brush_press(30.0f, 30.0f, 12.0f);
    brushed->brush_release();
    brushed->set_colour_contrast(10, 20, 200, 90, 400);
    brushed->new_edit();
    brushed->set_current_edit_kind(TE_GRADIENT);
    brushed->brush_press(130.0f, 60.0f, 8.0f);
    brushed->brush_release();
    brushed->new_edit();
    brushed->set_current_edit_kind(TE_SWATCH_MATCH);
    ASSERT_TRUE(brushed->set_swatch(*two_halves(64, 32, bgra8)));
    brushed->set_strength(0.25f);
    int32_t rows[128 * 64];
    std::copy(brushed->inq_bucket_table(), brushed->inq_bucket_table() + 128 * 64, rows);
    // Fills row 1 of the table, entries 64 to 127, with the ids 0 to 63. A full row is the special
    // case of the format, as its end is known from the count alone and no -1 follows.
    for (int e = 0; e < 64; ++e)
        rows[64 + e] = e;
    brushed->set_palette(rows, brushed->inq_source_palette());
    const ZData record = record_of(*brushed);
    const std::vector<int32_t> ints = ints_of(record);
    int at = 0;
    // Finds the -1 that closes row 0. Row 1 begins right after it, so its 64 ids are the integers
    // from at + 1 to at + 64. This counts on row 0 not being full itself.
    while (ints[static_cast<size_t>(at)] != -1)
        ++at;
    std::vector<int32_t> full_row(64);
    for (int e = 0; e < 64; ++e)
        full_row[static_cast<size_t>(e)] = e;
    EXPECT_EQ(std::vector<int32_t>(ints.begin() + at + 1, ints.begin() + at + 65), full_row)
        << "the second row: 64 ids without -1";

    SelectiveToneOp* copy = add_tone(source);
    ZRMemory in(record);
    ASSERT_TRUE(copy->read_data(in));
    EXPECT_TRUE(in.is_at_end());
    EXPECT_TRUE(record_of(*copy) == record);
    ASSERT_EQ(copy->inq_n_edits(), 3);
    // The vectors are compared in order, so clusters that came back in another order would fail
    // too.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(copy->inq_edit(i)->inq_clusters(), brushed->inq_edit(i)->inq_clusters());
    EXPECT_TRUE(copy->has_same_data(brushed));
    auto a = render(net, brushed);
    auto b = render(net, copy);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(same_pixels(*a, *b)) << "the output palette is rebuilt, not read";
}

// Takes a good record, damages one spot at a time and reads it into an operation that already has
// a palette and two edits. Whatever the damage, the result must be the same clean start: palette
// not built, one empty edit, index 0 and exactly one message.
TEST_F(SelectiveToneOpTest, ADamagedRecordLeavesAFreshPaletteAndOneEmptyEdit)
{
    PixelMapOperation* source = add_map_source(net, two_halves(160, 100, bgra8).release());
    SelectiveToneOp* good = add_tone(source);
    ASSERT_TRUE(render(net, good));
    good->brush_press(30.0f, 30.0f, 12.0f);
    good->brush_release();
    const std::vector<int32_t> ints = ints_of(record_of(*good));
    int rows_end = 0;
    // Rows vary in length, so the palette's position has to be found by walking them. A row with
    // the ids 3 and 7 takes three integers (3, 7, -1), an empty row one, and a full row 64 without
    // a closing -1.
    for (int row = 0; row < 128; ++row) {
        int e = 0;
        while (e < 64 && ints[static_cast<size_t>(rows_end)] != -1) {
            ++rows_end;
            ++e;
        }
        if (e < 64)
            ++rows_end;
    }
    const size_t palette_at = static_cast<size_t>(rows_end);
    // The palette is 512 entries of three integers each, stored at a fixed size whatever the rows
    // hold.
    const size_t edits_at = palette_at + 3 * 512;
    // current, count, kind, selection count, ids
    const size_t count_at = edits_at + 3;
    const size_t first_id = edits_at + 4;
    ASSERT_GT(ints[count_at], 0) << "the brushed edit holds clusters";
    // The first integer that is not -1 is an id in some row, and so a value that can be put out of
    // range without shifting anything behind it.
    size_t first_filed = 0;
    while (ints[first_filed] == -1)
        ++first_filed;

    // Returns an altered copy and leaves the good record as it is, so each case holds exactly one
    // fault.
    auto changed = [&](size_t at, int32_t value) {
        std::vector<int32_t> v = ints;
        v[at] = value;
        return v;
    };
    auto cut = [&](size_t size) { return std::vector<int32_t>(ints.begin(), ints.begin() + static_cast<long>(size)); };
    const struct {
        const char* what;
        std::vector<int32_t> record;
        // What read_data should return. An id or colour out of range leaves the layout intact, so
        // the reader can go on to the end and returns true. A bad kind or count, or a cut record,
        // leaves the rest without a known layout, so it returns false.
        bool whole;
    } cases[] = {
        {"a bucket id of 512", changed(first_filed, 512), true},
        {"a bucket id of -2", changed(first_filed, -2), true},
        {"a palette value beyond 16 bits", changed(palette_at + 7, 65536), true},
        {"a negative palette value", changed(palette_at, -1), true},
        {"a selection id of 512", changed(first_id, 512), true},
        {"an edit kind of 3", changed(edits_at + 2, 3), false},
        {"more edits than bytes", changed(edits_at + 1, 2147483647), false},
        {"a negative edit count", changed(edits_at + 1, -1), false},
        {"a selection count beyond 512", changed(count_at, 600), false},
        {"a record cut in the palette", cut(palette_at + 100), false},
        {"a record cut in the edits", cut(ints.size() - 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SelectiveToneOp* op = add_tone(source);
        ASSERT_TRUE(render(net, op));
        ASSERT_TRUE(op->is_palette_built());
        // A second edit makes the reset visible; with one edit the count of 1 checked below would
        // prove nothing.
        op->new_edit();
        Messages messages;
        const ZData bytes = bytes_of(c.record);
        ZRMemory in(bytes);
        EXPECT_EQ(op->read_data(in), c.whole);
        if (c.whole)
            EXPECT_TRUE(in.is_at_end());
        // One message per record, not one per bad value, and also when the reader returned true.
        EXPECT_EQ(messages.texts.size(), 1);
        EXPECT_FALSE(op->is_palette_built());
        EXPECT_EQ(op->inq_n_edits(), 1);
        EXPECT_FALSE(op->inq_edit(0)->has_clusters());
        EXPECT_EQ(op->inq_current_edit(), 0);
        // The picture still renders, from a palette sampled anew.
        op->refresh_output();
        ASSERT_TRUE(render(net, op));
        EXPECT_TRUE(op->is_palette_built());
    }

    // The current edit's index is clamped into the list.
    SelectiveToneOp* op = add_tone(source);
    // Index 9 in a list of one edit becomes 0. Unlike the cases above this is not treated as
    // damage, so no message is sent.
    const ZData beyond = bytes_of(changed(edits_at, 9));
    ZRMemory in(beyond);
    Messages messages;
    EXPECT_TRUE(op->read_data(in));
    EXPECT_TRUE(messages.texts.isEmpty());
    EXPECT_EQ(op->inq_current_edit(), 0);
}

// Changes the input's pixels after a render has filled the kernel's cache. Mirroring is a change
// with a known answer: the palette and edits stay as they are, so each colour maps as before and
// the output must be the exact mirror image. Stale cached clusters would leave the old picture in
// place.
TEST_F(SelectiveToneOpTest, AChangedInputIsNeverHiddenByCachedClusters)
{
    auto picture = two_halves(120, 80, bgra8);
    // Kept because release() below empties the unique pointer. The source goes on using this very
    // map, so writing through the pointer changes its picture.
    ZGeneralPixelMap* pixels = picture.get();
    PixelMapOperation* source = add_map_source(net, picture.release());
    SelectiveToneOp* op = add_tone(source);
    ASSERT_TRUE(render(net, op));
    op->brush_press(30.0f, 40.0f, 10.0f);
    op->brush_release();
    // Recolours only the warm clusters brushed at x = 30, so the halves are changed in different
    // ways.
    op->set_colour_contrast(0, 0, 255, 200, 256);
    auto edited = render(net, op);
    ASSERT_TRUE(edited);
    SelectiveToneInternal* kernel = op->inq_kernel();

    // The same picture, mirrored in place, told as changed pixels.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 60; ++x)
            for (int c = 0; c < 4; ++c) {
                // Swaps column x with column 119 - x, alpha included. The loop stops at 60 because
                // going on to 120 would swap every pair back.
                const int a = sample(*pixels, x, y, c);
                put(*pixels, x, y, c, sample(*pixels, 119 - x, y, c));
                put(*pixels, 119 - x, y, c, a);
            }
    // Writing to the map directly tells the net nothing, so the whole 120x80 area has to be
    // announced as changed before rendering again.
    source->forward_invalidation(OutputAreaMap(ZIntRect(0, 0, 120, 80)), -1, -1);
    auto after = render(net, op);
    ASSERT_TRUE(after);
    EXPECT_EQ(op->inq_kernel(), kernel) << "the same kernel, its records dropped";
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(sample(*after, 119 - x, y, c), sample(*edited, x, y, c)) << x << "," << y << "," << c;
}

namespace {

// The sky of summer_1am in the label file, scaled to the photo.
QPolygonF labelled_sky(int width, int height)
{
    QFile file(inq_source_path("") + QStringLiteral("/data/training/labels/outdoor.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    for (const QJsonValue& entry : root.value(QStringLiteral("photos")).toArray()) {
        const QJsonObject photo = entry.toObject();
        // The leading slash makes the whole file name match, not just the end of a longer one.
        if (!photo.value(QStringLiteral("photo")).toString().endsWith(QStringLiteral("/summer_1am.jpg")))
            continue;
        const QJsonArray size = photo.value(QStringLiteral("size")).toArray();
        // Label points are in pixels of the size stored beside them, which may differ from the
        // loaded photo's. If that size were half as wide as the photo, sx would be 2 and a point
        // at x = 100 would land at 200.
        const double sx = width / size.at(0).toDouble();
        const double sy = height / size.at(1).toDouble();
        for (const QJsonValue& region : photo.value(QStringLiteral("regions")).toArray()) {
            if (region.toObject().value(QStringLiteral("label")).toString() != QStringLiteral("Sky"))
                continue;
            QPolygonF polygon;
            for (const QJsonValue& point : region.toObject().value(QStringLiteral("polygon")).toArray())
                polygon << QPointF(point.toArray().at(0).toDouble() * sx, point.toArray().at(1).toDouble() * sy);
            return polygon;
        }
    }
    return {};
}

} // namespace

// Runs the whole path on a real photo: load, brush, recolour, save, load again and undo. The
// renders kept on the way serve as references: before for the colour shift, brushed for the undo
// and after for the reloaded net.
TEST_F(SelectiveToneOpTest, TheLabelledSkyOfAPhotoIsRecolouredAndSurvivesANetFile)
{
    const QString photo = inq_source_path("") + QStringLiteral("/data/training/photos/summer_1am.jpg");
    auto* loader = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
    net.set_parameter(loader->file_name_parameter(), photo);
    SelectiveToneOp* op = add_tone(loader);
    auto before = render(net, op);
    ASSERT_TRUE(before) << "cannot render " << photo.toStdString();
    const int w = before->inq_width();
    const int h = before->inq_height();
    const QPolygonF sky = labelled_sky(w, h);
    ASSERT_GE(sky.size(), 3);

    // Strokes across the sky, well inside its outline.
    const QRectF box = sky.boundingRect();
    // A real sky has unlike colours, and with Auto Create on a later stroke could start a second
    // edit. Off, all three strokes work on edit 0, the one recoloured below.
    op->set_auto_create(false);
    for (double fy : {0.2, 0.5, 0.8}) {
        // The factor 0.9 lifts the strokes away from the lower edge: they run at 18, 45 and 72
        // percent of the outline's height.
        const float y = static_cast<float>(box.top() + fy * box.height() * 0.9);
        op->brush_press(static_cast<float>(box.left() + 40), y, 24.0f);
        for (double fx = 0.05; fx < 0.95; fx += 0.05)
            op->brush_drag(static_cast<float>(box.left() + fx * box.width()), y, 24.0f);
        op->brush_release();
    }
    ASSERT_EQ(op->inq_n_edits(), 1);
    ASSERT_TRUE(op->inq_edit(0)->has_clusters());
    // Rendered before the colours change, as the picture that a single undo at the end must bring
    // back.
    auto brushed = render(net, op);
    ASSERT_TRUE(brushed);
    // More contrast, pulled towards a warm orange.
    op->set_colour_contrast(40, 120, 240, 160, 384);
    auto after = render(net, op);
    ASSERT_TRUE(after);

    double sky_moved = 0.0;
    double lake_moved = 0.0;
    int sky_n = 0;
    int lake_n = 0;
    // Every fourth pixel in both directions, one in sixteen, is enough for an average.
    for (int y = 0; y < h; y += 4)
        for (int x = 0; x < w; x += 4) {
            // Channel 2 is red; a positive difference means the pixel got redder.
            const double red = sample(*after, x, y, 2) - sample(*before, x, y, 2);
            // Leaves out the lowest 60 rows of the sky's box, where it borders on the land. Pixels
            // in neither group are not counted.
            if (sky.containsPoint(QPointF(x, y), Qt::OddEvenFill) && y < box.bottom() - 60) {
                sky_moved += red;
                ++sky_n;
            } else if (y > h * 0.8) {
                // Absolute values, so shifts up and down cannot cancel out and make the lake look
                // unchanged. The sky's sum keeps its sign, since it has to move towards red.
                lake_moved += std::abs(red);
                ++lake_n;
            }
        }
    ASSERT_GT(sky_n, 0);
    ASSERT_GT(lake_n, 0);
    EXPECT_GT(sky_moved / sky_n, 25.0) << "the sky warms";
    // The limit is relative: if the sky gains 30 on average, the lake may move by less than 15.
    // Some change is allowed, because clusters are chosen by colour and the lake can share some
    // with the sky.
    EXPECT_LT(lake_moved / lake_n, sky_moved / sky_n / 2.0) << "the lake much less";

    // Through a net file: the same pixels.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ZFilePath path(dir.filePath(QStringLiteral("tone.kx")));
    // Saved before the undo below, so the file holds the recoloured edit and can be compared with
    // the render named after.
    save_operation_net(net, path);
    OperationNetSet loaded = load_operation_net(path);
    ASSERT_TRUE(loaded.main);
    SelectiveToneOp* reloaded = nullptr;
    // Loading builds new operation objects, so the one in the loaded net has to be found by its
    // type.
    for (PixelMapOperation* o : loaded.main->inq_operations())
        if (auto* t = dynamic_cast<SelectiveToneOp*>(o))
            reloaded = t;
    ASSERT_NE(reloaded, nullptr);
    auto again = render(*loaded.main, reloaded);
    ASSERT_TRUE(again);
    EXPECT_TRUE(same_pixels(*again, *after));

    // Undo of the colour change brings the brushed pixels back.
    net.undo();
    auto undone = render(net, op);
    ASSERT_TRUE(undone);
    EXPECT_TRUE(same_pixels(*undone, *brushed));
}
