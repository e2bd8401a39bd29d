// The item texts of the 26 blend modes ("Merge type" and its relatives in
// tile, sparkle and place and merge), in the order of MergeType.
#pragma once

#include "operations/merge/MergeTypes.h"

#include <QString>

class MetaParameterEnum;

// The translated text of a blend mode ("Normal", "Add", ...), empty for a
// value outside the 26.
QString merge_type_text(int type);
// Appends the texts of the first count blend modes to meta's items.
void append_merge_types(MetaParameterEnum& meta, int count = merge_type_count);
