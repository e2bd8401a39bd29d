// The slider nodes: BaseSliderNode, the abstract slider QML draws;
// SliderNode, a slider holding its own value; RVESliderNode, a slider bound
// to one float or int parameter and any number of linked parameters that
// follow it; RVEComboSliderNode, several float parameters behind one slider
// with a combo box choosing the one it moves (the others stay at zero).
//
// Signals: slider_value_changed, the bound parameter changed (bound sliders
// only); slider_value_set(value), set_slider_value was called;
// nonzero_changed(nonzero), the value crossed zero (a NaN counts as
// non-zero). The setters emit on the calling thread.
#pragma once

#include "app/nodes/BaseWidgetNode.h"

#include <QList>
#include <QMutex>
#include <QVector>

#include <atomic>

class Parameter;
template <typename T>
class ParameterTyped;

class BaseSliderNode : public BaseWidgetNode {
    Q_OBJECT
    Q_PROPERTY(QString minimum_value_tip READ inq_minimum_value_tip CONSTANT)
    Q_PROPERTY(QString maximum_value_tip READ inq_maximum_value_tip CONSTANT)

public:
    BaseSliderNode(QObject* parent, const QString& name, int unique_section_id, int indentation, const QString& tip);

    WidgetNodeType inq_widget_node_type() const override { return WT_SLIDER; }
    // The value as one float.
    void write_to_stream(ZWMemory& stream) override;
    bool read_from_stream(ZRStream& stream) override;

    Q_INVOKABLE virtual double inq_slider_min() = 0;
    Q_INVOKABLE virtual double inq_slider_max() = 0;
    Q_INVOKABLE virtual double inq_slider_value() = 0;
    Q_INVOKABLE virtual void set_slider_value(double value) = 0;

    // Texts at the two ends of the slider; a section sets them right after
    // making the node.
    QString inq_minimum_value_tip() const;
    QString inq_maximum_value_tip() const;
    void set_minimum_value_tip(const QString& text);
    void set_maximum_value_tip(const QString& text);

    // Not equal to 0.0; a NaN is non-zero.
    static bool is_nonzero(double value) { return !(value == 0.0); }

signals:
    void nonzero_changed(bool nonzero);
    void slider_value_changed();
    void slider_value_set(double value);

private:
    mutable QMutex tip_mutex;
    QString minimum_value_tip;
    QString maximum_value_tip;
};

class SliderNode : public BaseSliderNode {
    Q_OBJECT

public:
    // Nothing limits the value to the range.
    SliderNode(QObject* parent, const QString& name, double minimum, double maximum, double value,
               int unique_section_id, int indentation);

    Q_INVOKABLE double inq_slider_min() override;
    Q_INVOKABLE double inq_slider_max() override;
    Q_INVOKABLE double inq_slider_value() override;
    // slider_value_set first, then nonzero_changed when zero was crossed.
    Q_INVOKABLE void set_slider_value(double value) override;

private:
    QMutex value_mutex;
    double minimum;
    double maximum;
    double value;
};

class RVESliderNode : public BaseSliderNode {
    Q_OBJECT

public:
    // A null name takes the parameter's name, an empty tip its help text.
    RVESliderNode(QObject* parent, ThreadedOpNetEditor* editor, ParameterTyped<int>* parameter,
                  int unique_section_id, int indentation, const QString& name, const QString& tip);
    RVESliderNode(QObject* parent, ThreadedOpNetEditor* editor, ParameterTyped<float>* parameter,
                  int unique_section_id, int indentation, const QString& name, const QString& tip);
    ~RVESliderNode() override;

    // The range is the parameter's slider range; the value is the
    // parameter's, unscaled.
    double inq_slider_min() override;
    double inq_slider_max() override;
    double inq_slider_value() override;
    // Sets the bound parameter (an int one truncated toward zero), then the
    // linked float and int parameters; nonzero_changed when zero was
    // crossed, then slider_value_set.
    void set_slider_value(double value) override;

    // Further parameters that follow the slider, brought to its value at
    // once.
    void add_int_parameter(ParameterTyped<int>* parameter);
    void add_float_parameter(ParameterTyped<float>* parameter);

    ParameterTyped<float>* inq_float_parameter() const { return float_parameter; }
    ParameterTyped<int>* inq_int_parameter() const { return int_parameter; }

private:
    void bind(Parameter* parameter, const QString& name, const QString& tip);
    double parameter_value() const;
    // The parameter's slider range, minimum or maximum.
    double slider_bound(bool maximum) const;

    ThreadedOpNetEditor* editor;
    ParameterTyped<float>* float_parameter = nullptr;
    ParameterTyped<int>* int_parameter = nullptr;
    QList<ParameterTyped<float>*> linked_float_parameters;
    QList<ParameterTyped<int>*> linked_int_parameters;
    // The bound parameter's value as last changed, for the GUI thread.
    std::atomic<double> copy{0.0};
};

class RVEComboSliderNode : public BaseSliderNode {
    Q_OBJECT

public:
    // Named after the first parameter.
    RVEComboSliderNode(QObject* parent, ThreadedOpNetEditor* editor, const QList<ParameterTyped<float>*>& parameters,
                       int unique_section_id, int indentation);
    ~RVEComboSliderNode() override;

    WidgetNodeType inq_widget_node_type() const override { return WT_COMBO_SLIDER; }
    // The current slider's name, then its value.
    void write_to_stream(ZWMemory& stream) override;
    bool read_from_stream(ZRStream& stream) override;

    double inq_slider_min() override;
    double inq_slider_max() override;
    double inq_slider_value() override;
    void set_slider_value(double value) override;

    Q_INVOKABLE int inq_n_sliders() const { return parameters.size(); }
    // The first parameter that is non-zero; with all at zero, the one last
    // chosen (0 before any choice).
    Q_INVOKABLE int inq_cur_slider();
    // Moves the current value to parameter idx and sets every other to zero.
    Q_INVOKABLE void set_cur_slider(int idx);
    Q_INVOKABLE QString inq_slider_name(int idx) const;

private:
    // Parameter i's value: the copy on the GUI thread, else the parameter.
    float value_of(int i);
    void set_parameter(int i, float value);

    ThreadedOpNetEditor* editor;
    QList<ParameterTyped<float>*> parameters;
    std::atomic<int> stored_index{0};
    QMutex copy_mutex;
    QVector<float> copies;
};
