/*
 * Plugs MakeSelectionOp::create into MetaMakeSelectionOp as the factory for its operations.
 */
#include "selection/SelectionRegistration.h"

#include "operations/canvas/MetaMakeSelectionOp.h"
#include "selection/MakeSelectionOp.h"

void install_selection_factories()
{
    MetaMakeSelectionOp::set_factory(&MakeSelectionOp::create);
}
