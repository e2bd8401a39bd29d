// Files the metadata of the colour and tone kinds in the operation registry.
// Part of the program's general registration; tests call it for the kinds
// they use.
#pragma once

void register_colour_ops();
