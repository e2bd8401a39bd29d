/*
 * Creates two-class classifiers from their type text and gives them shared batch behaviour. One
 * static table serves both the listing of types and their creation, and create_component hands the
 * same new object out as a general component. Classifying a batch also refreshes the ROC record,
 * from which the statistics text is then taken.
 */
#include "vision/framework/families/VClassifyBinaryBase.h"

#include "vision/learning/classify/VClassifyGMM.h"
#include "vision/learning/classify/VClassifyLogBoostArcTan.h"
#include "vision/learning/classify/VClassifyLogBoostArcTanBagging.h"
#include "vision/learning/classify/VClassifyLogBoostRBFProj.h"
#include "vision/learning/classify/VClassifyLogBoostRBFProjBagging.h"
#include "vision/learning/classify/VClassifyLogReg.h"
#include "vision/learning/classify/VClassifyLogRegBagging.h"

namespace TavikVisionLib {

namespace {

// Gives every table entry the same function type, whatever class it makes; T needs a default
// constructor.
template <typename T>
std::unique_ptr<VClassifyBinaryBase> make() { return std::make_unique<T>(); }

}  // namespace

VString VClassifyBinaryBase::inq_component_name() const { return VString("VClassifyBinaryBase"); }

VArray VClassifyBinaryBase::classify_many(const VArray& data, const VArray& labels)
{
    // This call must come first, as it fills last_result. Row 1 then holds the class 1 value of
    // each column, which the ROC record pairs with the labels.
    classify_many_rows(data);
    roc.set_data(last_result.inq_row(1), labels);
    return last_result;
}

VString VClassifyBinaryBase::inq_stats_string() { return roc.inq_roc_string(); }

bool VClassifyBinaryBase::train_classifier_with_eval(const VArray& data, const VArray& labels, const VArray&,
                                                     const VArray&, int no_classes)
{
    return train_classifier(data, labels, no_classes);
}

// A new member class needs its include, its name in the first list and a lower-case key with its
// maker in the second. The table is built on the first call and shared from then on.
VFamilyMembers<VClassifyBinaryBase>& VClassifyBinaryBase::members()
{
    static VFamilyMembers<VClassifyBinaryBase> table(
        {"VClassifyLogReg", "VClassifyLogBoostArcTan", "VClassifyLogBoostRBFProj", "VClassifyLogRegBagging",
         "VClassifyLogBoostArcTanBagging", "VClassifyLogBoostRBFProjBagging", "VClassifyGMM"},
        {{"vclassifylogreg", &make<VClassifyLogReg>},
         {"vclassifylogboostarctan", &make<VClassifyLogBoostArcTan>},
         {"vclassifylogboostrbfproj", &make<VClassifyLogBoostRBFProj>},
         {"vclassifylogregbagging", &make<VClassifyLogRegBagging>},
         {"vclassifylogboostarctanbagging", &make<VClassifyLogBoostArcTanBagging>},
         {"vclassifylogboostrbfprojbagging", &make<VClassifyLogBoostRBFProjBagging>},
         {"vclassifygmm", &make<VClassifyGMM>}});
    return table;
}

std::vector<VString> VClassifyBinaryBase::inq_sub_types() { return members().inq_listed(); }

std::unique_ptr<VClassifyBinaryBase> VClassifyBinaryBase::new_instance(const VString& type)
{
    return members().create(type, "VClassifyBinaryBase::new_instance -- proposed type is not valid\n");
}

std::unique_ptr<VPipelineComponentBase> VClassifyBinaryBase::create_component(const VString& type)
{
    return new_instance(type);
}

}  // namespace TavikVisionLib
