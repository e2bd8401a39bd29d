// VTopoMSEdge: the line analysis cases, a uniform image, a step along the
// rows, the layer order of colour images, refused inputs and blur settings,
// the configuration and the same vectors on one and on all threads.
#include "vision/descriptors/dense/VTopoMSEdge.h"

#include "vision/framework/optimise/VOptParam.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/descriptors/StoredElement.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

using namespace TavikVisionLib;

namespace {

// The three output values of a pixel, split into lists: m is the mean of its run between edges, b1
// the distance to the edge before and b2 to the edge after, with 255 for no edge on that side.
// Held as int so that failures print numbers and not characters.
struct Profile {
    std::vector<int> m, b1, b2;
};

// Runs analyse_line on a single line and separates its interleaved output. Both vectors must have
// the same length, as n comes from the values alone. The default threshold is 5, so a strength of
// 1 is no edge and 10 is one.
Profile analyse(const std::vector<uint8_t>& values, const std::vector<float>& strengths, double threshold = 5.0,
                double decay = 0.38)
{
    const int n = int(values.size());
    // Three bytes per pixel in the order m, b1, b2.
    std::vector<uint8_t> out(size_t(3 * n), 0);
    VTopoMSEdgeLevel::analyse_line(values.data(), strengths.data(), n, threshold, decay, out.data());
    Profile p;
    for (int i = 0; i < n; ++i) {
        p.m.push_back(out[size_t(3 * i)]);
        p.b1.push_back(out[size_t(3 * i + 1)]);
        p.b2.push_back(out[size_t(3 * i + 2)]);
    }
    return p;
}

// Pixel i holds 10 (i + 1), so the mean of a run tells which pixels were in it.
const std::vector<uint8_t> tens = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};

}  // namespace

TEST(VTopoMSEdgeTest, ALineWithoutEdgesGetsItsMeanAndNoDistances)
{
    // Strength 1 stays below the threshold throughout, so the line is a single run with mean 550 /
    // 10 = 55.
    const Profile p = analyse(tens, std::vector<float>(10, 1.0f));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(p.m[size_t(i)], 55);
        EXPECT_EQ(p.b1[size_t(i)], 255);
        EXPECT_EQ(p.b2[size_t(i)], 255);
    }
}

TEST(VTopoMSEdgeTest, ASingleEdgeSplitsTheLine)
{
    std::vector<float> s(10, 1.0f);
    s[3] = 10.0f;
    const Profile p = analyse(tens, s);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.m[size_t(i)], 20);  // (10 + 20 + 30 + 1) / 3
        EXPECT_EQ(p.b1[size_t(i)], 255);
        EXPECT_EQ(p.b2[size_t(i)], 3 - i);
    }
    // The edge pixel belongs to neither run and keeps its own value. Having no neighbouring edge,
    // it measures to just outside the line: 3 + 1 = 4 back to position -1 and 10 - 3 = 7 on to
    // position 10. Ordinary pixels get 255 in that situation.
    EXPECT_EQ(p.m[3], 40);
    EXPECT_EQ(p.b1[3], 4);
    EXPECT_EQ(p.b2[3], 7);
    for (int i = 4; i < 10; ++i) {
        EXPECT_EQ(p.m[size_t(i)], 75);  // (450 + 3) / 6
        EXPECT_EQ(p.b1[size_t(i)], i - 3);
        EXPECT_EQ(p.b2[size_t(i)], 255);
    }
}

TEST(VTopoMSEdgeTest, AWeakerNeighbourIsRemovedOnlyBelowTheDecayedStrength)
{
    struct Case {
        float at3, at5;
        int kept;  // -1: both
    };
    // exp(-0.76) x 10 = 4.68: 5 stays, 4 goes, whichever comes first.
    const Case cases[] = {{10.0f, 5.5f, -1}, {5.5f, 10.0f, -1}, {10.0f, 5.2f, -1}, {10.0f, 4.5f, 3}, {4.5f, 10.0f, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at3 << " " << c.at5);
        std::vector<float> s(10, 0.0f);
        s[3] = c.at3;
        s[5] = c.at5;
        // The threshold is lowered to 1 so that 4.5 passes it and can be removed by the decay
        // alone; the default of 5 would drop it first.
        const Profile p = analyse(tens, s, 1.0);
        if (c.kept < 0) {
            // With both edges kept, pixel 4 is a run of one with an edge on each side, and the
            // edges measure to each other instead of to the ends of the line.
            EXPECT_EQ(p.b2[3], 2);
            EXPECT_EQ(p.b1[4], 1);
            EXPECT_EQ(p.b2[4], 1);
            EXPECT_EQ(p.b1[5], 2);
            EXPECT_EQ(p.m[4], 50);
        } else {
            EXPECT_EQ(p.b1[4], c.kept == 3 ? 1 : 255);
            EXPECT_EQ(p.b1[size_t(c.kept)], c.kept + 1);
            EXPECT_EQ(p.b2[size_t(c.kept)], 10 - c.kept);
            // A removed edge is an ordinary pixel again. With 3 kept, pixel 5 sees an edge 2
            // before it and none after; with 5 kept, pixel 3 sees the mirror image.
            const int removed = c.kept == 3 ? 5 : 3;
            EXPECT_EQ(p.b1[size_t(removed)], c.kept == 3 ? 2 : 255);
            EXPECT_EQ(p.b2[size_t(removed)], c.kept == 3 ? 255 : 2);
        }
    }
}

TEST(VTopoMSEdgeTest, AUniformImageHasNoEdgesAndMidGradients)
{
    // Normalising has to cope with gradients of length zero, so both settings must give the same
    // mid values.
    for (bool normalise : {true, false}) {
        SCOPED_TRACE(normalise);
        VTopoMSEdge f;
        f.normalise_gradients_flag = normalise;
        ASSERT_TRUE(f.compute(VArray::ones_array(20, 30, 3) * 90.0));
        // A level has 55 values: 4 directions of 12, then 7 more, so four levels give 220.
        EXPECT_EQ(f.inq_descriptor_length(), 220);
        for (const auto& q : {std::pair<int, int>{0, 0}, {29, 19}, {11, 7}}) {
            const VArray d = f.inq_descriptor(q.first, q.second);
            ASSERT_EQ(d.inq_count(), 220);
            for (int level = 0; level < 4; ++level) {
                // Start of a level's block. Each direction inside it has four distances, which are
                // 255 without edges, followed by eight gradient values.
                const int o = 55 * level;
                for (int dir = 0; dir < 4; ++dir) {
                    for (int k = 0; k < 4; ++k)
                        EXPECT_EQ(d.inq(o + 12 * dir + k), 255.0);
                    for (int k = 4; k < 12; ++k)
                        EXPECT_EQ(d.inq(o + 12 * dir + k), 128.0);
                }
                // Gradients are centred on 128, the colour differences further down on 127.
                // Between them index 51 is the grey value, here the 90 of the image.
                EXPECT_EQ(d.inq(o + 48), 128.0);
                EXPECT_EQ(d.inq(o + 49), 128.0);
                EXPECT_EQ(d.inq(o + 50), 0.0);
                EXPECT_EQ(d.inq(o + 51), 90.0);
                for (int k = 52; k < 55; ++k)
                    EXPECT_EQ(d.inq(o + k), 127.0);
            }
        }
    }
}

TEST(VTopoMSEdgeTest, AStepAcrossTheRowsIsAnEdgeOfTheRowProfile)
{
    // Columns 0-19 at 50, column 20 at 125, columns 21-39 at 200.
    VArray image(16, 40, 1);
    // The middle value makes the step symmetric about column 20, so the edge falls on one definite
    // column and the distances below can be exact.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 40; ++c)
            image.set(r, c, c < 20 ? 50.0 : c == 20 ? 125.0 : 200.0);
    VTopoMSEdge f;
    f.pyr_levels = 2;
    ASSERT_TRUE(f.compute(image));
    // Column 5 lies 15 before the edge, which gives b2 = 20 - 5.
    const VArray left = f.inq_descriptor(5, 8);
    EXPECT_EQ(left.inq(0), 255.0);  // b1: no edge before
    EXPECT_EQ(left.inq(1), 15.0);   // b2: the edge at column 20
    EXPECT_EQ(left.inq(2), 255.0);  // gp: b1 at column 0
    EXPECT_EQ(left.inq(3), 20.0);   // gn: b2 of the edge, to the end at 40
    // Columns see no edge.
    for (int k = 12; k < 16; ++k)
        EXPECT_EQ(left.inq(k), 255.0);
    const VArray edge = f.inq_descriptor(20, 8);
    // The edge has no neighbour, so it measures to just outside the row: 20 + 1 = 21 back and 40 -
    // 20 = 20 on.
    EXPECT_EQ(edge.inq(0), 21.0);
    EXPECT_EQ(edge.inq(1), 20.0);
    // The gradient at the edge points along +x.
    EXPECT_GT(edge.inq(48), 128.0);
    // The rows are identical, so the y part of the gradient stays at the mid value.
    EXPECT_EQ(edge.inq(49), 128.0);
}

TEST(VTopoMSEdgeTest, ColourLayersKeepTheirPixels)
{
    // Layers 200, 100, 0: channels 0 and 2 exchanged give 0, 100, 200.
    VArray image(12, 14, 3);
    // Layer 2 is left at the zeros of a new array.
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 14; ++c) {
            image.set(r, c, 0, 200.0);
            image.set(r, c, 1, 100.0);
        }
    VTopoMSEdge f;
    ASSERT_TRUE(f.compute(image));
    for (const auto& q : {std::pair<int, int>{0, 0}, {13, 11}, {6, 5}}) {
        const VArray d = f.inq_descriptor(q.first, q.second);
        EXPECT_EQ(d.inq(51), 100.0);
        // Channel minus grey plus 127: 0 - 100 + 127 = 27, then 127, then 227. In the order of the
        // input layers the values would run from 227 down to 27.
        EXPECT_EQ(d.inq(52), 27.0);
        EXPECT_EQ(d.inq(53), 127.0);
        EXPECT_EQ(d.inq(54), 227.0);
        EXPECT_EQ(d.inq(0), 255.0);  // uniform layers: no edge
    }
}

TEST(VTopoMSEdgeTest, RefusedInputsQueriesAndBlurs)
{
    VTopoMSEdge f;
    {
        ReportCapture reports;
        EXPECT_TRUE(f.inq_descriptor(0, 0).inq_is_empty());
        EXPECT_EQ(reports.single(), "VTopoMSEdge::inq_descriptor -- must compute descriptor first");
    }
    ASSERT_TRUE(f.compute(VArray::ones_array(6, 8, 1) * 10.0));
    {
        ReportCapture reports;
        // The refused array is one column wider, so a width still at 8 proves that the earlier
        // result was kept.
        EXPECT_FALSE(f.compute(VArray(6, 9, 2)));
        EXPECT_EQ(reports.single(), "VTopoMSEdge::compute -- array must have either one or three layers\n");
    }
    EXPECT_EQ(f.inq_valid_width(), 8.0);
    EXPECT_EQ(f.inq_descriptor(7, 5).inq_count(), 220);
    // x ends at 7 and y at 5. The points are the first column and the first row beyond the image,
    // and a negative x.
    for (const auto& q : {std::pair<int, int>{8, 0}, {0, 6}, {-1, 0}}) {
        ReportCapture reports;
        EXPECT_TRUE(f.inq_descriptor(q.first, q.second).inq_is_empty());
        EXPECT_EQ(reports.single(), "VTopoMSEdge::inq_descriptor -- x or y are outside the image\n");
    }

    VXmlDoc doc;
    VXmlNode built(&doc, VString("edge_feature_config"));
    // The level blur must exceed the image blur, which 0.5 over 0.8 does not.
    built.add_property("image_blur_radius", 0.8);
    built.add_property("level_blur_radius", 0.5);
    built.add_property("edgeness_threshold", 3.0);
    StoredElement stored(built);
    const VXmlNode node = stored.root();
    {
        ReportCapture reports;
        EXPECT_FALSE(f.read_config_from_xml(node));
        EXPECT_EQ(reports.texts().size(), 1);
    }
    // Both blurs keep their defaults, although 0.5 alone would be a usable level blur, while the
    // threshold from the same element is still read.
    EXPECT_EQ(f.image_blur_radius, 0.21);
    EXPECT_EQ(f.level_blur_radius, 0.6);
    EXPECT_EQ(f.edgeness_threshold, 3.0);

    ASSERT_TRUE(f.define_opt_parameters());
    ASSERT_EQ(int(f.inq_parameters().size()), 11);
    EXPECT_EQ(f.inq_parameters()[8].inq_values().size(), 1u);  // weak_edge_criterion: 0.1 only
    EXPECT_EQ(f.inq_parameters()[7].inq_values().size(), 11u);
    struct Case {
        double image, level;
        bool valid;
    };
    // Equal blurs are refused too. The valid pair comes last, so the values checked after the loop
    // can come from that case alone.
    const Case cases[] = {{0.8, 0.5, false}, {0.5, 0.5, false}, {0.3, 0.5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.image << " " << c.level);
        // Entries 5 and 6 are the two blurs, each given a single candidate that is also the
        // current value.
        f.inq_parameters()[5].set_values("image_blur_radius", VArray(std::vector<double>{c.image}), c.image);
        f.inq_parameters()[6].set_values("level_blur_radius", VArray(std::vector<double>{c.level}), c.level);
        EXPECT_EQ(f.is_valid_opt_parameters(), c.valid);
        ReportCapture reports;
        EXPECT_EQ(f.SetOptParameters(), c.valid);
        EXPECT_EQ(reports.none(), c.valid);
    }
    EXPECT_EQ(f.image_blur_radius, 0.3);
    EXPECT_EQ(f.level_blur_radius, 0.5);
}

TEST(VTopoMSEdgeTest, ConfigurationAndFamily)
{
    VTopoMSEdge original;
    original.blue_factor = 0.1;
    original.red_factor = 0.2;
    original.clip_black_level = 0.02;
    original.clip_white_level = 0.04;
    original.pyr_levels = 3;
    original.image_blur_radius = 0.4;
    original.level_blur_radius = 0.9;
    original.edgeness_threshold = 12.8;
    original.weak_edge_criterion = 0.1;
    original.normalise_gradients_flag = false;
    original.add_xy_flag = true;
    VXmlDoc doc;
    StoredElement stored(original.write_config_to_xml(&doc));
    const VXmlNode node = stored.root();
    EXPECT_EQ(node.inq_name(), VString("edge_feature_config"));
    std::unique_ptr<VTopoBase> made = VTopoBase::new_instance("VTopoMSEdge");
    auto* read = dynamic_cast<VTopoMSEdge*>(made.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->inq_component_sub_type(), VString("VTopoMSEdge"));
    EXPECT_EQ(read->inq_no_opt_parameters(), 11);
    EXPECT_TRUE(read->read_config_from_xml(node));
    EXPECT_EQ(read->blue_factor, 0.1);
    EXPECT_EQ(read->red_factor, 0.2);
    EXPECT_EQ(read->clip_black_level, 0.02);
    EXPECT_EQ(read->clip_white_level, 0.04);
    EXPECT_EQ(read->pyr_levels, 3);
    EXPECT_EQ(read->image_blur_radius, 0.4);
    EXPECT_EQ(read->level_blur_radius, 0.9);
    EXPECT_EQ(read->edgeness_threshold, 12.8);
    EXPECT_EQ(read->weak_edge_criterion, 0.1);
    EXPECT_FALSE(read->normalise_gradients_flag);
    EXPECT_TRUE(read->add_xy_flag);
    // Asked before any compute: the length follows from the settings, 3 x 55 + 2 for the position.
    // VTopoMSDiff in contrast needs an image first.
    EXPECT_EQ(read->inq_descriptor_length(), 167);
    ASSERT_TRUE(read->compute(VArray::ones_array(5, 6, 3)));
    const VArray d = read->inq_descriptor(4, 3);
    ASSERT_EQ(d.inq_count(), 167);
    // x and y come once, after the last level, not once per level.
    EXPECT_EQ(d.inq(165), 4.0);
    EXPECT_EQ(d.inq(166), 3.0);
}

TEST(VTopoMSEdgeTest, OneThreadAndAllThreadsGiveTheSameVectors)
{
    VArray image(750, 1000, 3);
    // Stripes 7, 8 and 9 columns wide, depending on the layer, and bands of 11 rows give many
    // edges in both directions. The sum stays below 120 + 80 + 30 = 230, within a byte.
    for (int l = 0; l < 3; ++l)
        for (int r = 0; r < 750; ++r)
            for (int c = 0; c < 1000; ++c)
                image.set(r, c, l, ((c / (7 + l)) % 2) * 120.0 + ((r / 11) % 3) * 40.0 + std::fmod(r * c * 0.01, 30.0));
    VTopoMSEdge all;
    ASSERT_TRUE(all.compute(image));
    const int levels = omp_get_max_active_levels();
    // Forces the second object onto one thread; the limit is put back before the assertion can
    // leave the test.
    omp_set_max_active_levels(0);
    VTopoMSEdge one;
    const bool ok = one.compute(image);
    omp_set_max_active_levels(levels);
    ASSERT_TRUE(ok);
    for (const auto& p : {std::pair<int, int>{0, 0}, {999, 749}, {500, 300}, {123, 700}})
        EXPECT_TRUE(all.inq_descriptor(p.first, p.second) == one.inq_descriptor(p.first, p.second));
}
