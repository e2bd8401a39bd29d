/*
 * Creates multi-class classifiers from their type text and gives them a shared batch
 * classification. A single static table lies behind the listing, new_instance and
 * create_component. The one-against-all classes stand in it too, because they inherit this
 * family's component name and their saved documents are therefore looked up here.
 */
#include "vision/framework/families/VClassifyMultiClassBase.h"

#include "vision/learning/classify/VClassifyBayesian.h"
#include "vision/learning/classify/VClassifyLogBoostArcTanOAA.h"
#include "vision/learning/classify/VClassifyLogBoostRBFProjOAA.h"
#include "vision/learning/classify/VClassifyLogRegOAA.h"
#include "vision/learning/classify/VClassifyNearestNeighbour.h"
#include "vision/learning/classify/VClassifySVM.h"
#include "vision/learning/classify/VClassifyTree.h"
#include "vision/learning/classify/VTreeDiscreteLogReg.h"

namespace TavikVisionLib {

namespace {

// Upcasts each new member to the family base so that the makers share one function type. It serves
// classes with a default constructor; the discrete tree is made with arguments and has a maker of
// its own.
template <typename T>
std::unique_ptr<VClassifyMultiClassBase> make() { return std::make_unique<T>(); }

// The growing tree of the family: two classes, splits tried from 10000
// examples.
std::unique_ptr<VClassifyMultiClassBase> make_discrete_tree() { return std::make_unique<VTreeDiscreteLogReg>(2, 10000); }

}  // namespace

VString VClassifyMultiClassBase::inq_component_name() const { return VString("VClassifyMultiClassBase"); }

// The result is a copy of what classify_many_rows leaves in last_result. Unlike the binary family,
// no ROC record is updated.
VArray VClassifyMultiClassBase::classify_many(const VArray& data, const VArray&)
{
    classify_many_rows(data);
    return last_result;
}

VString VClassifyMultiClassBase::inq_stats_string()
{
    return VString("Todo - write code to return stats for multi-class case");
}

// The first list is what inq_sub_types returns, the second pairs each lower-case key with its
// maker, so a new class must be entered in both.
VFamilyMembers<VClassifyMultiClassBase>& VClassifyMultiClassBase::members()
{
    // The members arrive with their classes and install themselves here.
    static VFamilyMembers<VClassifyMultiClassBase> table(
        {"VClassifyTree", "VClassifySVM", "VClassifyBayesian", "VTreeDiscreteLogReg", "VClassifyNearestNeighbour",
         "VClassifyLogBoostArcTanOAA", "VClassifyLogBoostRBFProjOAA", "VClassifyLogRegOAA"},
        {{"vclassifytree", &make<VClassifyTree>},
         {"vclassifysvm", &make<VClassifySVM>},
         {"vclassifybayesian", &make<VClassifyBayesian>},
         {"vtreediscretelogreg", &make_discrete_tree},
         {"vclassifynearestneighbour", &make<VClassifyNearestNeighbour>},
         {"vclassifylogboostarctanoaa", &make<VClassifyLogBoostArcTanOAA>},
         {"vclassifylogboostrbfprojoaa", &make<VClassifyLogBoostRBFProjOAA>},
         {"vclassifylogregoaa", &make<VClassifyLogRegOAA>}});
    return table;
}

std::vector<VString> VClassifyMultiClassBase::inq_sub_types() { return members().inq_listed(); }

std::unique_ptr<VClassifyMultiClassBase> VClassifyMultiClassBase::new_instance(const VString& type)
{
    return members().create(type, "VClassifyMultiClassBase::new_instance -- proposed type is not valid\n");
}

// The caller owns the result through the component base, whose virtual destructor lets it be
// deleted from there.
std::unique_ptr<VPipelineComponentBase> VClassifyMultiClassBase::create_component(const VString& type)
{
    return new_instance(type);
}

}  // namespace TavikVisionLib
