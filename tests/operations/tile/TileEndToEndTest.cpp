// The family on real photos in one net, as the Style section chains them: a
// photo tiled over another in Normal (checked against the vips command's
// replicate and crop), a checkerboard of a tile and its blurred copy, a
// halftone of the result and a 3 Way Combine that puts back a share of
// the original. A parameter change redraws, undo gives back the pixels, and
// the net survives a save and a load.
#include "foundation/files/ZFilePath.h"
#include "operations/blur/BlurOp.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/source/LoadImageOp.h"
#include "operations/tile/CombineOp.h"
#include "operations/tile/HalftoneOp.h"
#include "operations/tile/TileOp.h"
#include "pixelmaps/map/ZPixelType.h"
#include "tests/operations/blur/support/BlurTestSupport.h"
#include "tests/operations/tile/support/TileTestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// A bgra8 map as a picture file (top row first).
bool save_png(const ZGeneralPixelMap& map, const QString& path)
{
    // Format_ARGB32 stores blue, green, red, alpha in that byte order on a little-endian machine,
    // the order of a bgra8 map, so whole rows can be copied without touching the channels.
    QImage image(map.inq_width(), map.inq_height(), QImage::Format_ARGB32);
    for (int y = 0; y < map.inq_height(); ++y)
        std::memcpy(image.scanLine(y), map.inq_row(y), static_cast<size_t>(map.inq_width()) * 4);
    return image.save(path);
}

// Round dots of growing size on a 12 x 12 cell: a classic halftone screen.
QString write_dot_screen(const QTemporaryDir& dir)
{
    QImage image(12, 12, QImage::Format_ARGB32);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            // The distance from the cell's centre over that of a corner, so it runs up to 1. With
            // 12 pixels the centre falls between the middle four, which get 255 / 11 = 23, while
            // the corners get 255. Low values in the middle make the dots grow outwards.
            const double d = std::hypot(x - 5.5, y - 5.5) / std::hypot(5.5, 5.5);
            const int v = static_cast<int>(std::lround(255.0 * d));
            image.setPixel(x, y, qRgb(v, v, v));
        }
    const QString path = dir.filePath(QStringLiteral("dots.png"));
    image.save(path);
    return path;
}

// The file name is set through the net, like the other settings of the chain, and so it is among
// the parameters that are saved with the net.
LoadImageOp* load(OperationNet& net, const QString& path, int row)
{
    auto* op = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, row, nullptr));
    net.set_parameter(op->file_name_parameter(), path);
    return op;
}

// Plain pointers into the net, which keeps the operations: they are good just as long as that net
// exists and say nothing about a net loaded from a file.
struct Chain {
    LoadImageOp* photo = nullptr;
    LoadImageOp* tile = nullptr;
    LoadImageOp* dots = nullptr;
    BlurOp* blurred_tile = nullptr;
    TileOp* plain = nullptr;
    TileOp* checker = nullptr;
    HalftoneOp* halftone = nullptr;
    CombineOp* combine = nullptr;
};

// The photo feeds three operations. Photo and tile give the plain tiling; photo, tile and blurred
// tile give the checkerboard; that with the dots gives the halftone. The combine ends the chain,
// so rendering it pulls in everything but the plain tiling.
Chain build(OperationNet& net, const QString& photo, const QString& tile, const QString& dots)
{
    Chain c;
    c.photo = load(net, photo, 0);
    c.tile = load(net, tile, 1);
    c.dots = load(net, dots, 2);
    c.plain = static_cast<TileOp*>(net.add_operation(OpTypeIds::tile, 1, 0, nullptr));
    net.set_input(c.plain, c.photo, 0, 0);
    net.set_input(c.plain, c.tile, 1, 0);
    c.blurred_tile = static_cast<BlurOp*>(net.add_operation(OpTypeIds::blur, 1, 1, nullptr));
    net.set_input(c.blurred_tile, c.tile, 0, 0);
    net.set_parameter(c.blurred_tile->radius_parameter(), 3.0f);
    c.checker = static_cast<TileOp*>(net.add_operation(OpTypeIds::tile, 2, 0, nullptr));
    net.set_input(c.checker, c.photo, 0, 0);
    net.set_input(c.checker, c.tile, 1, 0);
    // The checkerboard takes its second kind of cell from input 2, which the plain tiling leaves
    // unconnected.
    net.set_input(c.checker, c.blurred_tile, 2, 0);
    net.set_parameter(c.checker->tiling_method_parameter(), int(tiling_checkerboard));
    net.set_parameter(c.checker->merge_type_parameter(), int(merge_overlay));
    net.set_parameter(c.checker->opacity_parameter(), 0.8f);
    c.halftone = static_cast<HalftoneOp*>(net.add_operation(OpTypeIds::halftone, 3, 0, nullptr));
    net.set_input(c.halftone, c.checker, 0, 0);
    net.set_input(c.halftone, c.dots, 1, 0);
    net.set_parameter(c.halftone->tolerance_parameter(), 0.3f);
    net.set_parameter(c.halftone->opacity_parameter(), 0.7f);
    c.combine = static_cast<CombineOp*>(net.add_operation(OpTypeIds::combine, 4, 0, nullptr));
    // The combine type stays at its starting value, Replace, so the result is photo + 0.6 x
    // (halftone - checkerboard), held to the value range: the photo takes on what the halftone
    // changed.
    net.set_input(c.combine, c.photo, 0, 0);
    net.set_input(c.combine, c.checker, 1, 0);
    net.set_input(c.combine, c.halftone, 2, 0);
    net.set_parameter(c.combine->opacity_parameter(), 0.6f);
    return c;
}

class TileEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { register_tile_test_kinds(); }
};

TEST_F(TileEndToEndTest, PhotosTiledHalftonedAndCombined)
{
    const QStringList photos = wallpaper_photos(2);
    if (photos.size() < 2)
        GTEST_SKIP() << "two photos of plasma-workspace-wallpapers are needed";
    QTemporaryDir dir;
    // The tile: a 150 x 110 piece of the second photo.
    const QString tile_path = dir.filePath(QStringLiteral("tile.png"));
    // Saved as PNG, which loses nothing, since the tile's pixels are compared closely below. The
    // photo can be a JPEG because nothing is compared with its pixels from before saving.
    ASSERT_TRUE(QImage(photos[1]).scaledToWidth(800, Qt::SmoothTransformation).copy(300, 200, 150, 110).save(tile_path));
    // The photo at 800 pixels wide keeps the test quick.
    const QString photo_path = dir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(QImage(photos[0]).scaledToWidth(800, Qt::SmoothTransformation).save(photo_path, nullptr, 90));
    const QString dots = write_dot_screen(dir);
    const QString saved = dir.filePath(QStringLiteral("tile.onet"));

    // Declared outside the block because the picture must outlive the first net: the reloaded one
    // is compared with it at the end.
    std::unique_ptr<ZGeneralPixelMap> first;
    {
        OperationNet net("Main", 1);
        Chain c = build(net, photo_path, tile_path, dots);

        // Normal at opacity 1 is the tile replicated and cropped to the photo.
        const auto tiled = render(net, c.plain);
        const auto tile = render(net, c.tile);
        ASSERT_TRUE(tiled && tile);
        ASSERT_EQ(tiled->inq_width(), 800);
        const QString vips = QStandardPaths::findExecutable(QStringLiteral("vips"));
        // The vips command is optional: without it this one comparison is left out and the rest of
        // the test still runs.
        if (!vips.isEmpty()) {
            const QString in = dir.filePath(QStringLiteral("in.png"));
            const QString rep = dir.filePath(QStringLiteral("rep.v"));
            const QString out = dir.filePath(QStringLiteral("out.png"));
            ASSERT_TRUE(save_png(*tile, in));
            const int w = tiled->inq_width();
            const int h = tiled->inq_height();
            // The division drops the remainder and the added copy covers it: 800 / 150 + 1 = 6
            // tiles make 900 pixels, enough to crop 800 from.
            ASSERT_EQ(QProcess::execute(vips, {"replicate", in, rep, QString::number(w / 150 + 1),
                                               QString::number(h / 110 + 1)}),
                      0);
            ASSERT_EQ(QProcess::execute(vips, {"crop", rep, out, "0", "0", QString::number(w), QString::number(h)}), 0);
            const auto expected = std::make_unique<ZGeneralPixelMap>(
                QImage(out).convertToFormat(QImage::Format_ARGB32));
            ASSERT_EQ(expected->inq_height(), h);
            // Pictures converted from files come bottom row first.
            expected->flip_vertical();
            EXPECT_TRUE(same_pixels(*tiled, *expected, 3));
        }

        // The checkerboard: cell (1, 0) from the blurred tile.
        const auto checker = render(net, c.checker);
        const auto photo = render(net, c.photo);
        ASSERT_TRUE(checker && photo);
        // A loose check that the tiling is clearly visible; the exact pixels of the checkerboard
        // are not compared here.
        EXPECT_GT(max_difference(*checker, *photo), 10);

        first = render(net, c.combine);
        ASSERT_TRUE(first);
        EXPECT_GT(max_difference(*first, *photo), 10);

        // A harder halftone edge, then undo: the same pixels again.
        net.set_parameter(c.halftone->tolerance_parameter(), 0.0f);
        const auto hard = render(net, c.combine);
        ASSERT_TRUE(hard);
        EXPECT_FALSE(same_pixels(*hard, *first, 3));
        net.undo();
        const auto undone = render(net, c.combine);
        ASSERT_TRUE(undone);
        EXPECT_TRUE(same_pixels(*undone, *first));
        // Saved after the undo, so the file has to hold the tolerance of 0.3 and not the 0 that
        // was tried in between; both the value and the pixels are checked after loading. The net
        // ends with this block, so what follows rests on the files alone.
        save_operation_net(net, ZFilePath(saved));
    }
    OperationNetSet nets = load_operation_net(ZFilePath(saved));
    ASSERT_TRUE(nets.main);
    CombineOp* combine = nullptr;
    HalftoneOp* halftone = nullptr;
    int tiles = 0;
    // The pointers of the chain went with the first net, so the operations are found again by
    // their type ids.
    for (PixelMapOperation* op : nets.main->inq_operations()) {
        if (op->inq_type_id() == OpTypeIds::combine)
            combine = static_cast<CombineOp*>(op);
        if (op->inq_type_id() == OpTypeIds::halftone)
            halftone = static_cast<HalftoneOp*>(op);
        if (op->inq_type_id() == OpTypeIds::tile) {
            auto* t = static_cast<TileOp*>(op);
            // Two tile operations are in the net, and the tiling method tells the checkerboard
            // from the plain one. Its name shows the merge type that was set, Overlay.
            if (t->tiling_method_parameter()->inq_value() == tiling_checkerboard) {
                EXPECT_EQ(t->inq_name(), QStringLiteral("Overlay Tile"));
                EXPECT_FLOAT_EQ(t->opacity_parameter()->inq_value(), 0.8f);
            }
            ++tiles;
        }
    }
    ASSERT_TRUE(combine && halftone);
    EXPECT_EQ(tiles, 2);
    EXPECT_FLOAT_EQ(halftone->tolerance_parameter()->inq_value(), 0.3f);
    // The loaded net still reads the photo, the tile and the dots by their paths, so the temporary
    // folder has to exist up to here.
    const auto reloaded = render(*nets.main, combine);
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(same_pixels(*reloaded, *first));
}

} // namespace
