// MetaParameterComponent: the metadata of the parameter that names a
// selection component of the net; it lists the inputs of the operation whose
// selections the user may choose from.
#pragma once

#include "operations/core/parameters/MetaParameter.h"

#include <QVector>

class MetaParameterComponent : public MetaParameter {
public:
    // input -1 leaves the list empty.
    MetaParameterComponent(const QString& name, const QString& help, int input);
    ~MetaParameterComponent() override;

    QVector<int32_t> inputs;
};
