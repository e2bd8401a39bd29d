// Contour lists: element access and the list operators, the whole-list
// queries, masks and paintings of several contours, and the three stored
// forms with damaged records (counts beyond the bytes, cut contours) and the
// XML count cases; the list as a property, a VFile vector and a mesh input.
#include "vision/geometry/contour/ContourVec.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "vision/core/array/VArray.h"
#include "vision/core/files/VFile.h"
#include "vision/core/image/VImage.h"
#include "vision/core/text/VString.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/mesh/VMesh.h"
#include "vision/geometry/point/VPoint2DVec.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <QByteArray>

using namespace TavikVisionLib;

namespace {

// Corners in order around the square, starting at (x0, y0). When closed is true, the side from the
// last corner back to the first belongs to the contour; otherwise there are only three segments.
VContour square(double x0, double y0, double side, bool closed = true)
{
    return VContour(VPoint2D(x0, y0), VPoint2D(x0 + side, y0), VPoint2D(x0 + side, y0 + side),
                    VPoint2D(x0, y0 + side), closed);
}

// The three contours differ in what the stored forms must preserve: A is closed with four points,
// B is open with four, and C is closed with three. Their coordinates are small whole numbers, so
// moving, scaling and storing them as floats is exact.
const VContour A = square(0, 0, 4);
const VContour B = square(10, 0, 2, false);
const VContour C(VPoint2D(1, 1), VPoint2D(7, 2), VPoint2D(3, 9), true);

QByteArray stream_bytes(const ContourVec& list)
{
    ZData data;
    {
        // The inner block ends the writer's life before the bytes are taken from data.
        ZWMemory out(data);
        list.write(out);
    }
    return QByteArray(reinterpret_cast<const char*>(data.inq_data()), data.inq_size());
}

bool read_stream(ContourVec& list, const QByteArray& bytes)
{
    const ZData data(bytes);
    ZRMemory in(data);
    return list.read(in);
}

int count_nonzero(const VArray& m)
{
    int n = 0;
    for (int i = 0; i < m.inq_count(); ++i)
        n += m.inq(i) != 0.0;
    return n;
}

}  // namespace

TEST(ContourVec, ElementAccessAndListOperators)
{
    ContourVec list(A, B);
    EXPECT_EQ(list.inq_no_contours(), 2);
    EXPECT_EQ(list.inq_contour(1), B);
    EXPECT_EQ(list.inq_last_contour(), B);
    // On an empty list the last contour is a default one, so callers need no check before asking
    // but cannot tell it from a stored empty contour.
    EXPECT_EQ(ContourVec().inq_last_contour(), VContour());

    ContourVec popped = list;
    EXPECT_EQ(popped.pop_first_contour(), A);
    EXPECT_EQ(popped, ContourVec(B));
    ContourVec empty;
    // Popping from an empty list gives an open contour without points and leaves the list empty.
    const VContour nothing = empty.pop_first_contour();
    EXPECT_EQ(nothing.inq_no_points(), 0);
    EXPECT_FALSE(nothing.inq_is_closed());
    EXPECT_TRUE(empty.empty());

    ContourVec three(A, B, C);
    three.delete_contour(1);
    EXPECT_EQ(three, ContourVec(A, C));
    three.delete_last_contour();
    EXPECT_EQ(three, ContourVec(A));
    empty.delete_last_contour();
    EXPECT_TRUE(empty.empty());
    // Order counts in the comparison: the same contours the other way round make a different list.
    EXPECT_NE(ContourVec(A, B), ContourVec(B, A));

    EXPECT_EQ(list + C, ContourVec(A, B, C));
    EXPECT_EQ(list + ContourVec(C, A), ContourVec(std::vector<VContour>{A, B, C, A}));
    ContourVec grown = list;
    // The result is taken as a value, so both the returned list and the one on the left can be
    // checked.
    const ContourVec copy = (grown += C);
    EXPECT_EQ(copy, ContourVec(A, B, C));
    EXPECT_EQ(grown, ContourVec(A, B, C)) << "the list itself grew";
    ContourVec doubled = list;
    // The list is its own right-hand side. Appending may move the elements being copied from, and
    // walking up to a growing end would never finish, so the operator has to cope with both lists
    // being one.
    doubled += doubled;
    EXPECT_EQ(doubled.inq_no_contours(), 4);

    ContourVec moved = list;
    moved += VPoint2D(1, 2);
    EXPECT_EQ(moved.inq_contour(0), A + VPoint2D(1, 2));
    moved -= VPoint2D(1, 2);
    EXPECT_EQ(moved, list);
    moved *= 2;
    EXPECT_EQ(moved.inq_contour(1), B * 2);
    EXPECT_EQ((list - VPoint2D(1, 1)).inq_contour(0), A - VPoint2D(1, 1));
}

TEST(ContourVec, WholeListQueries)
{
    const ContourVec list(A, B);
    // Four points from each contour in list order, so index 4 is the first point of B.
    EXPECT_EQ(list.inq_all_points().size(), 8u);
    EXPECT_EQ(list.inq_all_points()[4], VPoint2D(10, 0));
    // Closed A: four segments; open B: three.
    EXPECT_EQ(list.inq_line_segments().size(), 7u);
    // This is the mean of the contour means, not of all segments: A gives 4 and B gives 2, hence
    // 3. Weighting the seven segments equally would give (16 + 6) / 7, about 3.14.
    EXPECT_DOUBLE_EQ(list.inq_mean_segment_length(), (4.0 + 2.0) / 2);
    EXPECT_EQ(list.inq_longest_segment_contour(), 0);
    EXPECT_EQ(ContourVec(B, A, A).inq_longest_segment_contour(), 1) << "the first maximum";
    // An empty list also answers 0, which is no valid index there; check for emptiness before
    // using the result.
    EXPECT_EQ(ContourVec().inq_longest_segment_contour(), 0);
    ReportCapture reports;
    EXPECT_EQ(ContourVec().inq_mean_segment_length(), 0.0);
    EXPECT_EQ(reports.single(), "ContourVec::inq_mean_segment_length -- the list has no contours\n");

    // Grid points close to every contour, deepest first.
    const std::vector<VPoint2D> near =
        ContourVec(A).inq_points_near_all_contours(VRect(VPoint2D(0, 0), VPoint2D(4, 4)), 0.5);
    // The grid has a step of 1 and leaves out the upper edge of the rectangle, so x and y run from
    // 0 to 3 and give 16 points. Distances are negative inside: the centre has -2, eight points
    // around it have -1, and the remaining seven lie on the outline with 0.
    ASSERT_EQ(near.size(), 16u);
    EXPECT_EQ(near[0], VPoint2D(2, 2));
    const std::vector<VPoint2D> ring = {VPoint2D(1, 1), VPoint2D(1, 2), VPoint2D(1, 3), VPoint2D(2, 1),
                                        VPoint2D(2, 3), VPoint2D(3, 1), VPoint2D(3, 2), VPoint2D(3, 3)};
    for (size_t i = 0; i < ring.size(); ++i)
        EXPECT_EQ(near[1 + i], ring[i]) << i;
    // Among equal distances the grid order decides, with x in the outer loop and y in the inner
    // one, so (0,1) follows (0,0).
    EXPECT_EQ(near[9], VPoint2D(0, 0));
    EXPECT_EQ(near[10], VPoint2D(0, 1));
    // A second contour filters and adds: only points near both remain.
    const std::vector<VPoint2D> both =
        ContourVec(A, square(2, 2, 4)).inq_points_near_all_contours(VRect(VPoint2D(0, 0), VPoint2D(6, 6)), 0.5);
    ASSERT_FALSE(both.empty());
    for (const VPoint2D& p : both)
        EXPECT_TRUE(p.x >= 2 && p.x <= 4 && p.y >= 2 && p.y <= 4) << p.x << "," << p.y;
    // Summed distance -2 at three points, in grid order.
    ASSERT_GE(both.size(), 3u);
    // The two distances are added: (2,2) gives -2 + 0, (3,3) gives -1 - 1 and (4,4) gives 0 - 2.
    // The three sums are equal, so grid order ranks them.
    EXPECT_EQ(both[0], VPoint2D(2, 2));
    EXPECT_EQ(both[1], VPoint2D(3, 3));
    EXPECT_EQ(both[2], VPoint2D(4, 4));
    EXPECT_TRUE(ContourVec().inq_points_near_all_contours(VRect(VPoint2D(0, 0), VPoint2D(6, 6)), 0.5).empty());
}

TEST(ContourVec, MasksAndPaintings)
{
    const ContourVec overlapping(square(1, 1, 4), square(3, 3, 4));
    const VArray m = overlapping.inq_mask(10, 10);
    double largest = 0.0;
    for (int i = 0; i < m.inq_count(); ++i)
        largest = std::max(largest, m.inq(i));
    EXPECT_EQ(largest, 1.0) << "never 2 where they overlap";
    // A square of side 4 covers 16 pixels. The two share the 2 x 2 block from 3 to 4 in both
    // directions, which is counted once: 16 + 16 - 4 = 28.
    EXPECT_EQ(count_nonzero(m), 16 + 16 - 4);
    EXPECT_EQ(count_nonzero(overlapping.inq_mask(VImage(10, 10))), 28);
    EXPECT_EQ(count_nonzero(overlapping.inq_mask(VArray(10, 10))), 28);

    const ContourVec disjoint(square(0, 0, 3), square(5, 5, 3));
    const VImage image = disjoint.inq_mask_image(10, 10, 5);
    int fives = 0;
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(image.inq(i) == 0 || image.inq(i) == 5);
        fives += image.inq(i) == 5;
    }
    // Two separate squares of 3 x 3 pixels, 9 + 9.
    EXPECT_EQ(fives, 18);
    EXPECT_EQ(image.inq(6, 6), 5);
    EXPECT_EQ(image.inq(1, 1), 5);
    // Without contours the image still has the requested size and is zero throughout.
    const VImage none = ContourVec().inq_mask_image(3, 4, 5);
    EXPECT_EQ(none.inq_no_rows(), 3);
    EXPECT_EQ(none.inq_no_cols(), 4);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(none.inq(i), 0);

    VImage canvas(10, 10);
    disjoint.paint(canvas, 9);
    EXPECT_EQ(canvas.inq(6, 6), 9);
    // This pixel lies in the gap between the two squares and must stay unpainted.
    EXPECT_EQ(canvas.inq(4, 4), 0);
}

TEST(ContourVec, StreamRoundTripAndDamagedStreams)
{
    const ContourVec list(A, B, C);
    const QByteArray bytes = stream_bytes(list);
    // The stream form starts with the number of contours, high byte first. The file form tested
    // further down stores its count low byte first, so the two records cannot be exchanged.
    EXPECT_EQ(bytes.left(4).toHex(), QByteArray("00000003"));
    ContourVec back(C);
    ASSERT_TRUE(read_stream(back, bytes));
    ASSERT_EQ(back.inq_no_contours(), 3) << "the list is emptied first";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back.inq_contour(i).inq_is_closed(), list.inq_contour(i).inq_is_closed());
        EXPECT_EQ(back.inq_contour(i).inq_no_points(), list.inq_contour(i).inq_no_points());
        EXPECT_EQ(back.inq_contour(i), list.inq_contour(i)) << "whole coordinates survive floats";
    }
    // A count far beyond the records stops at the end of the bytes; a cut
    // record ends the read after the contours before it.
    ContourVec huge;
    // Only the four count bytes are replaced, by 2147483647, and the three real records follow.
    // The contours that exist are delivered although the result is false.
    EXPECT_FALSE(read_stream(huge, QByteArray::fromHex("7fffffff") + bytes.mid(4)));
    EXPECT_EQ(huge.inq_no_contours(), 3);
    ContourVec cut;
    // Three bytes short, the damage falls into C, the last record, so A and B are still read.
    EXPECT_FALSE(read_stream(cut, bytes.left(bytes.size() - 3)));
    EXPECT_EQ(cut.inq_no_contours(), 2);
    ContourVec nothing(A);
    // Not even the count can be read, yet the list has already been emptied.
    EXPECT_FALSE(read_stream(nothing, QByteArray()));
    EXPECT_TRUE(nothing.empty());
}

class ContourVecFileTest : public FileBytesTest {};

TEST_F(ContourVecFileTest, FileRecordRoundTripAppendsAndRefusesDamagedCounts)
{
    const ContourVec list(A, B);
    const QString name = path("list.bin");
    {
        VFile file(VString(name), 1);
        ASSERT_TRUE(list.write(file));
        // The record is written twice, once by each way of writing. Equal halves let the code
        // below cut out a single record, and the read block takes one through each way of reading.
        ASSERT_TRUE(file.write(list)) << "the VFile form is the same record";
        ASSERT_TRUE(file.close());
    }
    const QByteArray bytes = bytes_of(name);
    ASSERT_EQ(bytes.size() % 2, 0);
    const QByteArray one = bytes.left(bytes.size() / 2);
    // A record is the count of contours followed directly by the contours, whose first entry is
    // their own number of points.
    EXPECT_EQ(one.left(4).toHex(), le32({2}).toHex());
    EXPECT_EQ(one.mid(4, 4).toHex(), le32({4}).toHex()) << "then A's point list";

    {
        VFile file(VString(name), 0);
        // Reading from a file adds to the list, whereas reading from a stream or from XML replaces
        // it. Pass an empty list when only the stored contours are wanted.
        ContourVec back(C);
        ASSERT_TRUE(back.read(file));
        EXPECT_EQ(back, ContourVec(C, A, B)) << "appended after the present contours";
        ContourVec again;
        ASSERT_TRUE(file.read(again));
        EXPECT_EQ(again, list);
    }

    // A count the bytes left cannot hold is refused before anything is read.
    put_bytes(path("huge.bin"), le32({0x10000000}) + one.mid(4));
    {
        VFile file(VString(path("huge.bin")), 0);
        // The count claims 268435456 contours, far more than the remaining bytes could hold. The
        // contour already in the target must survive the refusal.
        ContourVec target(C);
        ReportCapture reports;
        EXPECT_FALSE(target.read(file));
        EXPECT_EQ(target, ContourVec(C));
        EXPECT_EQ(reports.single(), "ContourVec::read -- the count in the file exceeds the bytes left\n");
    }
    // A count that fits the bytes but not the contours: reading stops at the
    // first contour that fails, without default contours for the rest.
    put_bytes(path("short.bin"), le32({3}) + one.mid(4) + le32({5}));
    {
        VFile file(VString(path("short.bin")), 0);
        ContourVec target;
        ReportCapture reports;
        EXPECT_FALSE(target.read(file));
        // The count says 3, but after A and B there is only the start of a third record, which
        // announces five points and ends. The two complete contours are kept.
        EXPECT_EQ(target, ContourVec(A, B));
    }
    put_bytes(path("cut.bin"), one.left(one.size() - 6));
    {
        VFile file(VString(path("cut.bin")), 0);
        ContourVec target;
        ReportCapture reports;
        EXPECT_FALSE(target.read(file));
        // The last six bytes are gone, so B is incomplete and only A remains.
        EXPECT_EQ(target, ContourVec(A));
    }
    put_bytes(path("negative.bin"), le32({-5}));
    {
        VFile file(VString(path("negative.bin")), 0);
        ContourVec target(C);
        // A negative count is treated like zero: the read succeeds and adds nothing.
        EXPECT_TRUE(target.read(file));
        EXPECT_EQ(target, ContourVec(C));
    }
}

TEST_F(ContourVecFileTest, VectorOfListsRecord)
{
    // The empty list in the middle must keep its place, since dropping it would shift the list
    // after it.
    const std::vector<ContourVec> lists = {ContourVec(A), ContourVec(), ContourVec(B, C)};
    const QString name = path("lists.bin");
    {
        VFile file(VString(name), 1);
        ASSERT_TRUE(file.write(lists));
        ASSERT_TRUE(file.close());
    }
    EXPECT_EQ(bytes_of(name).left(4).toHex(), le32({3}).toHex());
    VFile file(VString(name), 0);
    std::vector<ContourVec> back;
    ASSERT_TRUE(file.read(back));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], lists[0]);
    EXPECT_TRUE(back[1].empty());
    EXPECT_EQ(back[2], lists[2]);
}

TEST(ContourVec, XmlElementAndCountCases)
{
    VXmlDoc doc;
    const ContourVec list(A, B, C);
    ASSERT_TRUE(doc.add_root(list.write_to_xml(&doc)));
    const VXmlNode root = doc.inq_root();
    EXPECT_EQ(root.inq_name(), VString("ContourVec"));
    int count = 0;
    ASSERT_TRUE(root.inq_prop_val("no_contours", count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(root.inq_first_child().inq_name(), VString("Contour"));
    // The contour A is there to show that reading from XML replaces the contents.
    ContourVec back(A);
    ASSERT_TRUE(back.read_from_xml(root));
    EXPECT_EQ(back, list);

    // no_contours against the children there are.
    struct Case {
        // A null pointer stands for an element without the attribute. The rows cover a count that
        // is too high, which reads both children and gives false, a lower count and zero, which
        // limit the read and succeed, and no count, which reads all children.
        const char* count;
        int children;
        bool result;
        int read;
    } cases[] = {{"3", 2, false, 2}, {"1", 2, true, 1}, {"0", 2, true, 0}, {nullptr, 2, true, 2}};
    for (const Case& k : cases) {
        VXmlDoc d;
        VXmlNode node(&d, VString("ContourVec"));
        if (k.count)
            node.add_property("no_contours", VString(k.count));
        for (int i = 0; i < k.children; ++i)
            node.add_child(C.write_to_xml(&d));
        ASSERT_TRUE(d.add_root(node));
        // Three contours of another shape, so any left over would fail either the size check or
        // the comparison with C.
        ContourVec target(A, A, A);
        EXPECT_EQ(target.read_from_xml(d.inq_root()), k.result) << (k.count ? k.count : "no count");
        EXPECT_EQ(target.inq_no_contours(), k.read) << (k.count ? k.count : "no count");
        for (const VContour& c : target)
            EXPECT_EQ(c, C);
    }

    // As a property of a component: wrapped in an element named by the key.
    VXmlDoc owner_doc;
    VXmlNode owner(&owner_doc, VString("Owner"));
    ASSERT_TRUE(owner.add_property("outlines", list, &owner_doc));
    ASSERT_TRUE(owner_doc.add_root(owner));
    ContourVec prop;
    ASSERT_TRUE(owner_doc.inq_root().inq_prop_val("outlines", prop));
    EXPECT_EQ(prop, list);
    ReportCapture reports;
    EXPECT_FALSE(owner_doc.inq_root().inq_prop_val("missing", prop));
    // The missing property is reported once.
    EXPECT_EQ(reports.texts().size(), 1);
}

TEST(ContourVec, RectanglesPointListsAndMeshesTakeLists)
{
    const ContourVec list(A, C);
    // The rectangle encloses all contours: x runs from 0 in A to 7 in C, and y reaches 9 in C.
    const VRect box(list);
    EXPECT_EQ(box.inq_min_x(), 0.0);
    EXPECT_EQ(box.inq_max_x(), 7.0);
    EXPECT_EQ(box.inq_max_y(), 9.0);
    VRect set_box;
    set_box.set(list);
    EXPECT_EQ(set_box, box);
    const VPoint2DVec points(list);
    // Four points of A, then three of C, so index 4 is the first point of C.
    ASSERT_EQ(points.size(), 7u);
    EXPECT_EQ(points[4], VPoint2D(1, 1));

    // Outlines that do not cross, so that no constraint is split.
    const ContourVec apart(A, VContour(VPoint2D(6, 6), VPoint2D(9, 6), VPoint2D(7, 9), true));
    // The mesh area reaches beyond the outlines on each side, so no outline edge lies on its
    // border.
    VMesh mesh(VRect(VPoint2D(-1, -1), VPoint2D(11, 11)));
    ASSERT_TRUE(mesh.add_contour(apart));
    // Every outline edge is an edge of the mesh.
    const std::vector<VLineSegment2D> edges = mesh.inq_edge_segments();
    for (const VLineSegment2D& s : apart.inq_line_segments()) {
        // A mesh edge has no fixed direction, so a segment also matches with its end points
        // exchanged. Seven outline segments are looked up: four of A and three of the triangle.
        bool found = false;
        for (const VLineSegment2D& e : edges)
            found = found || e == s || (e.point_1 == s.point_2 && e.point_2 == s.point_1);
        EXPECT_TRUE(found) << s.point_1.x << "," << s.point_1.y << " - " << s.point_2.x << "," << s.point_2.y;
    }
}
