// MetaParameterString: the metadata of a text parameter (its default text).
#pragma once

#include "operations/core/parameters/MetaParameter.h"

class MetaParameterString : public MetaParameter {
public:
    MetaParameterString(const QString& name, const QString& help, const QString& default_text);
    ~MetaParameterString() override;

    QString default_text;
};
