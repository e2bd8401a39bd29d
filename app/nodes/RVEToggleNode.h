// RVEToggleNode: an on/off switch bound to bool parameters (an apply switch
// is one). Its value is the first parameter's; setting it sets every
// parameter. can_turn_section_on_off tells QML to draw it as the switch of
// the whole section.
#pragma once

#include "app/nodes/BaseWidgetNode.h"

#include <QList>

template <typename T>
class ParameterTyped;

class RVEToggleNode : public BaseWidgetNode {
    Q_OBJECT
    Q_PROPERTY(bool toggle_value READ inq_toggle_value WRITE set_toggle_value NOTIFY toggle_value_changed)
    Q_PROPERTY(bool can_turn_section_on_off READ inq_can_turn_section_on_off WRITE set_can_turn_section_on_off)

public:
    // A null name takes the parameter's name.
    RVEToggleNode(QObject* parent, ThreadedOpNetEditor* editor, ParameterTyped<bool>* parameter, int unique_section_id,
                  int indentation, const QString& name);
    ~RVEToggleNode() override;

    Q_INVOKABLE WidgetNodeType inq_widget_node_type() const override { return WT_TOGGLE; }
    // One byte: 1 on, 0 off.
    void write_to_stream(ZWMemory& stream) override;
    // Any non-zero byte is on.
    bool read_from_stream(ZRStream& stream) override;

    Q_INVOKABLE bool inq_toggle_value() const;
    // Sets every parameter; emits nothing itself.
    Q_INVOKABLE void set_toggle_value(bool value);
    Q_INVOKABLE bool inq_can_turn_section_on_off() const { return can_turn_section_on_off.load(); }
    Q_INVOKABLE void set_can_turn_section_on_off(bool val) { can_turn_section_on_off = val; }

    // A further parameter, brought to the toggle's value at once; its own
    // changes are not announced.
    void add_parameter(ParameterTyped<bool>* parameter);

signals:
    void toggle_value_changed(bool value);

private slots:
    void toggle_value_changed_internal();

private:
    ThreadedOpNetEditor* editor;
    QList<ParameterTyped<bool>*> parameters;
    std::atomic<bool> can_turn_section_on_off{true};
    // The first parameter's value as last changed, for the GUI thread.
    std::atomic<bool> copy{false};
};
