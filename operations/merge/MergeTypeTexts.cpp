/*
 * Turns blend mode numbers into display texts from one constant table of English strings. The fill
 * function goes through the single lookup, so translation happens in one place, at the time of the
 * call.
 */
#include "operations/merge/MergeTypeTexts.h"

#include "operations/core/parameters/MetaParameterEnum.h"

#include <QCoreApplication>

namespace {

// The index is the MergeType value, so the order must follow that enum. QT_TRANSLATE_NOOP only
// marks a literal for extraction; a missing entry would compile and leave a null pointer.
const char* const merge_type_texts[merge_type_count] = {
    QT_TRANSLATE_NOOP("MergeTypes", "Normal"),          QT_TRANSLATE_NOOP("MergeTypes", "Add"),
    QT_TRANSLATE_NOOP("MergeTypes", "Subtract"),        QT_TRANSLATE_NOOP("MergeTypes", "Multiply"),
    QT_TRANSLATE_NOOP("MergeTypes", "Screen"),          QT_TRANSLATE_NOOP("MergeTypes", "Overlay"),
    QT_TRANSLATE_NOOP("MergeTypes", "Hard light"),      QT_TRANSLATE_NOOP("MergeTypes", "Color burn"),
    QT_TRANSLATE_NOOP("MergeTypes", "Color dodge"),     QT_TRANSLATE_NOOP("MergeTypes", "Divide"),
    QT_TRANSLATE_NOOP("MergeTypes", "Darken (min)"),    QT_TRANSLATE_NOOP("MergeTypes", "Lighten (max)"),
    QT_TRANSLATE_NOOP("MergeTypes", "Exclusion"),       QT_TRANSLATE_NOOP("MergeTypes", "Changes"),
    QT_TRANSLATE_NOOP("MergeTypes", "Inverse Changes"), QT_TRANSLATE_NOOP("MergeTypes", "Extrapolate"),
    QT_TRANSLATE_NOOP("MergeTypes", "Extrapolate away"), QT_TRANSLATE_NOOP("MergeTypes", "Difference"),
    QT_TRANSLATE_NOOP("MergeTypes", "Combine"),         QT_TRANSLATE_NOOP("MergeTypes", "Saturate"),
    QT_TRANSLATE_NOOP("MergeTypes", "Enhance Color"),   QT_TRANSLATE_NOOP("MergeTypes", "Vibrance"),
    QT_TRANSLATE_NOOP("MergeTypes", "Hue"),             QT_TRANSLATE_NOOP("MergeTypes", "Saturation"),
    QT_TRANSLATE_NOOP("MergeTypes", "Luminosity"),      QT_TRANSLATE_NOOP("MergeTypes", "Scalar Light"),
};

} // namespace

QString merge_type_text(int type)
{
    if (type < 0 || type >= merge_type_count)
        return QString();
    // The context must match the table's, or the English text comes back.
    return QCoreApplication::translate("MergeTypes", merge_type_texts[type]);
}

void append_merge_types(MetaParameterEnum& meta, int count)
{
    // Count 3 appends Normal, Add and Subtract; zero or less appends nothing, and more than 26
    // stops at the table's end.
    for (int i = 0; i < count && i < merge_type_count; ++i)
        meta.append_item(merge_type_text(i));
}
