/*
 * Checks how enum, component, string, image filename and pixel length parameters hold, serialise,
 * compare and convert their values. A test builds a parameter from a metadata object and an
 * optional owner, passes bytes in or out through the shared helpers, then looks at the value and
 * the owner's notification count. The rule running through them is that reading bytes stores
 * silently, while setting or assigning a different value notifies the owner. Parameters keep
 * pointing at their metadata, so the metadata is declared first and outlives them.
 */
#include "tests/operations/core/support/FakeParameterOwner.h"

#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterImageFilename.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterString.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <gtest/gtest.h>

namespace {

// Shifts from the top byte down, so the result is the same on any host: 3 becomes 00 00 00 03.
QByteArray value_be32(uint32_t v)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(static_cast<char>((v >> shift) & 0xFF));
    return bytes;
}

struct ShapeMeta : MetaParameterEnum {
    // The last argument is the default index, so a new parameter starts on Square. Indices follow
    // the order of the append calls, 0 to 2, which makes 3 the first invalid one.
    ShapeMeta() : MetaParameterEnum("Shape", "The shape", 1)
    {
        append_item("Circle");
        append_item("Square");
        append_item("Star");
    }
};

}  // namespace

TEST(ParameterEnumTest, IndexRoundTripsAndReadsWithoutNotifying)
{
    const ShapeMeta meta;
    FakeParameterOwner owner;
    ParameterEnum shape(1, &meta, &owner);
    EXPECT_EQ(shape.inq_value(), 1);
    EXPECT_EQ(parameter_bytes(shape), value_be32(1));

    EXPECT_EQ(read_parameter_bytes(shape, value_be32(2)), 4);
    EXPECT_EQ(shape.inq_value(), 2);
    EXPECT_EQ(owner.n_notifications(), 0);

    // The copy shares the owner, so its assign is what raises the count to 1. Assigning the same
    // value again must leave it there.
    ParameterEnum copy(1, &meta, &owner);
    EXPECT_FALSE(copy.is_similar(&shape));
    copy.assign(&shape);
    EXPECT_EQ(copy.inq_value(), 2);
    EXPECT_TRUE(copy.is_similar(&shape));
    EXPECT_EQ(owner.n_notifications(), 1);
    copy.assign(&shape);
    EXPECT_EQ(owner.n_notifications(), 1);
}

TEST(ParameterEnumTest, DamagedIndexKeepsTheChoice)
{
    const ShapeMeta meta;
    ParameterEnum shape(1, &meta, nullptr);
    // One past the last item, -1 if taken as signed, the largest signed value, and a stream cut to
    // two bytes. The cut one holds zeros, so a reader accepting it would show up as index 0
    // instead of 1.
    for (const QByteArray& damaged : {value_be32(3), value_be32(0xFFFFFFFFu), value_be32(0x7FFFFFFFu), value_be32(0).left(2)}) {
        read_parameter_bytes(shape, damaged);
        EXPECT_EQ(shape.inq_value(), 1);
    }
    read_parameter_bytes(shape, value_be32(0));
    EXPECT_EQ(shape.inq_value(), 0);
}

TEST(ParameterComponentTest, IdRoundTripsAndOnlyItsPresenceCountsAsSimilar)
{
    const MetaParameterComponent meta("Area", "The selection", 0);
    FakeParameterOwner owner;
    ParameterComponent area(1, &meta, &owner);
    EXPECT_EQ(area.inq_value(), 0);
    read_parameter_bytes(area, value_be32(3));
    EXPECT_EQ(area.inq_value(), 3);
    EXPECT_EQ(owner.n_notifications(), 0);
    EXPECT_EQ(parameter_bytes(area), value_be32(3));

    ParameterComponent other(1, &meta, nullptr);
    other.set_value(7);
    // Similarity compares zero against non-zero only: 3 and 7 match, 3 and 0 do not, 0 and 0 do.
    EXPECT_TRUE(area.is_similar(&other));
    other.set_value(0);
    EXPECT_FALSE(area.is_similar(&other));
    area.set_value(0);
    EXPECT_TRUE(area.is_similar(&other));
    // The single notification comes from setting area to 0; the read was silent and other has no
    // owner.
    EXPECT_EQ(owner.n_notifications(), 1);

    read_parameter_bytes(area, value_be32(9).left(3));
    EXPECT_EQ(area.inq_value(), 0);
}

TEST(ParameterStringTest, TextIsUtf16LittleEndianWithAZeroUnit)
{
    const MetaParameterString meta("Name", "", "Sky");
    FakeParameterOwner owner;
    ParameterString name(1, &meta, &owner);
    // The default text "Sky" gives three two-byte units, low byte first, then the zero unit.
    EXPECT_EQ(parameter_bytes(name), QByteArray::fromHex("53006b0079000000"));

    // The last two units are a surrogate pair forming one character. The text therefore has 9
    // units and takes 2 * 9 + 2 = 20 bytes.
    const QString text = QString::fromUtf8("Fjäll 山") + QChar(0xD83D) + QChar(0xDE00);
    name.set_value(text);
    EXPECT_EQ(owner.n_notifications(), 1);
    ParameterString back(1, &meta, &owner);
    EXPECT_EQ(read_parameter_bytes(back, parameter_bytes(name)), 2 * text.size() + 2);
    EXPECT_EQ(back.inq_value(), text);
    EXPECT_EQ(owner.n_notifications(), 1) << "reading stores without notifying";

    // A text whose zero unit never came is dropped.
    read_parameter_bytes(back, QByteArray::fromHex("4100420043"));
    // The five bytes hold two whole units and half a third, so the earlier text must survive.
    EXPECT_EQ(back.inq_value(), text);

    ParameterString other(1, &meta, nullptr);
    EXPECT_TRUE(other.is_similar(&back)) << "texts never make operations dissimilar";
    other.assign(&back);
    EXPECT_EQ(other.inq_value(), text);
}

TEST(ParameterStringTest, ImageFilenameIsAStringOfItsOwnClass)
{
    const MetaParameterString meta("File", "", "");
    ParameterImageFilename file(1, &meta, nullptr);
    file.set_value("/photos/lake.jpg");
    ParameterString plain(1, &meta, nullptr);
    read_parameter_bytes(plain, parameter_bytes(file));
    EXPECT_EQ(plain.inq_value(), "/photos/lake.jpg");
    // Going through the base pointer makes the cast depend on the object's runtime class, although
    // both classes share one byte format.
    Parameter* base = &plain;
    EXPECT_EQ(dynamic_cast<ParameterImageFilename*>(base), nullptr);
}

TEST(ParameterPixelsTest, LengthInPixelsOfTheMeasuredSide)
{
    const MetaParameterPixels width_meta("Radius", "", true, 2.5f, 0.f, 100.f, 0.f, false, false);
    const MetaParameterPixels height_meta("Radius", "", true, 2.5f, 0.f, 100.f, 0.f, true, false);
    const MetaParameterPixels at_least_one("Radius", "", true, 0.1f, 0.f, 100.f, 0.f, false, true);
    const ZVirtualGeneralPixelMap map(200, 400, 4, 0, 0);

    ParameterPixels by_width(1, &width_meta, nullptr);
    // The value is a percentage of one side: 2.5 % of width 200 is 5, and of height 400 is 10. The
    // last metadata flag sets a floor of one pixel, lifting 0.1 % of 200, which is 0.2, to 1.
    EXPECT_FLOAT_EQ(by_width.inq_pixels(map), 5.f);
    ParameterPixels by_height(1, &height_meta, nullptr);
    EXPECT_FLOAT_EQ(by_height.inq_pixels(map), 10.f);
    ParameterPixels small(1, &at_least_one, nullptr);
    EXPECT_FLOAT_EQ(small.inq_pixels(map), 1.f);
    EXPECT_FLOAT_EQ(small.inq_default_pixels(), 1.f);
    // Without a map a percent counts as 10 pixels, so 2.5 gives 25.
    EXPECT_FLOAT_EQ(by_width.inq_default_pixels(), 25.f);
    EXPECT_EQ(by_width.inq_meta(), &width_meta);
}

TEST(ParameterPixelsTest, PixelsPerPercentOfTheInputPicture)
{
    const MetaParameterPixels meta("Radius", "", true, 2.5f, 0.f, 100.f, 0.f, false, false);
    FakeParameterOwner owner;
    ParameterPixels radius(1, &meta, &owner);
    // With no picture on the input the answer falls back to 10; a connected one 800 wide gives 800
    // / 100 = 8. A missing owner takes the same fallback.
    EXPECT_FLOAT_EQ(radius.inq_pixels_per_percent(0), 10.f);
    ZVirtualGeneralPixelMap map(800, 600, 4, 0, 0);
    owner.input_map = &map;
    EXPECT_FLOAT_EQ(radius.inq_pixels_per_percent(0), 8.f);
    EXPECT_FLOAT_EQ(radius.inq_pixels_per_percent(1), 10.f) << "input 1 is not connected";
    ParameterPixels orphan(1, &meta, nullptr);
    EXPECT_FLOAT_EQ(orphan.inq_pixels_per_percent(0), 10.f);
}
