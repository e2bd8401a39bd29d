/*
 * Files operation kinds under several indexes at once and answers lookups by type id, class name
 * and category. Registration feeds the indexes in one locked step. When a type id is already
 * taken, the former kind leaves the lists and is parked in retired, so pointers to it keep working
 * while lookups see the new one. Class-name lookup goes through the type id and so ends at the
 * current kind too. The mutex is recursive because one locked entry may call another.
 */
#include "operations/core/operation/OpRegistry.h"

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpCategory.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPixmap>

namespace {

// The name comes from Qt's meta object, so a class declared without Q_OBJECT answers with its
// base's name and would share that base's entry in the class-name index.
QString class_name_of(const MetaPixelMapOperation* meta)
{
    return QString::fromLatin1(meta->metaObject()->className());
}

} // namespace

OpRegistry::OpRegistry()
{
    const OpCategory::Entry* table = OpCategory::inq_table();
    for (int i = 0; i < OpCategory::n_categories; ++i)
        add_category(QString::fromLatin1(table[i].key), table[i].display_name);
}

OpRegistry::~OpRegistry()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // A kind is either current in by_type_id or parked in retired, not in both, so the two passes
    // delete each object once.
    for (MetaPixelMapOperation* meta : by_type_id)
        delete meta;
    qDeleteAll(retired);
}

OpRegistry& OpRegistry::instance()
{
    static OpRegistry registry;
    return registry;
}

// Takes no lock itself; register_op calls it with the lock held. It leaves by_type_id alone
// because the caller overwrites that entry next. The object is kept, not deleted, since operations
// may still point to it.
void OpRegistry::retire(MetaPixelMapOperation* old)
{
    listed.removeAll(old);
    listed_with_inputs.removeAll(old);
    with_inputs.removeAll(old);
    for (auto it = by_category.begin(); it != by_category.end();) {
        // The whole hash is walked because a kind can be filed under more than one key; erase
        // returns the next position, so only the other branch advances.
        if (it.value() == old)
            it = by_category.erase(it);
        else
            ++it;
    }
    retired.append(old);
}

void OpRegistry::register_op(MetaPixelMapOperation* meta)
{
    if (!meta)
        return;
    std::lock_guard<std::recursive_mutex> guard(lock);
    const OpTypeId id = meta->inq_type_id();
    if (MetaPixelMapOperation* old = by_type_id.value(id, nullptr)) {
        if (old == meta)
            return; // the same object twice: it is filed already
        retire(old);
    }
    // A kind filed again after it was replaced is current once more; it must
    // not stay among the retired ones, or it would be deleted twice.
    retired.removeAll(meta);
    by_type_id.insert(id, meta);
    // Insert overwrites, so the last kind filed under a class name wins: if ids 20 and 22 share a
    // class and 22 is filed later, the name leads to 22. The name of a replaced kind stays here
    // and leads to whatever now holds its id.
    type_id_by_class_name.insert(class_name_of(meta), id);

    const bool is_listed = meta->is_listed();
    const bool has_inputs = meta->inq_n_inputs() != 0;
    if (is_listed)
        listed.append(meta);
    if (has_inputs)
        with_inputs.append(meta);
    if (is_listed && has_inputs)
        listed_with_inputs.append(meta);
    for (const QString& key : meta->inq_categories())
        by_category.insert(key, meta);
}

MetaPixelMapOperation* OpRegistry::find(OpTypeId id) const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return by_type_id.value(id, nullptr);
}

MetaPixelMapOperation* OpRegistry::find_by_class_name(const QString& class_name) const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // An unknown class name becomes id 0, which the kind table does not use, so find answers null
    // for it.
    return find(type_id_by_class_name.value(class_name, 0));
}

void OpRegistry::add_category(const QString& key, const char* display_name)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    category_keys.append(key);
    // The name is translated once, at this moment; a translator installed later does not change
    // the stored text.
    category_names.insert(key, QCoreApplication::translate("OpRegistry", display_name));
}

QStringList OpRegistry::inq_category_keys() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return category_keys;
}

QString OpRegistry::inq_category_name(const QString& key) const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto it = category_names.constFind(key);
    return it != category_names.cend() ? it.value() : key;
}

QList<MetaPixelMapOperation*> OpRegistry::inq_ops_in_category(const QString& key) const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return by_category.values(key);
}

int OpRegistry::inq_n_categories_in_use() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // The multi-hash holds one entry per kind and key, so keys are made unique before counting:
    // three kinds under one key count as 1.
    return by_category.uniqueKeys().size();
}

QString OpRegistry::inq_category(OpTypeId id) const
{
    // The lock is already released when the kind is asked, which works because a replaced kind is
    // retired rather than deleted.
    const MetaPixelMapOperation* meta = find(id);
    return meta ? meta->inq_category() : QString();
}

QString OpRegistry::inq_name(OpTypeId id) const
{
    const MetaPixelMapOperation* meta = find(id);
    return meta ? meta->inq_name() : QString();
}

QString OpRegistry::inq_extra_text(OpTypeId id) const
{
    const MetaPixelMapOperation* meta = find(id);
    return meta ? meta->inq_extra_text() : QString();
}

QString OpRegistry::inq_label(OpTypeId id) const
{
    const MetaPixelMapOperation* meta = find(id);
    return meta ? describe_kind(meta) : QString();
}

QString OpRegistry::describe_kind(const MetaPixelMapOperation* meta)
{
    if (!meta)
        return QString();
    return meta->inq_name() + QStringLiteral(" (") + meta->inq_category() + QStringLiteral(") (") +
           QString::number(meta->inq_type_id()) + QStringLiteral(")");
}

QPixmap OpRegistry::inq_expert_mode_icon(OpTypeId id)
{
    const QString folder = QStringLiteral(":/Orvenna/Resources/expertmode/");
    QPixmap picture;
    // Id 20 tries 20.png first; a failed load returns false and falls through to the default
    // picture.
    if (picture.load(folder + QString::number(id) + QStringLiteral(".png")))
        return picture;
    if (picture.load(folder + QStringLiteral("default.png")))
        return picture;
    return QPixmap();
}

QList<MetaPixelMapOperation*> OpRegistry::inq_listed() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return listed;
}

QList<MetaPixelMapOperation*> OpRegistry::inq_listed_with_inputs() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return listed_with_inputs;
}

QList<MetaPixelMapOperation*> OpRegistry::inq_with_inputs() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return with_inputs;
}
