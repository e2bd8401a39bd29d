// ZShortMatrixMN: padding, fixed-point conversion, integer products, the
// key-value and binary forms, damaged input, and the matrix array.
#include "foundation/math/ZShortMatrixMN.h"

#include "foundation/streams/ZData.h"
#include "foundation/errors/ZException.h"
#include "foundation/kv/ZKVClassRegistry.h"
#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVGraphReader.h"
#include "foundation/kv/ZKVGraphWriter.h"
#include "foundation/kv/ZKVInteger.h"
#include "foundation/math/ZMatrix.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/math/ZShortVector.h"
#include "foundation/streams/ZWMemory.h"

#include <gtest/gtest.h>

#include <utility>

#include <memory>
#include <ostream>
#include <vector>

// Readable failure messages.
void PrintTo(const ZShortMatrixMN& m, std::ostream* os)
{
    *os << m.inq_n_rows() << " x " << m.inq_n_columns() << " {";
    for (int r = 0; r < m.inq_n_rows(); ++r)
        for (int c = 0; c < m.inq_n_columns(); ++c)
            *os << (r || c ? ", " : "") << m.inq_value(r, c);
    *os << "}";
}

namespace {

ZShortMatrixMN make(int rows, int columns, std::initializer_list<int> values)
{
    ZShortMatrixMN m(rows, columns);
    int i = 0;
    for (int v : values) {
        m.inq_element(i / columns, i % columns) = int16_t(v);
        ++i;
    }
    return m;
}

void expect_padding_zero(const ZShortMatrixMN& m)
{
    for (int r = 0; r < m.inq_n_rows(); ++r)
        for (int c = m.inq_n_columns(); c < m.inq_stride(); ++c)
            EXPECT_EQ(m.inq_row_data(r)[c], 0) << "padding at (" << r << ", " << c << ")";
}

ZData binary(int rows, int columns, int elements)
{
    ZData data;
    ZWMemory out(data);
    out.write_int32(rows);
    out.write_int32(columns);
    for (int i = 0; i < elements; ++i)
        out.write_int16(int16_t(i));
    return data;
}

} // namespace

TEST(ZShortMatrixMNTest, StrideAndForms)
{
    ZShortMatrixMN m = make(2, 3, {1, -2, 3, 4, 5, -6});
    EXPECT_EQ(m.inq_stride(), 4);
    EXPECT_EQ(m.inq_binary_size(), 20);
    expect_padding_zero(m);

    std::unique_ptr<ZKVD> kvd(m.to_kvd(nullptr));
    EXPECT_EQ(kvd->get_int("nr"), 2);
    EXPECT_EQ(kvd->get_int("nc"), 3);
    const ZKVInteger& data = kvd->find("data").check_integer(8);
    EXPECT_EQ(data.inq_style(), 1);
    EXPECT_EQ(data.inq_digits(), 0);
    const int expected[8] = {1, -2, 3, 0, 4, 5, -6, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(data.inq_element(i), expected[i]);
    EXPECT_EQ(ZShortMatrixMN(*kvd, nullptr, 0), m);

    ZData bytes;
    {
        ZWMemory out(bytes);
        m.write(out);
    }
    EXPECT_EQ(bytes.inq_size(), 20);
    ZRMemory in(bytes);
    ZShortMatrixMN back;
    ASSERT_TRUE(back.read(in));
    EXPECT_EQ(back, m);
    expect_padding_zero(back);
}

TEST(ZShortMatrixMNTest, DictionaryPaddingIsForcedToZero)
{
    ZKVD kvd;
    kvd.set("nr", 1);
    kvd.set("nc", 2);
    const int data[4] = {70000, -1, 9, 9};
    kvd.set("data", data, 4);
    ZShortMatrixMN m(kvd, nullptr, 0);
    EXPECT_EQ(m.inq_value(0, 0), int16_t(70000 - 65536));
    EXPECT_EQ(m.inq_value(0, 1), -1);
    expect_padding_zero(m);
}

TEST(ZShortMatrixMNTest, DamagedDictionariesThrow)
{
    struct Case {
        const char* name;
        int rows;
        int columns;
        int values;
    };
    const Case cases[] = {
        {"one value short", 2, 3, 7},
        {"columns instead of stride", 2, 3, 6},
        {"negative rows", -1, 4, 4},
        {"negative columns", 1, -4, 4},
        {"beyond 32 bits", 100000, 100000, 1},
    };
    for (const Case& c : cases) {
        ZKVD kvd;
        kvd.set("nr", c.rows);
        kvd.set("nc", c.columns);
        std::vector<int> values(std::size_t(c.values), 1);
        kvd.set("data", values.data(), c.values);
        EXPECT_THROW(ZShortMatrixMN(kvd, nullptr, 0), ZKVDException) << c.name;
    }
}

TEST(ZShortMatrixMNTest, ObjectGraphRoundTrip)
{
    ZShortMatrixMN m = make(3, 5, {1, 2, 3, 4, 5, -6, -7, -8, -9, -10, 32767, -32768, 0, 0, 1});
    for (bool binary : {true, false}) {
        ZData bytes;
        {
            ZWMemory out(bytes);
            ZKVGraphWriter writer(out, binary);
            writer.write_root_reference(&m);
        }
        ZKVGraphReader reader(bytes);
        std::unique_ptr<ZObject> root(reader.root_object());
        ZShortMatrixMN* read = dynamic_cast<ZShortMatrixMN*>(root.get());
        ASSERT_NE(read, nullptr) << (binary ? "binary" : "text");
        EXPECT_EQ(*read, m);
    }
    const ZKVClassRegistration* registration = ZKVClassRegistry::instance().find("ZShortMatrixMN");
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(registration->inq_base_class_name(), ZString("ZObject"));
}

TEST(ZShortMatrixMNTest, BinarySizeLimits)
{
    // 0 x 5 reads as an empty matrix, and so does the largest row count
    // without columns, without a walk over its rows (a style file of 266
    // bytes took seconds per read that way).
    ZShortMatrixMN m = make(1, 1, {3});
    for (const auto& shape : {std::pair<int, int>(99999999, 0), std::pair<int, int>(0, 5)}) {
        ZData empty = binary(shape.first, shape.second, 0);
        ZRMemory in(empty);
        ASSERT_TRUE(m.read(in));
        EXPECT_EQ(m.inq_n_rows(), shape.first);
        EXPECT_EQ(m.inq_n_columns(), shape.second);
    }

    struct Case {
        int rows;
        int columns;
        bool passes_size_test;
    };
    const Case cases[] = {
        {10000, 10000, false}, {9999, 10000, true}, {-1, 2, false}, {2, -1, false}, {100000000, 0, false},
    };
    for (const Case& c : cases) {
        ZData data = binary(c.rows, c.columns, 3);
        ZRMemory stream(data);
        ZShortMatrixMN target = make(1, 2, {7, 8});
        // Either way the record cannot be read; a size that passes goes on
        // to the elements and runs out of data instead of allocating them.
        EXPECT_FALSE(target.read(stream)) << c.rows << " x " << c.columns;
        EXPECT_EQ(stream.is_good(), !c.passes_size_test) << c.rows << " x " << c.columns;
        EXPECT_EQ(target, make(1, 2, {7, 8}));
    }

    ZData truncated = binary(2, 2, 3);
    ZRMemory stream(truncated);
    EXPECT_FALSE(m.read(stream));
    EXPECT_EQ(m.inq_n_columns(), 5);  // unchanged
}

TEST(ZShortMatrixMNTest, FromDoubles)
{
    ZMatrix d(1, 4);
    d.inq_element(0, 0) = 0.25;  // 0.5: to even, 0
    d.inq_element(0, 1) = 0.75;  // 1.5: to even, 2
    d.inq_element(0, 2) = 5000.0;
    d.inq_element(0, 3) = -5000.0;
    ZShortMatrixMN m(d, 1);
    EXPECT_EQ(m.inq_value(0, 0), 0);
    EXPECT_EQ(m.inq_value(0, 1), 2);
    ZShortMatrixMN clamped(d, 3);
    EXPECT_EQ(clamped.inq_value(0, 2), 32767);
    EXPECT_EQ(clamped.inq_value(0, 3), -32768);
    ZShortMatrixMN first;
    first.set_from_columns(d, 2, 2);
    EXPECT_EQ(first, make(1, 2, {1, 3}));
    expect_padding_zero(first);
}

TEST(ZShortMatrixMNTest, Products)
{
    ZShortMatrixMN m;
    m.multiply(make(1, 1, {16}), make(1, 1, {16}), 4);
    EXPECT_EQ(m, make(1, 1, {16}));

    ZShortMatrixMN a = make(2, 3, {1, 2, 3, -4, 5, 6});
    ZShortMatrixMN b = make(3, 2, {7, 8, 9, 10, 11, 12});
    m.multiply(a, b, 0);
    EXPECT_EQ(m, make(2, 2, {58, 64, 83, 90}));
    m.multiply(a, b, 1);
    EXPECT_EQ(m, make(2, 2, {29, 32, 41, 45}));
    expect_padding_zero(m);

    // Negative sums shift arithmetically; sums beyond 16 bits keep their low
    // 16 bits; beyond 32 bits they wrap first.
    m.multiply(make(1, 1, {-3}), make(1, 1, {1}), 1);
    EXPECT_EQ(m.inq_value(0, 0), -2);
    m.multiply(make(1, 2, {32767, 32767}), make(2, 1, {32767, 32767}), 0);
    EXPECT_EQ(m.inq_value(0, 0), int16_t(uint16_t(2u * 32767 * 32767)));
    ZShortMatrixMN wide(1, 4);
    ZShortMatrixMN tall(4, 1);
    for (int i = 0; i < 4; ++i) {
        wide.inq_element(0, i) = -32768;
        tall.inq_element(i, 0) = -32768;
    }
    m.multiply(wide, tall, 16);
    EXPECT_EQ(m.inq_value(0, 0), int16_t(uint32_t(4ull * 32768 * 32768) >> 16));

    // In place.
    ZShortMatrixMN sq = make(2, 2, {1, 2, 3, 4});
    sq.multiply(sq, sq, 0);
    EXPECT_EQ(sq, make(2, 2, {7, 10, 15, 22}));

    const int16_t values[3] = {1, 1, 2};
    ZShortVector v(3, values);
    ZShortVector r = a.multiply_vector(v, 0);
    ASSERT_EQ(r.inq_count(), 2);
    EXPECT_EQ(r[0], 9);
    EXPECT_EQ(r[1], 13);
    EXPECT_EQ(ZShortMatrixMN(2, 0).multiply_vector(v, 0)[1], 0);

    ZShortVector means;
    make(2, 3, {1, 2, 4, -1, -2, -4}).inq_row_means(means);
    ASSERT_EQ(means.inq_count(), 2);
    EXPECT_EQ(means[0], 2);
    EXPECT_EQ(means[1], -2);  // toward zero
}

TEST(ZShortMatrixMNTest, RowsAndColumns)
{
    ZShortMatrixMN m = make(2, 3, {1, 2, 3, 4, 5, 6});
    ZShortVector v;
    m.inq_row(1, v);
    EXPECT_EQ(v.inq_count(), 3);
    EXPECT_EQ(v[2], 6);
    m.inq_column(2, v);
    EXPECT_EQ(v.inq_count(), 2);
    EXPECT_EQ(v[0], 3);
    m.inq_column(7, v);
    EXPECT_EQ(v.inq_count(), 2);

    const int16_t row[3] = {7, 8, 9};
    m.set_row(0, ZShortVector(3, row));
    m.set_row(5, ZShortVector(3, row));  // out of range: nothing
    m.set_row(1, ZShortVector(2, row));  // wrong count: nothing
    EXPECT_EQ(m, make(2, 3, {7, 8, 9, 4, 5, 6}));
    m.set_column(1, ZShortVector(2, row));
    EXPECT_EQ(m, make(2, 3, {7, 7, 9, 4, 8, 6}));

    ZShortMatrixMN c(m);
    c.remove_columns(0, 1);
    EXPECT_EQ(c, make(2, 2, {7, 9, 8, 6}));
    EXPECT_EQ(c.inq_stride(), 4);
    expect_padding_zero(c);
    c.append_columns(make(2, 3, {1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(c, make(2, 5, {7, 9, 1, 1, 1, 8, 6, 2, 2, 2}));
    EXPECT_EQ(c.inq_stride(), 8);
    expect_padding_zero(c);

    ZShortMatrixMN r(m);
    r.remove_rows(0, 0);
    EXPECT_EQ(r, m);
    r.append_rows(make(1, 3, {0, 0, 1}));
    r.remove_rows(0, 1);
    EXPECT_EQ(r, make(2, 3, {4, 8, 6, 0, 0, 1}));
    r.zero();
    EXPECT_EQ(r, ZShortMatrixMN(2, 3));
}

TEST(ZShortMatrixMNArrayTest, ResizeKeepsLeadingMatrices)
{
    ZShortMatrixMNArray a(2);
    EXPECT_EQ(a.inq_count(), 2);
    a[0] = make(1, 1, {5});
    a[1] = make(1, 2, {6, 7});
    ZShortMatrixMNArray copy(a);
    a.resize(3);
    EXPECT_EQ(a.inq_count(), 3);
    EXPECT_EQ(a[1], make(1, 2, {6, 7}));
    EXPECT_EQ(a[2].inq_n_rows(), 0);
    a.resize(1);
    EXPECT_EQ(a[0], make(1, 1, {5}));
    a.resize(0);
    EXPECT_EQ(a.inq_count(), 0);
    EXPECT_EQ(copy[1], make(1, 2, {6, 7}));
    copy = copy;
    EXPECT_EQ(copy.inq_count(), 2);
}

TEST(ZShortMatrixMNTest, EveryTruncationOfARecordFails)
{
    ZShortMatrixMN m = make(3, 5, {1, 2, 3, 4, 5, -6, -7, -8, -9, -10, 32767, -32768, 0, 0, 1});
    ZData full;
    {
        ZWMemory out(full);
        m.write(out);
    }
    ASSERT_EQ(full.inq_size(), m.inq_binary_size());
    for (int length = 0; length < full.inq_size(); ++length) {
        ZData prefix(full.inq_data(), length);
        ZRMemory in(prefix);
        ZShortMatrixMN target = make(1, 1, {9});
        EXPECT_FALSE(target.read(in)) << "length " << length;
        EXPECT_EQ(target, make(1, 1, {9})) << "length " << length;
    }
}
