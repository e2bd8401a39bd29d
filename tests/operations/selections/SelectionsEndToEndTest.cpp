// A photo through select by colour, invert, selection to image and back,
// combine and visualise, in one net; saved, loaded and undone.
#include "operations/core/files/OpNetFile.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/selections/CombineSelectionsOp.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "operations/selections/InvertSelectionOp.h"
#include "operations/selections/MakeColourSelectionOp.h"
#include "operations/selections/SelectionToImageOp.h"
#include "operations/selections/SelectionVisualiserAllOp.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/SourceOpsRegistration.h"
#include "foundation/files/ZFilePath.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Tries two fixed pictures first, then the first JPEG of the first theme that has one. Both
// listings are sorted by name, so the same machine gives the same photo on each run. An empty
// string means none was found, and the test is then skipped.
QString find_photo()
{
    for (const char* name : {"/usr/share/wallpapers/BytheWater/contents/images/1280x1024.jpg",
                             "/usr/share/wallpapers/Autumn/contents/images/1280x1024.jpg"})
        if (QFile::exists(QString::fromLatin1(name)))
            return QString::fromLatin1(name);
    const QDir root(QStringLiteral("/usr/share/wallpapers"));
    for (const QString& theme : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir images(root.filePath(theme + QStringLiteral("/contents/images")));
        const QStringList files = images.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
        if (!files.isEmpty())
            return images.filePath(files.first());
    }
    return QString();
}

// Plain pointers to operations that live in a net, valid only as long as that net is. The test
// fills one by hand while building and gets another from find_chain() after loading.
struct Chain {
    LoadImageOp* load = nullptr;
    MakeColourSelectionOp* sky = nullptr;
    InvertSelectionOp* invert = nullptr;
    SelectionToImageOp* to_image = nullptr;
    ImageToSelectionOp* back = nullptr;
    CombineSelectionsOp* combine = nullptr;
    SelectionVisualiserAllOp* show = nullptr;
};

// Finds the operations of the chain in a net by kind.
Chain find_chain(OperationNet& net)
{
    Chain c;
    // Goes by class and not by position, so the order of the operations in the loaded net does not
    // matter. With two of a kind the later one would win, and a missing kind stays null for the
    // caller to check.
    for (PixelMapOperation* op : net.inq_operations()) {
        if (auto* p = dynamic_cast<LoadImageOp*>(op))
            c.load = p;
        else if (auto* q = dynamic_cast<MakeColourSelectionOp*>(op))
            c.sky = q;
        else if (auto* r = dynamic_cast<InvertSelectionOp*>(op))
            c.invert = r;
        else if (auto* s = dynamic_cast<SelectionToImageOp*>(op))
            c.to_image = s;
        else if (auto* t = dynamic_cast<ImageToSelectionOp*>(op))
            c.back = t;
        else if (auto* u = dynamic_cast<CombineSelectionsOp*>(op))
            c.combine = u;
        else if (auto* v = dynamic_cast<SelectionVisualiserAllOp*>(op))
            c.show = v;
    }
    return c;
}

// The photo's sky is selected, inverted, made an image, read back as the selection "Ground",
// combined and drawn. The results are kept, a change is undone, and the saved net has to give the
// same pixels after loading.
TEST(SelectionsEndToEndTest, PhotoThroughEverySelectionKind)
{
    const QString photo = find_photo();
    if (photo.isEmpty())
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    // Both must run before the first add_operation(), because the chain mixes selection kinds with
    // the image loader.
    register_general_test_kinds();
    register_source_ops();
    // Removes itself with the saved file when it goes out of scope, so it is declared outside the
    // block and lasts until the net has been loaded.
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("selections.onet"));

    // Declared out here because they are compared with the loaded net's results after the first
    // net is gone.
    std::unique_ptr<ZGeneralPixelMap> shown;
    std::unique_ptr<ZGeneralPixelMap> combined;
    int sky_id = 0;
    {
        // The block ends this net's life before loading, so nothing below can lean on its
        // operations.
        OperationNet net("Main", 1);
        Chain c;
        c.load = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
        net.set_parameter(c.load->file_name_parameter(), photo);
        auto picture = render(net, c.load);
        ASSERT_TRUE(picture);
        // The sky's colour: the mean of the top rows.
        double sum[3] = {0, 0, 0};
        // The top twentieth of the picture, at least one row. A height of 1024 gives 51 rows.
        const int rows = std::max(1, picture->inq_height() / 20);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < picture->inq_width(); ++x)
                for (int k = 0; k < 3; ++k)
                    sum[k] += sample(*picture, x, y, k);
        // Holds the factor 255 as well as the number of pixels, so sum / n is a mean in 0..1, the
        // range the colour parameter takes.
        const double n = 255.0 * rows * picture->inq_width();

        c.sky = static_cast<MakeColourSelectionOp*>(net.add_operation(OpTypeIds::make_colour_selection, 1, 0, nullptr));
        net.set_input(c.sky, c.load, 0, 0);
        net.set_parameter(c.sky->name_parameter(), QStringLiteral("Sky"));
        // The sums are in the map's blue, green, red order, while the colour takes red first,
        // hence the reversed indices.
        net.set_parameter(c.sky->colour_parameter(), ZF_Pixel(sum[2] / n, sum[1] / n, sum[0] / n, 1.0));
        net.set_parameter(c.sky->area_parameter(), 0.2f);
        sky_id = c.sky->id_parameter()->inq_value();
        ASSERT_NE(sky_id, 0);

        c.invert = static_cast<InvertSelectionOp*>(net.add_operation(OpTypeIds::invert_selection, 2, 0, nullptr));
        net.set_input(c.invert, c.sky, 0, 0);
        net.set_parameter(c.invert->selection_parameter(), sky_id);
        // The name is made from the source selection's, so "Sky" had to be set before this point.
        EXPECT_EQ(c.invert->name_parameter()->inq_value(), QStringLiteral("not Sky"));

        c.to_image = static_cast<SelectionToImageOp*>(net.add_operation(OpTypeIds::selection_to_image, 3, 0, nullptr));
        net.set_input(c.to_image, c.invert, 0, 0);
        net.set_parameter(c.to_image->selection_parameter(), c.invert->id_parameter()->inq_value());

        c.back = static_cast<ImageToSelectionOp*>(net.add_operation(OpTypeIds::image_to_selection, 4, 0, nullptr));
        net.set_parameter(c.back->name_parameter(), QStringLiteral("Ground"));
        // The picture comes straight from the loader, so the sky reaches this operation only as
        // the mask image at input 1.
        net.set_input(c.back, c.load, 0, 0);
        net.set_input(c.back, c.to_image, 1, 0);
        ASSERT_TRUE(c.back->inq_output(0));

        c.combine = static_cast<CombineSelectionsOp*>(net.add_operation(OpTypeIds::combine_selections, 5, 0, nullptr));
        net.set_input(c.combine, c.back, 0, 0);
        net.set_parameter(c.combine->count_parameter(), 1);
        // The new selection is the only object, so the combined mask is "Ground" at full amount.
        net.set_parameter(c.combine->object_parameter(0), c.back->id_parameter()->inq_value());
        net.set_parameter(c.combine->amount_parameter(0), 1.0f);

        c.show = static_cast<SelectionVisualiserAllOp*>(
            net.add_operation(OpTypeIds::selection_visualiser_all, 6, 0, nullptr));
        net.set_input(c.show, c.combine, 0, 0);

        auto sky = render(net, c.sky, 0, sky_id);
        auto ground = render(net, c.back, 0, c.back->id_parameter()->inq_value());
        ASSERT_TRUE(sky && ground);
        // Sky and ground are each other's inverse; the top row is mostly sky.
        int top_sky = 0;
        for (int x = 0; x < sky->inq_width(); ++x) {
            // Holds only if the inverted mask passes through the image and back without any change
            // to its values.
            ASSERT_EQ(sample(*ground, x, 0), 255 - sample(*sky, x, 0));
            // Adds 1 for each pixel that is selected at all, however weakly.
            top_sky += sample(*sky, x, 0) > 0;
        }
        EXPECT_GT(top_sky, sky->inq_width() / 2);
        combined = render(net, c.combine, 0, c.combine->id_parameter()->inq_value());
        shown = render(net, c.show);
        ASSERT_TRUE(combined && shown);
        // The full amount weighs 255, so a ground of 255 comes out as 65025 >> 8 = 254, and 0
        // stays 0.
        EXPECT_EQ(sample(*combined, 0, 0), (sample(*ground, 0, 0) * 255) >> 8);

        // Undo restores both pixels and names.
        net.set_parameter(c.sky->area_parameter(), 0.05f);
        net.set_parameter(c.sky->name_parameter(), QStringLiteral("Clouds"));
        EXPECT_EQ(net.inq_component_name(sky_id), QStringLiteral("Clouds"));
        auto changed = render(net, c.show);
        ASSERT_TRUE(changed);
        EXPECT_FALSE(same_pixels(*changed, *shown));
        net.undo();
        net.undo();
        EXPECT_EQ(net.inq_component_name(sky_id), QStringLiteral("Sky"));
        auto restored = render(net, c.show);
        ASSERT_TRUE(restored);
        // Compared with the picture from before the changes, so the undo must also have recomputed
        // every step that depends on the sky.
        EXPECT_TRUE(same_pixels(*restored, *shown));

        // Saved only after the undos, so the file holds the state that shown and combined were
        // rendered from.
        save_operation_net(net, ZFilePath(saved));
    }

    OperationNetSet nets = load_operation_net(ZFilePath(saved));
    ASSERT_TRUE(nets.main);
    // A reference into nets, which therefore has to stay alive until the end of the test.
    OperationNet& net = *nets.main;
    Chain c = find_chain(net);
    ASSERT_TRUE(c.load && c.sky && c.invert && c.to_image && c.back && c.combine && c.show);
    // Other operations refer to a selection by its number, so the ids must come back unchanged or
    // those references would miss.
    EXPECT_EQ(c.sky->id_parameter()->inq_value(), sky_id);
    EXPECT_EQ(net.inq_component_name(sky_id), QStringLiteral("Sky"));
    EXPECT_EQ(net.inq_component_name(c.back->id_parameter()->inq_value()), QStringLiteral("Ground"));
    auto loaded_combined = render(net, c.combine, 0, c.combine->id_parameter()->inq_value());
    auto loaded_shown = render(net, c.show);
    ASSERT_TRUE(loaded_combined && loaded_shown);
    // Rendered anew from the loaded operations and compared pixel by pixel with the maps kept from
    // the first net.
    EXPECT_TRUE(same_pixels(*loaded_combined, *combined));
    EXPECT_TRUE(same_pixels(*loaded_shown, *shown));
    // The object chosen in the combination still points at the selection made by the loaded
    // image-to-selection step.
    EXPECT_EQ(c.combine->object_parameter(0)->inq_value(), c.back->id_parameter()->inq_value());
}

} // namespace
