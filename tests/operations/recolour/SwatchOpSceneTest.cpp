// Recolor on a real photo: the committed summer_1am with our "water" style,
// the label file's water as the Area. Outside the water the photo stays,
// inside the style's slider moves it, undo gives the bytes back, and the
// net read back from its file renders the same picture.
#include "operations/recolour/SwatchOp.h"

#include "foundation/files/ZFilePath.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/source/SourceOpsRegistration.h"
#include "tests/operations/recolour/support/RecolourSceneSupport.h"
#include "tests/operations/recolour/support/RecolourTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"
#include "tests/support/SourceFolder.h"

#include <QTemporaryDir>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace recolour_scene;

const QString source_dir = inq_source_path("");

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
    ASSERT_EQ(op->inq_n_presets(), 9);  // the average and eight photos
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
    OperationNet loaded("Loaded", 100);
    SwatchOp* again = reload_net(net, loaded, true);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->inq_n_presets(), 9);
    auto reloaded = render(loaded, again);
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(same_pixels(*reloaded, *first));
}
