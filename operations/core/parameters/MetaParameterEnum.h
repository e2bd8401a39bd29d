// MetaParameterEnum: the metadata of a choice from a fixed list. The value of
// the parameter is the index of an item; the kind's metadata appends the
// items, in value order, right after building this object.
#pragma once

#include "operations/core/parameters/MetaParameter.h"

#include <QStringList>

class MetaParameterEnum : public MetaParameter {
public:
    MetaParameterEnum(const QString& name, const QString& help, int default_index);
    ~MetaParameterEnum() override;

    void append_item(const QString& text) { items.append(text); }
    int inq_n_items() const { return items.size(); }
    bool is_valid_index(int index) const { return index >= 0 && index < items.size(); }
    // The caller passes a valid index.
    QString inq_value_name(int index) const { return items.at(index); }

    int32_t default_index = 0;
    QStringList items;
};
