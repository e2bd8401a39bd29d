#include "operations/registration/GeneralOpsRegistration.h"

#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/source/SourceOpsRegistration.h"

#include <mutex>

void register_general_ops()
{
    register_source_ops();
    // The metadata lives as long as the program: the registry refers to it.
    OpRegistry::instance().register_op(new MetaDummyOp(false));
}

void register_all_ops()
{
    // Registering twice would retire every kind and file a fresh copy:
    // operations made from the first copies would then point at kinds no
    // look-up returns any more.
    static std::once_flag once;
    std::call_once(once, [] { register_general_ops(); });
}
