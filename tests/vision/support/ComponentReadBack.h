#pragma once
// Writes a component's envelope and reads it back through the component
// factory, as a saved pipeline is read: the copy of the member's class, or
// null (with a failure) when the factory made something else or reported.
#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/xml/VXmlDoc.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <memory>

template <class Member>
std::unique_ptr<Member> read_back_through_factory(const Member& original)
{
    using namespace TavikVisionLib;
    VXmlDoc doc;
    doc.add_root(original.write_component_to_xml(&doc));
    ReportCapture reports;
    std::unique_ptr<VPipelineComponentBase> read =
        VPipelineComponentBase::read_trained_component_from_xml(doc.inq_root(), false);
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();
    if (dynamic_cast<Member*>(read.get()) == nullptr) {
        ADD_FAILURE() << "the factory made another class";
        return nullptr;
    }
    EXPECT_EQ(read->inq_component_name(), original.inq_component_name());
    return std::unique_ptr<Member>(static_cast<Member*>(read.release()));
}
