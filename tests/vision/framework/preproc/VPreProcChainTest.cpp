// The pre-processing chain: its techniques and fixed kernels, the chain
// text, steps against the image steps and convolutions they stand for,
// appending and copying earlier results, the configuration element and the
// hyper-parameters.
#include "vision/framework/preproc/VPreProcChain.h"

#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/xml/VXmlDoc.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

using namespace TavikVisionLib;

namespace {

// Whole numbers from 0 to 255. The sequence of std::mt19937 is fixed by the standard, so a seed
// gives the same image on each platform.
VArray random_image(int rows, int cols, unsigned seed, int layers = 1)
{
    std::mt19937 gen(seed);
    VArray image(rows, cols, layers);
    for (int i = 0; i < image.inq_count(); ++i)
        image.set(i, double(gen() % 256));
    return image;
}

// The convolution written out: the kernel mirrored, zero outside.
VArray convolved(const VArray& in, const std::vector<double>& k)
{
    // 25 values mean a 5 x 5 kernel and anything else is taken as 3 x 3; h is the reach to either
    // side of the centre, 2 or 1.
    const int side = k.size() == 25 ? 5 : 3, h = side / 2;
    VArray out(in.inq_no_rows(), in.inq_no_cols(), in.inq_no_layers());
    for (int i = 0; i < in.inq_no_rows(); ++i)
        for (int j = 0; j < in.inq_no_cols(); ++j) {
            double sum = 0.0;
            for (int r = 0; r < side; ++r)
                for (int q = 0; q < side; ++q) {
                    // (y, x) is the image element under kernel cell (r, q). For a 3 x 3 kernel, r
                    // = q = 0 looks at the upper left neighbour and takes k[8], the last value,
                    // which is the mirroring.
                    const int y = i + r - h, x = j + q - h;
                    // Neighbours outside the image add nothing, so a corner element under a 3 x 3
                    // kernel sums four products instead of nine.
                    if (y >= 0 && x >= 0 && y < in.inq_no_rows() && x < in.inq_no_cols())
                        sum += k[size_t((side - 1 - r) * side + side - 1 - q)] * in.inq(y, x);
                }
            out.set(i, j, sum);
        }
    return out;
}

// The sizes are checked before any element is read. A failed ASSERT returns from this helper only;
// the calling test records the failure and carries on.
void expect_near(const VArray& a, const VArray& b, double tolerance = 1e-9)
{
    ASSERT_TRUE(a.inq_same_size(b));
    for (int i = 0; i < a.inq_count(); ++i)
        ASSERT_NEAR(a.inq(i), b.inq(i), tolerance) << "element " << i;
}

class VPreProcChainTest : public XmlTestFiles {};

}  // namespace

TEST_F(VPreProcChainTest, TheTechniquesAndFixedKernelsAreRegistered)
{
    VPreProcChain chain;
    const std::vector<VString>& names = chain.inq_technique_names();
    // The positions matter to the hyper-parameters, whose states count through this list from 1.
    // It ends with eight append and eight copy techniques, 29 to 36 and 37 to 44.
    ASSERT_EQ(names.size(), 45u);
    EXPECT_EQ(names[0], VString("null"));
    EXPECT_EQ(names[25], VString("kernel3x3"));
    EXPECT_EQ(names[28], VString("log"));
    EXPECT_EQ(names[29], VString("append0"));
    EXPECT_EQ(names[36], VString("append7"));
    EXPECT_EQ(names[37], VString("copy0"));
    EXPECT_EQ(names[44], VString("copy7"));
    const std::vector<int>& counts = chain.inq_technique_value_counts();
    EXPECT_EQ(counts[25], 9);
    EXPECT_EQ(counts[26], 25);
    EXPECT_EQ(counts[27], 4);
    // The three kinds checked above already account for 9 + 25 + 4 = 38, so the other techniques
    // take no values.
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0), 38);

    struct Sum {
        const char* technique;
        double sum;
    };
    // A kernel that sums to 1 keeps the level of a flat area and one that sums to 0 removes it.
    // The larger sums show kernels stored without dividing: blur_more multiplies a flat area by
    // 25.
    const Sum sums[] = {{"smooth", 1},  {"blur", 1},        {"defocus", 1},      {"impulse", 0},
                        {"sobelx", 0},  {"sobely", 0},      {"edge_enhance", 2}, {"sharpen", 16},
                        {"gaussian", 273}, {"smooth_more", 100}, {"blur_more", 25}, {"defocus_more", 16}};
    for (const Sum& s : sums) {
        const std::vector<double> k = VPreProcChain::inq_fixed_kernel(VString(s.technique));
        EXPECT_NEAR(std::accumulate(k.begin(), k.end(), 0.0), s.sum, 1e-12) << s.technique;
    }
    // The 25 values are stored row by row, so index 6 is row 1, column 1, index 7 its right
    // neighbour and index 12 the centre.
    EXPECT_EQ(VPreProcChain::inq_fixed_kernel("smooth_more")[6], 5.0);
    EXPECT_EQ(VPreProcChain::inq_fixed_kernel("smooth_more")[12], 44.0);
    EXPECT_EQ(VPreProcChain::inq_fixed_kernel("defocus_more")[7], 0.0);

    // Registration stops at 200 techniques.
    for (int i = 45; i < 200; ++i)
        ASSERT_TRUE(chain.add_technique(VString("extra%d", i), 0));
    ReportCapture reports;
    // 45 techniques plus the 155 added above make 200, so this is the first one too many.
    EXPECT_FALSE(chain.add_technique("one_too_many", 0));
    EXPECT_EQ(reports.single(), "VPreProcChain::add_technique - Reached maximum number of preprocessing methods");
}

TEST_F(VPreProcChainTest, ChainTextsLoadStepByStep)
{
    VPreProcChain chain;
    ASSERT_EQ(chain.inq_no_steps(), 1);
    EXPECT_EQ(chain.inq_step_name(0), VString("histogram"));

    struct Case {
        const char* text;
        bool loads;
        int steps;
        QStringList reports;
    };
    // Empty pieces between commas are skipped. An unknown step or a wrong number of values stops
    // the loading there, and the steps before it stay: "null,blur,bogus,sobelx" keeps two. The
    // empty text counts as a failed load and leaves no steps.
    const Case cases[] = {
        {"blur,,blur_more,", true, 2, {}},
        {"crop;0.1;0.9;0.2;0.5", true, 1, {}},
        {"smooth;2", false, 0, {"smooth;2 is an invalid pre-processing step"}},
        {"crop;0.1;0.9;0.2", false, 0,
         {"PreprocessingCore::load - Technique crop;0.1;0.9;0.2 takes 4 parameters but only 3 supplied",
          "crop;0.1;0.9;0.2 is an invalid pre-processing step"}},
        {"null,blur,bogus,sobelx", false, 2, {"bogus is an invalid pre-processing step"}},
        {"", false, 0, {"revert is an invalid pre-processing step"}},
    };
    // All cases use one chain, so each call must also drop the steps of the case before: two steps
    // after the first text, one after the second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ReportCapture reports;
        EXPECT_EQ(chain.set_chain(VString(c.text)), c.loads);
        EXPECT_EQ(chain.inq_no_steps(), c.steps);
        EXPECT_EQ(reports.texts(), c.reports);
    }
    ASSERT_TRUE(chain.set_chain("crop;0.1;0.9;0.2;0.5"));
    EXPECT_EQ(chain.inq_step_values(0), (std::vector<double>{0.1, 0.9, 0.2, 0.5}));
    // A value that is not a number still counts towards the nine required and is stored as 0, so
    // the text loads.
    ASSERT_TRUE(chain.set_chain("kernel3x3;1;x;3;4;5;6;7;8;9"));
    EXPECT_EQ(chain.inq_step_values(0)[1], 0.0);  // not a number
}

TEST_F(VPreProcChainTest, ChainsOfMoreThanTenStepsAreRefused)
{
    VPreProcChain chain;
    ASSERT_TRUE(chain.set_chain("null,null,null,null,null,null,null,null,null,blur"));
    EXPECT_EQ(chain.inq_no_steps(), 10);
    ReportCapture reports;
    // The text is refused as a whole: neither its first ten steps nor the ten loaded before
    // remain.
    EXPECT_FALSE(chain.set_chain("null,null,null,null,null,null,null,null,null,null,blur"));
    EXPECT_EQ(chain.inq_no_steps(), 0);
    EXPECT_EQ(reports.single(), "VPreProcChain::set_chain - A chain has at most 10 steps, 11 given\n");

    // Through a configuration as well.
    reports.reset();
    // The announced length matches the eleven elements and each technique is valid, so the limit
    // is the only reason to refuse.
    QByteArray text = "<preprocessor_config chain_length=\"11\">";
    for (int i = 0; i < 11; ++i)
        text += QByteArray("<element_") + QByteArray::number(i) + " technique=\"null\"/>";
    text += "</preprocessor_config>";
    auto doc = load_text(text);
    EXPECT_FALSE(chain.read_config_from_xml(doc->inq_root()));
    EXPECT_EQ(reports.single(), "VPreProcChain::read_from_xml - A chain has at most 10 steps, 11 given");
}

TEST_F(VPreProcChainTest, StepsComputeWhatTheyName)
{
    const VArray image = random_image(17, 23, 3);
    VPreProcChain chain;
    // Runs the image steps directly, to give results to compare the chain with.
    VPreProcImProc steps;

    // A new chain equalises the histogram.
    VArray expected;
    steps.histogram(expected, image);
    // A tolerance of 0, since the chain should do the same calculation and not merely come close.
    expect_near(chain.apply(image), expected, 0.0);

    // A 3 x 3 average, then a 5 x 5 sum.
    ASSERT_TRUE(chain.set_chain("blur,blur_more"));
    const VArray blurred = convolved(image, VPreProcChain::inq_fixed_kernel("blur"));
    // The second kernel is 25 ones, a plain sum, applied to the result of the first step and not
    // to the original image.
    expect_near(chain.apply(image), convolved(blurred, std::vector<double>(25, 1.0)));
    // The results of single steps stay available after apply, so the first one can be checked
    // apart from the last.
    expect_near(chain.inq_step_output(0), blurred);

    // Kernels that are not symmetric are mirrored.
    for (const char* text : {"sobelx", "sobely", "kernel3x3;1;2;3;4;5;6;7;8;9"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(chain.set_chain(text));
        // kernel3x3 brings its values in the text; the Sobel steps have none and are looked up by
        // name.
        const std::vector<double> k = chain.inq_step_values(0).empty() ? VPreProcChain::inq_fixed_kernel(text)
                                                                       : chain.inq_step_values(0);
        expect_near(chain.apply(image), convolved(image, k));
    }
    std::vector<double> k25(25);
    // The values run from -12 to 12, so reversing their order flips each sign. A convolution that
    // forgot the mirroring would give the negated result.
    std::iota(k25.begin(), k25.end(), -12.0);
    VString text("kernel5x5");
    for (double v : k25)
        text += VString(";%g", v);
    ASSERT_TRUE(chain.set_chain(text));
    expect_near(chain.apply(image), convolved(image, k25));

    // The identity kernel reproduces the first layer.
    const VArray colour = random_image(9, 11, 4, 3);
    ASSERT_TRUE(chain.set_chain("kernel3x3;0;0;0;0;1;0;0;0;0"));
    const VArray identity = chain.apply(colour);
    EXPECT_EQ(identity.inq_no_layers(), 3);
    // The result keeps three layers, but only the first is compared with the input.
    expect_near(identity.inq_layer(0), colour.inq_layer(0), 0.0);

    // Rounded to bytes: a bright spot blurred stays within 0..255.
    VArray spot(5, 5);
    // The three spots lie far enough apart that no 3 x 3 window around a checked element covers
    // two of them. Each result is therefore one spot divided by 9, for example 3000 / 9 = 333.3,
    // then rounded and held within 0 to 255.
    spot.set(2, 2, 3000.0);
    spot.set(0, 0, -50.0);
    spot.set(4, 0, 950.0);
    ASSERT_TRUE(chain.set_chain("blur_uchar"));
    const VArray rounded = chain.apply(spot);
    EXPECT_EQ(rounded.inq(2, 2), 255.0);  // 333.3
    EXPECT_EQ(rounded.inq(0, 0), 0.0);    // -5.6
    EXPECT_EQ(rounded.inq(0, 2), 0.0);
    EXPECT_EQ(rounded.inq(4, 0), 106.0);  // 105.6

    ASSERT_TRUE(chain.set_chain("log_one_plus_x,mask"));
    EXPECT_EQ(chain.apply(image).inq_count(), image.inq_count());
    // The mask as used here leaves nothing but zeros, so the logarithm is checked through the
    // output of step 0. Adding 1 keeps a pixel of 0 defined, with the result 0.
    EXPECT_EQ(chain.apply(image).inq_sum_all(), 0.0);
    EXPECT_DOUBLE_EQ(chain.inq_step_output(0).inq(3), std::log(image.inq(3) + 1.0));

    ASSERT_TRUE(chain.set_chain("crop;0.1;0.9;0.2;0.5"));
    VArray cropped;
    steps.crop(cropped, image, 0.1, 0.9, 0.2, 0.5);
    expect_near(chain.apply(image), cropped, 0.0);
    int w = 0, h = 0;
    // Both ends of a crop count: 0.1 to 0.9 of 100 runs from 10 to 90, which is 81 columns, and
    // 0.2 to 0.5 runs from 20 to 50, which is 31 rows.
    EXPECT_TRUE(chain.inq_output_size(100, 100, w, h));
    EXPECT_EQ(w, 81);
    EXPECT_EQ(h, 31);

    for (const char* t : {"variance", "local_variance", "local_histogram", "log"}) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(chain.set_chain(t));
        VArray out(image.inq_no_rows(), image.inq_no_cols());
        // A std::string, because comparing the char pointer with a literal would compare
        // addresses.
        const std::string name(t);
        if (name == "variance")
            steps.variance(out, image);
        else if (name == "local_variance")
            steps.local_variance(out, image, 5, 5);
        else if (name == "local_histogram")
            steps.local_histogram(out, image, 5, 5);
        else
            steps.log(out, image);
        expect_near(chain.apply(image), out, 0.0);
    }
}

TEST_F(VPreProcChainTest, AppendAndCopyTakeStepsAtLeastTwoBefore)
{
    const VArray image = random_image(6, 7, 8);
    VPreProcChain chain;
    // Step 2 appends the output of step 0, which is the unchanged image as "null" passes it on.
    // The current result comes first: 42 blurred values, then 42 image values, in one column of
    // 84.
    ASSERT_TRUE(chain.set_chain("null,blur,append0"));
    ReportCapture reports;
    const VArray stacked = chain.apply(image);
    EXPECT_TRUE(reports.none());
    ASSERT_EQ(stacked.inq_no_rows(), 2 * 6 * 7);
    ASSERT_EQ(stacked.inq_no_cols(), 1);
    const VArray blurred = convolved(image, VPreProcChain::inq_fixed_kernel("blur"));
    const VArray column_of_blur = blurred.inq_reshape_to_column();
    const VArray column_of_image = image.inq_reshape_to_column();
    for (int i = 0; i < 42; ++i) {
        ASSERT_NEAR(stacked.inq(i), column_of_blur.inq(i), 1e-9);
        ASSERT_EQ(stacked.inq(42 + i), column_of_image.inq(i));
    }

    // Here step 0 is directly before the append, which is too close. The text still loads; the
    // refusal comes when the chain is applied, as a report, and the data passes through unchanged.
    ASSERT_TRUE(chain.set_chain("null,append0"));
    expect_near(chain.apply(image), image, 0.0);
    EXPECT_EQ(reports.single(), "VPreProcChain::Append -- can only append steps that have already been processed");

    reports.reset();
    // The copy replaces the current result, so the blur in between has no effect on the output.
    ASSERT_TRUE(chain.set_chain("sobelx,blur,copy0"));
    expect_near(chain.apply(image), convolved(image, VPreProcChain::inq_fixed_kernel("sobelx")), 1e-9);
    EXPECT_TRUE(reports.none());
    // Step 3 does not exist yet when step 0 runs. The copy reports this and passes the image on,
    // and the blur then works on the original.
    ASSERT_TRUE(chain.set_chain("copy3,blur"));
    expect_near(chain.apply(image), blurred);
    EXPECT_EQ(reports.single(), "VPreProcChain::Copy -- can only copy steps that have already been processed");

    // Without steps, the image itself.
    chain.set_chain("");
    expect_near(chain.apply(image), image, 0.0);

    std::vector<VArray> images = {image, random_image(3, 4, 9)};
    ASSERT_TRUE(chain.set_chain("blur"));
    // The overload for several images replaces each in place, and the images may differ in size.
    chain.apply(images);
    expect_near(images[0], blurred);
    EXPECT_EQ(images[1].inq_no_rows(), 3);
}

TEST_F(VPreProcChainTest, TheConfigurationElementRoundTrips)
{
    VPreProcChain chain;
    ASSERT_TRUE(chain.set_chain("crop;0.1;0.9;0.2;0.5"));
    const QByteArray text = saved_bytes(chain.write_config_to_xml(nullptr));
    EXPECT_TRUE(text.contains("<preprocessor_config chain_length=\"1\">")) << text.toStdString();
    EXPECT_TRUE(text.contains("<element_0 technique=\"crop\" arguments=\"0.100000;0.900000;0.200000;0.500000\" />"))
        << text.toStdString();

    VPreProcChain back;
    auto doc = load_text(text);
    ASSERT_TRUE(back.read_config_from_xml(doc->inq_root()));
    ASSERT_EQ(back.inq_no_steps(), 1);
    EXPECT_EQ(back.inq_step_name(0), VString("crop"));
    // Compared exactly: these values have few decimals, so their six-decimal texts parse to the
    // same doubles.
    EXPECT_EQ(back.inq_step_values(0), (std::vector<double>{0.1, 0.9, 0.2, 0.5}));

    // Read into the chain that still holds the crop, so the three steps have to replace it.
    ASSERT_TRUE(chain.set_chain("null,blur,append0"));
    auto doc3 = load_text(saved_bytes(chain.write_config_to_xml(nullptr)));
    ASSERT_TRUE(back.read_config_from_xml(doc3->inq_root()));
    ASSERT_EQ(back.inq_no_steps(), 3);
    EXPECT_EQ(back.inq_step_name(2), VString("append0"));

    // Whole components through the factory.
    VXmlDoc component;
    component.add_root(chain.write_component_to_xml(&component));
    // The factory returns the base type; the cast below shows that it chose the chain class from
    // the element alone.
    std::unique_ptr<VPipelineComponentBase> made =
        VPipelineComponentBase::read_trained_component_from_xml(component.inq_root(), false);
    auto* made_chain = dynamic_cast<VPreProcChain*>(made.get());
    ASSERT_NE(made_chain, nullptr);
    EXPECT_EQ(made_chain->inq_no_steps(), 3);

    struct Bad {
        const char* text;
        const char* report;
    };
    // Each text gets one check further than the one before: wrong tag, no length, fewer elements
    // than announced, and an element without a technique.
    const Bad bad[] = {
        {"<preprocessor chain_length=\"1\"/>", "VPreProcChain::read_from_xml - Cannot find preprocessor tag"},
        {"<preprocessor_config/>", "VPreProcChain::read_from_xml - Could not read chain length"},
        {"<preprocessor_config chain_length=\"2\"><a technique=\"null\"/></preprocessor_config>",
         "VPreProcChain::read_from_xml - Could not find all preprocessing steps"},
        {"<preprocessor_config chain_length=\"1\"><a arguments=\"1\"/></preprocessor_config>",
         "VPreProcChain::read_from_xml - Could not preprocessing technique"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        auto d = load_text(b.text);
        // Started after the text is loaded, so only reports from reading the configuration are
        // counted.
        ReportCapture reports;
        EXPECT_FALSE(back.read_config_from_xml(d->inq_root()));
        EXPECT_EQ(reports.single(), b.report);
    }
}

TEST_F(VPreProcChainTest, TheHyperParametersChooseTheSteps)
{
    VPreProcChain chain;
    ASSERT_TRUE(chain.define_opt_parameters());
    // One parameter for each of the ten possible steps. The candidates are the technique names, so
    // state n selects name n - 1, and the initial "null" stands for a step that changes nothing.
    ASSERT_EQ(chain.inq_parameters().size(), 10u);
    for (int p = 0; p < 10; ++p) {
        const VOptParam& parameter = chain.inq_parameters()[size_t(p)];
        EXPECT_EQ(parameter.inq_name(), VString("chain_element_%d", p));
        EXPECT_EQ(parameter.inq_labels(), chain.inq_technique_names());
        EXPECT_EQ(parameter.inq_initial_label(), VString("null"));
        // The states have to be set before SetOptParameters, which builds the chain from them.
        chain.inq_parameters()[size_t(p)].set_state(parameter.GetInitialState());
    }
    EXPECT_TRUE(chain.SetOptParameters());
    ASSERT_EQ(chain.inq_no_steps(), 10);
    const VArray image = random_image(4, 5, 2);
    expect_near(chain.apply(image), image, 0.0);

    // State 5 is the name at index 4, and state 14 the one at index 13.
    chain.inq_parameters()[3].set_state(5);   // blur
    chain.inq_parameters()[9].set_state(14);  // sobelx
    EXPECT_TRUE(chain.SetOptParameters());
    EXPECT_EQ(chain.inq_step_name(3), VString("blur"));
    EXPECT_EQ(chain.inq_step_name(9), VString("sobelx"));

    // Only 45 candidates exist. The parameter without a valid label is left out and makes the call
    // return false, while the other nine steps are still loaded.
    chain.inq_parameters()[5].set_state(99);  // no such candidate
    ReportCapture reports;
    EXPECT_FALSE(chain.SetOptParameters());
    EXPECT_EQ(chain.inq_no_steps(), 9);
    EXPECT_TRUE(reports.texts().contains(
        "VPreProcChain::update_fom_opt_parameters - Could not parse parameter: chain_element_5\n"));
}
