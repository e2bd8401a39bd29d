// Files the metadata of the channel split and merge kinds (one of each per
// colour model) in the operation registry. Part of the program's general
// registration; tests call it for the kinds they use.
#pragma once

void register_channel_ops();
