// InteractiveSPSegmentation: labels on a photo (the 100 under the point, a
// label outside the picture, disabled and companion labels, no positive
// score), scribbles and point edits on a known lattice of superpixels with
// their reports and undo, the saved state byte for byte, and damaged states
// refused without a change.
#include "vision/segmentation/pipelines/InteractiveSPSegmentation.h"

#include "vision/core/diagnostics/VCancel.h"
#include "vision/segmentation/pipelines/LabelType.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "tests/support/SourceFolder.h"
#include "tests/vision/segmentation/pipelines/SegmentationDataFolder.h"
#include "tests/vision/support/CostMeter.h"
#include "tests/vision/support/ReportCapture.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstring>

using namespace TavikVisionLib;

namespace {

// Big-endian encodings, independent of the code under test.
void put32(QByteArray& out, int32_t v)
{
    const uint32_t u = uint32_t(v);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((u >> shift) & 0xFF));
}

void put_float(QByteArray& out, float f)
{
    uint32_t u = 0;
    std::memcpy(&u, &f, 4);
    put32(out, int32_t(u));
}

// 40 x 60 in six blocks of 20 x 20, numbered row-major.
const int lattice_rows = 40, lattice_cols = 60, lattice_side = 20;

int lattice_id(int r, int c) { return (r / lattice_side) * 3 + c / lattice_side; }

QByteArray lattice_state()
{
    QByteArray out;
    put32(out, lattice_rows);
    put32(out, lattice_cols);
    for (int r = 0; r < lattice_rows; ++r)
        for (int c = 0; c < lattice_cols; ++c)
            put32(out, lattice_id(r, c));
    put32(out, 6);
    for (int i = 0; i < 6; ++i) {
        put32(out, -1);
        put32(out, i);
        put32(out, 0);
    }
    return out;
}

// Each block in a colour of its own, with a little texture.
VArray lattice_image()
{
    VArray image(lattice_rows, lattice_cols, 3);
    for (int r = 0; r < lattice_rows; ++r)
        for (int c = 0; c < lattice_cols; ++c) {
            const int i = lattice_id(r, c);
            const double t = ((r + c) % 4) * 6.0;
            image.set(r, c, 0, 30.0 + 40.0 * i + t);
            image.set(r, c, 1, 220.0 - 30.0 * i + t);
            image.set(r, c, 2, 90.0 + 25.0 * (i % 3) + t);
        }
    return image;
}

// The lattice with its left and right columns of blocks in one blue and
// a dark band between them, each block with the same little texture.
VArray banded_lattice_image()
{
    VArray image(lattice_rows, lattice_cols, 3);
    for (int r = 0; r < lattice_rows; ++r)
        for (int c = 0; c < lattice_cols; ++c) {
            const bool band = c / lattice_side == 1;
            const double t = ((r + c) % 4) * 6.0;
            image.set(r, c, 0, (band ? 40.0 : 90.0) + t);
            image.set(r, c, 1, (band ? 35.0 : 140.0) + t);
            image.set(r, c, 2, (band ? 30.0 : 230.0) + t);
        }
    return image;
}

bool read_bytes(InteractiveSPSegmentation& engine, const QByteArray& bytes)
{
    const ZData data(bytes);
    ZRMemory in(data);
    return engine.read_state(in);
}

QByteArray written(const InteractiveSPSegmentation& engine)
{
    ZData data;
    ZWMemory out(data);
    engine.write_state(out);
    return data.to_qbytearray();
}

SegmentationLabel label(LabelType type, int x, int y, uint8_t id, bool enabled = true)
{
    SegmentationLabel l;
    l.type = type;
    l.x = x;
    l.y = y;
    l.id = id;
    l.enabled = enabled;
    return l;
}

// A grey8 mask of the given size, 255 on the listed rows from x0 to x1.
ZGeneralPixelMap stroke(int width, int height, int row0, int row1, int x0, int x1)
{
    ZGeneralPixelMap mask(width, height, grey8);
    for (int y = 0; y < height; ++y)
        std::memset(mask.inq_row(y), 0, size_t(width));
    for (int y = row0; y <= row1; ++y)
        for (int x = x0; x <= x1; ++x)
            mask.inq_row(y)[x] = 255;
    return mask;
}

VRect whole_lattice()
{
    VRect box;
    box.set_from_top_left(VPoint2D(0.0, 0.0), lattice_cols, lattice_rows);
    return box;
}

class InteractiveSPSegmentationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(seg_data::folder().isEmpty());
        engine = std::make_unique<InteractiveSPSegmentation>(VString(seg_data::folder()));
    }

    // The lattice restored as a saved state, then one Sky label in block 4
    // and one Water label in block 0.
    void load_lattice()
    {
        ASSERT_TRUE(read_bytes(*engine, lattice_state()));
        engine->set_image(lattice_image(), 1.0, true);
        engine->pre_process_loaded_image();
        ASSERT_EQ(engine->inq_score_rows().inq_no_cols(), 6);
        engine->update_sp_classification(label(LT_SKY, 30, 30, 1));
        engine->update_sp_classification(label(LT_WATER, 5, 5, 2));
    }

    std::unique_ptr<InteractiveSPSegmentation> engine;
    ReportCapture reports;  // the MRF's timing and the descriptors' notes
};

}  // namespace

TEST_F(InteractiveSPSegmentationTest, LabelsOnAPhotoGiveScoreRowsAndAClassificationEveryReportCovers)
{
    const QImage photo = QImage(inq_source_path("/tests/data/photos/building.jpg"))
                             .convertToFormat(QImage::Format_RGB888)
                             .scaled(320, 200, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Full resolution is twice the working size.
    engine->set_image(VArray(photo), 0.5, false);
    engine->pre_process_image();
    const int n = engine->inq_no_superpixels();
    ASSERT_GT(n, 100);
    EXPECT_EQ(engine->inq_semantic_features().inq_no_cols(), n);
    EXPECT_EQ(engine->inq_similarity_features().inq_no_cols(), n);
    EXPECT_EQ(engine->inq_score_rows().inq_no_rows(), 256);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(engine->inq_sp_classification().inq(i), -1.0);
        EXPECT_EQ(engine->inq_sp_labels().inq(0, i), -1);
    }

    // The superpixel under the point scores 100.
    engine->update_sp_classification(label(LT_SKY, 300, 40, 1));
    const int sky_sp = engine->inq_superpixel_at(300, 40);
    EXPECT_EQ(engine->inq_score_rows().inq(1, sky_sp), 100.0);
    // A label outside the picture or at a negative coordinate: its row, but
    // no 100 in it.
    for (const auto& outside : {label(LT_BUILDING, 700, 100, 3), label(LT_BUILDING, -4, 100, 3)}) {
        engine->update_sp_classification(outside);
        double largest = 0.0, sum = 0.0;
        for (int i = 0; i < n; ++i) {
            largest = std::max(largest, engine->inq_score_rows().inq(3, i));
            sum += engine->inq_score_rows().inq(3, i);
        }
        EXPECT_GT(sum, 0.0);
        EXPECT_LE(largest, 1.0);
    }

    // The first report covers every superpixel.
    VArrayInt labels;
    std::set<int> touched;
    VRect box;
    engine->compute_sp_labels(labels, touched, box, 10);
    ASSERT_EQ(labels.inq_no_elements(), n);
    EXPECT_EQ(box.inq_min_x(), 0.0);
    EXPECT_EQ(box.inq_max_x(), 320.0);
    EXPECT_EQ(box.inq_max_y(), 200.0);
    for (int i = 0; i < n; ++i)
        EXPECT_TRUE(labels.inq(0, i) == 1 || labels.inq(0, i) == 3) << i;
    EXPECT_EQ(labels.inq(0, sky_sp), 1);
    EXPECT_TRUE(touched.count(-1) && touched.count(1));
    EXPECT_EQ(engine->inq_label_at(300, 40), 1);

    // Nothing changed: an empty report, no margin applied.
    engine->compute_sp_labels(labels, touched, box, 10);
    EXPECT_TRUE(touched.empty());
    EXPECT_TRUE(box.inq_is_empty());

    // A disabled label keeps a zero row, and the classification is made
    // again from the others.
    engine->update_sp_classification(label(LT_BUILDING, 700, 100, 3, false));
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(engine->inq_score_rows().inq(3, i), 0.0);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(engine->inq_sp_classification().inq(i), 1.0);
    // A companion label clears its row only.
    engine->update_sp_classification(label(LT_GRASS, 10, 190, 5));
    const VArray before = engine->inq_sp_classification();
    SegmentationLabel companion = label(LT_TREE_SKY, 10, 190, 5);
    engine->update_sp_classification(companion);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(engine->inq_score_rows().inq(5, i), 0.0);
    EXPECT_TRUE(engine->inq_sp_classification() == before);

    // With every label disabled no row holds a positive score: the
    // classification is empty and superpixels without a label of their own
    // report the Unlabelled id 0.
    engine->update_sp_classification(label(LT_SKY, 300, 40, 1, false));
    EXPECT_TRUE(engine->inq_sp_classification().inq_is_empty());
    engine->compute_sp_labels(labels, touched, box, 10);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(labels.inq(0, i), 0);
    EXPECT_EQ(engine->inq_label_at(300, 40), 0);
}

TEST_F(InteractiveSPSegmentationTest, AScribbleAcrossThreeSuperpixelsSplitsEachOnceAndUndoMergesThemBack)
{
    load_lattice();
    VArrayInt labels;
    std::set<int> touched;
    VRect box;
    engine->compute_sp_labels(labels, touched, box, 10);
    ASSERT_EQ(labels.inq_no_elements(), 6);
    EXPECT_EQ(labels.inq(0, 4), 1);
    EXPECT_EQ(labels.inq(0, 0), 2);

    // Rows 8..11 from x 5 to 54 cross blocks 0, 1 and 2.
    VScribbledSegmentationChanges changes;
    engine->add_scribble(stroke(60, 40, 8, 11, 5, 54), 7, whole_lattice(), changes);
    EXPECT_EQ(changes.no_segments, 6);
    EXPECT_EQ(engine->inq_no_superpixels(), 9);
    const std::vector<std::pair<int, int>> splits{{0, 6}, {1, 7}, {2, 8}};
    EXPECT_EQ(changes.splits, splits);
    for (int k = 6; k < 9; ++k) {
        EXPECT_EQ(engine->inq_segmentation().inq_sp_states()[size_t(k)].label, 7);
        EXPECT_EQ(engine->inq_segmentation().inq_source_sp(k), k - 6);
    }
    EXPECT_EQ(engine->inq_superpixel_at(30, 9), 7);
    EXPECT_EQ(engine->inq_superpixel_at(30, 12), 1);
    const VRect part = engine->inq_bounding_box(6);
    EXPECT_EQ(part.inq_min_x(), 5.0);
    EXPECT_EQ(part.inq_min_y(), 8.0);
    EXPECT_EQ(part.inq_max_y(), 12.0);

    // The report: the three new superpixels, their box grown by the margin
    // and kept inside the map.
    engine->compute_sp_labels(labels, touched, box, 3);
    ASSERT_EQ(labels.inq_no_elements(), 9);
    EXPECT_EQ(touched, std::set<int>{7});
    EXPECT_EQ(box.inq_min_x(), 2.0);
    EXPECT_EQ(box.inq_max_x(), 58.0);
    EXPECT_EQ(box.inq_min_y(), 5.0);
    EXPECT_EQ(box.inq_max_y(), 15.0);

    // The same scribble again makes nothing new.
    VScribbledSegmentationChanges again;
    engine->add_scribble(stroke(60, 40, 8, 11, 5, 54), 7, whole_lattice(), again);
    EXPECT_EQ(engine->inq_no_superpixels(), 9);
    EXPECT_TRUE(again.splits.empty());

    engine->undo_changes(changes);
    EXPECT_EQ(engine->inq_no_superpixels(), 6);
    EXPECT_EQ(engine->inq_superpixel_at(30, 9), 1);
    engine->compute_sp_labels(labels, touched, box, 0);
    ASSERT_EQ(labels.inq_no_elements(), 6);
    // The parents were forced into the report.
    EXPECT_TRUE(touched.count(labels.inq(0, 1)));
    EXPECT_EQ(box.inq_min_y(), 0.0);
    EXPECT_EQ(box.inq_max_y(), 20.0);
}

TEST_F(InteractiveSPSegmentationTest, PointLabelsRemovalAndTheClassificationBehindAScribbledPart)
{
    load_lattice();
    VArrayInt labels;
    std::set<int> touched;
    VRect box;
    engine->compute_sp_labels(labels, touched, box, 10);

    VScribbledSegmentationChanges point;
    engine->set_label_at(45, 30, point, 9);
    EXPECT_EQ(engine->inq_sp_labels().inq(0, 5), -1);
    EXPECT_EQ(point.saved_states.count(5), 1u);
    engine->compute_sp_labels(labels, touched, box, 0);
    EXPECT_EQ(labels.inq(0, 5), 9);
    EXPECT_TRUE(touched.count(9));

    VScribbledSegmentationChanges scribble;
    engine->add_scribble(stroke(60, 40, 25, 28, 22, 30), 4, whole_lattice(), scribble);
    ASSERT_EQ(engine->inq_no_superpixels(), 7);
    EXPECT_EQ(engine->inq_label_at(25, 26), 4);

    // Removing an id nobody carries records only the count.
    VScribbledSegmentationChanges nothing;
    engine->remove_label(uint8_t(200), nothing);
    EXPECT_EQ(nothing.no_segments, 7);
    EXPECT_TRUE(nothing.saved_states.empty());

    VScribbledSegmentationChanges removal;
    engine->remove_label(uint8_t(4), removal);
    EXPECT_EQ(removal.saved_states.count(6), 1u);
    EXPECT_EQ(engine->inq_segmentation().inq_sp_states()[6].label, -1);
    // The part's own id lies beyond the classification, so the point reads
    // 0; the report takes the classification of its source superpixel.
    EXPECT_EQ(engine->inq_label_at(25, 26), 0);
    engine->compute_sp_labels(labels, touched, box, 0);
    EXPECT_EQ(labels.inq(0, 6), int(engine->inq_sp_classification().inq(4)));

    engine->undo_changes(removal);
    EXPECT_EQ(engine->inq_label_at(25, 26), 4);
}

TEST_F(InteractiveSPSegmentationTest, TheStateIsWrittenByteForByteAndReadBackReportsEverySuperpixel)
{
    load_lattice();
    EXPECT_EQ(written(*engine), lattice_state());

    VScribbledSegmentationChanges changes;
    engine->add_scribble(stroke(60, 40, 8, 11, 5, 54), 7, whole_lattice(), changes);
    engine->inq_sp_points(6)->push_back(VPoint2D(1.5, 2.25));
    const QByteArray saved = written(*engine);
    QByteArray expected;
    put32(expected, 40);
    put32(expected, 60);
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 60; ++c)
            put32(expected, r >= 8 && r <= 11 && c >= 5 && c <= 54 ? 6 + c / 20 : lattice_id(r, c));
    put32(expected, 9);
    for (int i = 0; i < 9; ++i) {
        put32(expected, i < 6 ? -1 : 7);
        put32(expected, i < 6 ? i : i - 6);
        put32(expected, i == 6 ? 1 : 0);
        if (i == 6) {
            put_float(expected, 1.5f);
            put_float(expected, 2.25f);
        }
    }
    EXPECT_EQ(saved, expected);

    InteractiveSPSegmentation restored(VString(seg_data::folder()));
    ASSERT_TRUE(read_bytes(restored, saved));
    restored.set_image(lattice_image(), 1.0, true);
    restored.pre_process_loaded_image();
    EXPECT_EQ(restored.inq_no_superpixels(), 9);
    EXPECT_EQ(restored.inq_score_rows().inq_no_cols(), 6);
    ASSERT_NE(restored.inq_sp_points(6), nullptr);
    EXPECT_EQ(restored.inq_sp_points(6)->size(), 1u);
    restored.update_sp_classification(label(LT_SKY, 30, 30, 1));
    VArrayInt labels;
    std::set<int> touched;
    VRect box;
    restored.compute_sp_labels(labels, touched, box, 0);
    ASSERT_EQ(labels.inq_no_elements(), 9);
    EXPECT_EQ(labels.inq(0, 8), 7);
    EXPECT_EQ(box.inq_area(), 60.0 * 40.0);
    EXPECT_EQ(written(restored), saved);

    // A 0 x 0 state reads back as an empty segmentation.
    QByteArray empty;
    put32(empty, 0);
    put32(empty, 0);
    put32(empty, 0);
    ASSERT_TRUE(read_bytes(restored, empty));
    EXPECT_EQ(restored.inq_no_superpixels(), 0);
    EXPECT_EQ(restored.inq_segmentation().inq_no_rows(), 0);
    EXPECT_EQ(written(restored), empty);
}

TEST_F(InteractiveSPSegmentationTest, DamagedStatesAreRefusedAndChangeNothing)
{
    load_lattice();
    const QByteArray before = written(*engine);
    const QByteArray good = lattice_state();
    const int ids_end = 8 + 4 * 40 * 60;
    auto with = [&good](int offset, int32_t value) {
        QByteArray bytes = good;
        QByteArray v;
        put32(v, value);
        bytes.replace(offset, 4, v);
        return bytes;
    };
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"no bytes", QByteArray()},
        {"cut in the map", good.left(8 + 4 * 100)},
        {"cut before the count", good.left(ids_end)},
        {"cut in a record", good.left(good.size() - 2)},
        {"negative rows", with(0, -40)},
        {"rows without columns", with(4, 0)},
        {"a map beyond every limit", with(0, 1 << 20)},
        {"an id beyond the count", with(8 + 4 * 77, 6)},
        {"a negative id", with(8 + 4 * 5, -1)},
        {"a negative count", with(ids_end, -6)},
        {"a count beyond the records", with(ids_end, 1000000)},
        {"a source beyond the count", with(ids_end + 4 + 12 * 2 + 4, 6)},
        {"a negative source", with(ids_end + 4 + 4, -1)},
        {"a label beyond 255", with(ids_end + 4 + 12 * 3, 256)},
        {"a label below -1", with(ids_end + 4, -2)},
        {"a negative point count", with(ids_end + 4 + 12 * 4 + 8, -3)},
        {"a point count beyond the bytes", with(ids_end + 4 + 12 * 5 + 8, 1 << 28)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(read_bytes(*engine, c.bytes));
        EXPECT_EQ(written(*engine), before);
    }
}

// A valid-looking state of one superpixel per pixel (22,500 of them once
// asked for a 4 GB pairwise term) is segmented afresh rather than prepared
// square in its superpixels; the cost stays bounded.
TEST_F(InteractiveSPSegmentationTest, AStateOfMoreSourcesThanASegmenterMakesIsSegmentedAfresh)
{
    const int side = 150;
    QByteArray state;
    put32(state, side);
    put32(state, side);
    for (int i = 0; i < side * side; ++i)
        put32(state, i);
    put32(state, side * side);
    for (int i = 0; i < side * side; ++i) {
        put32(state, -1);
        put32(state, i);
        put32(state, 0);
    }
    ASSERT_TRUE(read_bytes(*engine, state));
    VArray image(side, side, 3);
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c)
            for (int l = 0; l < 3; ++l)
                image.set(r, c, l, double((r * 7 + c * 13 + l * 50) % 256));
    engine->set_image(image, 1.0, true);
    EXPECT_CHEAP([&] { engine->pre_process_loaded_image(); });
    EXPECT_GT(engine->inq_no_superpixels(), 0);
    EXPECT_LT(engine->inq_no_superpixels(), 4096);
    EXPECT_LT(engine->inq_score_rows().inq_no_cols(), 4096);
    EXPECT_TRUE(reports.texts().join("").contains("segmented afresh"));
}

// Opening a picture stops at the first cancel point that says stop, with no
// step after it, wherever that point lies; the engine keeps what it held
// before (nothing for a new photo, the restored superpixels for a saved
// state) and opens the picture whole when asked again.
TEST_F(InteractiveSPSegmentationTest, ACancelledOpeningStopsAtThePointThatSaysStopAndChangesNothing)
{
    const VArray photo(QImage(inq_source_path("/tests/data/photos/building.jpg"))
                           .convertToFormat(QImage::Format_RGB888)
                           .scaled(320, 200, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    int points = 0;
    {
        VCancelScope count([&points] { return ++points < 0; });
        engine->set_image(photo, 0.5, false);
        engine->pre_process_image();
    }
    const int n = engine->inq_no_superpixels();
    ASSERT_GT(n, 100);
    // The segmenter's passes, the word map's row blocks and the steps between.
    ASSERT_GE(points, 12);
    const VArray semantic = engine->inq_semantic_features();
    const VArray similarity = engine->inq_similarity_features();
    const VArray pairwise = engine->inq_pairwise();

    for (const int stop_at : {1, 2, points / 2, points - 1, points}) {
        SCOPED_TRACE(stop_at);
        InteractiveSPSegmentation opened(VString(seg_data::folder()));
        opened.set_image(photo, 0.5, false);
        int asked = 0;
        {
            VCancelScope stop([&asked, stop_at] { return ++asked >= stop_at; });
            EXPECT_THROW(opened.pre_process_image(), VCancelled);
        }
        EXPECT_EQ(asked, stop_at);
        EXPECT_EQ(opened.inq_no_superpixels(), 0);
        EXPECT_TRUE(opened.inq_semantic_features().inq_is_empty());
        EXPECT_TRUE(opened.inq_similarity_features().inq_is_empty());
        EXPECT_TRUE(opened.inq_pairwise().inq_is_empty());
        EXPECT_TRUE(opened.inq_score_rows().inq_is_empty());
        EXPECT_TRUE(opened.inq_sp_classification().inq_is_empty());
        opened.pre_process_image();
        EXPECT_EQ(opened.inq_no_superpixels(), n);
        EXPECT_TRUE(opened.inq_semantic_features() == semantic);
        EXPECT_TRUE(opened.inq_similarity_features() == similarity);
        EXPECT_TRUE(opened.inq_pairwise() == pairwise);
        EXPECT_EQ(opened.inq_score_rows().inq_no_cols(), n);
    }

    // A saved state keeps its superpixels through a cancelled preparation.
    auto restored = std::make_unique<InteractiveSPSegmentation>(VString(seg_data::folder()));
    ASSERT_TRUE(read_bytes(*restored, lattice_state()));
    restored->set_image(lattice_image(), 1.0, true);
    {
        VCancelScope stop([] { return true; });
        EXPECT_THROW(restored->pre_process_loaded_image(), VCancelled);
    }
    EXPECT_EQ(restored->inq_no_superpixels(), 6);
    EXPECT_TRUE(restored->inq_score_rows().inq_is_empty());
    EXPECT_EQ(written(*restored), lattice_state());
    restored->pre_process_loaded_image();
    EXPECT_EQ(restored->inq_score_rows().inq_no_cols(), 6);
}

TEST_F(InteractiveSPSegmentationTest, WithColourReachTheSameBlueTakesTheLabelOnItsOwnSideOfTheBand)
{
    // Blocks 0 3 | 1 4 | 2 5: Sky labelled in block 0, Water in block 2.
    // Blocks 3 and 5 are as blue as both labelled blocks, but reaching the
    // far label's block crosses the dark band twice.
    engine->set_reach_weight(0.9);
    engine->set_reach_scale(1.0);
    ASSERT_TRUE(read_bytes(*engine, lattice_state()));
    engine->set_image(banded_lattice_image(), 1.0, true);
    engine->pre_process_loaded_image();
    engine->update_sp_classification(label(LT_SKY, 5, 5, 1));
    engine->update_sp_classification(label(LT_WATER, 45, 5, 2));
    const VArray& rows = engine->inq_score_rows();
    EXPECT_GT(rows.inq(1, 3), rows.inq(1, 5) + 0.5);
    EXPECT_GT(rows.inq(2, 5), rows.inq(2, 3) + 0.5);
    EXPECT_EQ(engine->inq_label_at(5, 30), 1);
    EXPECT_EQ(engine->inq_label_at(45, 30), 2);

    // Scribbles split superpixels; the reach stays with the source blocks.
    VScribbledSegmentationChanges scribble;
    engine->add_scribble(stroke(60, 40, 25, 28, 2, 8), 2, whole_lattice(), scribble);
    engine->update_sp_classification(label(LT_WATER, 45, 5, 2));
    EXPECT_EQ(engine->inq_label_at(45, 30), 2);
    EXPECT_EQ(engine->inq_label_at(15, 35), 1);
}
