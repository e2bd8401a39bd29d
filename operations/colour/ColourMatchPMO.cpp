/*
 * Serves a recolouring operation with its picture as input 0 and, while a target area is named,
 * that area's selection as input 1. A parameter change first updates the state of the measurements
 * and then invalidates the output it can affect.
 */
#include "operations/colour/ColourMatchPMO.h"

#include "foundation/math/ZIntRect.h"
#include "operations/colour/AreaSelectionSupport.h"
#include "operations/core/operation/AreaSelection.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

using namespace colour_area;

ColourMatchPMO::ColourMatchPMO(MetaPixelMapOperation* meta) : PixelMapOperation(meta) {}

ColourMatchPMO::~ColourMatchPMO() = default;

bool ColourMatchPMO::is_input_local(int input) const
{
    return input != 1;
}

int ColourMatchPMO::inq_n_inputs() const
{
    // The count follows the target area's value: 0 gives one input, and any other value adds the
    // selection at index 1.
    return inq_target_area().inq_value() != 0 ? 2 : 1;
}

PixelMapContainerBase* ColourMatchPMO::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    if (input == 0)
        return PixelMapOperation::inq_input_pixel_map(0, level, covered);
    if (input == 1)
        return selection_container(inq_input_map(0), inq_target_area().inq_value(), level, covered);
    covered.set_empty();
    return nullptr;
}

bool ColourMatchPMO::is_auxiliary_input(int input) const
{
    return input == 1;
}

void ColourMatchPMO::check_components()
{
    reset_missing_area(this, inq_target_area(), inq_input_map(0));
}

void ColourMatchPMO::handle_parameter_change(Parameter* parameter)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    ParameterComponent& target_area = inq_target_area();
    if (parameter == &inq_source_area())
        forget_source_measurement();
    if (parameter == &target_area)
        mark_target_measurement_stale();
    // The whole output is the starting extent. It stays so when the target area itself changed,
    // because pixels of the old selection need recomputing as well as those of the new one.
    ZIntRect r = out->inq_rect();
    // Other changes than of the area spoil only the area.
    if (target_area.inq_value() != 0 && parameter != &target_area)
        r = selection_bounds(inq_input_map(0), target_area.inq_value());
    if (!r.is_empty())
        invalidate_output(OutputAreaMap(r), -1, -1);
}
