#include "operations/core/parameters/MetaParameterPointCoordSpace.h"

#include <QCoreApplication>

MetaParameterPointCoordSpace::MetaParameterPointCoordSpace()
    : MetaParameterEnum(QCoreApplication::translate("MetaParameterPointCoordSpace", "Transfer Scale"),
                        QCoreApplication::translate("MetaParameterPointCoordSpace",
                                                    "How to scale when applying to a different size picture"),
                        change_aspect_ratio)
{
    // Stored presets and nets name these items by index, and the texts are
    // shown as they are.
    append_item(QStringLiteral("Change Aspect Ratio"));
    append_item(QStringLiteral("Fix Aspect And Clip"));
    append_item(QStringLiteral("Fix Aspect And Pad"));
}

MetaParameterPointCoordSpace::~MetaParameterPointCoordSpace() = default;
