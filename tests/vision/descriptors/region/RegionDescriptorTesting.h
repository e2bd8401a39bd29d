#pragma once
// For the region descriptor tests: grey textures, and the members'
// elements saved, read into a fresh member and saved again (the texts must
// agree, and contain what the stored files expect).
#include "vision/core/array/VArray.h"
#include "vision/framework/families/VRegionDescriptorBase.h"
#include "vision/framework/xml/VXmlDoc.h"

#include "tests/vision/framework/XmlTestFiles.h"

#include <random>

// Whole grey values 0 .. 255 drawn with the seed.
inline TavikVisionLib::VArray grey_texture(int rows, int cols, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> value(0, 255);
    TavikVisionLib::VArray a(rows, cols);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, double(value(gen)));
    return a;
}

class RegionElementFiles : public XmlTestFiles {
protected:
    // Checks the saved configuration and parameter elements of written
    // against the texts they must contain, reads them into read and checks
    // that read saves the same texts.
    void expect_round_trip(const TavikVisionLib::VRegionDescriptorBase& written,
                           TavikVisionLib::VRegionDescriptorBase& read, const char* config_text,
                           const char* params_text)
    {
        TavikVisionLib::VXmlDoc doc;
        const QByteArray config = saved_bytes(written.write_config_to_xml(&doc), "config.xml");
        const QByteArray params = saved_bytes(written.write_params_to_xml(&doc, "unused.xml"), "params.xml");
        EXPECT_TRUE(config.contains(config_text)) << config.toStdString();
        EXPECT_TRUE(params.contains(params_text)) << params.toStdString();
        auto config_doc = load_text(config, "config_in.xml");
        auto params_doc = load_text(params, "params_in.xml");
        EXPECT_TRUE(read.read_config_from_xml(config_doc->inq_root()));
        EXPECT_TRUE(read.read_params_from_xml(params_doc->inq_root()));
        EXPECT_EQ(read.inq_descriptor_length(), written.inq_descriptor_length());
        EXPECT_EQ(saved_bytes(read.write_config_to_xml(&doc), "config2.xml"), config);
        EXPECT_EQ(saved_bytes(read.write_params_to_xml(&doc, "unused.xml"), "params2.xml"), params);
    }
};
