// Files the metadata of the Text Box kind in the operation registry. Part
// of the program's general registration; tests call it for the kind.
#pragma once

void register_text_box_ops();
