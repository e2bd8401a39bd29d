#include "registration/AllOpsRegistration.h"

#include "operations/registration/GeneralOpsRegistration.h"
#include "operations/sky/SkyOp.h"
#include "selection/SelectionRegistration.h"

#include <mutex>

void register_all_ops()
{
    static std::once_flag once;
    std::call_once(once, [] {
        register_operation_kinds();
        register_sky_op();
        install_selection_factories();
    });
}
