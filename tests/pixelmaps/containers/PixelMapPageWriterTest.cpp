// PixelMapPageWriter: a page file written row by row becomes a container
// that starts out paged out, gives back exactly the rows written, and leaves
// no file behind however it ends (but the one large file kept to be written
// over by the next). Also PixelMapContainer::copy_rows, which
// reads rows without bringing a paged-out map in.
#include "tests/pixelmaps/support/PixelMapContainerTestSupport.h"
#include "tests/pixelmaps/support/PixelMapTestSupport.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/files/ZTempFile.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapPageWriter.h"
#include "pixelmaps/containers/PixelMapSpareFile.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

using namespace pixel_map_container_test;
using pixel_map_test::fill_noise;
using pixel_map_test::same_pixels;

namespace {

class PixelMapPageWriterTest : public ContainerFixture {};

// Writes every row of the map, bottom row first.
std::unique_ptr<PixelMapContainer> written_from(const ZGeneralPixelMap& map)
{
    PixelMapPageWriter writer(map.inq_width(), map.inq_height(), map.inq_pixel_type());
    EXPECT_TRUE(writer.is_ok());
    for (int y = map.inq_height() - 1; y >= 0; --y)
        EXPECT_TRUE(writer.write_row(y, map.inq_row(y)));
    return std::unique_ptr<PixelMapContainer>(writer.finish());
}

struct Shape {
    int width;
    int height;
    int type;
};

class PixelMapPageWriterShapeTest : public ContainerFixture, public ::testing::WithParamInterface<Shape> {};

TEST_P(PixelMapPageWriterShapeTest, RowsWrittenInAnyOrderComeBackOnTheFirstLock)
{
    const Shape shape = GetParam();
    ZGeneralPixelMap picture(shape.width, shape.height, shape.type);
    fill_noise(picture, 7);
    std::unique_ptr<PixelMapContainer> c = written_from(picture);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->is_paged_out());
    EXPECT_EQ(c->inq_bytes_in_memory(), 0);
    EXPECT_EQ(pages.count(), 1);

    // Rows straight from the page file, the map staying out.
    ZGeneralPixelMap rows(shape.width, shape.height, shape.type);
    ASSERT_TRUE(c->copy_rows(0, shape.height, rows));
    EXPECT_TRUE(same_pixels(rows, picture));
    EXPECT_TRUE(c->is_paged_out());

    ZGeneralPixelMap* m = c->lock();
    EXPECT_TRUE(same_pixels(*m, picture));
    c->unlock();
    EXPECT_EQ(pages.count(), 0);

    // The same rows from the map in memory.
    ZGeneralPixelMap last(shape.width, 1, shape.type);
    ASSERT_TRUE(c->copy_rows(shape.height - 1, 1, last));
    EXPECT_EQ(0, std::memcmp(last.inq_row(0), picture.inq_row(shape.height - 1),
                             static_cast<size_t>(shape.width * picture.inq_bytes_per_pixel())));
}

INSTANTIATE_TEST_SUITE_P(PixelTypesAndSizes, PixelMapPageWriterShapeTest,
                         ::testing::Values(Shape{1, 1, bgra8}, Shape{4001, 3, bgra8}, Shape{37, 29, bgra16},
                                           Shape{3, 4001, grey8}, Shape{17, 11, grey16}));

TEST_F(PixelMapPageWriterTest, UnfinishedOrIncompleteFilesAreRemoved)
{
    ZGeneralPixelMap picture(9, 5, bgra8);
    fill_noise(picture, 3);
    {
        PixelMapPageWriter writer(9, 5, bgra8);
        ASSERT_TRUE(writer.write_row(0, picture.inq_row(0)));
        EXPECT_EQ(pages.count(), 1);
    }
    EXPECT_EQ(pages.count(), 0);

    PixelMapPageWriter writer(9, 5, bgra8);
    for (int y = 0; y < 4; ++y)
        ASSERT_TRUE(writer.write_row(y, picture.inq_row(y)));
    EXPECT_FALSE(writer.write_row(3, picture.inq_row(3))) << "a row written twice";
    EXPECT_FALSE(writer.write_row(5, picture.inq_row(0))) << "a row outside the picture";
    EXPECT_EQ(writer.finish(), nullptr) << "row 4 is missing";
}

// Blocks of rows: back to back in one write, or any stride apart (here
// upwards, as a picture turned over is written).
TEST_F(PixelMapPageWriterTest, BlocksOfRowsLandWhereTheySay)
{
    ZGeneralPixelMap picture(13, 9, bgra16);
    fill_noise(picture, 4);
    ZGeneralPixelMap upside_down(13, 9, bgra16);
    upside_down.copy_from(picture);
    upside_down.flip_vertical();
    PixelMapPageWriter writer(13, 9, bgra16);
    ASSERT_TRUE(writer.write_rows(0, 4, picture.inq_row(0), picture.inq_row_stride()));
    EXPECT_FALSE(writer.write_rows(3, 2, picture.inq_row(3), picture.inq_row_stride())) << "row 3 again";
    EXPECT_FALSE(writer.write_rows(8, 2, picture.inq_row(8), picture.inq_row_stride())) << "past the last row";
    // Rows 4 .. 8 from the turned copy, its row 4 (picture row 4) first.
    ASSERT_TRUE(writer.write_rows(4, 5, upside_down.inq_row(4), -upside_down.inq_row_stride()));
    std::unique_ptr<PixelMapContainer> c(writer.finish());
    ASSERT_TRUE(c);
    ZGeneralPixelMap* m = c->lock();
    EXPECT_TRUE(same_pixels(*m, picture));
    c->unlock();
}

TEST_F(PixelMapPageWriterTest, TheContainerRemovesItsPageFileWhenItGoes)
{
    ZGeneralPixelMap picture(12, 7, bgra8);
    fill_noise(picture, 5);
    std::unique_ptr<PixelMapContainer> c = written_from(picture);
    ASSERT_TRUE(c);
    const QString path = c->inq_swap_file_path().to_native_qstring();
    EXPECT_TRUE(QFile::exists(path));
    // Only the owner may read it.
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    c.reset();
    EXPECT_FALSE(QFile::exists(path));
}

// The large page file of a container that goes is kept and written over by
// the next page file, which takes its own size and its own rows; a file
// read back into memory is removed, not kept.
TEST_F(PixelMapPageWriterTest, ALargePageFileIsWrittenOverByTheNext)
{
    // 16.8 MB of pixels: past the least size kept.
    ZGeneralPixelMap large(2100, 2000, bgra8);
    fill_noise(large, 11);
    ASSERT_GE(int64_t(2100) * 2000 * 4, PixelMapSpareFile::min_bytes);
    std::unique_ptr<PixelMapContainer> first = written_from(large);
    ASSERT_TRUE(first);
    const QString path = first->inq_swap_file_path().to_native_qstring();
    first.reset();
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(pages.count(), 1);

    ZGeneralPixelMap smaller(1300, 900, bgra16);
    fill_noise(smaller, 12);
    std::unique_ptr<PixelMapContainer> second = written_from(smaller);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->inq_swap_file_path().to_native_qstring(), path);
    EXPECT_EQ(QFile(path).size(), 16 + int64_t(1300) * 900 * 8);
    EXPECT_EQ(pages.count(), 1);
    ZGeneralPixelMap* m = second->lock();
    EXPECT_TRUE(same_pixels(*m, smaller));
    second->unlock();
    EXPECT_FALSE(QFile::exists(path));
    second.reset();
    EXPECT_EQ(pages.count(), 0);

    // A new file when there is no spare; the spare goes when it is taken.
    std::unique_ptr<PixelMapContainer> third = written_from(large);
    ASSERT_TRUE(third);
    third.reset();
    EXPECT_EQ(pages.count(), 1);
    PixelMapSpareFile::take();
    EXPECT_EQ(pages.count(), 0);
}

TEST_F(PixelMapPageWriterTest, CopyRowsRefusesWhatTheMapDoesNotHold)
{
    ZGeneralPixelMap picture(6, 4, bgra8);
    fill_noise(picture, 9);
    std::unique_ptr<PixelMapContainer> c = written_from(picture);
    ASSERT_TRUE(c);
    ZGeneralPixelMap rows(6, 4, bgra8);
    ZGeneralPixelMap narrow(5, 4, bgra8);
    EXPECT_FALSE(c->copy_rows(3, 2, rows));
    EXPECT_FALSE(c->copy_rows(-1, 1, rows));
    EXPECT_FALSE(c->copy_rows(0, 1, narrow));
    ASSERT_TRUE(c->copy_rows(1, 3, rows));
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(0, std::memcmp(rows.inq_row(y), picture.inq_row(y + 1), 24));
    PixelMapContainer empty(6, 4, bgra8);
    EXPECT_FALSE(empty.copy_rows(0, 1, rows));
}

} // namespace
