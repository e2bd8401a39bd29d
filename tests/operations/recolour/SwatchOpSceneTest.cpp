// Recolor on a real photo: the committed summer_1am with our "water" style,
// the label file's water as the Area. Outside the water the photo stays,
// inside the style's slider moves it, undo gives the bytes back, and the
// net read back from its file renders the same picture.
#include "operations/recolour/SwatchOp.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/files/OpNetReader.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/SourceOpsRegistration.h"
#include "tests/operations/recolour/support/RecolourTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"
#include "tools/vision-data/TrainingLabels.h"
#include "vision/segmentation/pipelines/LabelType.h"

#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <mutex>

namespace {

const QString source_dir = QStringLiteral(ORVENNA_SOURCE_DIR);

// The water of summer_1am as a white-on-black PNG of the photo's size.
bool write_water_mask(const QString& path, QString& error)
{
    using namespace TavikVisionLib;
    const std::vector<LabelledPhoto> photos =
        read_label_file(source_dir + QStringLiteral("/data/training/labels/outdoor.json"), &error);
    for (const LabelledPhoto& photo : photos) {
        if (QFileInfo(photo.photo).completeBaseName() != QStringLiteral("summer_1am"))
            continue;
        const std::vector<unsigned char> classes = draw_label_regions(photo, photo.width, photo.height);
        QImage mask(photo.width, photo.height, QImage::Format_RGB32);
        for (int y = 0; y < photo.height; ++y)
            for (int x = 0; x < photo.width; ++x)
                mask.setPixel(x, y, classes[size_t(y) * size_t(photo.width) + size_t(x)] == LT_WATER ? qRgb(255, 255, 255)
                                                                                                      : qRgb(0, 0, 0));
        return mask.save(path);
    }
    error = QStringLiteral("summer_1am is not in the label file");
    return false;
}

struct Scene {
    PixelMapOperation* photo = nullptr;
    PixelMapOperation* mask = nullptr;
    SwatchOp* recolour = nullptr;
};

Scene build_scene(OperationNet& net, const QString& mask_path)
{
    Scene scene;
    auto load = [&](const QString& path, int y) {
        auto* loader = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, y, nullptr));
        net.set_parameter(loader->file_name_parameter(), path);
        return loader;
    };
    scene.photo = load(source_dir + QStringLiteral("/data/training/photos/summer_1am.jpg"), 0);
    PixelMapOperation* mask_picture = load(mask_path, 1);
    scene.mask = net.add_operation(OpTypeIds::rgb_split, 1, 1, nullptr);
    net.set_input(scene.mask, mask_picture, 0, 0);
    auto* water = static_cast<ImageToSelectionOp*>(net.add_operation(OpTypeIds::image_to_selection, 2, 0, nullptr));
    net.set_input(water, scene.photo, 0, 0);
    net.set_input(water, scene.mask, 1, 0);
    net.set_parameter(water->name_parameter(), QStringLiteral("Water"));
    scene.recolour = static_cast<SwatchOp*>(net.add_operation(OpTypeIds::swatch, 3, 0, nullptr));
    net.set_input(scene.recolour, water, 0, 0);
    net.set_parameter(scene.recolour->area_parameter(), water->id_parameter()->inq_value());
    net.set_parameter(scene.recolour->style_parameter(), QStringLiteral("water"));
    return scene;
}

class SwatchOpSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_general_test_kinds();
        register_recolour_test_kind();
        static std::once_flag once;
        std::call_once(once, [] { register_source_ops(); });
        saved_data = inq_data_directory();
        set_data_directory(ZFilePath(source_dir + QStringLiteral("/data"), true));
        QString error;
        ASSERT_TRUE(write_water_mask(folder.filePath(QStringLiteral("water.png")), error)) << error.toStdString();
    }
    void TearDown() override { set_data_directory(saved_data); }

    QTemporaryDir folder;
    ZFilePath saved_data;
};

}  // namespace

TEST_F(SwatchOpSceneTest, WaterStyleChangesOnlyTheWaterAndUndoAndFilesKeepThePicture)
{
    OperationNet net("Lake", 100);
    const Scene scene = build_scene(net, folder.filePath(QStringLiteral("water.png")));
    SwatchOp* op = scene.recolour;
    ASSERT_EQ(op->inq_n_presets(), 7);  // the average and six photos
    EXPECT_EQ(op->inq_parameter(1)->inq_name(), QStringLiteral("BytheWater"));
    ASSERT_EQ(op->inq_n_inputs(), 2);

    net.set_parameter(op->weight_parameter(1), 1.0f);
    auto first = render(net, op);
    auto photo = render(net, scene.photo);
    auto mask = render(net, scene.mask);
    ASSERT_TRUE(first && photo && mask);
    ASSERT_EQ(first->inq_width(), photo->inq_width());
    int64_t inside = 0;
    int64_t changed = 0;
    for (int y = 0; y < photo->inq_height(); ++y)
        for (int x = 0; x < photo->inq_width(); ++x) {
            const bool water = sample(*mask, x, y, 0) != 0;
            inside += water;
            int difference = 0;
            for (int k = 0; k < 3; ++k)
                difference = std::max(difference, std::abs(sample(*first, x, y, k) - sample(*photo, x, y, k)));
            if (!water)
                ASSERT_LE(difference, 1) << x << "," << y;
            else
                changed += difference > 2;
            ASSERT_EQ(sample(*first, x, y, 3), sample(*photo, x, y, 3));
        }
    ASSERT_GT(inside, 10000);
    EXPECT_GT(changed, inside / 4);

    // A second slider, undone: the first picture byte for byte.
    net.set_parameter(op->weight_parameter(3), 0.8f);
    auto second = render(net, op);
    ASSERT_TRUE(second);
    EXPECT_FALSE(same_pixels(*second, *first));
    net.inq_undo_stack()->undo();
    EXPECT_EQ(op->weight_parameter(3)->inq_value(), 0.0f);
    auto undone = render(net, op);
    ASSERT_TRUE(undone);
    EXPECT_TRUE(same_pixels(*undone, *first));

    // The net written and read back renders the same picture.
    ZData bytes;
    {
        ZWMemory out(bytes);
        OpNetWriter writer(&net, true);
        writer.write_stream(out);
    }
    OperationNet loaded("Loaded", 100);
    ZRMemory in(bytes);
    OpNetReader reader(&loaded, false);
    reader.read_stream(in, true);
    SwatchOp* again = nullptr;
    for (int i = 0; i < loaded.inq_n_operations(); ++i)
        if (auto* s = dynamic_cast<SwatchOp*>(loaded.inq_operation(i)))
            again = s;
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->inq_n_presets(), 7);
    auto reloaded = render(loaded, again);
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(same_pixels(*reloaded, *first));
}
