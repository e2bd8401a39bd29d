// Every kind the registry lists, each once: the tables that cover all kinds
// find them here, so a kind added later is covered without being named.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"

#include <algorithm>
#include <vector>

inline std::vector<MetaPixelMapOperation*> every_kind()
{
    OpRegistry& registry = OpRegistry::instance();
    std::vector<MetaPixelMapOperation*> kinds;
    for (const QString& key : registry.inq_category_keys())
        for (MetaPixelMapOperation* meta : registry.inq_ops_in_category(key))
            if (std::find(kinds.begin(), kinds.end(), meta) == kinds.end())
                kinds.push_back(meta);
    return kinds;
}
