// Files the metadata of the Place And Merge kind in the operation registry.
// Part of the program's general registration; tests call it for the kinds
// they use.
#pragma once

void register_place_and_merge_ops();
