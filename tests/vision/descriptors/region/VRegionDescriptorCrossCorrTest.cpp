// The cross-correlation template descriptor: its scores against flat,
// inverted and shifted windows (checked against cv::matchTemplate), the
// template draws and their refusals, the side file and its damaged forms,
// mirroring and the optimisable parameters.
#include "vision/descriptors/region/VRegionDescriptorCrossCorr.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/descriptors/region/RegionDescriptorTesting.h"
#include "tests/vision/support/ReportCapture.h"

#include <QDir>
#include <QFile>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace TavikVisionLib;

namespace {

// Trains cross-correlation descriptors on small seeded grey textures and checks their scores,
// template placement, reports and side file. Count, radius, rectification and seed are set before
// train, because the template draw depends on them; the fixed seed makes a draw repeatable. Scores
// are compared with cv::matchTemplate on windows cut from the same images. The file tests write a
// parameter element, which puts the binary file beside the model, and read it into another
// descriptor. Comparing compute results before and after shows whether a read or training took
// effect or left the descriptor alone.
VRegionDescriptorCrossCorr trained(const std::vector<VArray>& images, int radius, bool half_rectify = true,
                                   unsigned int count = 40)
{
    VRegionDescriptorCrossCorr d;
    d.set_no_features(count);
    d.set_maximise_radius(radius);
    d.set_half_rectify(half_rectify);
    d.set_random_seed(17);
    EXPECT_TRUE(d.train(images));
    return d;
}

cv::Mat to_mat(const VArray& a, int x0, int y0, int w, int h)
{
    // The window has its top left corner at column x0 and row y0, while the array is indexed row
    // first. cv::matchTemplate accepts 8-bit or 32-bit float images, and whole grey values up to
    // 255 are exact in a float.
    cv::Mat m(h, w, CV_32F);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            m.at<float>(r, c) = float(a.inq(y0 + r, x0 + c));
    return m;
}

// The best TM_CCOEFF_NORMED score of the template of d numbered i over its
// place in image grown by d's radius on every side.
double match_template_best(const VRegionDescriptorCrossCorr& d, int i, const VArray& image)
{
    const VRect& rect = d.inq_templates()[size_t(i)];
    const VArray& stored = d.inq_stored_images()[d.inq_template_images()[size_t(i)]];
    const int x0 = int(rect.inq_top_left().x), y0 = int(rect.inq_top_left().y);
    const int w = int(rect.width), h = int(rect.height), R = d.inq_maximise_radius();
    cv::Mat scores;
    // The image window is larger than the template by R on every side, which gives (2R + 1) x (2R
    // + 1) scores: 49 places for a radius of 3. The grown window stays inside the image because
    // training keeps templates at least R away from the edges.
    cv::matchTemplate(to_mat(image, x0 - R, y0 - R, w + 2 * R, h + 2 * R), to_mat(stored, x0, y0, w, h), scores,
                      cv::TM_CCOEFF_NORMED);
    double best = 0.0;
    // The maximum is taken as it is, negative or not, so it can be compared only with a descriptor
    // whose half rectification is off.
    cv::minMaxLoc(scores, nullptr, &best);
    return best;
}

}  // namespace

TEST(VRegionDescriptorCrossCorrTest, FlatTemplatesAndWindowsScoreOne)
{
    for (const int radius : {0, 2}) {
        // Both the template (7) and the window (100) are constant, so their variance is zero and
        // the normalised score would be 0 / 0. The expected result for such a pair is exactly 1,
        // with and without shifts.
        VRegionDescriptorCrossCorr d = trained({VArray::ones_array(20, 24, 1) * 7.0}, radius);
        const VArray out = d.compute(VArray::ones_array(20, 24, 1) * 100.0);
        ASSERT_EQ(out.inq_count(), 40);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(out.inq(i), 1.0) << "radius " << radius << " template " << i;
    }
}

TEST(VRegionDescriptorCrossCorrTest, InvertedWindowsScoreZeroWhenHalfRectifiedElseMinusOne)
{
    const VArray texture = grey_texture(24, 24, 5);
    // Subtracting from 255 reverses each deviation from the mean while keeping its size, so the
    // correlation of a template with its own place is -1.
    const VArray inverted = VArray::ones_array(24, 24, 1) * 255.0 - texture;
    for (const bool half_rectify : {true, false}) {
        // The radius is 0 so that the template meets just its own inverted place; with shifts, a
        // better chance match nearby could win.
        const VArray out = trained({texture}, 0, half_rectify).compute(inverted);
        ASSERT_EQ(out.inq_count(), 40);
        for (int i = 0; i < 40; ++i) {
            if (half_rectify) {
                // With half rectification a negative score does not become exactly 0 but a tiny
                // positive number, so both bounds are needed.
                EXPECT_GT(out.inq(i), 0.0);
                EXPECT_LT(out.inq(i), 1e-15);
            } else {
                EXPECT_NEAR(out.inq(i), -1.0, 1e-12);
            }
        }
    }
}

TEST(VRegionDescriptorCrossCorrTest, ScoresAreTheBestOfMatchTemplateOverTheShifts)
{
    const std::vector<VArray> images = {grey_texture(32, 30, 1), grey_texture(32, 30, 2), grey_texture(32, 30, 3)};
    const VArray probe = grey_texture(32, 30, 9);
    for (const int radius : {0, 3}) {
        // Half rectification is off because the reference scores are not rectified, and a best
        // score below zero has to compare equal as well.
        const VRegionDescriptorCrossCorr d = trained(images, radius, false, 60);
        // The descriptor d stays const for reading its templates, and scoring runs on a copy that
        // may change.
        VRegionDescriptorCrossCorr copy = d;
        const VArray out = copy.compute(probe);
        ASSERT_EQ(out.inq_count(), 60);
        // cv::matchTemplate gives its scores as floats.
        for (int i = 0; i < 60; ++i)
            EXPECT_NEAR(out.inq(i), match_template_best(d, i, probe), 1e-7) << "radius " << radius << " template " << i;
        // A template scores 1 on its own region.
        const int own = int(d.inq_template_images()[0]);
        // The unshifted place reproduces the template exactly and gives 1, the highest a
        // normalised score can reach, so a search over shifts cannot replace it with something
        // better.
        EXPECT_NEAR(copy.compute(images[size_t(own)]).inq(0), 1.0, 1e-12);
    }
}

TEST(VRegionDescriptorCrossCorrTest, TrainingDrawsTemplatesThatRepeatWithTheSeedAndLeaveRoomForTheShifts)
{
    const std::vector<VArray> images = {grey_texture(20, 26, 1), grey_texture(20, 26, 2)};
    VRegionDescriptorCrossCorr d = trained(images, 2, true, 300);
    EXPECT_EQ(d.inq_input_width(), 26);
    EXPECT_EQ(d.inq_input_height(), 20);
    EXPECT_EQ(d.inq_descriptor_length(), 300);
    ASSERT_EQ(d.inq_templates().size(), 300u);
    bool both_images = false;
    for (size_t i = 0; i < 300; ++i) {
        const VRect& r = d.inq_templates()[i];
        const VPoint2D corner = r.inq_top_left();
        // With a radius of 2 on images 26 wide and 20 high, x must run from 2 to 26 - 2 = 24 and y
        // from 2 to 20 - 2 = 18. A template outside these bounds would make a shifted window read
        // beyond the image.
        EXPECT_GE(corner.x, 2.0);
        EXPECT_GE(corner.y, 2.0);
        EXPECT_LE(corner.x + r.width, 24.0);
        EXPECT_LE(corner.y + r.height, 18.0);
        EXPECT_TRUE(r.width >= 3.0 && r.width <= 7.0 && r.height >= 3.0 && r.height <= 7.0);
        EXPECT_EQ(r.angle, 0.0);
        EXPECT_LT(d.inq_template_images()[i], 2u);
        // Together with the index check above this shows that the draw uses the second image too;
        // one hit among 300 templates is enough.
        both_images = both_images || d.inq_template_images()[i] == 1u;
    }
    EXPECT_TRUE(both_images);
    // The helper sets the same seed again, so a second descriptor must draw the same templates.
    const VRegionDescriptorCrossCorr again = trained(images, 2, true, 300);
    for (size_t i = 0; i < 300; ++i)
        EXPECT_EQ(again.inq_templates()[i].inq_top_left().x, d.inq_templates()[i].inq_top_left().x);
}

TEST(VRegionDescriptorCrossCorrTest, UnfitTrainingSetsAndInputsAreReportedAndChangeNothing)
{
    const VArray texture = grey_texture(12, 12, 4);
    struct Case {
        const char* what;
        std::function<void(VRegionDescriptorCrossCorr&)> configure;
        std::vector<VArray> images;
        const char* report;
    };
    // The texture is 12 x 12. A radius of 5 leaves 12 - 2 * 5 = 2 pixels, less than the minimum
    // template side of 3, and a minimum width of 13 does not fit even at radius 1. Sizes that
    // contradict themselves, such as a maximum of 4 below a minimum of 5, get a different report
    // from sizes that merely do not fit.
    const Case cases[] = {
        {"no images", [](VRegionDescriptorCrossCorr&) {}, {}, "VRegionDescriptorCrossCorr::train -- no data supplied"},
        {"empty first image", [](VRegionDescriptorCrossCorr&) {}, {VArray(), texture},
         "VRegionDescriptorCrossCorr::train -- no data supplied"},
        {"images of two sizes", [](VRegionDescriptorCrossCorr&) {}, {texture, grey_texture(12, 13, 1)},
         "VRegionDescriptorCrossCorr::train -- the training images differ in size\n"},
        {"more regions than a side file keeps", [](VRegionDescriptorCrossCorr&) {},
         std::vector<VArray>(size_t(VRegionDescriptorCrossCorr::max_stored_regions) + 1, texture),
         "VRegionDescriptorCrossCorr::train -- the training images are too large to keep\n"},
        {"radius leaves no room", [](VRegionDescriptorCrossCorr& d) { d.set_maximise_radius(5); }, {texture},
         "VRegionDescriptorCrossCorr::train -- the images leave no room for the templates\n"},
        {"negative radius", [](VRegionDescriptorCrossCorr& d) { d.set_maximise_radius(-1); }, {texture},
         "VRegionDescriptorCrossCorr::train -- the images leave no room for the templates\n"},
        {"minimum wider than the image", [](VRegionDescriptorCrossCorr& d) { d.set_template_sizes(13, 14, 3, 7); },
         {texture}, "VRegionDescriptorCrossCorr::train -- the images leave no room for the templates\n"},
        {"maximum below minimum", [](VRegionDescriptorCrossCorr& d) { d.set_template_sizes(5, 4, 3, 7); }, {texture},
         "VRegionDescriptorCrossCorr::train -- the template sizes are not valid\n"},
        {"zero height", [](VRegionDescriptorCrossCorr& d) { d.set_template_sizes(3, 7, 0, 7); }, {texture},
         "VRegionDescriptorCrossCorr::train -- the template sizes are not valid\n"},
    };
    for (const Case& c : cases) {
        // A descriptor that is already trained is used for each case, so a refused training has
        // something it could wrongly overwrite.
        VRegionDescriptorCrossCorr d = trained({texture}, 1, true, 10);
        const VArray before = d.compute(texture);
        c.configure(d);
        ReportCapture reports;
        EXPECT_FALSE(d.train(c.images)) << c.what;
        EXPECT_EQ(reports.single(), c.report) << c.what;
        // Some cases changed the radius, which compute uses, so it goes back to 1 before the
        // comparison. The template sizes are left as configured, since they steer the next draw
        // and not the scores of stored templates.
        d.set_maximise_radius(1);
        EXPECT_TRUE(d.compute(texture).inq_is_equal(before)) << c.what;
    }
    // Exactly enough room: every template is the minimum, placed at R.
    VRegionDescriptorCrossCorr tight;
    // A radius of 4 leaves 12 - 2 * 4 = 4 pixels. That equals the minimum, so training succeeds
    // although the maximum of 9 can never be reached.
    tight.set_maximise_radius(4);
    tight.set_template_sizes(4, 9, 4, 9);
    EXPECT_TRUE(tight.train({texture}));
    for (const VRect& r : tight.inq_templates())
        EXPECT_TRUE(r.inq_top_left().x == 4.0 && r.width == 4.0 && r.height == 4.0);

    VRegionDescriptorCrossCorr d = trained({texture}, 1, true, 10);
    // Sizes are given as rows, then columns, so the second input is one column too narrow and the
    // third one row too short. The empty input has its own report.
    for (const VArray& input : {VArray(), VArray(12, 11), VArray(11, 12)}) {
        ReportCapture reports;
        EXPECT_EQ(d.compute(input).inq_count(), 0);
        EXPECT_EQ(reports.single(),
                  input.inq_count() == 0
                      ? "VRegionDescriptorCrossCorr::compute -- the input image is empty\n"
                      : "VRegionDescriptorCrossCorr::compute -- input image does not match learned image region size\n");
    }
    // A region size set since training no longer matches the stored regions.
    d.set_image_size(14, 14, true);
    ReportCapture reports;
    // This input agrees with the newly set 14 x 14 size, so the refusal has to come from comparing
    // with what was stored at training, which is still 12 x 12.
    EXPECT_EQ(d.compute(VArray(14, 14)).inq_count(), 0);
    EXPECT_EQ(reports.texts().size(), 1);
}

TEST(VRegionDescriptorCrossCorrTest, MirroringTwiceRestoresAndOnceDescribesTheMirroredRegion)
{
    const std::vector<VArray> images = {grey_texture(16, 21, 1), grey_texture(16, 21, 2)};
    VRegionDescriptorCrossCorr d = trained(images, 2);
    const VRegionDescriptorCrossCorr original = d;
    const VArray probe = grey_texture(16, 21, 3);
    const VArray before = d.compute(probe);
    // Templates and stored images are mirrored together, so a mirrored probe must give the same
    // scores in the same order.
    d.flip_x();
    const VArray mirrored = d.compute(probe.inq_flip_x());
    ASSERT_EQ(mirrored.inq_count(), before.inq_count());
    // The mirrored pixels are summed in another order, which can change the last digits; hence a
    // tolerance instead of equality.
    for (int i = 0; i < before.inq_count(); ++i)
        EXPECT_NEAR(mirrored.inq(i), before.inq(i), 1e-12);
    // The flag stays false after a single flip_x, so it does not tell whether the stored data are
    // currently mirrored.
    EXPECT_FALSE(d.inq_flipped());
    d.flip_x();
    for (size_t i = 0; i < d.inq_templates().size(); ++i) {
        // The second mirroring must restore centres and widths exactly. A rounding step in the
        // mirroring would let templates drift with repeated calls.
        EXPECT_EQ(d.inq_templates()[i].centre.x, original.inq_templates()[i].centre.x);
        EXPECT_EQ(d.inq_templates()[i].width, original.inq_templates()[i].width);
    }
    for (size_t i = 0; i < images.size(); ++i)
        EXPECT_TRUE(d.inq_stored_images()[i].inq_is_equal(images[i]));

    VRegionDescriptorCrossCorr untrained;
    // Without stored images flip_x leaves a single report and returns, so calling it before
    // training is not fatal.
    ReportCapture reports;
    untrained.flip_x();
    EXPECT_EQ(reports.single(), "VRegionDescriptorCrossCorr::flip_x -- cannot be flipped as no images present\n");
}

// Gives the file tests a way to save a descriptor's parameter element beside its side file and to
// read it back from there. The side file is named after the model, model.xml giving model_CC.bin,
// and the element records the bare name without a folder, so the pair must stay in one folder.
class VRegionDescriptorCrossCorrFiles : public RegionElementFiles {
protected:
    // d's parameter element for folder/model.xml, saved beside it.
    QString write_model(const VRegionDescriptorCrossCorr& d, const QString& folder)
    {
        // The folder has to exist first, because writing the parameter element also writes the
        // side file into it.
        EXPECT_TRUE(QDir().mkpath(path(folder)));
        VXmlDoc doc;
        const QString model = path(folder + "/model.xml");
        const QByteArray text = saved_bytes(d.write_params_to_xml(&doc, VString(model)), folder + "/model.xml");
        EXPECT_TRUE(text.contains("filename=\"model_CC.bin\"")) << text.toStdString();
        return model;
    }

    // Reads the parameter element of the model file into d.
    bool read_model(VRegionDescriptorCrossCorr& d, const QString& model)
    {
        // The element is read from a document loaded from disk, so that the bare side file name
        // can be resolved against the folder of that document.
        VXmlDoc doc;
        EXPECT_TRUE(doc.load(VString(model)));
        return d.read_params_from_xml(doc.inq_root());
    }

    // The images have 18 rows and 22 columns. The corner pixel and the damaged sizes used below
    // depend on these numbers.
    std::vector<VArray> images = {grey_texture(18, 22, 1), grey_texture(18, 22, 2), grey_texture(18, 22, 3)};
};

TEST_F(VRegionDescriptorCrossCorrFiles, OptimisableParametersAreSixGrids)
{
    VRegionDescriptorCrossCorr d;
    ASSERT_TRUE(d.define_opt_parameters());
    EXPECT_EQ(d.inq_no_opt_parameters(), 6);
    ASSERT_EQ(d.inq_parameters().size(), 6u);
    const char* names[] = {"no_features", "min_width", "min_height", "max_width", "max_height", "maximise_radius"};
    const std::vector<std::vector<double>> values = {{500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000},
                                                     {3, 5, 7},
                                                     {3, 5, 7},
                                                     {9, 13, 17, 21, 25},
                                                     {9, 13, 17, 21, 25},
                                                     {0, 1, 2, 3, 4, 5}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(d.inq_parameters()[i].inq_name(), VString(names[i]));
        EXPECT_EQ(d.inq_parameters()[i].inq_values(), values[i]) << names[i];
        // States count from 1, so the number of values selects the last one: state 10 of the first
        // grid is 5000.
        EXPECT_TRUE(d.inq_parameters()[i].set_state(double(values[i].size())));
    }
    // Moving min_width back to its second value, 5, while min_height stays at 7 makes a mix-up of
    // the two visible in the saved configuration.
    d.inq_parameters()[1].set_state(2);
    // The chosen states reach the descriptor's settings through this call, so the length of 5000
    // and the radius of 5 are checked after it.
    EXPECT_TRUE(d.SetOptParameters());
    EXPECT_EQ(d.inq_descriptor_length(), 5000);
    EXPECT_EQ(d.inq_maximise_radius(), 5);
    VXmlDoc doc;
    const QByteArray config = saved_bytes(d.write_config_to_xml(&doc));
    EXPECT_TRUE(config.contains("min_width=\"5\" max_width=\"25\" min_height=\"7\" max_height=\"25\""))
        << config.toStdString();
}

TEST_F(VRegionDescriptorCrossCorrFiles, TheSideFileLiesBesideTheModelAndReadsBackTheSameDescriptors)
{
    const VRegionDescriptorCrossCorr d = trained(images, 2, true, 50);
    const QString model = write_model(d, "a/b");
    EXPECT_TRUE(QFile::exists(path("a/b/model_CC.bin")));

    VRegionDescriptorCrossCorr back;
    // The radius belongs to the configuration element, which is not read here, so it is set by
    // hand. With another radius compute would search other shifts and the scores below could
    // differ.
    back.set_maximise_radius(2);
    ASSERT_TRUE(read_model(back, model));
    EXPECT_EQ(back.inq_descriptor_length(), 50);
    EXPECT_EQ(back.inq_input_width(), 22);
    EXPECT_EQ(back.inq_input_height(), 18);
    ASSERT_EQ(back.inq_stored_images().size(), 3u);
    EXPECT_EQ(back.inq_template_images(), d.inq_template_images());
    for (size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(back.inq_templates()[i].centre.x, d.inq_templates()[i].centre.x);
        EXPECT_EQ(back.inq_templates()[i].height, d.inq_templates()[i].height);
    }
    VRegionDescriptorCrossCorr copy = d;
    for (unsigned seed : {7u, 8u}) {
        const VArray probe = grey_texture(18, 22, seed);
        // Equality is exact, which requires the side file to bring back template positions and
        // template pixels without loss.
        EXPECT_TRUE(back.compute(probe).inq_is_equal(copy.compute(probe)));
    }
    // Only template pixels are kept: the corner pixel of a region no
    // template covers reads back as 0.
    EXPECT_EQ(back.inq_stored_images()[0].inq(17, 21), 0.0);

    // The configuration keeps every key; a seed is written, not read.
    VRegionDescriptorCrossCorr configured = d;
    // A seed of 99 differs from the one used for training and from the 0 expected in a fresh
    // descriptor, which makes it visible that reading skips the key.
    configured.set_random_seed(99);
    VXmlDoc doc;
    const QByteArray config = saved_bytes(configured.write_config_to_xml(&doc), "config.xml");
    EXPECT_TRUE(config.contains("min_width=\"3\" max_width=\"7\" min_height=\"3\" max_height=\"7\" no_features=\"50\" "
                                "maximise_radius=\"2\" random_seed=\"99\" half_rectify_flag=\"true\""))
        << config.toStdString();
    VRegionDescriptorCrossCorr fresh;
    EXPECT_TRUE(fresh.read_config_from_xml(load_text(config)->inq_root()));
    EXPECT_EQ(saved_bytes(fresh.write_config_to_xml(&doc), "config2.xml"),
              QByteArray(config).replace("random_seed=\"99\"", "random_seed=\"0\""));

    // The descriptor must also be available by name through the base class, which is separate from
    // constructing it directly.
    const auto made = VRegionDescriptorBase::new_instance("VRegionDescriptorCrossCorr");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->inq_component_sub_type(), VString("VRegionDescriptorCrossCorr"));
}

TEST_F(VRegionDescriptorCrossCorrFiles, DamagedSideFilesAreRefusedAndChangeNothing)
{
    // Exactly four templates fix the offsets used below: 20 + 4 * 40 = 180 for the index count,
    // 184 to 199 for the four indices, and 200 for the first patch.
    const VRegionDescriptorCrossCorr d = trained(images, 1, true, 4);
    const QString model = write_model(d, "m");
    const QString side = path("m/model_CC.bin");
    const QByteArray good = bytes_of(side);
    // Offsets: 16 bytes of sizes, the template count at 16, the templates
    // from 20 (40 bytes each), the index count at 180, the indices, then
    // the pixels.
    ASSERT_GT(good.size(), 200);
    // Each call changes four bytes in a fresh copy of the good file, so a case carries a single
    // fault and a refusal can be traced to it.
    const auto with_int = [&](int offset, int32_t v) {
        QByteArray b = good;
        std::memcpy(b.data() + offset, &v, 4);
        return b;
    };
    const auto with_double = [&](int offset, double v) {
        QByteArray b = good;
        std::memcpy(b.data() + offset, &v, 8);
        return b;
    };
    // The limits follow from the saved model: three stored regions allow the indices 0 to 2, so 3
    // is the first bad one, and an index count of 3 disagrees with four templates. Within a
    // template, byte 16 holds the width and byte 32 the angle, which must be 0. The trailing byte
    // shows that a file longer than its contents is refused as well.
    std::vector<std::pair<const char*, QByteArray>> damaged = {
        {"negative rows", with_int(0, -18)},
        {"huge stored regions", with_int(12, 1 << 30)},
        {"no rows", with_int(0, 0)},
        {"template count beyond the file", with_int(16, 1 << 28)},
        {"negative template count", with_int(16, -1)},
        {"turned template", with_double(20 + 32, 0.5)},
        {"template past the right edge", with_double(20, 21.0)},
        {"half-pixel template", with_double(20 + 8, 5.25)},
        {"zero-width template", with_double(20 + 16, 0.0)},
        {"index count mismatch", with_int(180, 3)},
        {"index past the stored regions", with_int(184, 3)},
        {"negative index", with_int(184, -1)},
        {"patch of another size", with_int(200 + 4, 99)},
        {"trailing byte", good + QByteArray(1, '\0')},
        // Sizes whose product passes 2^63 (once a signed overflow).
        {"sizes past any product", [&] {
             QByteArray b = good;
             // Three sizes of 2^31 - 1 multiply to nearly 2^93, so a check that forms the product
             // in 64 bits before testing the sizes would overflow.
             for (int offset : {0, 4, 8}) {
                 const int32_t v = 0x7fffffff;
                 std::memcpy(b.data() + offset, &v, 4);
             }
             return b;
         }()},
    };
    // Up to byte 220 every length is tried, from the empty file through the sizes, templates and
    // indices to the start of the patches. After that, steps of 7 keep the run short and still
    // land at varying positions inside the stored values.
    for (int cut = 0; cut < good.size(); cut += (cut < 220 ? 1 : 7))
        damaged.push_back({"cut short", good.left(cut)});

    // The target differs from the file in region size, template count and radius, 10 x 12 with 6
    // templates against 18 x 22 with 4, so even a partly applied read would show in the checks
    // below.
    VRegionDescriptorCrossCorr target = trained({grey_texture(10, 12, 5)}, 0, true, 6);
    VRegionDescriptorCrossCorr reference = target;
    const VArray probe = grey_texture(10, 12, 6);
    for (const auto& [what, bytes] : damaged) {
        put_bytes(side, bytes);
        ReportCapture reports;
        EXPECT_FALSE(read_model(target, model)) << what << " at " << bytes.size();
        // The number of reports is left open, because a damaged file may be noticed at more than
        // one level.
        EXPECT_GE(reports.texts().size(), 1) << what;
        EXPECT_EQ(target.inq_descriptor_length(), 6) << what;
        EXPECT_EQ(target.inq_input_width(), 12) << what;
        EXPECT_TRUE(target.compute(probe).inq_is_equal(reference.compute(probe))) << what;
    }
    QFile::remove(side);
    ReportCapture reports;
    EXPECT_FALSE(read_model(target, model));
    EXPECT_EQ(reports.single(), "VRegionDescriptorCrossCorr::load -- file does not exist\n");
    // Putting the good bytes back proves that the many refused reads did not leave the target
    // unable to load. Its length then changes from 6 to 4.
    put_bytes(side, good);
    EXPECT_TRUE(read_model(target, model));
    EXPECT_EQ(target.inq_descriptor_length(), 4);
}
