/*
 * Turns example shapes, given as arrays or as point vectors, into one training matrix for the
 * member's own train, and adds per point confidences to the member's fit. The fit forms with an
 * option or a start fall back to the plain fit unless a member overrides them. Both forms with
 * costs run the fit first and read the maps at the fitted points afterwards. Members are created
 * by name through one shared table of makers, which serves direct callers and the component
 * interface alike.
 */
#include "vision/framework/families/VShapeBase.h"

#include "vision/learning/shape/VShapeChain.h"
#include "vision/learning/shape/VShapeClustered.h"
#include "vision/learning/shape/VShapeFactor.h"
#include "vision/learning/shape/VShapeFactorClosest.h"
#include "vision/learning/shape/VShapeIndependent.h"
#include "vision/learning/shape/VShapeNone.h"
#include "vision/learning/shape/VShapePPCA.h"
#include "vision/learning/shape/VShapeTriangulate.h"
#include "vision/segmentation/VConfidenceMapBase.h"

#include "vision/core/diagnostics/VError.h"

#include <algorithm>

namespace TavikVisionLib {

namespace {

// Returning the base pointer gives every instantiation the same function type, so that all of them
// fit the one table in members(). T must be constructible without arguments.
template <typename T>
std::unique_ptr<VShapeBase> make() { return std::make_unique<T>(); }

}  // namespace

VString VShapeBase::inq_component_name() const { return VString("VShapeBase"); }

// The inner call is virtual, so a member that implements only the form without an option answers
// this one too.
VPoint2DVec VShapeBase::fit(int, const std::vector<VConfidenceMapBase*>& maps) { return fit(maps); }

VPoint2DVec VShapeBase::fit(const VPoint2DVec&, const std::vector<VConfidenceMapBase*>& maps) { return fit(maps); }

void VShapeBase::copy_config(const VShapeBase&) {}

// The list must not be empty, since the first shape sets the expected point count; train tests
// this before it calls, and other callers must do so themselves. With 3 points and 10 shapes the
// matrix is 6 x 10, and point 1 of shape 4 lands in rows 2 and 3 of column 4.
bool VShapeBase::shapes_to_matrix(const std::vector<VArray>& shapes, VArray& data)
{
    const int p = shapes.front().inq_no_cols();
    for (const VArray& s : shapes) {
        if (s.inq_no_dims() > 2 || s.inq_no_rows() != 2 || s.inq_no_cols() != p) {
            VError("VShapeBase::train -- data must all be the same size and of format 2xN\n");
            return false;
        }
    }
    const int n = int(shapes.size());
    // Sized only after all shapes have passed, so a rejected set leaves the caller's matrix as it
    // was.
    data.zeros(2 * p, n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < p; ++j) {
            data.set(2 * j, i, shapes[i].inq(0, j));
            data.set(2 * j + 1, i, shapes[i].inq(1, j));
        }
    }
    return true;
}

bool VShapeBase::train(const std::vector<VArray>& shapes)
{
    if (shapes.empty())
        return false;
    VArray data;
    if (!shapes_to_matrix(shapes, data))
        return false;
    // A VArray argument selects the virtual matrix form, where the member does the learning.
    return train(data);
}

// Builds the same interleaved layout as shapes_to_matrix, straight from the points. An empty list
// gives false without a report, while vectors of different length are reported.
bool VShapeBase::train(const std::vector<VPoint2DVec>& shapes)
{
    if (shapes.empty())
        return false;
    const size_t p = shapes.front().size();
    for (const VPoint2DVec& s : shapes) {
        if (s.size() != p) {
            VError("VShapeBase::train -- all data vectors must be the same size\n");
            return false;
        }
    }
    const int n = int(shapes.size());
    VArray data;
    data.zeros(2 * int(p), n);
    for (int i = 0; i < n; ++i) {
        for (size_t j = 0; j < p; ++j) {
            data.set(2 * int(j), i, shapes[i][j].x);
            data.set(2 * int(j) + 1, i, shapes[i][j].y);
        }
    }
    return train(data);
}

void VShapeBase::fill_costs(const VPoint2DVec& shape, const std::vector<VConfidenceMapBase*>& maps,
                            std::vector<double>* costs)
{
    if (costs == nullptr)
        return;
    // Cleared first so that a vector reused over several fits does not keep the costs of an
    // earlier one.
    costs->clear();
    // A fit that gives more points than maps has no evidence for the rest.
    const size_t n = std::min(shape.size(), maps.size());
    // A fit of 5 points with 3 maps gives 3 costs, so callers must not assume one cost per point.
    // The first n map pointers are dereferenced and must not be null.
    for (size_t i = 0; i < n; ++i)
        costs->push_back(maps[i]->inq_confidence(shape[i], 0));
}

VPoint2DVec VShapeBase::fit(int option, const std::vector<VConfidenceMapBase*>& maps, std::vector<double>* costs)
{
    // The fit has to come first because the confidences are read at its result. With null costs
    // the maps are not read again.
    const VPoint2DVec shape = fit(option, maps);
    fill_costs(shape, maps, costs);
    return shape;
}

VPoint2DVec VShapeBase::fit(const std::vector<VConfidenceMapBase*>& maps, std::vector<double>* costs)
{
    const VPoint2DVec shape = fit(maps);
    fill_costs(shape, maps, costs);
    return shape;
}

VFamilyMembers<VShapeBase>& VShapeBase::members()
{
    // Built on the first call and shared from then on. The first list holds the class names, the
    // second the same thirteen names in lower case with their makers, so a new member needs an
    // entry in both.
    static VFamilyMembers<VShapeBase> table(
        {"VShapeNone", "VShapeIndependent", "VShapeFactor", "VShapePPCA", "VShapeFactorClosest", "VShapeChain",
         "VShapeTriangulate", "VShapeClusteredIndependent", "VShapeClusteredFactor", "VShapeClusteredPPCA",
         "VShapeClusteredFactorClosest", "VShapeClusteredChain", "VShapeClusteredTriangulate"},
        {{"vshapenone", &make<VShapeNone>},
         {"vshapeindependent", &make<VShapeIndependent>},
         {"vshapefactor", &make<VShapeFactor>},
         {"vshapeppca", &make<VShapePPCA>},
         {"vshapefactorclosest", &make<VShapeFactorClosest>},
         {"vshapechain", &make<VShapeChain>},
         {"vshapetriangulate", &make<VShapeTriangulate>},
         {"vshapeclusteredindependent", &make<VShapeClusteredIndependent>},
         {"vshapeclusteredfactor", &make<VShapeClusteredFactor>},
         {"vshapeclusteredppca", &make<VShapeClusteredPPCA>},
         {"vshapeclusteredfactorclosest", &make<VShapeClusteredFactorClosest>},
         {"vshapeclusteredchain", &make<VShapeClusteredChain>},
         {"vshapeclusteredtriangulate", &make<VShapeClusteredTriangulate>}});
    return table;
}

std::unique_ptr<VShapeBase> VShapeBase::new_instance(const VString& type)
{
    return members().create(type, "VShapeBase:: new instance -- proposed type is not valid\n");
}

std::vector<VString> VShapeBase::inq_sub_types() { return members().inq_listed(); }

std::unique_ptr<VPipelineComponentBase> VShapeBase::create_component(const VString& type)
{
    // The caller gets ownership; the pointer converts from the shape family to the general
    // component type on return.
    return new_instance(type);
}

}  // namespace TavikVisionLib
