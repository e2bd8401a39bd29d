// The gradient value as a parameter: its record, equality and the change
// flags it raises.
#include "operations/colour/GradientMapOp.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"

#include <gtest/gtest.h>

namespace {

// Writes the value to memory and returns the raw record. The inner block destroys the writer
// before the bytes are copied out.
QByteArray bytes_of(const ParameterTyped<ZGradientStops>& p)
{
    ZData data;
    {
        ZWMemory stream(data);
        p.write(stream);
    }
    return data.to_qbytearray();
}

// Splits a record into signed 32-bit fields, high byte first; fewer than four bytes left at the
// end are ignored. Each byte goes through uint8_t so that one above 127 does not spread its sign
// over the higher bits: 00 00 03 E8 gives 1000 and FF FF FF FF gives -1.
std::vector<int32_t> fields_of(const QByteArray& bytes)
{
    std::vector<int32_t> fields;
    for (int i = 0; i + 4 <= bytes.size(); i += 4)
        fields.push_back(static_cast<int32_t>((uint32_t(uint8_t(bytes[i])) << 24) |
                                              (uint32_t(uint8_t(bytes[i + 1])) << 16) |
                                              (uint32_t(uint8_t(bytes[i + 2])) << 8) | uint32_t(uint8_t(bytes[i + 3]))));
    return fields;
}

void read_into(ParameterTyped<ZGradientStops>& p, const QByteArray& bytes)
{
    const ZData data(bytes);
    ZRMemory stream(data);
    p.read(stream);
}

QColor stop_colour(int r, int g, int b, int a)
{
    QColor c;
    c.setRgb(r, g, b, a);
    return c;
}

TEST(GradientParameterTest, RecordFieldsAndRoundTrip)
{
    MetaGradientMapOp meta;
    // The parameter is given a pointer to a member of meta, so meta is declared first and outlives
    // it.
    ParameterTyped<ZGradientStops> p(1, &meta.gradient_meta, nullptr);
    // The default: black at 0, white at 1.
    EXPECT_EQ(fields_of(bytes_of(p)), (std::vector<int32_t>{2, 0, 0, 0, 0, 255, 1000, 255, 255, 255, 255}));

    struct Case {
        double position;
        int written;
        double read;
    };
    // Positions are cut towards zero, not rounded: 0.9995 becomes 999, two thirds becomes 666, and
    // -1.5 thousandths becomes -1 where rounding down would give -2. What is read back is
    // therefore the cut value.
    for (const Case c : {Case{0.9995, 999, 0.999}, Case{1.0, 1000, 1.0}, Case{2.0 / 3.0, 666, 0.666},
                         Case{-0.0015, -1, -0.001}}) {
        p.set_value(ZGradientStops{qMakePair(c.position, stop_colour(10, 20, 30, 40))});
        const QByteArray bytes = bytes_of(p);
        // Red, blue, green, alpha.
        EXPECT_EQ(fields_of(bytes), (std::vector<int32_t>{1, c.written, 10, 30, 20, 40})) << c.position;
        ParameterTyped<ZGradientStops> back(1, &meta.gradient_meta, nullptr);
        read_into(back, bytes);
        // Stops the test before entry 0 is read from an empty list.
        ASSERT_EQ(back.inq_value().size(), 1);
        EXPECT_DOUBLE_EQ(back.inq_value()[0].first, c.read);
        EXPECT_EQ(back.inq_value()[0].second, stop_colour(10, 20, 30, 40));
    }

    p.set_value(ZGradientStops{});
    EXPECT_EQ(fields_of(bytes_of(p)), std::vector<int32_t>{0}) << "an empty list is the single field 0";
}

TEST(GradientParameterTest, EqualityRaisesNoChangeFlagAndOrderMatters)
{
    MetaGradientMapOp meta;
    ParameterTyped<ZGradientStops> p(1, &meta.gradient_meta, nullptr);
    ParameterTyped<ZGradientStops> other(1, &meta.gradient_meta, nullptr);
    // Reading through slot 0 settles the change flag for that slot, so a flag seen later comes
    // from a later change.
    p.read_value(0);
    EXPECT_FALSE(p.has_changed(0));

    // The same stops built anew: equal, so no change.
    EXPECT_FALSE(p.set_value(MetaGradientMapOp::default_gradient()));
    EXPECT_FALSE(p.has_changed(0));
    // The other parameter still holds the default, so the bytes describe the value already in
    // place.
    read_into(p, bytes_of(other));
    EXPECT_FALSE(p.has_changed(0)) << "reading an unchanged gradient notifies nobody";
    EXPECT_TRUE(p.is_similar(&other));

    ZGradientStops reversed = MetaGradientMapOp::default_gradient();
    // Both stops are still there with their own positions; only their places in the list differ,
    // and that is enough to make the gradients unequal.
    std::swap(reversed[0], reversed[1]);
    EXPECT_NE(reversed, MetaGradientMapOp::default_gradient());
    EXPECT_TRUE(p.set_value(reversed));
    EXPECT_TRUE(p.has_changed(0));
    EXPECT_FALSE(p.is_similar(&other)) << "gradients have no tolerance";

    // One step of a channel is a difference.
    ZGradientStops nudged = MetaGradientMapOp::default_gradient();
    nudged[1].second = stop_colour(255, 255, 254, 255);
    other.read_value(0);
    EXPECT_TRUE(other.set_value(nudged));
    EXPECT_TRUE(other.has_changed(0));
    EXPECT_FALSE(other.is_similar(&p));

    // Takes over the reversed value, which also ends the difference between the two.
    other.assign(&p);
    EXPECT_EQ(other.inq_value(), reversed);
    EXPECT_TRUE(other.is_similar(&p));
}

} // namespace
