/*
 * Runs the registration functions of the layers one after another, at most once to completion per
 * process.
 */
#include "registration/AllOpsRegistration.h"

#include "operations/recolour/RecolourOpsRegistration.h"
#include "operations/registration/GeneralOpsRegistration.h"
#include "operations/sky/SkyOp.h"
#include "scene/make3d/Make3DOp.h"
#include "scene/segmentation/SegmentationOp.h"
#include "selection/SelectionRegistration.h"

#include <mutex>

void register_all_ops()
{
    static std::once_flag once;
    // Another thread arriving meanwhile waits here until the sequence is finished, so it never
    // returns to half-filed kinds.
    std::call_once(once, [] {
        register_operation_kinds();
        register_segmentation_op();
        register_make3d_op();
        install_selection_factories();
        // The scene kinds in their fixed order: segmentation, Make 3D,
        // Recolor, Sky.
        register_swatch_op();
        register_sky_op();
    });
}
