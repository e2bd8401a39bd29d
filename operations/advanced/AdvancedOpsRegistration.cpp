/*
 * Adds the ten advanced operation kinds to the one registry that OpRegistry::instance gives out,
 * each named by its Meta class as a template argument.
 */
#include "operations/advanced/AdvancedOpsRegistration.h"

#include "operations/advanced/HSVColourMatchOp.h"
#include "operations/advanced/MetaDeNoiserOp.h"
#include "operations/advanced/MetaDirectionFinderOp.h"
#include "operations/advanced/MetaMakeCirclesSelectionOp.h"
#include "operations/advanced/MetaMultiColourMatchOp.h"
#include "operations/advanced/MetaOutdoorRenderOp.h"
#include "operations/advanced/MetaQuantiserOp.h"
#include "operations/advanced/MetaRemoveObjectOp.h"
#include "operations/advanced/MetaSelectiveToneOp.h"
#include "operations/advanced/MetaStraightenOp.h"
#include "operations/core/operation/OpRegistry.h"

void register_advanced_ops()
{
    // The calls below run in the order the header lists. A new kind needs its include above and a
    // call here, and the header's list should be kept in step with both.
    OpRegistry& registry = OpRegistry::instance();
    registry.register_kind<MetaHSVColourMatchOp>();
    registry.register_kind<MetaMultiColourMatchOp>();
    registry.register_kind<MetaQuantiserOp>();
    registry.register_kind<MetaDirectionFinderOp>();
    registry.register_kind<MetaRemoveObjectOp>();
    registry.register_kind<MetaMakeCirclesSelectionOp>();
    registry.register_kind<MetaSelectiveToneOp>();
    registry.register_kind<MetaOutdoorRenderOp>();
    registry.register_kind<MetaDeNoiserOp>();
    registry.register_kind<MetaStraightenOp>();
}
