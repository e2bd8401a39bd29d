/*
 * Tests how scribbles label the segments of a picture, split them and are undone again. A finished
 * or growing scribble goes to update_sp_classification_scribbles, which lists its splits as
 * pending; store_changes folds pending splits back, while clear_pending_changes makes them stay.
 * Undoing a kept stroke needs a record with the segment count and states from before it and its
 * splits, and records are undone last first. After the changes the cached bounding boxes are
 * compared with boxes computed anew. Points are given as x, y, but the map is read as row, column.
 */
#include "vision/segmentation/scribbled/VScribbledSegmentation.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include "tests/support/SourceFolder.h"
#include "tests/vision/support/ReportCapture.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace TavikVisionLib;

namespace {

// 4 x 12: three segments of four columns each (0: columns 0-3, 1: 4-7,
// 2: 8-11) over a uniform picture.
VScribbledSegmentation strips()
{
    // Integer division gives the strips: column 3 has 3 / 4 = 0 and column 4 has 4 / 4 = 1.
    VArrayInt map(4, 12);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 12; ++c)
            map.set(r, c, c / 4);
    VSegmentation s(map);
    // The base gets its boxes before the scribbled segmentation is made from it, which keeps them
    // up to date from then on.
    s.compute_bounding_boxes();
    return VScribbledSegmentation(s);
}

std::vector<int> ids_of(const VSegmentation& s)
{
    // A flat copy of the ids in storage order, so that two maps can be compared with one ==.
    const VArrayInt& map = s.inq_segment_map();
    return std::vector<int>(map.inq_data_ptr(), map.inq_data_ptr() + map.inq_no_elements());
}

std::vector<VPoint2D> pts(std::initializer_list<std::pair<double, double>> list)
{
    std::vector<VPoint2D> points;
    for (const auto& p : list)
        points.emplace_back(p.first, p.second);
    return points;
}

// The box cache against a fresh scan: equal for segments with pixels,
// empty (minimum above maximum) for the others.
void expect_boxes_fresh(const VScribbledSegmentation& s)
{
    // Empty last segments make the count differ from the largest id + 1,
    // which the constructor reports: that report is not the program's.
    ReportCapture quiet;
    // The count is passed on, because empty segments at the end cannot be found from the ids in
    // the map.
    VSegmentation fresh(s.inq_label_map(), s.inq_no_segments());
    fresh.compute_bounding_boxes();
    const VArrayInt sizes = fresh.inq_segment_sizes();
    for (int id = 0; id < s.inq_no_segments(); ++id) {
        const VRect ours = s.inq_bounding_box(id), theirs = fresh.inq_bounding_box(id);
        // An empty segment has no extent to compare, so only the emptiness of the cached box is
        // checked.
        if (sizes.inq(id) == 0) {
            EXPECT_TRUE(ours.inq_is_empty()) << id;
            continue;
        }
        ASSERT_EQ(std::vector<double>({ours.inq_min_x(), ours.inq_max_x(), ours.inq_min_y(), ours.inq_max_y()}),
                  std::vector<double>(
                      {theirs.inq_min_x(), theirs.inq_max_x(), theirs.inq_min_y(), theirs.inq_max_y()}))
            << "segment " << id;
    }
}

}  // namespace

TEST(VScribbledSegmentationTest, ScribblesRelabelSplitAndTakeOverAsThePartSays)
{
    const VArray image(4, 12, 3);
    struct Before {
        // The label and stored points that a segment has before the scribble is drawn.
        int segment, label;
        std::vector<VPoint2D> points;
    };
    struct Case {
        const char* name;
        std::vector<Before> before;
        int label;
        std::vector<VPoint2D> scribble;
        // False while the stroke is still being drawn: labels and splits are made, but a newly
        // labelled or newly split segment does not store its points yet.
        bool finished;
        std::vector<int> labels;  // of every segment after
        std::vector<size_t> no_points;
        std::vector<std::pair<int, int>> pending;
    };
    // In the first two cases (1, 1) lies in segment 0, and (5.5, 1) and (6, 2) lie in segment 1,
    // so a finished stroke stores 1 and 2 points. A label of -1 means none. When a differently
    // labelled segment has points that stay, the scribble's part is split off as the new id 3 and
    // { 0, 3 } is pending. A labelled segment without points is simply relabelled, and it keeps
    // the scribble even while drawing. The points outside miss the 12 columns or, with y = 4, the
    // 4 rows.
    const Case cases[] = {
        {"unlabelled, drawing", {}, 1, pts({{1, 1}, {5.5, 1}, {6, 2}}), false, {1, 1, -1}, {0, 0, 0}, {}},
        {"unlabelled, finished", {}, 1, pts({{1, 1}, {5.5, 1}, {6, 2}}), true, {1, 1, -1}, {1, 2, 0}, {}},
        {"same label adds points", {{0, 1, pts({{0, 0}})}}, 1, pts({{2, 2}}), true, {1, -1, -1}, {2, 0, 0}, {}},
        {"another label splits", {{0, 1, pts({{0, 0}})}}, 2, pts({{3, 3}}), true, {1, -1, -1, 2}, {1, 0, 0, 1},
         {{0, 3}}},
        {"splits drawing", {{0, 1, pts({{0, 0}})}}, 2, pts({{3, 3}}), false, {1, -1, -1, 2}, {1, 0, 0, 0}, {{0, 3}}},
        // (1, 2) is next to the stored (1, 1): that point goes, and with it
        // the last one, so the segment changes hands and keeps the scribble.
        {"adjacent takes over", {{0, 1, pts({{1, 1}})}}, 2, pts({{1, 2}}), false, {2, -1, -1}, {1, 0, 0}, {}},
        // Only one stored point goes per scribble point: the latest within 8.
        {"adjacent removes one", {{0, 1, pts({{1, 1}, {3, 3}, {1, 1}})}}, 2, pts({{1, 2}}), true, {1, -1, -1, 2},
         {2, 0, 0, 1}, {{0, 3}}},
        {"labelled without points", {{1, 3, {}}}, 2, pts({{5, 1}}), false, {-1, 2, -1}, {0, 1, 0}, {}},
        {"outside the map", {}, 1, pts({{-1, 0}, {12, 1}, {3, 4}}), true, {-1, -1, -1}, {0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        // A new set of strips for each case, since a case changes labels, points and ids.
        VScribbledSegmentation s = strips();
        for (const Before& b : c.before) {
            s.set_sp_label(b.segment, b.label);
            // The points are put in directly, which allows states such as the doubled (1, 1)
            // without drawing them first.
            s.inq_sp_points(b.segment)->assign(b.points.begin(), b.points.end());
        }
        s.update_sp_classification_scribbles(c.label, c.scribble, image, c.finished);
        // Stops the test here if the count is wrong, because the loop below reads one state for
        // each expected label.
        ASSERT_EQ(s.inq_no_segments(), int(c.labels.size())) << c.name;
        ASSERT_EQ(s.inq_sp_states().size(), c.labels.size()) << c.name;
        for (size_t i = 0; i < c.labels.size(); ++i) {
            EXPECT_EQ(s.inq_sp_states()[i].label, c.labels[i]) << c.name << " segment " << i;
            EXPECT_EQ(s.inq_sp_states()[i].points.size(), c.no_points[i]) << c.name << " segment " << i;
            // An unsplit segment is its own source; the cases that split all cut segment 0, so id
            // 3 has source 0.
            EXPECT_EQ(s.inq_source_sp(int(i)), i < 3 ? int(i) : 0) << c.name;
        }
        EXPECT_EQ(s.inq_pending_changes(), c.pending) << c.name;
        expect_boxes_fresh(s);
        // Reverting the pending splits gives back the strips exactly.
        s.store_changes();
        // The pixels of id 3 are folded back into segment 0, and the count returns to 3.
        EXPECT_EQ(ids_of(s), ids_of(strips())) << c.name;
        EXPECT_EQ(s.inq_no_segments(), 3) << c.name;
        EXPECT_TRUE(s.inq_pending_changes().empty());
        expect_boxes_fresh(s);
        // Label changes of unsplit segments stay.
        EXPECT_EQ(s.inq_sp_states()[0].label, c.labels[0]) << c.name;
    }
}

TEST(VScribbledSegmentationTest, SplitPartIsNearerToTheScribble)
{
    VScribbledSegmentation s = strips();
    s.set_sp_label(0, 1);
    *s.inq_sp_points(0) = pts({{0, 0}, {0, 3}});
    // The stored points lie in column 0 and the scribble in column 3. Column 1 is 1 away from the
    // first and 2 from the second and stays; column 2 is the other way round and goes to the new
    // segment 3 with column 3.
    s.update_sp_classification_scribbles(2, pts({{3, 0}, {3, 3}}), VArray(4, 12, 3), true);
    // Forgets the pending split without reverting it, so the store_changes below finds nothing to
    // fold back.
    s.clear_pending_changes();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(s.inq_segment_map().inq(r, c), c >= 2 ? 3 : 0) << r << "," << c;
    EXPECT_TRUE(s.inq_pending_changes().empty());
    // The split stays after store_changes once it is kept.
    s.store_changes();
    EXPECT_EQ(s.inq_no_segments(), 4);
    // This map holds the source of a pixel's segment: column 3 is in segment 3 but gives 0, and
    // column 5 gives its own segment 1.
    const VArrayInt sources = s.inq_source_sp_map();
    EXPECT_EQ(sources.inq(0, 3), 0);
    EXPECT_EQ(sources.inq(0, 5), 1);
}

TEST(VScribbledSegmentationTest, LabelRecordsAndSegmentCounts)
{
    VScribbledSegmentation s = strips();
    ReportCapture reports;
    // Valid ids are 0 to 2, so 3 is the first one refused.
    s.set_sp_label(3, 7);
    EXPECT_EQ(reports.single(), QString("VScribbledSegmentation::set_sp_label -- sp_id is out of range\n"));
    EXPECT_EQ(s.inq_sp_points(3), nullptr);
    EXPECT_EQ(s.inq_sp_points(-1), nullptr);

    s.set_sp_label(1, 4);
    // Starts with a count of 0, which the calls below replace with the real count of 3.
    VScribbledSegmentationChanges changes(0);
    s.set_label_at(5, 2, changes, 5);
    // Both points, x = 5 and x = 6, lie in segment 1, so the second call saves over the state that
    // the first one saved.
    s.set_label_at(6, 0, changes, 7);
    EXPECT_EQ(changes.no_segments, 3);
    EXPECT_EQ(s.inq_sp_states()[1].label, 7);
    // The record holds the state from before the second call.
    ASSERT_EQ(changes.saved_states.count(1), 1u);
    // The first call saved label 4 and the second replaced it with 5. Undoing this record
    // therefore goes back by one call, to 5 and not to 4.
    EXPECT_EQ(changes.saved_states.at(1).label, 5);
    reports.reset();
    s.undo_changes(changes);
    EXPECT_EQ(s.inq_sp_states()[1].label, 5);
    EXPECT_TRUE(reports.none());
    // A record whose count does not match is reported; the states stay
    // restored.
    VScribbledSegmentationChanges stale(4);
    // The record expects 4 segments while there are 3. The saved label 9 is put back all the same.
    stale.save_state(2, SpState(9, 2));
    s.undo_changes(stale);
    EXPECT_EQ(s.inq_sp_states()[2].label, 9);
    EXPECT_EQ(reports.single(), QString("VScribbledSegmentation::undo_changes -- something went wrong"));

    // Merging records: states replaced, count taken over, splits appended.
    VScribbledSegmentationChanges a(3), b(5);
    // Id 0 is in both records and takes the state of b, label 2; id 4 is only in b and is added.
    a.save_state(0, SpState(1, 0));
    a.splits.emplace_back(0, 3);
    b.save_state(0, SpState(2, 0));
    b.save_state(4, SpState(3, 1));
    b.splits.emplace_back(1, 4);
    a.merge(b);
    EXPECT_EQ(a.no_segments, 5);
    EXPECT_EQ(a.saved_states.at(0).label, 2);
    EXPECT_EQ(a.saved_states.size(), 2u);
    EXPECT_EQ(a.inq_splits(), (std::vector<std::pair<int, int>>{{0, 3}, {1, 4}}));
    // No stroke was set in either record, so the merged one has none.
    EXPECT_TRUE(a.stroke_rect.is_empty());
    EXPECT_EQ(a.stroke_map, nullptr);
}

TEST(VScribbledSegmentationTest, SetNoSegmentsFoldsIdsModuloN)
{
    VArrayInt map(3, 3);
    // Puts id i in row i / 3 and column i % 3, so after folding to 3 segments the ids are the
    // column numbers.
    for (int i = 0; i < 9; ++i)
        map.set(i / 3, i % 3, i);
    VSegmentation base(map);
    base.compute_bounding_boxes();
    VScribbledSegmentation s(base);
    for (int i = 0; i < 9; ++i)
        s.set_sp_label(i, 10 + i);
    // Segment 0 already has label 10, so this only adds a point, which must still be there after
    // the folding.
    s.update_sp_classification_scribbles(10, pts({{0, 0}}), VArray(3, 3, 3), true);

    ReportCapture reports;
    for (int n : {0, -2}) {
        s.set_no_segments(n);  // would divide by zero
        EXPECT_EQ(s.inq_no_segments(), 9);
    }
    EXPECT_EQ(reports.texts().size(), 2);
    // Setting the present count changes nothing.
    s.set_no_segments(9);
    EXPECT_EQ(s.inq_no_segments(), 9);
    // Each id becomes id % 3, so 0, 3 and 6 all become 0.
    s.set_no_segments(3);
    EXPECT_EQ(ids_of(s), (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(s.inq_no_segments(), 3);
    ASSERT_EQ(s.inq_sp_states().size(), 3u);
    // The first three states are kept: segment 2 still has label 12, not 15 or 18 from ids 5 and 8
    // that were folded into it.
    EXPECT_EQ(s.inq_sp_states()[2].label, 12);
    EXPECT_EQ(s.inq_sp_states()[0].points.size(), 1u);
    // Segment 1 is now the whole of column 1, so its box has to grow from one pixel to three rows.
    EXPECT_EQ(s.inq_bounding_box(1).inq_min_x(), 1.0);
    EXPECT_EQ(s.inq_bounding_box(1).inq_min_y(), 0.0);
    EXPECT_EQ(s.inq_bounding_box(1).inq_max_y(), 3.0);  // rows 0..2 inclusive
}

TEST(VScribbledSegmentationTest, SpStateBytesAreBigEndian)
{
    const SpState state(3, -2, pts({{1.5, -0.25}, {1e-3, 7}}));
    ZData bytes;
    {
        ZWMemory out(bytes);
        state.write(out);
    }
    // The label, the source and the point count take four bytes each, with -2 in two's complement;
    // then x and y of each point follow as 32-bit floats. Two points make 12 + 2 * 8 = 28 bytes.
    const std::vector<uint8_t> expected = {0, 0, 0, 3, 0xff, 0xff, 0xff, 0xfe, 0, 0, 0, 2,
                                           0x3f, 0xc0, 0, 0, 0xbe, 0x80, 0, 0,  // 1.5, -0.25
                                           0x3a, 0x83, 0x12, 0x6f, 0x40, 0xe0, 0, 0};  // 0.001f, 7
    ASSERT_EQ(bytes.inq_size(), int(expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(bytes.inq_data(), bytes.inq_data() + bytes.inq_size()), expected);

    ZRMemory in(bytes);
    // Filled with other values first, so the checks show that reading replaces the old points
    // instead of adding to them.
    SpState back(9, 9, pts({{5, 5}}));
    ASSERT_TRUE(back.read(in));
    EXPECT_EQ(back.label, 3);
    EXPECT_EQ(back.source_sp, -2);
    ASSERT_EQ(back.points.size(), 2u);
    EXPECT_EQ(back.points[0].x, 1.5);
    // 1.5, -0.25 and 7 are exact as 32-bit floats, but 0.001 is not and comes back slightly
    // changed.
    EXPECT_EQ(back.points[1].x, double(1e-3f));  // rounded to float32
    EXPECT_EQ(back.points[1].y, 7.0);
    // A count larger than the bytes that follow fails without reading on.
    ZData cut(bytes.inq_data(), 16);
    // Of the 16 bytes the header takes 12, which leaves 4 where the count of 2 points calls for
    // 16.
    ZRMemory short_in(cut);
    EXPECT_FALSE(back.read(short_in));
}

TEST(VScribbledSegmentationTest, SpStatePointRemoval)
{
    SpState s(4, 0, pts({{1, 1}, {2, 2}, {1, 1}}));
    // The results are the numbers of points left, 2, 1 and 0: one call takes away one of the two
    // equal points, not both.
    EXPECT_EQ(s.remove_points(pts({{1, 1}})), 2);
    EXPECT_EQ(s.remove_point(VPoint2D(1, 1)), 1);
    EXPECT_EQ(s.label, 4);
    // Points match within a small tolerance, as the difference of 1e-11 shows. With the last point
    // the label goes too and becomes -1.
    EXPECT_EQ(s.remove_point(VPoint2D(2, 2 + 1e-11)), 0);
    EXPECT_EQ(s.label, -1);
}

TEST(VScribbledSegmentationTest, RandomScribblesAndUndosGiveBackTheStartExactly)
{
    const QImage full(inq_source_path("/tests/data/photos/building.jpg"));
    ASSERT_FALSE(full.isNull());
    // Made smaller to fit 320 x 320 with its proportions kept, so the 500 steps work on a small
    // map.
    const VArray image(full.scaled(320, 320, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    VSegmentSLIC slic;
    slic.no_superpixels = 150;
    VSegmentation base = slic.segment_image(image);
    base.compute_bounding_boxes();
    VScribbledSegmentation s(base);
    const int rows = image.inq_no_rows(), cols = image.inq_no_cols();
    // A full copy of the starting state, which everything has to equal again at the end.
    const VScribbledSegmentation start = s;

    // The fixed seed makes a failing sequence repeatable.
    std::mt19937 rng(2061);
    auto random_scribble = [&]() {
        std::vector<VPoint2D> points;
        double x = rng() % unsigned(cols), y = rng() % unsigned(rows);
        const int n = 1 + int(rng() % 25);
        std::uniform_real_distribution<double> step(-6.0, 6.0);
        for (int i = 0; i < n; ++i) {
            // Whole pixels mostly, so that points meet stored ones exactly;
            // some fall outside the map.
            points.emplace_back(rng() % 4 == 0 ? x + 0.5 : x, y);
            // Steps of up to 6 pixels are rounded, so the walk stays on whole pixels and can leave
            // the map at its edges.
            x = std::round(x + step(rng));
            y = std::round(y + step(rng));
        }
        return points;
    };
    // Collects the ids under the scribble, leaving out points beyond the map, which have no
    // segment.
    auto touched = [&](const std::vector<VPoint2D>& points) {
        std::set<int> ids;
        for (const VPoint2D& p : points)
            if (s.inq_is_inside(int(p.y), int(p.x)))
                ids.insert(s.inq_segment_map().inq(int(p.y), int(p.x)));
        return ids;
    };

    std::vector<std::unique_ptr<VScribbledSegmentationChanges>> records;
    int splits = 0, undos = 0;
    ReportCapture reports;
    for (int step = 0; step < 500; ++step) {
        // About one step in six takes back the latest record. The order matters, because a record
        // fits only the segment count that its own stroke left behind.
        if (!records.empty() && rng() % 6 == 0) {
            s.undo_changes(*records.back());
            records.pop_back();
            ++undos;
            expect_boxes_fresh(s);
            continue;
        }
        // The count from before the stroke; undo_changes compares it with the count it arrives at
        // and reports a difference.
        auto record = std::make_unique<VScribbledSegmentationChanges>(s.inq_no_segments());
        if (rng() % 8 == 0) {
            s.set_label_at(int(rng() % unsigned(cols)), int(rng() % unsigned(rows)), *record, int(rng() % 4));
            records.push_back(std::move(record));
            continue;
        }
        const int label = int(rng() % 4);
        const std::vector<VPoint2D> scribble = random_scribble();
        // The states are saved before the first redraw, because provisional strokes already change
        // labels, and store_changes does not take those back.
        for (int id : touched(scribble))
            record->save_state(id, s.inq_sp_states()[size_t(id)]);
        // Provisional redraws of the growing scribble, then the finished one.
        const size_t redraws = rng() % 3;
        // Up to two redraws with a third and then two thirds of the points: a scribble of 10
        // points is drawn with 3, then 6.
        for (size_t k = 1; k <= redraws; ++k) {
            // Folds back the splits of the previous redraw; otherwise the longer stroke would be
            // split on top of them.
            s.store_changes();
            s.update_sp_classification_scribbles(
                label, std::vector<VPoint2D>(scribble.begin(), scribble.begin() + long(scribble.size() * k / 3)),
                image, false);
            expect_boxes_fresh(s);
        }
        s.store_changes();
        expect_boxes_fresh(s);
        s.update_sp_classification_scribbles(label, scribble, image, true);
        // The splits have to be copied before clear_pending_changes empties the list, or undoing
        // this stroke could not join the parts again.
        record->splits = s.inq_pending_changes();
        splits += int(record->splits.size());
        // Keeps the splits, so that the store_changes of the next stroke does not revert them.
        s.clear_pending_changes();
        expect_boxes_fresh(s);
        ASSERT_EQ(int(s.inq_sp_states().size()), s.inq_no_segments());
        records.push_back(std::move(record));
    }
    // Undoes what is left, last record first, back to the start.
    while (!records.empty()) {
        s.undo_changes(*records.back());
        records.pop_back();
        expect_boxes_fresh(s);
    }
    // Makes sure that the random steps really split and undid often enough for the comparison to
    // mean something.
    EXPECT_GT(splits, 20);
    EXPECT_GT(undos, 20);
    // A count that did not match in any undo would have been reported here.
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();
    EXPECT_EQ(s.inq_no_segments(), start.inq_no_segments());
    EXPECT_EQ(ids_of(s), ids_of(start));
    // Compares labels, sources and points of all segments, not only the ids in the map.
    EXPECT_EQ(s.inq_sp_states(), start.inq_sp_states());
}
