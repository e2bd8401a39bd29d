#include "tests/operations/colour/support/ColourCorrectTestKinds.h"

#include "operations/colour/ColourCorrectOp.h"
#include "operations/core/operation/OpRegistry.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

void register_colour_correct_test_kinds()
{
    static const bool done = [] {
        register_general_test_kinds();
        OpRegistry::instance().register_op(new MetaColourCorrectOp(1));
        OpRegistry::instance().register_op(new MetaColourCorrectOp(3));
        return true;
    }();
    (void)done;
}
