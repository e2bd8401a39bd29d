#pragma once
// Small members of the feature families for the tests: a feature map giving
// every pixel its colour and position, a dictionary over it (whose class
// name and feature length a test may set, to stand in for the library's
// dictionaries), and a reduction that keeps the data it was trained on.
#include "vision/framework/features/VDimRedBase.h"
#include "vision/framework/features/VTopoBase.h"
#include "vision/framework/features/VWordsBase.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VString.h"

#include <vector>

// Features: the image's layers at the pixel, then x and y.
class ColourPositionMap : public TavikVisionLib::VTopoBase {
public:
    using TavikVisionLib::VTopoBase::inq_descriptor;

    TavikVisionLib::VString inq_component_sub_type() const override { return "ColourPositionMap"; }
    TavikVisionLib::VXmlNode write_config_to_xml(TavikVisionLib::VXmlDoc* destination) const override
    {
        return TavikVisionLib::VXmlNode(destination, "ColourPositionMap");
    }
    bool read_config_from_xml(const TavikVisionLib::VXmlNode&) override { return true; }

    bool compute(const TavikVisionLib::VArray& image) override
    {
        this->image = image;
        valid_width = image.inq_no_cols();
        valid_height = image.inq_no_rows();
        ++computes;
        descriptors_since_compute = 0;
        return true;
    }
    TavikVisionLib::VArray inq_descriptor(int x, int y) const override
    {
        last_x = x;
        last_y = y;
        ++descriptors_since_compute;
        if (image.inq_is_empty()) {
            TavikVisionLib::VError("ColourPositionMap::inq_descriptor -- must compute descriptor first\n");
            return TavikVisionLib::VArray();
        }
        if (y < 0 || y >= image.inq_no_rows() || x < 0 || x >= image.inq_no_cols())
            return TavikVisionLib::VArray();
        const int layers = image.inq_no_layers();
        TavikVisionLib::VArray f(layers + 2, 1);
        for (int l = 0; l < layers; ++l)
            f.set(l, image.inq(y, x, l));
        f.set(layers, x);
        f.set(layers + 1, y);
        return f;
    }
    int inq_descriptor_length() const override { return image.inq_no_layers() + 2; }

    TavikVisionLib::VArray image;
    int computes = 0;
    mutable int descriptors_since_compute = 0;
    mutable int last_x = 0;
    mutable int last_y = 0;
};

// A dictionary over the colour-position map of three-layer images (five
// features), or with another class name and length for tests that only
// learn from feature matrices and load files.
class TestWords : public TavikVisionLib::VWordsBase {
public:
    explicit TestWords(unsigned words, TavikVisionLib::VString name = "TestWords", unsigned length = 5,
                       bool whiten = false)
        : name(name)
    {
        set_no_clusters(words);
        set_descriptor_length(length);
        set_whitening(whiten);
    }

    TavikVisionLib::VString inq_component_sub_type() const override { return name; }
    bool compute(const TavikVisionLib::VArray& image) override
    {
        if (map.computes > 0)
            pixels_per_compute.push_back(map.descriptors_since_compute);
        first_values.push_back(image.inq_is_empty() ? -1.0 : image.inq(0));
        return map.compute(image);
    }
    TavikVisionLib::VArray inq_descriptor(int x, int y) const override { return map.inq_descriptor(x, y); }

    // Descriptors asked after each compute, the last one included.
    std::vector<int> pixels_taken() const
    {
        std::vector<int> all = pixels_per_compute;
        if (map.computes > 0)
            all.push_back(map.descriptors_since_compute);
        return all;
    }

    TavikVisionLib::VString name;
    ColourPositionMap map;
    std::vector<int> pixels_per_compute;
    std::vector<double> first_values;  // the first element of each image computed
};

// Keeps what train(data) was given; projects to the column sums.
class TestReduction : public TavikVisionLib::VDimRedBase {
public:
    using TavikVisionLib::VDimRedBase::train;

    TavikVisionLib::VString inq_component_sub_type() const override { return "TestReduction"; }
    TavikVisionLib::VXmlNode write_config_to_xml(TavikVisionLib::VXmlDoc* destination) const override
    {
        return TavikVisionLib::VXmlNode(destination, "TestReduction");
    }
    bool read_config_from_xml(const TavikVisionLib::VXmlNode&) override { return true; }
    double train(const TavikVisionLib::VArray& data) override
    {
        trained_on = data;
        input_dimensions = data.inq_no_rows();
        output_dimensions = 1;
        return 2.0;
    }
    TavikVisionLib::VArray project(const TavikVisionLib::VArray& data) const override { return data.sum(0); }

    TavikVisionLib::VArray trained_on;
};
