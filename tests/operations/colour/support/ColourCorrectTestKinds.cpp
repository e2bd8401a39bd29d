/*
 * Runs both registrations once per process, general kinds before colour ones, through a
 * function-local static; later calls do nothing.
 */
#include "tests/operations/colour/support/ColourCorrectTestKinds.h"

#include "operations/colour/ColourOpsRegistration.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

void register_colour_correct_test_kinds()
{
    static const bool done = [] {
        register_general_test_kinds();
        register_colour_ops();
        return true;
    }();
    (void)done;
}
