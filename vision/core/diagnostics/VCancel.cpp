/*
 * Links the open scopes of a thread into a stack, innermost first, which a cancel point walks
 * until a test answers true.
 */
#include "vision/core/diagnostics/VCancel.h"

namespace TavikVisionLib {

namespace {

thread_local VCancelScope* innermost = nullptr;

}  // namespace

VCancelScope::VCancelScope(std::function<bool()> test) : test(std::move(test)), enclosing(innermost)
{
    innermost = this;
}

// Scopes must close in the reverse order of opening, as locals do.
VCancelScope::~VCancelScope() { innermost = enclosing; }

void v_cancel_point()
{
    for (VCancelScope* scope = innermost; scope; scope = scope->enclosing)
        if (scope->test && scope->test())
            throw VCancelled();
}

}  // namespace TavikVisionLib
