// EffectStatus: how well formed an effect is. The twelve statuses form a
// fixed table that exists once per process; the checks in Effect return
// references into it, and callers compare them by id.
//
// The table is built before main runs, in one place, so the ids are 0 to 11
// in table order whatever the link order of the program. A status built
// later by anyone else takes the next id after the table.
//
// Threads: the table is read-only once built and may be read anywhere.
#pragma once

#include <QString>

#include <cstdint>

class EffectStatus {
public:
    // Takes the next id of the process-wide counter (after the table's).
    EffectStatus(const QString& key, const QString& message, bool flag);

    const QString& inq_key() const { return key; }
    const QString& inq_message() const { return message; }
    bool inq_flag() const { return flag; }
    int32_t inq_id() const { return id; }

    bool operator==(const EffectStatus& other) const { return id == other.id; }
    bool operator!=(const EffectStatus& other) const { return id != other.id; }

    // The table. No check answers unknown: it is what a caller holds before
    // it has asked.
    static const EffectStatus& unknown();
    static const EffectStatus& ok();
    static const EffectStatus& empty_effect();
    static const EffectStatus& trivial();
    static const EffectStatus& no_path();
    static const EffectStatus& no_input();
    static const EffectStatus& no_output();
    static const EffectStatus& neither_ops();
    static const EffectStatus& no_effect();
    static const EffectStatus& no_image_output();
    static const EffectStatus& wrong_image_type();
    static const EffectStatus& output_unaffect_by_input();

    static constexpr int n_table_statuses = 12;
    // The table entry with that id; null for any other id.
    static const EffectStatus* find(int id);

private:
    struct TableEntryTag {};
    EffectStatus(TableEntryTag, const QString& key, const QString& message, bool flag);

    struct Table;
    static const Table& table();

    QString key;
    QString message;
    bool flag;
    int32_t id;
};
