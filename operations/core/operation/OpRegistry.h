// OpRegistry: the one registry of operation kinds. It owns one
// MetaPixelMapOperation per kind and finds it by type id, by class name and
// by category; nets, undo commands and the net-file reader create
// operations through it.
//
// The registration functions of the operation families fill it at start-up.
// A later registration of the same type id replaces the earlier kind (the
// earlier object stays alive until the registry ends, since operations made
// from it may still point to it, but no lookup returns it any more); a later
// registration of the same class name takes over the class-name lookup,
// which is why the multi-mode classes lead to their last mode.
//
// Threads: every entry takes the registry's lock, so registration may run
// from more than one start-up place. Pointers handed out stay valid until
// the process ends.
#pragma once

#include "operations/core/operation/OpTypeId.h"

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class MetaPixelMapOperation;
class QPixmap;

class OpRegistry {
public:
    OpRegistry();
    ~OpRegistry();
    OpRegistry(const OpRegistry&) = delete;
    OpRegistry& operator=(const OpRegistry&) = delete;

    // The process-wide registry, created on first use.
    static OpRegistry& instance();

    // Takes ownership and files the kind. Null is ignored.
    void register_op(MetaPixelMapOperation* meta);
    // Builds one kind of class M and files it through register_op: start-up
    // code that registers one kind at a time. Returns the filed kind.
    template <class M>
    M* register_kind()
    {
        M* meta = new M;
        register_op(meta);
        return meta;
    }
    MetaPixelMapOperation* find(OpTypeId id) const;
    MetaPixelMapOperation* find_by_class_name(const QString& class_name) const;

    void add_category(const QString& key, const char* display_name);
    QStringList inq_category_keys() const;
    // The translated display name, or the key itself when it has none.
    QString inq_category_name(const QString& key) const;
    // Every kind filed under the key, the one filed last first.
    QList<MetaPixelMapOperation*> inq_ops_in_category(const QString& key) const;
    int inq_n_categories_in_use() const;

    // For a type id nobody registered these give empty texts.
    QString inq_category(OpTypeId id) const;
    QString inq_name(OpTypeId id) const;
    QString inq_extra_text(OpTypeId id) const;
    QString inq_label(OpTypeId id) const;
    // "Name (category) (id)".
    static QString describe_kind(const MetaPixelMapOperation* meta);
    // The kind's picture from the resources, else the default one, else a
    // null pixmap.
    static QPixmap inq_expert_mode_icon(OpTypeId id);

    // Registration order, for the kind lists of the user interface.
    QList<MetaPixelMapOperation*> inq_listed() const;
    QList<MetaPixelMapOperation*> inq_listed_with_inputs() const;
    QList<MetaPixelMapOperation*> inq_with_inputs() const;

private:
    void retire(MetaPixelMapOperation* old);

    mutable std::recursive_mutex lock;
    QHash<OpTypeId, MetaPixelMapOperation*> by_type_id;
    QHash<QString, OpTypeId> type_id_by_class_name;
    QList<MetaPixelMapOperation*> listed;
    QList<MetaPixelMapOperation*> listed_with_inputs;
    QList<MetaPixelMapOperation*> with_inputs;
    QMultiHash<QString, MetaPixelMapOperation*> by_category;
    QHash<QString, QString> category_names;
    QStringList category_keys;
    // Kinds replaced by a later registration of their type id.
    QList<MetaPixelMapOperation*> retired;
};
