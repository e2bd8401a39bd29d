/*
 * Registers the colour kinds, then the advanced ones, through a static's initialiser, so repeated
 * calls register nothing twice.
 */
#include "tests/operations/advanced/AdvancedTestSupport.h"

#include "operations/advanced/AdvancedOpsRegistration.h"
#include "tests/operations/colour/support/ColourTestSupport.h"

void register_advanced_test_kinds()
{
    static const bool done = [] {
        register_colour_test_kinds();
        register_advanced_ops();
        return true;
    }();
    (void)done;
}
