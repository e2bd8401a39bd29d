// Files the metadata of the Sparkle kind in the operation registry. Part of
// the program's general registration; tests call it for the kinds they use.
#pragma once

void register_sparkle_ops();
