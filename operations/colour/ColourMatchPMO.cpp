#include "operations/colour/ColourMatchPMO.h"

#include "foundation/math/ZIntRect.h"
#include "operations/colour/AreaSelectionSupport.h"
#include "operations/core/operation/AreaSelection.h"
#include "operations/core/parameters/ParameterComponent.h"

using namespace colour_area;

ColourMatchPMO::ColourMatchPMO(MetaPixelMapOperation* meta) : PixelMapOperation(meta) {}

ColourMatchPMO::~ColourMatchPMO() = default;

bool ColourMatchPMO::is_input_local(int input) const
{
    return input != 1;
}

int ColourMatchPMO::inq_n_inputs() const
{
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
