// ZMatrix: shape operations, products on both the serial and the parallel
// paths, inverses, and the key-value form through dictionaries, the class
// registry and object-graph documents.
#include "foundation/math/ZMatrix.h"

#include "foundation/streams/ZData.h"
#include "foundation/math/ZDoublePoint.h"
#include "foundation/errors/ZException.h"
#include "foundation/kv/ZKVClassRegistry.h"
#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/kv/ZKVGraphReader.h"
#include "foundation/kv/ZKVGraphWriter.h"
#include "foundation/math/ZShortMatrixMN.h"
#include "foundation/math/ZVector.h"
#include "foundation/streams/ZWMemory.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

ZMatrix matrix_of(int rows, int columns, std::initializer_list<double> values)
{
    return ZMatrix(rows, columns, values.begin());
}

// Deterministic, not too regular test values.
ZMatrix pattern(int rows, int columns, int seed)
{
    ZMatrix m(rows, columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            m.inq_element(r, c) = double(((r + 3) * (c + 7) * (seed + 11)) % 23) / 7.0 - 1.5;
    return m;
}

// The plain triple loop, summing k in order as the product does.
ZMatrix reference_product(const ZMatrix& a, const ZMatrix& b)
{
    ZMatrix r(a.inq_n_rows(), b.inq_n_columns());
    for (int i = 0; i < a.inq_n_rows(); ++i)
        for (int j = 0; j < b.inq_n_columns(); ++j) {
            double sum = 0.0;
            for (int k = 0; k < a.inq_n_columns(); ++k)
                sum += a.inq_value(i, k) * b.inq_value(k, j);
            r.inq_element(i, j) = sum;
        }
    return r;
}

void expect_matrix_eq(const ZMatrix& a, const ZMatrix& b, double tolerance = 0.0)
{
    ASSERT_EQ(a.inq_n_rows(), b.inq_n_rows());
    ASSERT_EQ(a.inq_n_columns(), b.inq_n_columns());
    for (int r = 0; r < a.inq_n_rows(); ++r)
        for (int c = 0; c < a.inq_n_columns(); ++c) {
            if (tolerance == 0.0)
                EXPECT_EQ(a.inq_value(r, c), b.inq_value(r, c)) << "at (" << r << ", " << c << ")";
            else
                EXPECT_NEAR(a.inq_value(r, c), b.inq_value(r, c), tolerance) << "at (" << r << ", " << c << ")";
        }
}

ZVector vec(std::initializer_list<double> values)
{
    ZVector v(int(values.size()));
    int i = 0;
    for (double x : values)
        v[i++] = x;
    return v;
}

} // namespace

TEST(ZMatrixTest, Construction)
{
    expect_matrix_eq(ZMatrix(3, ZMatrixIdentity), matrix_of(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}));
    expect_matrix_eq(ZMatrix(3, ZMatrixZero), ZMatrix(3, 3));
    ZMatrix column(vec({1, 2, 3}));
    EXPECT_EQ(column.inq_n_rows(), 3);
    EXPECT_EQ(column.inq_n_columns(), 1);
    EXPECT_EQ(column.inq_value(2, 0), 3.0);
    ZMatrix m = matrix_of(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(m.inq_value(1, 0), 4.0);
    EXPECT_EQ(m.inq_row_data(1)[2], 6.0);
    EXPECT_EQ(m.inq_sum(), 21.0);
}

TEST(ZMatrixTest, ImpossibleShapesThrowOutOfMemory)
{
    for (auto shape : {std::pair<int, int>{-1, 2}, {2, -1}, {1 << 15, 1 << 14}}) {
        try {
            ZMatrix m(shape.first, shape.second);
            FAIL() << "no exception for " << shape.first << " x " << shape.second;
        } catch (const ZException& e) {
            EXPECT_EQ(e.inq_text(), z_out_of_memory_text);
        }
    }
}

TEST(ZMatrixTest, RowsAndColumns)
{
    ZMatrix m = matrix_of(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(m.inq_row(1), vec({4, 5, 6}));
    EXPECT_EQ(m.inq_column(2), vec({3, 6}));
    m.set_row(0, vec({7, 8, 9}));
    m.set_column(1, vec({-1, -2}));
    expect_matrix_eq(m, matrix_of(2, 3, {7, -1, 9, 4, -2, 6}));
    m.copy_row(1, 0);
    expect_matrix_eq(m, matrix_of(2, 3, {4, -2, 6, 4, -2, 6}));
}

TEST(ZMatrixTest, InsertAppendAndRemove)
{
    ZMatrix m = matrix_of(2, 3, {1, 2, 3, 4, 5, 6});
    ZMatrix same(m);
    same.remove_rows(1, 0);
    expect_matrix_eq(same, m);

    ZMatrix c(m);
    c.remove_columns(0, 1);
    expect_matrix_eq(c, matrix_of(2, 2, {2, 3, 5, 6}));

    ZMatrix r(m);
    r.insert_row(1, vec({7, 8, 9}));
    expect_matrix_eq(r, matrix_of(3, 3, {1, 2, 3, 7, 8, 9, 4, 5, 6}));
    r.remove_rows(0, 2);
    expect_matrix_eq(r, matrix_of(1, 3, {4, 5, 6}));

    ZMatrix ic(m);
    ic.insert_column(3, vec({-1, -2}));
    expect_matrix_eq(ic, matrix_of(2, 4, {1, 2, 3, -1, 4, 5, 6, -2}));

    ZMatrix rows;
    rows.append_rows(m);
    rows.append_rows(matrix_of(1, 3, {0, 0, 1}));
    expect_matrix_eq(rows, matrix_of(3, 3, {1, 2, 3, 4, 5, 6, 0, 0, 1}));

    ZMatrix columns(m);
    columns.append_columns(matrix_of(2, 1, {9, 10}));
    expect_matrix_eq(columns, matrix_of(2, 4, {1, 2, 3, 9, 4, 5, 6, 10}));
}

TEST(ZMatrixTest, SubMatricesAndBlockDiagonal)
{
    ZMatrix m(3, 3);
    m.set_sub_matrix(matrix_of(2, 2, {1, 2, 3, 4}), 1, 1);
    expect_matrix_eq(m, matrix_of(3, 3, {0, 0, 0, 0, 1, 2, 0, 3, 4}));
    // What falls outside is dropped.
    m.set_sub_matrix(matrix_of(2, 2, {5, 6, 7, 8}), 2, 2);
    EXPECT_EQ(m.inq_value(2, 2), 5.0);

    ZMatrix blocks[2] = {matrix_of(1, 2, {1, 2}), matrix_of(2, 1, {3, 4})};
    ZMatrix d;
    d.set_block_diagonal(blocks, 2);
    expect_matrix_eq(d, matrix_of(3, 3, {1, 2, 0, 0, 0, 3, 0, 0, 4}));
}

TEST(ZMatrixTest, ResizeAndCompact)
{
    ZMatrix m = matrix_of(2, 3, {1, 2, 3, 4, 5, 6});
    m.resize(3, 1);
    expect_matrix_eq(m, ZMatrix(3, 1));
    m.compact();
    EXPECT_EQ(m.inq_n_rows(), 3);
    m.set_identity();
    expect_matrix_eq(m, matrix_of(3, 1, {1, 0, 0}));
}

TEST(ZMatrixTest, NegationFlipsSignBits)
{
    ZMatrix m = -matrix_of(1, 2, {0.0, 2.0});
    EXPECT_TRUE(std::signbit(m.inq_value(0, 0)));
    EXPECT_EQ(m.inq_value(0, 1), -2.0);
}

TEST(ZMatrixTest, SmallProductsByHand)
{
    ZMatrix a = matrix_of(2, 3, {1, 2, 3, 4, 5, 6});
    ZMatrix b = matrix_of(3, 2, {7, 8, 9, 10, 11, 12});
    expect_matrix_eq(a * b, matrix_of(2, 2, {58, 64, 139, 154}));
    EXPECT_EQ(a * vec({1, 0, -1}), vec({-2, -2}));
    expect_matrix_eq(a.multiply_by_transpose(a), matrix_of(2, 2, {14, 32, 32, 77}));
    expect_matrix_eq(a.inq_product_with_transpose(), matrix_of(2, 2, {14, 32, 32, 77}));
    expect_matrix_eq(a.inq_transpose_product(), matrix_of(3, 3, {17, 22, 27, 22, 29, 36, 27, 36, 45}));
    expect_matrix_eq(matrix_of(2, 2, {1, 2, 3, 4}).premultiply_by_transpose(a), matrix_of(3, 2, {13, 18, 17, 24, 21, 30}));
    expect_matrix_eq(2.0 * a - a, a);
    ZMatrix e(a);
    e.multiply_elements(a);
    e.divide_elements(a);
    expect_matrix_eq(e, a);
    ZMatrix p(a);
    p *= b;
    expect_matrix_eq(p, a * b);
    ZDoublePoint q = matrix_of(2, 2, {0, -1, 1, 0}).apply_to_point(ZDoublePoint(2, 3));
    EXPECT_EQ(q.x, -3.0);
    EXPECT_EQ(q.y, 2.0);
}

TEST(ZMatrixTest, ParallelPathsMatchTheSerialResult)
{
    // Over 32 rows and 2 columns: the transposed-copy parallel product.
    ZMatrix a = pattern(41, 5, 1);
    ZMatrix b = pattern(5, 7, 2);
    expect_matrix_eq(a * b, reference_product(a, b));

    // B with over 16 columns and A with over 4 rows: the parallel B^T A.
    ZMatrix tall = pattern(6, 20, 3);
    ZMatrix other = pattern(6, 4, 4);
    expect_matrix_eq(other.premultiply_by_transpose(tall), reference_product(tall.transpose(), other), 1e-12);
    expect_matrix_eq(tall.inq_transpose_product(), reference_product(tall.transpose(), tall), 1e-12);

    // The column-band vector product adds the columns in the same order.
    ZVector v = pattern(5, 1, 5).inq_column(0);
    v[2] = 0.0;
    EXPECT_EQ(a.multiply_vector_parallel(v), a * v);

    // Single precision only above its threshold (columns + 8 rows > 300).
    ZMatrix big = pattern(40, 30, 6);
    ZMatrix right = pattern(30, 9, 7);
    expect_matrix_eq(big.multiply_single_precision(right), reference_product(big, right), 1e-4);
    ZMatrix small = pattern(3, 4, 8);
    expect_matrix_eq(small.multiply_single_precision(pattern(4, 2, 9)), small * pattern(4, 2, 9));
}

TEST(ZMatrixTest, MismatchedShapesAreReported)
{
    RecordingErrorOutput errors;
    ZMatrix p = matrix_of(2, 3, {1, 2, 3, 4, 5, 6}) * matrix_of(2, 2, {1, 2, 3, 4});
    EXPECT_EQ(errors.count(), 1);
    expect_matrix_eq(p, ZMatrix(2, 2));
    ZVector out = matrix_of(2, 3, {1, 2, 3, 4, 5, 6}) * vec({1});
    EXPECT_EQ(errors.count(), 2);
    EXPECT_EQ(out, vec({0, 0}));
}

TEST(ZMatrixTest, TransposeInPlace)
{
    ZMatrix m = matrix_of(2, 3, {1, 2, 3, 4, 5, 6});
    m.transpose_in_place();
    expect_matrix_eq(m, matrix_of(3, 2, {1, 4, 2, 5, 3, 6}));
}

TEST(ZMatrixTest, InvertInto)
{
    ZMatrix out = matrix_of(1, 1, {42});
    EXPECT_FALSE(matrix_of(2, 3, {1, 2, 3, 4, 5, 6}).invert_into(out));
    expect_matrix_eq(out, matrix_of(1, 1, {42}));

    ZMatrix a = matrix_of(3, 3, {2, -1, 0, -1, 2, -1, 0, -1, 2});
    ASSERT_TRUE(a.invert_into(out));
    expect_matrix_eq(a * out, ZMatrix(3, ZMatrixIdentity), 1e-14);
    ZMatrix identity(3, ZMatrixIdentity);
    ASSERT_TRUE(identity.invert());
    expect_matrix_eq(identity, ZMatrix(3, ZMatrixIdentity));

    ZMatrix ones = matrix_of(2, 2, {1, 1, 1, 1});
    ASSERT_TRUE(ones.invert());
    EXPECT_GT(std::fabs(ones.inq_value(0, 0)), 1e19);
}

TEST(ZMatrixTest, PseudoInverse)
{
    ZMatrix out = matrix_of(1, 1, {42});
    EXPECT_FALSE(matrix_of(3, 2, {1, 0, 2, 0, 3, 0}).pseudo_invert_into(out));
    expect_matrix_eq(out, matrix_of(1, 1, {42}));

    ZMatrix tall = matrix_of(3, 2, {1, 2, 3, 4, 5, 7});
    ASSERT_TRUE(tall.pseudo_invert_into(out));
    ASSERT_EQ(out.inq_n_rows(), 2);
    ASSERT_EQ(out.inq_n_columns(), 3);
    expect_matrix_eq(out * tall, ZMatrix(2, ZMatrixIdentity), 1e-12);

    ZMatrix wide = tall.transpose();
    ASSERT_TRUE(wide.pseudo_invert_into(out));
    expect_matrix_eq(wide * out, ZMatrix(2, ZMatrixIdentity), 1e-12);

    ZMatrix self(tall);
    ASSERT_TRUE(self.pseudo_invert());
    EXPECT_EQ(self.inq_n_rows(), 2);
}

TEST(ZMatrixTest, NormalisedTranspose)
{
    ZMatrix m = matrix_of(3, 3, {1, 1e-6, 1, 2, 2e-6, 0, 2, 2e-6, 0});
    ZMatrix out;
    m.inq_normalised_transpose(out);
    // Column 0 has squared norm 9; column 1 is negligible beside it.
    expect_matrix_eq(out, matrix_of(3, 3, {1.0 / 9, 2.0 / 9, 2.0 / 9, 0, 0, 0, 1, 0, 0}), 1e-15);
    m.inq_normalised_transpose(out, 1);
    EXPECT_EQ(out.inq_n_rows(), 1);
    m.inq_normalised_transpose(m, 2);
    EXPECT_EQ(m.inq_n_rows(), 2);
    EXPECT_NEAR(m.inq_value(0, 1), 2.0 / 9, 1e-15);
}

TEST(ZMatrixTest, ShortMatrixConversion)
{
    ZMatrix m = matrix_of(2, 2, {0.25, -0.75, 1.5, 2});
    ZShortMatrixMN s(m, 3);
    ZMatrix back;
    back.set_from_short_matrix(s, 3);
    expect_matrix_eq(back, m);
}

TEST(ZMatrixTest, DictionaryForm)
{
    ZMatrix m = matrix_of(2, 3, {1.5, -2, 3, 4, 5e-7, 6});
    std::unique_ptr<ZKVD> kvd(m.to_kvd(nullptr));
    EXPECT_EQ(kvd->get_int("nr"), 2);
    EXPECT_EQ(kvd->get_int("nc"), 3);
    const ZKVFloat& data = kvd->find("data").check_float(6);
    EXPECT_EQ(data.inq_mode(), 0);
    EXPECT_EQ(data.inq_precision(), 6);
    EXPECT_EQ(data[4], 5e-7);
    expect_matrix_eq(ZMatrix(*kvd, nullptr, 0), m);
    EXPECT_STREQ(m.inq_class_name(), "ZMatrix");

    const ZKVClassRegistration* registration = ZKVClassRegistry::instance().find("ZMatrix");
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(registration->inq_base_class_name(), ZString("ZObject"));
    std::unique_ptr<ZObject> made(registration->create(*kvd, nullptr, 0));
    ASSERT_NE(dynamic_cast<ZMatrix*>(made.get()), nullptr);
    expect_matrix_eq(*static_cast<ZMatrix*>(made.get()), m);
}

TEST(ZMatrixTest, DamagedDictionariesThrow)
{
    struct Case {
        const char* name;
        int rows;
        int columns;
        int values;
    };
    const Case cases[] = {
        {"one value short", 2, 3, 5},
        {"negative rows", -2, 3, 6},
        {"negative columns", 2, -3, 6},
        {"product overflows", 65536, 65536, 1},
        {"beyond the allocator", 1 << 15, 1 << 14, 2},
    };
    for (const Case& c : cases) {
        ZKVD kvd;
        kvd.set("nr", c.rows);
        kvd.set("nc", c.columns);
        std::vector<double> values(std::size_t(c.values), 1.0);
        kvd.set("data", values.data(), c.values);
        EXPECT_THROW(ZMatrix(kvd, nullptr, 0), ZKVDException) << c.name;
    }
    ZKVD missing;
    missing.set("nr", 1);
    EXPECT_THROW(ZMatrix(missing, nullptr, 0), ZKVDException);
}

TEST(ZMatrixTest, ObjectGraphRoundTrip)
{
    ZMatrix m = matrix_of(2, 2, {0.125, -3, 1e10, 7});
    for (bool binary : {true, false}) {
        ZData bytes;
        {
            ZWMemory out(bytes);
            ZKVGraphWriter writer(out, binary);
            writer.write_root_reference(&m);
        }
        ZKVGraphReader reader(bytes);
        std::unique_ptr<ZObject> root(reader.root_object());
        ZMatrix* read = dynamic_cast<ZMatrix*>(root.get());
        ASSERT_NE(read, nullptr) << (binary ? "binary" : "text");
        expect_matrix_eq(*read, m);
    }
}
