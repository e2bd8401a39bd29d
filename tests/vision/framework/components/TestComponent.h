/*
 * Supplies a small pipeline component whose state can be written to XML and read back, for tests
 * of the component framework. Plain settings travel through the config pair of methods; the
 * trained array travels through the params pair, which puts the data in a binary side file and
 * only its name in the XML. The optimisation methods work on the inherited parameter list, which
 * define_opt_parameters() must fill before SetOptParameters() can copy from it. A test calls
 * register_test_family() first, so that the framework can build the component through
 * make_test_component().
 */
#pragma once
// A component family of the tests ("VTestFamily"): one member holding a
// value of every kind the component documents store, trained data in a side
// file, and two hyper-parameters.
#include "vision/framework/components/VComponentFactory.h"
#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/text/VString.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"

#include <memory>
#include <vector>

// The members are public and have fixed starting values, so a test can set them, store the
// component and compare the copy field by field.
class TestComponent : public TavikVisionLib::VPipelineComponentBase {
public:
    int size = 0;
    unsigned mask = 0;
    double threshold = 0.0;
    bool enabled = false;
    TavikVisionLib::VArray weights;
    std::vector<TavikVisionLib::VPoint2D> anchors;
    TavikVisionLib::VRect region;
    TavikVisionLib::VArray trained;  // kept in the side file
    // Tells a test whether the last read that found a file name also loaded the array. A read that
    // fails for want of a name leaves it as it was.
    bool params_read = false;

    TavikVisionLib::VString inq_component_name() const override { return "VTestFamily"; }
    TavikVisionLib::VString inq_component_sub_type() const override { return "VTestComponent"; }

    // The property names are the contract with read_config_from_xml(): a name changed here must be
    // changed there. The trained array is left out, as it belongs to the params.
    TavikVisionLib::VXmlNode write_config_to_xml(TavikVisionLib::VXmlDoc* destination) const override
    {
        TavikVisionLib::VXmlNode node(destination, "test_config");
        node.add_property("size", size);
        node.add_property("mask", mask);
        node.add_property("threshold", threshold);
        node.add_property("enabled", enabled);
        node.add_property("weights", weights, destination);
        node.add_property("anchors", anchors, destination);
        node.add_property("region", region, destination);
        return node;
    }

    bool read_config_from_xml(const TavikVisionLib::VXmlNode& node) override
    {
        // The read stands to the left of && so that it runs even after an earlier failure. Written
        // as ok && read, one missing property would leave all later members unread. The result is
        // true only if every property was found.
        bool ok = node.inq_prop_val("size", size);
        ok = node.inq_prop_val("mask", mask) && ok;
        ok = node.inq_prop_val("threshold", threshold) && ok;
        ok = node.inq_prop_val("enabled", enabled) && ok;
        ok = node.inq_prop_val("weights", weights) && ok;
        ok = node.inq_prop_val("anchors", anchors) && ok;
        ok = node.inq_prop_val("region", region) && ok;
        return ok;
    }

    // Writes the side file first and names it in the node only once writing and closing succeeded.
    // After a failure the node has no "src", so reading it back reports the missing name. For a
    // document dict.xml the side file is dict_test.bin.
    TavikVisionLib::VXmlNode write_params_to_xml(TavikVisionLib::VXmlDoc* destination,
                                                 const TavikVisionLib::VString& file_name) const override
    {
        TavikVisionLib::VXmlNode node(destination, "test_params");
        const TavikVisionLib::VString side = TavikVisionLib::VSideFilePath(file_name, "_test.bin");
        TavikVisionLib::VFile file(side, 1);
        if (file.write(trained) && file.close())
            TavikVisionLib::VSideFileAddSource(node, "src", side);
        return node;
    }

    // Turns the stored name into a path and loads the array from it. VSideFileInqSource() gives no
    // report of its own for a missing "src", which is why the family's message is issued here.
    bool read_params_from_xml(const TavikVisionLib::VXmlNode& node) override
    {
        TavikVisionLib::VString side;
        if (!TavikVisionLib::VSideFileInqSource(node, "src", side)) {
            TavikVisionLib::VError("TestComponent::read_params_from_xml -- cannot read the binary file name\n");
            return false;
        }
        // Mode 0 opens for reading. The open check comes first, so read() is not tried on a file
        // that could not be opened.
        TavikVisionLib::VFile file(side, 0);
        params_read = file.inq_is_open() && file.read(trained);
        return params_read;
    }

    // Must equal the number of parameters that define_opt_parameters() adds; adding a third there
    // means changing this too.
    int inq_no_opt_parameters() const override { return 2; }
    bool define_opt_parameters() override
    {
        TavikVisionLib::VOptParam a;
        a.set_range("size", 1.0, 9.0, 2.0, 5.0);
        TavikVisionLib::VOptParam b;
        b.set_labels("mode", {TavikVisionLib::VString("fast"), TavikVisionLib::VString("exact")},
                     TavikVisionLib::VString("exact"));
        // The list and its counter are reset together before adding, so a second call again ends
        // with two parameters and not four.
        parameters.clear();
        no_parameters = 0;
        add_parameter(a);
        add_parameter(b);
        return true;
    }
    // Copies the "size" parameter into its member. "mode" is accepted but has no member to go to.
    // An unknown name ends the loop with false, and a size copied before that point stays copied.
    bool SetOptParameters() override
    {
        for (const TavikVisionLib::VOptParam& p : parameters) {
            if (p.inq_name() == TavikVisionLib::VString("size"))
                p.inq_value(size);
            else if (p.inq_name() != TavikVisionLib::VString("mode"))
                return false;
        }
        return true;
    }
};

// The family's creation: its one member by its class name.
inline std::unique_ptr<TavikVisionLib::VPipelineComponentBase> make_test_component(
    const TavikVisionLib::VString& sub_type)
{
    // The comparison is with the exact class name. Anything else yields a null pointer and a
    // report, which callers must be ready for.
    if (sub_type == TavikVisionLib::VString("VTestComponent"))
        return std::make_unique<TestComponent>();
    TavikVisionLib::VError("VTestFamily:: new instance -- proposed type is not valid\n");
    return nullptr;
}

// Ties the family name to the creating function. It has to run before a component of "VTestFamily"
// is asked for by name.
inline void register_test_family()
{
    TavikVisionLib::VRegisterComponentFamily("VTestFamily", &make_test_component);
}
