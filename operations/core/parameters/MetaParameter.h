// MetaParameter: the description of one parameter of an operation kind, as
// its kind's metadata builds it once at registration: the name and help text
// that widget nodes show, and whether the value travels when a net copies the
// parameters of another net's graph. The subclasses add the default value,
// the ranges and the neutral value (MetaParameterTyped), the items of a
// choice, the inputs of a selection, a default text or a default point.
//
// Nothing changes a metadata object once its kind is built; parameters point
// to it and never own it.
#pragma once

#include <QString>

#include <cstdint>

class MetaParameter {
public:
    MetaParameter() = default;
    MetaParameter(const QString& name, const QString& help);
    virtual ~MetaParameter();

    MetaParameter(const MetaParameter&) = delete;
    MetaParameter& operator=(const MetaParameter&) = delete;

    // Whether the parameter takes part in the neutral-value tests of the
    // operation and of effect fading.
    virtual bool checks_neutral() const;

    const QString& inq_name() const { return name; }
    const QString& inq_help() const { return help; }

    // Selection-making kinds keep the id of their selection out of the
    // values that one net copies from another.
    bool is_copied_between_nets() const { return copied_between_nets; }
    void set_copied_between_nets(bool copied) { copied_between_nets = copied; }

    // Whether the parameter is offered among its operation's controls.
    // Selection-making kinds clear it on the internal id of their
    // selection, which the user never edits directly.
    bool is_shown_in_controls() const { return shown_in_controls; }
    void set_shown_in_controls(bool shown) { shown_in_controls = shown; }

    // A third flag that kinds keep with their descriptions; true unless a
    // kind clears it, whichever constructor built the description. Nothing
    // in the core reads it.
    bool is_flag_c_set() const { return flag_c; }
    void set_flag_c(bool set) { flag_c = set; }

    // A spare integer some kinds record with a colour (see
    // MetaParameterColour::set_values); nothing in the core reads it.
    int32_t inq_extra_value() const { return extra_value; }
    void set_extra_value(int32_t value) { extra_value = value; }

    QString name;
    QString help;
    bool copied_between_nets = true;
    bool shown_in_controls = true;
    bool flag_c = true;

private:
    int32_t extra_value = -1;
};
