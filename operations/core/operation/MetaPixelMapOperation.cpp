/*
 * Supplies the neutral answers for a kind that overrides little, and derives further answers from
 * them. Because the derived queries call virtual ones, one override can shift several results:
 * makes_selection feeds passes_effect_mask, which in turn feeds is_fadable.
 */
#include "operations/core/operation/MetaPixelMapOperation.h"

#include "operations/core/parameters/MetaParameter.h"

#include <QMetaObject>
#include <QRegularExpression>

#include <algorithm>

MetaPixelMapOperation::MetaPixelMapOperation() : QObject(nullptr) {}

MetaPixelMapOperation::~MetaPixelMapOperation() = default;

int MetaPixelMapOperation::inq_n_parameters() const
{
    return 0;
}

QString MetaPixelMapOperation::inq_group_name(int) const
{
    return tr("Parameters");
}

QString MetaPixelMapOperation::inq_group_description(int) const
{
    return tr("Changes effect of this operation");
}

int MetaPixelMapOperation::inq_n_inputs() const
{
    return 1;
}

// 5 is 1 + 4: one-channel and four-channel maps are both accepted.
int32_t MetaPixelMapOperation::inq_accepted_input_types(int) const
{
    return 5;
}

int MetaPixelMapOperation::inq_n_outputs() const
{
    return 1;
}

QString MetaPixelMapOperation::inq_extra_text() const
{
    return QString();
}

QString MetaPixelMapOperation::inq_description() const
{
    return QString();
}

bool MetaPixelMapOperation::is_flag_a_set() const
{
    return false;
}

bool MetaPixelMapOperation::is_flag_b_set() const
{
    return true;
}

bool MetaPixelMapOperation::is_flag_c_set() const
{
    return true;
}

bool MetaPixelMapOperation::is_reproducible() const
{
    return true;
}

bool MetaPixelMapOperation::holds_user_content() const
{
    return false;
}

bool MetaPixelMapOperation::uses_strokes() const
{
    return false;
}

bool MetaPixelMapOperation::passes_effect_mask() const
{
    return makes_selection();
}

bool MetaPixelMapOperation::makes_selection() const
{
    return false;
}

bool MetaPixelMapOperation::has_colour_source_input() const
{
    return false;
}

bool MetaPixelMapOperation::is_listed() const
{
    return true;
}

bool MetaPixelMapOperation::is_count_parameter(const MetaParameter*) const
{
    return false;
}

bool MetaPixelMapOperation::requires_all_inputs() const
{
    return false;
}

void MetaPixelMapOperation::append_extra_items(QList<QVariant>&) const {}

// metaObject() is virtual, so the most derived class with Q_OBJECT gives the name; MetaDummyOp
// yields Dummy.
QString MetaPixelMapOperation::inq_op_key() const
{
    static const QRegularExpression pattern(QStringLiteral("^Meta(.*)Op$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(metaObject()->className()));
    return match.hasMatch() ? match.captured(1) : QString();
}

QString MetaPixelMapOperation::inq_key()
{
    // Empty also means not yet derived, so a class name outside the pattern is matched again on
    // each call.
    if (key.isEmpty())
        key = inq_op_key();
    return key;
}

QString MetaPixelMapOperation::inq_category() const
{
    const QStringList categories = inq_categories();
    return categories.isEmpty() ? QString() : categories.first();
}

// Holds the main category alone; a kind without categories gives one empty string, not an empty
// list.
QStringList MetaPixelMapOperation::inq_category_list() const
{
    return QStringList{inq_category()};
}

QList<QVariant> MetaPixelMapOperation::inq_extra_items() const
{
    QList<QVariant> items;
    append_extra_items(items);
    return items;
}

bool MetaPixelMapOperation::is_fadable() const
{
    if (passes_effect_mask())
        return true;
    // Failing that, one parameter that checks for a neutral value is enough; indexes without
    // metadata are skipped.
    for (int i = 0; i < inq_n_parameters(); ++i) {
        const MetaParameter* p = inq_parameter(i);
        if (p && p->checks_neutral())
            return true;
    }
    return false;
}

void MetaPixelMapOperation::add_time_sample(float sample, int n)
{
    // A negative count would push the estimate away from the sample.
    const float w = static_cast<float>(std::clamp(n, 0, 1000000));
    // Weighted mean: with an estimate of 4, a sample of 8 over 250000 pixels gives (750000 * 4 +
    // 250000 * 8) / 1000000 = 5.
    time_per_pixel = ((1000000.0f - w) * time_per_pixel + w * sample) / 1000000.0f;
}
