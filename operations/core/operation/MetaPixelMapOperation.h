// MetaPixelMapOperation: what one kind of operation is: its type id, display
// name, categories, parameter metadata, port counts and behaviour flags, and
// the factory that makes operations of the kind. One object per kind lives
// in the operation registry for the life of the process; every operation
// points to its kind's object and asks it for counts, names and flags.
//
// Kinds override only what differs from the neutral defaults (one input, one
// output, no parameters, listed, reproducible). The class name of the most
// derived class ("MetaBlurOp") is part of the contract: the registry files
// kinds by it and inq_op_key derives the kind's key from it, so every
// subclass must carry Q_OBJECT.
//
// Threads: the editor thread; nothing here is locked.
#pragma once

#include "operations/core/operation/OpTypeId.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

class MetaParameter;
class PixelMapOperation;

class MetaPixelMapOperation : public QObject {
    Q_OBJECT

public:
    MetaPixelMapOperation();
    ~MetaPixelMapOperation() override;

    virtual int inq_n_parameters() const;
    // Null for an index without a parameter.
    virtual const MetaParameter* inq_parameter(int index) const = 0;
    virtual QString inq_group_name(int group) const;
    virtual QString inq_group_description(int group) const;
    virtual int inq_n_inputs() const;
    // Bit value 1 accepts a one-channel map on the input, 4 a four-channel map.
    virtual int32_t inq_accepted_input_types(int input) const;
    virtual int inq_n_outputs() const;
    virtual OpTypeId inq_type_id() const = 0;
    // Stored per kind, read by nothing; -1 for kinds without one.
    virtual int inq_secondary_id() const = 0;
    virtual QString inq_name() const = 0;
    // The OpCategory keys, main category first; {""} for kinds outside them.
    virtual QStringList inq_categories() const = 0;
    virtual QString inq_extra_text() const;
    virtual QString inq_description() const;
    virtual bool is_flag_a_set() const;
    virtual bool is_flag_b_set() const;
    virtual bool is_flag_c_set() const;
    // False when a result depends on more than parameters and inputs.
    virtual bool is_reproducible() const;
    // Hand-made content that makes a net worth keeping.
    virtual bool holds_user_content() const;
    virtual bool uses_strokes() const;
    // Whether an effect's mask is carried through operations of the kind.
    virtual bool passes_effect_mask() const;
    virtual bool makes_selection() const;
    virtual bool has_colour_source_input() const;
    virtual bool is_listed() const;
    // Whether p sets how many repeated parameter groups the operation shows.
    virtual bool is_count_parameter(const MetaParameter* p) const;
    virtual bool requires_all_inputs() const;
    virtual void append_extra_items(QList<QVariant>& items) const;
    // A new operation of the kind built with this object; the caller owns it.
    virtual PixelMapOperation* create_operation() = 0;

    // "Blur" for "MetaBlurOp"; empty when the class name does not have the
    // Meta...Op form.
    QString inq_op_key() const;
    // inq_op_key, remembered on first use.
    QString inq_key();
    QString inq_category() const;
    QStringList inq_category_list() const;
    QList<QVariant> inq_extra_items() const;
    // Whether effects built around the kind can be faded.
    bool is_fadable() const;

    // Learns the kind's speed from one computation of n pixels; a sample of
    // a million pixels or more replaces the estimate outright.
    void add_time_sample(float sample, int n);
    float inq_time_per_pixel() const { return time_per_pixel; }
    void set_time_per_pixel(float t) { time_per_pixel = t; }

private:
    float time_per_pixel = 0.0f;
    QString key;
};
