// The selection layer's part of the registration: the make-selection kind
// (filed with the general kinds) creates its operations through the factory
// set here.
#pragma once

void install_selection_factories();
