// The VFile records of segments, segment lists and contours, and their
// vector forms.
#include "vision/core/files/VFile.h"

#include "vision/core/text/VString.h"
#include "vision/geometry/contour/VContour.h"
#include "vision/geometry/segment/VLineSegment2D.h"

#include "tests/vision/support/FileBytes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace TavikVisionLib;

// Checks the stored form of segments and contours by writing a value to a file, reading it back
// and, where the layout matters, comparing the raw bytes. Lists start with a 4-byte count followed
// by their records, and nested lists repeat that scheme. Reading from damaged files must fail
// without touching the target.
class VFileGeometryTest : public FileBytesTest {
protected:
    // Mode 1 writes and mode 0 reads. The writer is closed before the bytes are examined, and
    // nothing may be left after reading; otherwise the two sides would disagree on the record's
    // length and the next record in a longer file would be misread.
    template <typename T>
    T round_trip(const T& value, QByteArray* bytes = nullptr)
    {
        const QString name = path("record.bin");
        {
            VFile out(VString(name), 1);
            EXPECT_TRUE(out.write(value));
            EXPECT_TRUE(out.close());
        }
        if (bytes != nullptr)
            *bytes = bytes_of(name);
        VFile in(VString(name), 0);
        T back;
        EXPECT_TRUE(in.read(back));
        EXPECT_EQ(in.inq_bytes_left(), 0);
        return back;
    }
};

TEST_F(VFileGeometryTest, SegmentIsItsTwoPointRecords)
{
    VLineSegment2D s(VPoint2D(1.5, -2), VPoint2D(4.5, 2));
    // A cleared flag on one end shows that each point stores its own.
    s.point_2.set_flag = false;
    QByteArray bytes;
    const VLineSegment2D back = round_trip(s, &bytes);
    // A point takes two 8-byte numbers and a 4-byte flag, 20 bytes, so a segment takes 40.
    EXPECT_EQ(bytes.toHex(), (le64({1.5, -2}) + le32({1}) + le64({4.5, 2}) + le32({0})).toHex());
    EXPECT_EQ(back, s);
    EXPECT_FALSE(back.point_2.set_flag);
    // Length and direction are not stored; they follow from the ends.
    EXPECT_DOUBLE_EQ(back.inq_length(), 5.0);
    // The direction is the plain difference of the ends, (4.5 - 1.5, 2 - -2), and is not brought
    // to unit length.
    EXPECT_EQ(back.direction, VPoint2D(3, 4));
}

TEST_F(VFileGeometryTest, ListsAndNestedListsRoundTrip)
{
    const VLineSegment2D s1(VPoint2D(0, 0), VPoint2D(1, 1));
    const VLineSegment2D s2(VPoint2D(2, 3), VPoint2D(-4, 5));
    const std::vector<VLineSegment2D> list = {s1, s2};

    QByteArray bytes;
    EXPECT_EQ(round_trip(list, &bytes), list);
    EXPECT_EQ(bytes.size(), 4 + 2 * 40);
    EXPECT_EQ(bytes.left(4), le32({2}));

    LineSegment2DVec wrapped(list);
    QByteArray wrapped_bytes;
    EXPECT_EQ(round_trip(wrapped, &wrapped_bytes), wrapped);
    EXPECT_EQ(wrapped_bytes, bytes) << "stored as the plain list";

    // The empty list in the middle must come back as an entry of its own, or the lists after it
    // would move up.
    const std::vector<std::vector<VLineSegment2D>> nested = {list, {}, {s2}};
    EXPECT_EQ(round_trip(nested), nested);
    const std::vector<LineSegment2DVec> nested_wrapped = {wrapped, LineSegment2DVec()};
    EXPECT_EQ(round_trip(nested_wrapped), nested_wrapped);

    const VContour c1(VPoint2D(1, 2), VPoint2D(3, 4), VPoint2D(5, 6), true);
    const VContour c2(VPoint2D(7, 8), VPoint2D(9, 10), false);
    const VContour c1_back = round_trip(c1);
    EXPECT_EQ(c1_back, c1);
    // An empty contour between two filled ones checks that the reader stays in step; the closed
    // flag must return with its own contour.
    const std::vector<VContour> contours = {c1, VContour(), c2};
    const std::vector<VContour> back = round_trip(contours);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back, contours);
    EXPECT_TRUE(back[0].inq_is_closed());
    EXPECT_FALSE(back[2].inq_is_closed());
}

TEST_F(VFileGeometryTest, DamagedListsAreRefusedAndLeaveTheTargetAlone)
{
    const QString name = path("damaged.bin");
    // The target starts with one segment, so clearing it or filling it partly would show.
    const std::vector<VLineSegment2D> kept = {VLineSegment2D(VPoint2D(1, 1), VPoint2D(2, 2))};
    // The first count asks for 40000000 bytes where 20 follow. The cut record stops after 28 of
    // its 40 bytes, in the middle of the second point, so a failure that comes late must also
    // leave the target unchanged.
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"count beyond the bytes", le32({1000000}) + le64({0, 0}) + le32({1})},
        {"negative count", le32({-1})},
        {"cut record", le32({1}) + le64({0, 0}) + le32({1}) + le64({1})},
    };
    for (const Case& c : cases) {
        put_bytes(name, c.bytes);
        VFile in(VString(name), 0);
        std::vector<VLineSegment2D> target = kept;
        EXPECT_FALSE(in.read(target)) << c.name;
        EXPECT_EQ(target, kept) << c.name;
    }
    // The contour reader has to refuse an impossible count as well; here nothing at all follows
    // it.
    put_bytes(name, le32({50000000}));
    VFile in(VString(name), 0);
    std::vector<VContour> contours;
    EXPECT_FALSE(in.read(contours));
    EXPECT_TRUE(contours.empty());
}
