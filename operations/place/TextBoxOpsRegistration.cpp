#include "operations/place/TextBoxOpsRegistration.h"

#include "operations/core/operation/OpRegistry.h"
#include "operations/place/TextBoxOp.h"

void register_text_box_ops()
{
    // The metadata lives as long as the program: the registry refers to it.
    OpRegistry::instance().register_op(new MetaTextBoxOp);
}
