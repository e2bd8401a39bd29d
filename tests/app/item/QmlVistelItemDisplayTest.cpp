// The item in the window: the program's QML loaded on the offscreen platform
// (software Qt Quick), a photo opened through the running editor thread, and
// the display compared with OpenCV's area reduction of the same photo; the
// window's messages and hints; names that are no photo files; entry points
// that fail.
#include "registration/AllOpsRegistration.h"
#include "app/editor/VistelEditor.h"
#include "app/item/DisplayImage.h"
#include "app/item/QmlVistelItem.h"
#include "app/shell/ApplicationShell.h"
#include "operations/advanced/colourmatch/MultiColourMatchOp.h"
#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/ImageLoaderLink.h"
#include "operations/registration/GeneralOpsRegistration.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "scene/segmentation/SegmentationOp.h"
#include "scene/segmentation/SimpleSegmentation.h"
#include "pixelmaps/containers/PixelMapPageWriter.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowTestFixture.h"
#include "tests/operations/advanced/relight/RelightSceneSupport.h"
#include "tests/vision/segmentation/pipelines/SegmentationDataFolder.h"
#include "foundation/files/ZFilePath.h"

#include <gtest/gtest.h>

#include <QMutexLocker>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGSimpleRectNode>
#include <QSGSimpleTextureNode>
#include <QSGTexture>

#ifdef ORVENNA_HAVE_OPENCV
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <QDir>
#include <QFile>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <map>
#include <cmath>
#include <memory>
#include <vector>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A slot owner for the hint slider, and a method that fails.
class HintCaller : public QObject {
    Q_OBJECT

public:
    QList<int> moves;
    QList<int> releases;
    int failures = 0;
    int pings = 0;

public slots:
    void ping() { ++pings; }
    void update_separating(int value) { moves << value; }
    void finish_separating(int value) { releases << value; }
    void fail()
    {
        ++failures;
        throw std::runtime_error("the method failed");
    }
};

TEST(DisplayImageTest, CopyIsOpaqueAndLeavesTheMapAlone)
{
    ZGeneralPixelMap map(3, 2, bgra8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t* p = map.inq_row(y) + 4 * x;
            p[0] = 10;   // blue
            p[1] = 20;   // green
            p[2] = 30;   // red
            p[3] = 0;    // transparent
        }
    const QImage image = display_copy(map);
    ASSERT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(image.pixel(2, 1), qRgb(30, 20, 10));
    EXPECT_EQ(map.inq_row(1)[4 * 2 + 3], 0) << "the display wrote into the picture";

    ZGeneralPixelMap wide(1, 1, bgra16);
    auto* w = reinterpret_cast<uint16_t*>(wide.inq_row(0));
    w[0] = 0x1000;
    w[1] = 0x8000;
    w[2] = 0xff00;
    w[3] = 0;
    EXPECT_EQ(display_copy(wide).pixel(0, 0), qRgb(0xff, 0x80, 0x10));
}

TEST(DisplayImageTest, TakeSharesAnOwnedOpaqueMapAndCopiesAnyOther)
{
    const auto fill = [](ZGeneralPixelMap& map, int alpha, int red) {
        for (int y = 0; y < map.inq_height(); ++y)
            for (int x = 0; x < map.inq_width(); ++x) {
                uint8_t* p = map.inq_row(y) + 4 * x;
                p[0] = static_cast<uint8_t>(x);
                p[1] = static_cast<uint8_t>(y);
                p[2] = static_cast<uint8_t>(red);
                p[3] = static_cast<uint8_t>(alpha);
            }
    };
    // Owned and opaque: the image is the map's own block, and the map becomes
    // a view of it, readable while shown holds the pixels.
    {
        QImage shown;
        ZGeneralPixelMap* map = new ZGeneralPixelMap(5, 3, bgra8);
        fill(*map, 255, 200);
        const uint8_t* pixels = map->inq_data();
        QImage image = display_take(map, shown);
        ASSERT_EQ(image.format(), QImage::Format_RGB32);
        EXPECT_EQ(image.constBits(), pixels);
        EXPECT_EQ(shown.constBits(), pixels);
        EXPECT_EQ(image.bytesPerLine(), map->inq_row_stride());
        EXPECT_EQ(image.pixel(4, 2), qRgb(200, 2, 4));
        ASSERT_NE(map, nullptr);
        EXPECT_FALSE(map->inq_owns_data());
        EXPECT_EQ(map->inq_data(), pixels);
        EXPECT_EQ(map->inq_width(), 5);
        EXPECT_EQ(map->inq_height(), 3);
        // Shown again (after the original was looked at): a copy, and the
        // pixels the view looks into stay with shown when the images go.
        image = display_take(map, shown);
        EXPECT_NE(image.constBits(), pixels);
        image = QImage();
        EXPECT_EQ(shown.constBits(), pixels);
        EXPECT_EQ(map->inq_row(2)[4 * 4 + 2], 200);
        // The next frame comes in a map of its own: shown takes its pixels,
        // and the last view's go with it.
        delete map;
        map = new ZGeneralPixelMap(5, 3, bgra8);
        fill(*map, 255, 90);
        image = display_take(map, shown);
        EXPECT_EQ(shown.constBits(), map->inq_data());
        EXPECT_EQ(image.pixel(1, 1), qRgb(90, 1, 1));
        delete map;
        // A frame its maker knows to be opaque is handed over as it is,
        // unread (the maker answers for its alpha).
        map = new ZGeneralPixelMap(5, 3, bgra8);
        fill(*map, 254, 60);
        image = display_take(map, shown, true);
        EXPECT_EQ(image.constBits(), shown.constBits());
        EXPECT_EQ(shown.constBits(), map->inq_data());
        EXPECT_FALSE(map->inq_owns_data());
        delete map;
        // A 16-bit frame owns its pixels and is copied: shown lets go.
        map = new ZGeneralPixelMap(5, 3, bgra16);
        map->clear();
        image = display_take(map, shown);
        EXPECT_TRUE(shown.isNull());
        EXPECT_TRUE(map->inq_owns_data());
        delete map;
    }
    // Anything else is copied and stays as it was: a transparent pixel, a
    // 16-bit map, a view of another map.
    ZGeneralPixelMap transparent(4, 2, bgra8);
    fill(transparent, 255, 200);
    transparent.inq_row(1)[4 * 3 + 3] = 7;
    ZGeneralPixelMap wide(4, 2, bgra16);
    wide.clear();
    ZGeneralPixelMap owner(4, 2, bgra8);
    fill(owner, 255, 200);
    ZGeneralPixelMap view;
    view.alias(owner);
    for (ZGeneralPixelMap* original : {&transparent, &wide, &view}) {
        ZGeneralPixelMap* map = original;
        QImage shown;
        const bool owned = map->inq_owns_data();
        const QImage image = display_take(map, shown);
        EXPECT_EQ(map, original);
        EXPECT_EQ(map->inq_owns_data(), owned);
        ASSERT_FALSE(image.isNull());
        EXPECT_NE(image.constBits(), map->inq_data());
        EXPECT_EQ(image.pixel(3, 1) >> 24, 0xffu);
        EXPECT_TRUE(shown.isNull());
    }
    EXPECT_EQ(transparent.inq_row(1)[4 * 3 + 3], 7) << "the display wrote into the map";
    ZGeneralPixelMap* none = nullptr;
    QImage shown;
    EXPECT_TRUE(display_take(none, shown).isNull());
}

// The base texture of a picture kept paged out is read a few rows at a time:
// the same image as from the map in memory, and the map stays out.
TEST(DisplayImageTest, ReducedCopyOfAPagedOutPictureLeavesItOut)
{
    for (const QSize size : {QSize(301, 203), QSize(1, 1), QSize(4001, 3), QSize(7, 130)}) {
        SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
        ZGeneralPixelMap map(size.width(), size.height(), bgra8);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < 4 * size.width(); ++x)
                map.inq_row(y)[x] = static_cast<uint8_t>((x * 37 + y * 101) ^ (x >> 3));
        PixelMapPageWriter writer(size.width(), size.height(), bgra8);
        for (int y = 0; y < size.height(); ++y)
            ASSERT_TRUE(writer.write_row(y, map.inq_row(y)));
        std::unique_ptr<PixelMapContainer> container(writer.finish());
        ASSERT_TRUE(container);
        for (int shift = 4; shift >= 1; --shift) {
            EXPECT_EQ(display_copy_reduced(*container, shift), display_copy_reduced(map, shift)) << "shift " << shift;
            EXPECT_TRUE(container->is_paged_out());
        }
        // At full size the picture is copied whole.
        EXPECT_EQ(display_copy_reduced(*container, 0), display_copy(map));
    }
}

TEST(DisplayImageTest, ReducedCopyAveragesEachSquareWithRounding)
{
    // Blue 0..8 over a 3 x 3 picture, green and red fixed; by halves the
    // squares are {0,1,3,4}, {2,5}, {6,7} and {8}.
    ZGeneralPixelMap map(3, 3, bgra8);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t* p = map.inq_row(y) + 4 * x;
            p[0] = static_cast<uint8_t>(3 * y + x);
            p[1] = 100;
            p[2] = 255;
            p[3] = 0;
        }
    const QImage half = display_copy_reduced(map, 1);
    ASSERT_EQ(half.size(), QSize(2, 2));
    EXPECT_EQ(half.pixel(0, 0), qRgb(255, 100, 2));
    EXPECT_EQ(half.pixel(1, 0), qRgb(255, 100, 4));  // 3.5 rounds up
    EXPECT_EQ(half.pixel(0, 1), qRgb(255, 100, 7));
    EXPECT_EQ(half.pixel(1, 1), qRgb(255, 100, 8));
    // Past the picture's size a single pixel is left: the mean of all.
    EXPECT_EQ(display_copy_reduced(map, 3).pixel(0, 0), qRgb(255, 100, 4));
    EXPECT_EQ(display_copy_reduced(map, 0), display_copy(map));

    // Sixteen bits give their high byte, grey goes to all three colours.
    ZGeneralPixelMap wide(2, 1, bgra16);
    auto* w = reinterpret_cast<uint16_t*>(wide.inq_row(0));
    for (int x = 0; x < 2; ++x) {
        w[4 * x] = x ? 0x2000 : 0x1000;
        w[4 * x + 1] = 0x8000;
        w[4 * x + 2] = 0xff00;
    }
    EXPECT_EQ(display_copy_reduced(wide, 1).pixel(0, 0), qRgb(0xff, 0x80, 0x18));
    ZGeneralPixelMap grey(2, 2, grey8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            grey.inq_row(y)[x] = static_cast<uint8_t>(40 * (2 * y + x));
    EXPECT_EQ(display_copy_reduced(grey, 1).pixel(0, 0), qRgb(60, 60, 60));
}

TEST(DisplayImageTest, ShiftToFitHalvesUntilThePictureFits)
{
    struct Case {
        int w, h, fit_w, fit_h, shift;
    };
    for (const Case c : {Case{6000, 4000, 1920, 1080, 2}, Case{6000, 4000, 900, 700, 3}, Case{1000, 800, 1000, 800, 0},
                         Case{1001, 800, 1000, 800, 1}, Case{3, 3, 1, 1, 2}, Case{10, 10, 0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.fit_w << "x" << c.fit_h);
        EXPECT_EQ(display_shift_to_fit(c.w, c.h, c.fit_w, c.fit_h), c.shift);
    }
}

TEST(OverlayRectTest, PlacesTheViewOverThePicture)
{
    // The whole picture on an item of half its size.
    const QRectF whole = QmlVistelItem::overlay_rect(ZIntRect(0, 0, 1600, 1000), 800, 500, 1600, 1000);
    EXPECT_EQ(whole, QRectF(0, 0, 801, 501));
    const QRectF part = QmlVistelItem::overlay_rect(ZIntRect(400, 200, 800, 600), 800, 500, 1600, 1000);
    EXPECT_EQ(part, QRectF(200, 100, 201, 201));
    // No picture: no rectangle, and no division by zero.
    EXPECT_TRUE(QmlVistelItem::overlay_rect(ZIntRect(0, 0, 10, 10), 800, 500, 0, 0).isEmpty());
}

// The item with its paint step called directly, as a frame of the scene
// graph calls it.
class PaintedItem : public QmlVistelItem {
public:
    using QmlVistelItem::QmlVistelItem;
    QSGNode* paint(QSGNode* old_node) { return updatePaintNode(old_node, nullptr); }
};

// What a node tree draws: its fills and textured rectangles that are not
// empty.
struct DrawnNodes {
    std::vector<const QSGSimpleRectNode*> fills;
    std::vector<const QSGSimpleTextureNode*> textures;
};

void collect_drawn(const QSGNode* node, DrawnNodes& drawn)
{
    if (const auto* fill = dynamic_cast<const QSGSimpleRectNode*>(node)) {
        if (!fill->rect().isEmpty())
            drawn.fills.push_back(fill);
    } else if (const auto* texture = dynamic_cast<const QSGSimpleTextureNode*>(node)) {
        if (!texture->rect().isEmpty())
            drawn.textures.push_back(texture);
    }
    for (const QSGNode* child = node->firstChild(); child; child = child->nextSibling())
        collect_drawn(child, drawn);
}

// Until the editor thread has made the base, the picture shows black as a
// plain fill: a one-pixel texture stretched over the item cost the GUI
// thread a filtered draw of every pixel of the picture in the frames of each
// open (11-14 ms for a 24-megapixel photo fitted to 1920 x 1080). Once the
// base is there it is drawn over the item, and the fill is gone.
TEST(QmlVistelItemPaintTest, BlackIsAPlainFillUntilTheBaseIsMade)
{
    const QString photo = example_photo();
    if (!QFile::exists(photo))
        GTEST_SKIP() << "the example photo is missing";
    register_all_ops();
    use_software_scene_graph();
    QQuickWindow window;
    window.resize(640, 480);
    auto* item = new PaintedItem(window.contentItem());
    item->setSize(QSizeF(600, 400));
    window.show();
    // A frame sets the scene graph up (textures can be made from then on);
    // it paints the item with its stand-in base.
    ASSERT_TRUE(wait_until([&] { return item->inq_base_texture_size() == QSize(1, 1); }, 10000));
    const QRectF bounds(0, 0, 600, 400);

    std::unique_ptr<QSGNode> root(item->paint(nullptr));
    ASSERT_NE(root, nullptr);
    DrawnNodes before;
    collect_drawn(root.get(), before);
    EXPECT_TRUE(before.textures.empty()) << before.textures.size() << " textured rectangles drawn without a base";
    ASSERT_EQ(before.fills.size(), 1u);
    EXPECT_EQ(before.fills[0]->rect(), bounds);
    EXPECT_EQ(before.fills[0]->color(), QColor(Qt::black));

    // The base is made as the photo opens, to the size the frame painted.
    item->load_image(photo);
    ASSERT_TRUE(item->run_editor_cycle());
    ASSERT_NE(item->inq_vistel_editor(), nullptr);
    QSGNode* same = item->paint(root.get());
    ASSERT_EQ(same, root.get());
    DrawnNodes after;
    collect_drawn(root.get(), after);
    EXPECT_TRUE(after.fills.empty());
    ASSERT_EQ(after.textures.size(), 1u);
    EXPECT_EQ(after.textures[0]->rect(), bounds);
    const QSize source = item->inq_source_size();
    const int shift = display_shift_to_fit(source.width(), source.height(), 600, 400);
    EXPECT_EQ(after.textures[0]->texture()->textureSize(),
              QSize((source.width() + (1 << shift) - 1) >> shift, (source.height() + (1 << shift) - 1) >> shift));
    root.reset();
}

// Whether any operation of net holds pixels of an output level, in memory
// or in a page file.
bool holds_pictures(const OperationNet* net)
{
    for (PixelMapOperation* op : net->inq_operations())
        for (int i = 0; i < op->inq_n_outputs(); ++i) {
            const ZVirtualGeneralPixelMap* out = op->inq_output(i);
            if (!out || !out->inq_component())
                continue;
            for (int level = 0; level < out->inq_n_levels(); ++level) {
                const PixelMapContainer* c = out->inq_component()->inq_level_container_ptr(level);
                if (c && (c->is_in_memory() || c->is_paged_out()))
                    return true;
            }
        }
    return false;
}

// When another photo opens, the editor thread frees the last photo's
// pictures before it hands that editor to the GUI thread to be deleted:
// removing their page files and giving their memory back cost the GUI
// thread 10-12 ms for a 24-megapixel photo in the middle of the open.
TEST_F(WindowTest, TheLastPhotosPicturesAreFreedBeforeItsEditorGoes)
{
    const QString photo = example_photo();
    if (!QFile::exists(photo))
        GTEST_SKIP() << "the example photo is missing";
    ASSERT_TRUE(open_and_wait(photo));
    settle();
    auto* first = static_cast<VistelEditor*>(item->inq_vistel_editor());
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(holds_pictures(first->inq_main_net()));
    bool closed = false;
    bool held_at_close = true;
    QObject listening;
    // The editor says it closes on the GUI thread, with its nets still there.
    QObject::connect(first, &VistelEditor::closing, &listening, [&] {
        closed = true;
        held_at_close = holds_pictures(first->inq_main_net());
    }, Qt::DirectConnection);
    ASSERT_TRUE(open_and_wait(photo));
    ASSERT_TRUE(wait_until([&] { return closed; }, 10000));
    EXPECT_FALSE(held_at_close);
    EXPECT_NE(item->inq_vistel_editor(), first);
}

// The segmentation of the last photo lets go of its superpixels and layers
// on the editor thread too: freed with the editor, its many blocks were most
// of what the GUI thread still spent on the last photo in the middle of the
// next one's open.
TEST_F(WindowTest, TheLastPhotosSegmentationIsFreedBeforeItsEditorGoes)
{
    const QString root = trained_data_root();
    const QString photo = small_wallpaper_photo();
    if (root.isEmpty() || photo.isEmpty())
        GTEST_SKIP() << "no wallpaper photo or no trained data";
    const ZFilePath previous = inq_data_directory();
    struct DataBack {
        ZFilePath folder;
        ~DataBack() { set_data_directory(folder); }
    } data_back{previous};
    set_data_directory(ZFilePath(root, true));
    ASSERT_TRUE(open_and_wait(photo, 60000));
    auto* first = static_cast<VistelEditor*>(item->inq_vistel_editor());
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(wait_until([&] { return first->is_segmentation_ready(); }, 60000));
    close_message();
    // A label refines the segmentation: its layers are made.
    first->add_label(10, 10, QStringLiteral("Sky"));
    settle();
    SegmentationOp* segmentation = first->inq_segmentation_op();
    ASSERT_NE(segmentation, nullptr);
    ASSERT_NE(segmentation->inq_engine().inq_sp_segmentation(), nullptr);
    ASSERT_GT(segmentation->inq_engine().inq_n_labels(), 0);
    bool closed = false;
    bool held_at_close = true;
    QObject listening;
    // The editor says it closes on the GUI thread, with its nets still there.
    QObject::connect(first, &VistelEditor::closing, &listening, [&] {
        closed = true;
        const SimpleSegmentation& engine = segmentation->inq_engine();
        held_at_close = engine.inq_sp_segmentation() || engine.inq_class_map() || engine.inq_class_layer(0) ||
                        engine.inq_n_labels() > 0;
    }, Qt::DirectConnection);
    ASSERT_TRUE(open_and_wait(example_photo(), 60000));
    ASSERT_TRUE(wait_until([&] { return closed; }, 10000));
    EXPECT_FALSE(held_at_close);
    settle();
}

TEST_F(WindowTest, ASmallProjectThenALargerOneEachShowTheirOwnPicture)
{
    // A small project fitted at level 0 (600 x 400 in 900 x 700), then a
    // project of a larger photo fitted at level 1, in turns: each opening
    // comes to show its own picture at its own fit, with no error, whatever
    // the previous one left behind.
    const QString large = QStringLiteral("/usr/share/wallpapers/summer_1am/contents/images/1920x1080.jpg");
    if (!QFile::exists(large))
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    register_all_ops();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString small_photo = dir.filePath(QStringLiteral("small.png"));
    QImage picture(600, 400, QImage::Format_RGB32);
    picture.fill(QColor(90, 140, 200));
    ASSERT_TRUE(picture.save(small_photo));
    const QString small_project = dir.filePath(QStringLiteral("small.kx"));
    const QString large_project = dir.filePath(QStringLiteral("large.kx"));
    for (const auto& [photo, project] : {std::make_pair(small_photo, small_project), std::make_pair(large, large_project)}) {
        VistelEditor editor(nullptr);
        editor.load(photo);
        editor.initialise_segmentation();
        ASSERT_NE(editor.inq_main_net(), nullptr);
        save_operation_net(*editor.inq_main_net(), ZFilePath(project));
    }

    int errors = 0;
    QString last_error;
    // The lambdas below run on this thread, and only while the test body lasts.
    QObject listening;
    QObject::connect(item, &QmlVistelItem::error, &listening, [&](const QString& text) {
        ++errors;
        last_error = text;
    });
    // Waits until the refined view shows the whole picture of size at level,
    // and check passes on it.
    auto shown = [&](const QSize& size, int level, const std::function<bool(const ZGeneralPixelMap&)>& check) {
        int last_level = -1;
        ZIntRect last_rect;
        const bool ok = wait_until(
            [&] {
                std::unique_ptr<ZGeneralPixelMap> view_map;
                if (!take_refined_view(item, view_map, last_level, last_rect))
                    return false;
                return item->inq_source_size() == size && last_level == level &&
                       last_rect == ZIntRect(0, 0, size.width(), size.height()) && check(*view_map);
            },
            60000);
        const int source_width = item->inq_source_size().width();
        QMutexLocker lock(item->inq_display_mutex());
        EXPECT_TRUE(ok) << "level " << last_level << ", view " << last_rect.x0 << "," << last_rect.y0 << " - "
                        << last_rect.x1 << "," << last_rect.y1 << " original " << item->is_showing_original()
                        << " pending " << item->is_refine_pending() << " map " << (item->inq_view_map() != nullptr)
                        << " item level " << item->inq_last_level() << " source " << source_width
                        << " errors " << errors << " " << last_error.toStdString();
        return ok;
    };
    auto the_small_picture = [](const ZGeneralPixelMap& v) {
        if (v.inq_width() != 600 || v.inq_height() != 400)
            return false;
        for (int y = 0; y < v.inq_height(); ++y)
            for (int x = 0; x < v.inq_width(); ++x) {
                const uint8_t* p = v.inq_row(y) + 4 * x;
                if (std::abs(p[0] - 200) > 2 || std::abs(p[1] - 140) > 2 || std::abs(p[2] - 90) > 2)
                    return false;
            }
        return true;
    };
    // The wallpaper's file name need not tell its size.
    const QSize large_size = QImageReader(large).size();
    ASSERT_GT(large_size.width(), 1800);
    auto the_photo = [&](const ZGeneralPixelMap& v) {
        return v.inq_width() == (large_size.width() + 1) / 2 && v.inq_height() == (large_size.height() + 1) / 2 &&
               view_colourfulness(v) > 5.0;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        item->load_image(QUrl::fromLocalFile(small_project).toString());
        ASSERT_TRUE(shown(QSize(600, 400), 0, the_small_picture));
        item->load_image(QUrl::fromLocalFile(large_project).toString());
        ASSERT_TRUE(shown(large_size, 1, the_photo));
    }
    EXPECT_EQ(errors, 0) << last_error.toStdString();
}

TEST_F(WindowTest, PhotoIsShownAtTheZoomsLevel)
{
    const QString photo = find_wallpaper_photo();
    if (photo.isEmpty())
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    bool loaded = false;
    int painted = 0;
    // The lambdas below run on this thread, and only while the test body lasts.
    QObject listening;
    QObject::connect(item, &QmlVistelItem::image_loaded, &listening, [&] { loaded = true; });
    QObject::connect(item, &QmlVistelItem::image_updated, &listening, [&] { painted += loaded ? 1 : 0; });
    item->load_image(QUrl::fromLocalFile(photo).toString());
    ASSERT_TRUE(wait_until([&] { return loaded; }, 30000));
    // The window fits the picture (1920 x 1080 or larger in a 900 x 700
    // window), so the zoom lies between one quarter and one half: the view is
    // drawn at level 1 (after a coarser pass when the estimate asks for it).
    int level = -1;
    ZIntRect rect;
    ASSERT_TRUE(wait_until(
        [&] {
            QMutexLocker lock(item->inq_display_mutex());
            level = item->inq_last_level();
            rect = item->inq_last_view_rect();
            return level == 1 && !item->is_showing_original();
        },
        30000))
        << "last level " << level;
    const QSize size = item->inq_source_size();
    EXPECT_EQ(rect, ZIntRect(0, 0, size.width(), size.height()));
    const int w = (size.width() + 1) / 2;
    const int h = (size.height() + 1) / 2;

#ifdef ORVENNA_HAVE_OPENCV
    const cv::Mat original = cv::imread(photo.toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(original.empty());
    cv::Mat reduced;
    ASSERT_EQ(original.cols, size.width());
    cv::resize(original, reduced, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    QMutexLocker lock(item->inq_display_mutex());  // the editor thread may still refine
    const ZGeneralPixelMap* shown = item->inq_view_map();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->inq_width(), w);
    ASSERT_EQ(shown->inq_height(), h);
    double total = 0.0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* ours = shown->inq_row(y);
        const uint8_t* theirs = reduced.ptr<uint8_t>(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                total += std::abs(int(ours[4 * x + c]) - int(theirs[3 * x + c]));
    }
    const double mean = total / (double(w) * h * 3.0);
    EXPECT_LE(mean, 2.0) << "mean difference per sample " << mean;
    lock.unlock();
#endif
    // The scene graph has painted the item with the picture.
    EXPECT_TRUE(wait_until([&] { return painted > 0; }, 5000));
    // The base under the view is the picture reduced to the window, not a
    // full-size copy.
    const int shift = display_shift_to_fit(size.width(), size.height(), view->width(), view->height());
    EXPECT_GT(shift, 0);
    const QSize reduced_size((size.width() + (1 << shift) - 1) >> shift, (size.height() + (1 << shift) - 1) >> shift);
    EXPECT_TRUE(wait_until([&] { return item->inq_base_texture_size() == reduced_size; }, 5000))
        << item->inq_base_texture_size().width() << " x " << item->inq_base_texture_size().height();
    // The editor thread made it: no frame waits while the picture is read.
    EXPECT_NE(item->inq_base_maker(), nullptr);
    EXPECT_NE(item->inq_base_maker(), QThread::currentThread());

    // The view texture holds the view's only copy: the view map looks into
    // its pixels, which stay readable when the original is shown and hidden.
    std::unique_ptr<ZGeneralPixelMap> before;
    ASSERT_TRUE(wait_until(
        [&] {
            QMutexLocker lock(item->inq_display_mutex());
            const ZGeneralPixelMap* shown_map = item->inq_view_map();
            if (!shown_map || shown_map->inq_owns_data())
                return false;
            before.reset(shown_map->clone());
            return true;
        },
        5000));
    // The editor thread made the view's image too; showing the original and
    // the result again makes no new view texture (no copy of the view on the
    // GUI thread) unless a new frame was rendered meanwhile.
    EXPECT_NE(item->inq_view_maker(), nullptr);
    EXPECT_NE(item->inq_view_maker(), QThread::currentThread());
    int frames = 0;
    QObject::connect(item, &QmlVistelItem::frame_delivered, item, [&] { ++frames; });
    // A paint first turns whatever frame came before into its texture.
    const int painted_first = painted;
    item->update_image_shown(false);
    ASSERT_TRUE(wait_until([&] { return painted > painted_first; }, 5000));
    frames = 0;
    const int textures_before = item->inq_view_textures_made();
    for (const bool original : {true, false}) {
        const int painted_before = painted;
        item->update_image_shown(original);
        ASSERT_TRUE(wait_until([&] { return painted > painted_before; }, 5000));
    }
    EXPECT_LE(item->inq_view_textures_made() - textures_before, frames);
    QMutexLocker lock_after(item->inq_display_mutex());
    ASSERT_NE(item->inq_view_map(), nullptr);
    EXPECT_TRUE(item->inq_view_map()->is_similar(*before, 0));
}

TEST_F(WindowTest, PipesDevicesAndFoldersAreToldWhileTheWindowKeepsDrawing)
{
    if (!QFile::exists(example_photo()))
        GTEST_SKIP() << "the example photo is missing";
    bool loaded = false;
    // The lambdas below run on this thread, and only while the test body lasts.
    QObject listening;
    QObject::connect(item, &QmlVistelItem::image_loaded, &listening, [&] { loaded = true; });
    item->load_image(example_photo());
    ASSERT_TRUE(wait_until([&] { return loaded; }, 30000));
    const QSize photo_size = item->inq_source_size();

    QTemporaryDir dir;
    const QString pipe = dir.path() + QStringLiteral("/photo.jpg");
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString folder = dir.path() + QStringLiteral("/folder.jpg");
    ASSERT_TRUE(QDir().mkpath(folder));
    QObject* text = view->rootObject()->findChild<QObject*>(QStringLiteral("message_text"));
    ASSERT_NE(text, nullptr);
    int painted = 0;
    QObject::connect(item, &QmlVistelItem::image_updated, &listening, [&] { ++painted; });
    for (const QString& name : {pipe, QStringLiteral("/dev/zero"), folder}) {
        SCOPED_TRACE(name.toStdString());
        text->setProperty("text", QString());
        item->load_image(name);
        const bool told = wait_until([&] { return !text->property("text").toString().isEmpty(); }, 10000);
        if (!told) {
            // Let a reader that waits for a writer go, so the test ends.
            const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        ASSERT_TRUE(told);
        const QString shown = text->property("text").toString();
        EXPECT_TRUE(shown.contains(QStringLiteral("not a photo file"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(name)) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("<meta")));
        // The window draws on, and the open photo stays.
        const int before = painted;
        item->update();
        EXPECT_TRUE(wait_until([&] { return painted > before; }, 5000));
        EXPECT_EQ(item->inq_source_size(), photo_size);
    }
}

TEST_F(WindowTest, TheDisplayIsFreeWhileAFileLoads)
{
    // A damaged file makes the load operation speak in the middle of the
    // load, on the editor thread: the display's lock must be free then (the
    // GUI thread takes it for every frame).
    QTemporaryDir dir;
    const QString broken = dir.path() + QStringLiteral("/damaged.jpg");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xff\xd8\xff\xe0 cut short");
    f.close();
    std::atomic<int> checks{0};
    std::atomic<int> free_during_load{0};
    const QMetaObject::Connection probe = QObject::connect(
        &imaging_core, static_cast<void (ImagingCore::*)(QString, bool, QObject*)>(&ImagingCore::user_message),
        [&](QString, bool, QObject*) {
            ++checks;
            if (item->inq_display_mutex()->tryLock()) {
                item->inq_display_mutex()->unlock();
                ++free_during_load;
            }
        });
    item->load_image(broken);
    QObject* text = view->rootObject()->findChild<QObject*>(QStringLiteral("message_text"));
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(wait_until([&] { return !text->property("text").toString().isEmpty(); }, 20000));
    QObject::disconnect(probe);
    ASSERT_GE(checks.load(), 1);
    EXPECT_EQ(free_during_load.load(), checks.load());
    // The message is shown without its markup, as plain text.
    const QString shown = text->property("text").toString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Failed to read JPEG file"))) << shown.toStdString();
    EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText));
}

TEST_F(WindowTest, HintsAreShownAsTheirMarkupSays)
{
    QObject* bar = view->rootObject()->findChild<QObject*>(QStringLiteral("hint_bar"));
    QObject* text = view->rootObject()->findChild<QObject*>(QStringLiteral("hint_text"));
    QObject* slider = view->rootObject()->findChild<QObject*>(QStringLiteral("hint_slider"));
    ASSERT_TRUE(bar && text && slider);
    auto shown_after = [&](const QString& message, QObject* caller) {
        bar->setProperty("visible", false);
        imaging_core.notify_user_message(message, true, caller);
        return wait_until([&] { return bar->property("visible").toBool(); }, 500);
    };

    ASSERT_TRUE(shown_after(QStringLiteral("<meta countslow>Hold <b>Shift</b> to freeze the circle. "), nullptr));
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("Hold <b>Shift</b> to freeze the circle."));
    EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::RichText));
    EXPECT_FALSE(slider->property("visible").toBool());

    // A counted hint stops after three showings; a dontcount one never does.
    int shown = 0;
    for (int i = 0; i < 5; ++i)
        shown += shown_after(QStringLiteral("Draw within the blue destination area."), nullptr) ? 1 : 0;
    EXPECT_EQ(shown, 3);
    shown = 0;
    for (int i = 0; i < 5; ++i)
        shown += shown_after(QStringLiteral("<meta dontcount>Started a new edit."), nullptr) ? 1 : 0;
    EXPECT_EQ(shown, 5);

    // The slider starts where the hint says and drives the caller's slots.
    HintCaller caller;
    ASSERT_TRUE(shown_after(QStringLiteral("Use this <b>slider</b>.<meta slider init_value=40 "
                                           "move_slot=1update_separating(int) release_slot=1finish_separating(int) >"),
                            &caller));
    EXPECT_TRUE(slider->property("visible").toBool());
    EXPECT_EQ(slider->property("value").toInt(), 40);
    item->hint_slider_moved(55);
    item->hint_slider_released(60);
    EXPECT_EQ(caller.moves, QList<int>{55});
    EXPECT_EQ(caller.releases, QList<int>{60});
}

TEST_F(WindowTest, AnEntryPointThatFailsIsToldAndTheProgramGoesOn)
{
    QObject* text = view->rootObject()->findChild<QObject*>(QStringLiteral("message_text"));
    ASSERT_NE(text, nullptr);
    // A deferred call that throws, run from the GUI thread.
    HintCaller caller;
    item->queue_invoke(&caller, "fail", true);
    item->run_preset_queue();
    EXPECT_EQ(caller.failures, 1);
    ASSERT_TRUE(wait_until([&] { return !text->property("text").toString().isEmpty(); }, 5000));
    EXPECT_TRUE(text->property("text").toString().contains(QStringLiteral("the method failed")));

    // A slider of a hint whose caller has gone calls nothing.
    {
        HintCaller gone;
        imaging_core.notify_user_message(
            QStringLiteral("<meta dontcount>x<meta slider init_value=1 move_slot=1fail() release_slot=1fail() >"),
            true, &gone);
        wait_until([] { return false; }, 100);
    }
    item->hint_slider_moved(3);

    // The program goes on: the next entry points work, and a photo opens.
    item->queue_invoke(&caller, "ping", true);
    item->run_preset_queue();
    EXPECT_EQ(caller.pings, 1);
    EXPECT_EQ(caller.failures, 1);
    if (!QFile::exists(example_photo()))
        return;
    bool loaded = false;
    // The lambdas below run on this thread, and only while the test body lasts.
    QObject listening;
    QObject::connect(item, &QmlVistelItem::image_loaded, &listening, [&] { loaded = true; });
    item->load_image(example_photo());
    EXPECT_TRUE(wait_until([&] { return loaded; }, 30000));
}

TEST_F(WindowTest, MissingExamplesFolderIsToldInTheWindow)
{
    const QString app = QCoreApplication::applicationDirPath();
    for (const char* candidate : {"examples", "../Resources/examples", "../examples", "../../examples"})
        if (QDir(app + QLatin1Char('/') + QLatin1String(candidate)).exists())
            GTEST_SKIP() << "an examples folder lies beside the tests";
    QObject* text = view->rootObject()->findChild<QObject*>(QStringLiteral("message_text"));
    ASSERT_NE(text, nullptr);
    // A query that answers at once, and a message in the window's dialog
    // (never a box of its own, which would wait for a click).
    EXPECT_TRUE(item->inq_examples_dir().isEmpty());
    ASSERT_TRUE(wait_until([&] { return !text->property("text").toString().isEmpty(); }, 5000));
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("Couldn't find examples directory"));
}

TEST_F(WindowTest, BrokenFileShowsTheMessage)
{
    QTemporaryDir dir;
    const QString broken = dir.path() + QStringLiteral("/damaged.jpg");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no JPEG at all");
    f.close();
    item->load_image(broken);
    QObject* text = view->rootObject()->findChild<QObject*>(QStringLiteral("message_text"));
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(wait_until([&] { return !text->property("text").toString().isEmpty(); }, 20000));
    EXPECT_TRUE(text->property("text").toString().contains(QStringLiteral("damaged.jpg")));
}

} // namespace

#include "QmlVistelItemDisplayTest.moc"
#include "tests/support/SourceFolder.h"

TEST_F(WindowTest, MissingOrDamagedSegmentationDataAreNamedOnceAndThePhotoOpens)
{
    const QString photo = example_photo();
    if (!QFile::exists(photo))
        GTEST_SKIP() << "the example photo is missing";
    ASSERT_FALSE(seg_data::folder().isEmpty());
    struct RestoreDataFolder {
        ZFilePath previous = inq_data_directory();
        ~RestoreDataFolder() { set_data_directory(previous); }
    } restore;
    QStringList messages;
    int errors = 0;
    bool loaded = false;
    // The lambdas below run on this thread, and only while the test body lasts.
    QObject listening;
    QObject::connect(item, &QmlVistelItem::user_message, &listening, [&](QString text, bool) { messages << text; });
    QObject::connect(item, &QmlVistelItem::error, &listening, [&](QString) { ++errors; });
    QObject::connect(item, &QmlVistelItem::image_loaded, &listening, [&] { loaded = true; });

    enum Damage { complete, nothing_there, removed, cut_by_a_byte, wrong_length };
    const struct {
        const char* file;
        Damage damage;
    } cases[] = {
        {"", complete},
        {"settings_trained_dict_VWordsTexton.bin", nothing_there},
        {"settings_trained_dict_VWordsTexton.bin", removed},
        {"settings_trained_5.bin", cut_by_a_byte},
        {"settings_trained.bin", wrong_length},
        {"human_body_model.jpg", removed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " damage " + std::to_string(int(c.damage)));
        QTemporaryDir root;
        const QString vision = root.path() + "/VisionConfig";
        ASSERT_TRUE(QDir().mkpath(vision));
        // The sky model is there: only the scene labels' files are damaged.
        ASSERT_TRUE(QDir().mkpath(root.path() + "/Sky"));
        ASSERT_TRUE(QFile::copy(inq_source_path("/data/Sky/sm.sm"), root.path() + "/Sky/sm.sm"));
        const QString path = vision + "/" + c.file;
        if (c.damage != nothing_there) {
            ASSERT_TRUE(seg_data::copy_folder(vision));
        }
        if (c.damage == removed) {
            ASSERT_TRUE(QFile::remove(path));
        }
        if (c.damage == cut_by_a_byte) {
            ASSERT_TRUE(QFile::resize(path, QFile(path).size() - 1));
        }
        if (c.damage == wrong_length) {
            ASSERT_TRUE(QFile::remove(path));
            ASSERT_TRUE(seg_data::write_model(path, 0.0, std::vector<double>(105, 0.1)));
        }
        set_data_directory(ZFilePath(root.path(), true));
        messages.clear();
        loaded = false;
        item->load_image(photo);
        ASSERT_TRUE(wait_until([&] { return loaded; }, 30000));
        if (c.damage == complete) {
            wait_until([] { return false; }, 1000);
            EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
        } else {
            ASSERT_TRUE(wait_until([&] { return !messages.isEmpty(); }, 10000));
            wait_until([] { return false; }, 500);
            ASSERT_EQ(messages.size(), 1) << messages.join(" | ").toStdString();
            EXPECT_TRUE(messages[0].contains(path)) << messages[0].toStdString();
            if (c.damage == nothing_there)
                EXPECT_TRUE(messages[0].contains(vision + "/ff/c6.zff")) << messages[0].toStdString();
            else
                EXPECT_EQ(messages[0].count(vision), 1) << messages[0].toStdString();
        }
        EXPECT_EQ(errors, 0);
    }
}


TEST_F(WindowTest, RelitProjectShowsTheNetsPixelsAndOpensWithoutItsCloudTexture)
{
    register_all_ops();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    relight_scene::Files files;
    ASSERT_TRUE(relight_scene::write_files(dir.path(), files)) << files.error.toStdString();
    // The project: the photo as the editor loads it, relit as its edit.
    const QString project = dir.filePath(QStringLiteral("relit.kx"));
    {
        VistelEditor editor(nullptr);
        editor.load(files.photo);
        editor.initialise_segmentation();
        OperationNet* net = editor.inq_main_net();
        PixelMapOperation* end = editor.inq_main_chain_end();
        ASSERT_TRUE(net && end);
        relight_scene::Net scene = relight_scene::build_net(*net, files, end->inq_input_source(0));
        ASSERT_NE(scene.relight, nullptr);
        net->set_input(end, scene.relight, 0, 0);
        save_operation_net(*net, ZFilePath(project));
    }

    int errors = 0;
    bool loaded = false;
    // The lambdas below run on this thread, and only while the test body lasts.
    QObject listening;
    QObject::connect(item, &QmlVistelItem::error, &listening, [&](const QString&) { ++errors; });
    QObject::connect(item, &QmlVistelItem::kx_loaded, &listening, [&] { loaded = true; });
    // The view once it stands refined: what it shows, against the project
    // rendered by the net at the same level.
    // Waits until the view, refined, shows the project as the net renders
    // it at the view's level; a view of the previous project may stand
    // until the first frame of this one is drawn.
    auto expect_shown = [&](const std::function<std::unique_ptr<ZGeneralPixelMap>(int)>& expected_at) {
        ASSERT_TRUE(wait_until([&] { return loaded; }, 30000));
        std::map<int, std::unique_ptr<ZGeneralPixelMap>> expected;
        int level = -1;
        int different = -1;
        int largest = 0;
        const bool same = wait_until(
            [&] {
                ZIntRect rect;
                const std::unique_ptr<ZGeneralPixelMap> shown = refined_view(level, rect);
                if (!shown)
                    return false;
                std::unique_ptr<ZGeneralPixelMap>& e = expected[level];
                if (!e)
                    e = expected_at(level);
                return e && compare_view(*shown, rect, level, *e, different, largest) && different == 0;
            },
            30000);
        EXPECT_TRUE(same) << "level " << level << ": " << different << " samples differ, by up to " << largest;
    };

    // The project rendered by the net at the levels a view may show, and the
    // same without cloud shadows.
    std::vector<std::unique_ptr<ZGeneralPixelMap>> relit;
    std::vector<std::unique_ptr<ZGeneralPixelMap>> unshadowed;
    for (int level = 0; level < 4; ++level) {
        relit.push_back(render_relit_project(project, level));
        unshadowed.push_back(render_relit_project(project, level, 0.0f));
    }
    ASSERT_TRUE(relit[1] && unshadowed[1]);
    EXPECT_FALSE(relit[1]->is_similar(*unshadowed[1], 0));
    auto relit_at = [&](int level) {
        return level >= 0 && level < 4 && relit[static_cast<size_t>(level)]
                   ? std::unique_ptr<ZGeneralPixelMap>(relit[static_cast<size_t>(level)]->clone())
                   : nullptr;
    };

    item->load_image(QUrl::fromLocalFile(project).toString());
    {
        SCOPED_TRACE("with the texture");
        expect_shown(relit_at);
    }
    EXPECT_EQ(errors, 0);

    // Without the texture file the project still opens and raises no
    // error. A project keeps a copy of every picture its loaders read, so
    // the copy stands in for the missing file and the clouds still cast
    // their shadows.
    ASSERT_TRUE(QFile::remove(files.texture));
    loaded = false;
    item->load_image(QUrl::fromLocalFile(project).toString());
    SCOPED_TRACE("without the texture file");
    expect_shown(relit_at);
    EXPECT_EQ(errors, 0);
}

// The two projects pair the same colours whatever level the window draws
// first, and so show the same pixels.
TEST_F(WindowTest, RecolouredProjectOpensAlsoWithoutItsColourSource)
{
    const QString photo = QStringLiteral("/usr/share/wallpapers/summer_1am/contents/images/1920x1080.jpg");
    const QString glow = QStringLiteral("/usr/share/wallpapers/EveningGlow/contents/images/640x480.jpg");
    if (!QFile::exists(photo) || !QFile::exists(glow))
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("colours.jpg"));
    ASSERT_TRUE(QFile::copy(glow, source));

    // Two projects of the photo recoloured from the second picture, its
    // colours sampled before saving: one keeps the source connected (its
    // load keeps the picture in the project), one only the stored colours.
    register_all_ops();
    auto write_project = [&](const QString& name, bool keep_source) {
        VistelEditor editor(nullptr);
        editor.load(photo);
        editor.initialise_segmentation();
        OperationNet* net = editor.inq_main_net();
        PixelMapOperation* end = editor.inq_main_chain_end();
        ASSERT_TRUE(net && end);
        PixelMapOperation* picture = end->inq_input_source(0);
        PixelMapOperation* loader = net->add_operation(OpTypeId(10), 0, 0, nullptr);
        ASSERT_NE(dynamic_cast<ImageLoaderLink*>(loader), nullptr);
        net->set_parameter(dynamic_cast<ImageLoaderLink*>(loader)->inq_file_name_parameter(), source);
        auto* match =
            dynamic_cast<MultiColourMatchOp*>(net->add_operation(OpTypeIds::multi_colour_match, 0, 0, nullptr));
        ASSERT_NE(match, nullptr);
        net->set_input(match, picture, 0, 0);
        net->set_input(match, loader, 1, 0);
        net->set_input(end, match, 0, 0);
        ASSERT_NE(match->render_output(0, 1, nullptr), nullptr);
        ASSERT_TRUE(match->is_source_samples_valid());
        if (!keep_source) {
            net->set_input(match, nullptr, 1, 0);
            net->remove_operation(loader);
        }
        save_operation_net(*net, ZFilePath(dir.filePath(name)));
    };
    write_project(QStringLiteral("with_source.kx"), true);
    write_project(QStringLiteral("stored_colours.kx"), false);
    ASSERT_FALSE(HasFatalFailure());

    int errors = 0;
    int opened = 0;
    // The lambdas below run on this thread, and only while the test body lasts.
    QObject listening;
    QObject::connect(item, &QmlVistelItem::error, &listening, [&](QString text) {
        ++errors;
        ADD_FAILURE() << text.toStdString();
    });
    QObject::connect(item, &QmlVistelItem::kx_loaded, &listening, [&] { ++opened; });
    // Opens a project and answers its view once drawn at the fit level and
    // settled (refined, and the same pixels twice in a row).
    auto open_project = [&](const QString& name) {
        const int before = opened;
        item->load_image(dir.filePath(name));
        return wait_until([&] { return opened > before; }, 30000);
    };
    auto refined_view = [&]() -> std::unique_ptr<ZGeneralPixelMap> {
        QMutexLocker lock(item->inq_display_mutex());
        const ZGeneralPixelMap* map = item->inq_view_map();
        if (item->inq_last_level() != 1 || item->is_showing_original() || item->is_refine_pending() || !map)
            return nullptr;
        return std::unique_ptr<ZGeneralPixelMap>(map->clone());
    };
    auto shown = [&](const QString& name) -> std::unique_ptr<ZGeneralPixelMap> {
        if (!open_project(name))
            return nullptr;
        std::unique_ptr<ZGeneralPixelMap> last;
        std::unique_ptr<ZGeneralPixelMap> settled;
        wait_until(
            [&] {
                std::unique_ptr<ZGeneralPixelMap> map = refined_view();
                if (!map)
                    return false;
                if (last && last->inq_width() == map->inq_width() && last->inq_height() == map->inq_height() &&
                    map->is_similar(*last, 0)) {
                    settled = std::move(map);
                    return true;
                }
                last = std::move(map);
                wait_until([] { return false; }, 300);
                return false;
            },
            30000);
        return settled;
    };
    // Opens a project and waits until its refined view shows the expected
    // pixels: frames drawn while the project still computes may come first,
    // for as long as a loaded machine takes.
    auto shows = [&](const QString& name, const ZGeneralPixelMap& expected) {
        if (!open_project(name))
            return false;
        return wait_until(
            [&] {
                std::unique_ptr<ZGeneralPixelMap> map = refined_view();
                return map && map->inq_width() == expected.inq_width() &&
                       map->inq_height() == expected.inq_height() && map->is_similar(expected, 0);
            },
            30000);
    };

    const std::unique_ptr<ZGeneralPixelMap> with_source = shown(QStringLiteral("with_source.kx"));
    ASSERT_NE(with_source, nullptr);
#ifdef ORVENNA_HAVE_OPENCV
    // The photo shown is recoloured: its mean colour moved towards the
    // source's.
    cv::Mat original = cv::imread(photo.toStdString(), cv::IMREAD_COLOR);
    cv::Mat reduced;
    cv::resize(original, reduced, cv::Size(with_source->inq_width(), with_source->inq_height()), 0, 0,
               cv::INTER_AREA);
    const cv::Mat shown_bgra(with_source->inq_height(), with_source->inq_width(), CV_8UC4, with_source->inq_data(),
                             static_cast<size_t>(with_source->inq_row_stride()));
    cv::Mat shown_bgr;
    cv::cvtColor(shown_bgra, shown_bgr, cv::COLOR_BGRA2BGR);
    const cv::Scalar colours = cv::mean(cv::imread(glow.toStdString(), cv::IMREAD_COLOR));
    auto distance = [&](const cv::Scalar& m) {
        return std::sqrt((m[0] - colours[0]) * (m[0] - colours[0]) + (m[1] - colours[1]) * (m[1] - colours[1]) +
                         (m[2] - colours[2]) * (m[2] - colours[2]));
    };
    EXPECT_LT(distance(cv::mean(shown_bgr)), 0.5 * distance(cv::mean(reduced)));
#endif

    // The project without its source shows the same pixels from the stored
    // colours.
    EXPECT_TRUE(shows(QStringLiteral("stored_colours.kx"), *with_source));
    EXPECT_EQ(errors, 0);

    // The source's file gone: the project keeps the source's pixels, so the
    // same picture shows, and no message speaks of a missing or damaged
    // source, since nothing of the edit is lost.
    QStringList told;
    QObject::connect(item, &QmlVistelItem::user_message, &listening, [&](QString text, bool) { told << text; });
    ASSERT_TRUE(QFile::remove(source));
    EXPECT_TRUE(shows(QStringLiteral("with_source.kx"), *with_source));
    EXPECT_EQ(errors, 0);
    for (const QString& text : told)
        EXPECT_FALSE(text.contains(QStringLiteral("colours.jpg"))) << text.toStdString();
}
