// The Make 3D operation's stroke block: what is written reads back the same,
// and damaged blocks are refused without touching the strokes held.
#include "scene/make3d/LightingStroke.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

QByteArray written(const std::vector<LightingStroke>& strokes)
{
    ZData data;
    ZWMemory out(data);
    write_lighting_strokes(out, strokes);
    return data.to_qbytearray();
}

bool read(const QByteArray& bytes, std::vector<LightingStroke>& strokes)
{
    const ZData data(bytes);
    ZRMemory in(data);
    return read_lighting_strokes(in, strokes);
}

std::vector<LightingStroke> sample()
{
    std::vector<LightingStroke> strokes(3);
    strokes[0].path.moveTo(10.5, 20);
    strokes[0].path.lineTo(40, 22.25);
    strokes[0].path.lineTo(80, 30);
    strokes[0].path.moveTo(5, 5);  // a second sub-path, as a second press adds
    strokes[0].path.lineTo(6, 9);
    strokes[0].nx = 0.6;
    strokes[0].ny = -0.8;
    strokes[1].path.moveTo(100, 100);
    strokes[1].path.cubicTo(110, 90, 120, 110, 130, 100);
    // strokes[2]: an empty path without a normal
    return strokes;
}

// A block whose stroke part is written by body, with the byte count in front
// (count_delta added to the true count).
QByteArray block(const std::function<void(QDataStream&)>& body, int count_delta = 0)
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QDataStream s(&buffer);
        s.setVersion(QDataStream::Qt_5_15);
        body(s);
    }
    QByteArray out;
    QDataStream head(&out, QIODevice::WriteOnly);
    head << qint32(bytes.size() + count_delta);
    return out + bytes;
}

// One stroke whose path has the given elements, then a normal.
std::function<void(QDataStream&)> one_stroke(const std::vector<std::tuple<int, double, double>>& elements,
                                             int fill = 1, double nx = 0.0)
{
    return [=](QDataStream& s) {
        s << qint32(1) << qint32(elements.size());
        for (const auto& [type, x, y] : elements)
            s << qint32(type) << x << y;
        if (!elements.empty())
            s << qint32(0) << qint32(fill);
        s << nx << 0.0 << 0.0;
    };
}

}  // namespace

TEST(LightingStroke, WrittenStrokesReadBackTheSame)
{
    const std::vector<LightingStroke> strokes = sample();
    const QByteArray bytes = written(strokes);
    std::vector<LightingStroke> back;
    ASSERT_TRUE(read(bytes, back));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_TRUE(back == strokes);
    EXPECT_EQ(back[1].path.elementCount(), 4);
    EXPECT_EQ(written(back), bytes);
    // The byte count leads, big-endian.
    QDataStream head(bytes);
    qint32 n = 0;
    head >> n;
    EXPECT_EQ(n, bytes.size() - 4);

    std::vector<LightingStroke> none;
    ASSERT_TRUE(read(written({}), back));
    EXPECT_TRUE(back.empty());
}

TEST(LightingStroke, DamagedBlocksAreRefusedAndChangeNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QByteArray good = written(sample());
    QByteArray truncated = good;
    truncated.chop(5);
    QByteArray negative = good;
    negative[0] = char(0x80);
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty input", QByteArray()},
        {"byte count beyond the bytes left", block(one_stroke({{0, 1, 2}, {1, 3, 4}}), 64)},
        {"negative byte count", negative},
        {"block cut short", truncated},
        {"stroke count the block cannot hold", block([](QDataStream& s) { s << qint32(1000000) << qint32(0); })},
        {"negative stroke count", block([](QDataStream& s) { s << qint32(-1); })},
        {"element count the block cannot hold", block([](QDataStream& s) { s << qint32(1) << qint32(0x7fffffff); })},
        {"negative element count", block([](QDataStream& s) { s << qint32(1) << qint32(-3); })},
        {"a line before any move", block(one_stroke({{1, 1, 2}, {1, 3, 4}}))},
        {"a curve without its control points", block(one_stroke({{0, 1, 2}, {2, 3, 4}, {1, 5, 6}}))},
        {"an unknown element type", block(one_stroke({{0, 1, 2}, {7, 3, 4}}))},
        {"a control point alone", block(one_stroke({{0, 1, 2}, {3, 3, 4}}))},
        {"an unknown fill rule", block(one_stroke({{0, 1, 2}, {1, 3, 4}}, 5))},
        {"a coordinate that is not a number", block(one_stroke({{0, 1, nan}, {1, 3, 4}}))},
        // Beyond Qt's fixed point (2^25 pixels): flattening such a curve
        // never ended.
        {"a curve point far off the picture", block(one_stroke({{0, 1, 2}, {2, 1e121, 4}, {3, 5, 6}, {3, 7, 8}}))},
        {"a control point far off the picture", block(one_stroke({{0, 1, 2}, {2, 3, 4}, {3, 5, -1e121}, {3, 7, 8}}))},
        {"a line just past the coordinate limit", block(one_stroke({{0, 1, 2}, {1, -33554433.0, 4}}))},
        {"a normal component beyond 1", block(one_stroke({{0, 1, 2}, {1, 3, 4}}, 1, 1.5))},
        {"a normal component that is not a number", block(one_stroke({{0, 1, 2}, {1, 3, 4}}, 1, nan))},
    };
    for (const auto& c : cases) {
        std::vector<LightingStroke> held = sample();
        EXPECT_FALSE(read(c.bytes, held)) << c.what;
        EXPECT_TRUE(held == sample()) << c.what;
    }
    // The hand-made form of a good stroke reads.
    std::vector<LightingStroke> held;
    ASSERT_TRUE(read(block(one_stroke({{0, 1, 2}, {1, 3, 4}}, 1, -0.5)), held));
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].path.elementCount(), 2);
    EXPECT_EQ(held[0].nx, -0.5);
    // Coordinates at the limit itself still read.
    ASSERT_TRUE(read(block(one_stroke({{0, -33554432.0, 2}, {1, 3, 33554432.0}})), held));
    EXPECT_EQ(held[0].path.elementAt(0).x, -33554432.0);
}

// Elements that Qt folds into a lone move (moves in a row, lines to points it
// takes for the last one, here with coordinates near the smallest doubles):
// Qt stores such a path as the empty path, so it is read as that, and what is
// read is what saving it and reading again gives.
TEST(LightingStroke, PathsFoldingToOneMoveReadAsTheyAreSaved)
{
    const struct {
        const char* what;
        std::vector<std::tuple<int, double, double>> elements;
        int fill;
    } cases[] = {
        {"moves in a row", {{0, 100, 4.777453216e-314}, {0, 90, 6.8995299547e-314}, {0, 100, 100}}, 1},
        {"a line to a point within Qt's tolerance, then moves",
         {{0, 0, 7.291122019556398e-304}, {1, 7.59e-321, 0}, {0, 0, 2.0473943764e-314}, {0, 5.0511374e-317, 0}},
         1},
        {"a single move at the origin with the odd-even rule", {{0, 0, 0}}, 0},
    };
    for (const auto& c : cases) {
        // A good stroke first, so the block holds more than the folded path.
        const auto body = [&](QDataStream& s) {
            s << qint32(2) << qint32(2) << qint32(0) << 1.0 << 2.0 << qint32(1) << 3.0 << 4.0 << qint32(0)
              << qint32(1) << 0.6 << -0.8 << 0.0;
            s << qint32(c.elements.size());
            for (const auto& [type, x, y] : c.elements)
                s << qint32(type) << x << y;
            s << qint32(0) << qint32(c.fill) << 0.0 << 0.0 << 1.0;
        };
        std::vector<LightingStroke> strokes;
        ASSERT_TRUE(read(block(body), strokes)) << c.what;
        ASSERT_EQ(strokes.size(), 2u) << c.what;
        EXPECT_EQ(strokes[0].path.elementCount(), 2) << c.what;
        EXPECT_EQ(strokes[1].path.elementCount(), 0) << c.what;
        EXPECT_EQ(strokes[1].nz, 1.0) << c.what;
        const QByteArray once = written(strokes);
        std::vector<LightingStroke> again;
        ASSERT_TRUE(read(once, again)) << c.what;
        EXPECT_TRUE(again == strokes) << c.what;
        EXPECT_EQ(written(again), once) << c.what;
    }
}
