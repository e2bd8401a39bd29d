/*
 * Moves slider values between QML, the editor's parameters and preset streams. Bound sliders write
 * through the editor, and the parameter_changed signal that follows refreshes a copy and emits
 * slider_value_changed; readers whose calls are queued use that copy. The base class streams
 * through the virtual getter and setter, so a loaded value takes the same path as a moved slider.
 * The combo slider stores no explicit current index while a parameter is non-zero: it derives it
 * from the values.
 */
#include "app/nodes/SliderNodes.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/parameters/MetaParameter.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <QMutexLocker>

namespace {

// The bound node reads its copy where its changes are queued (the GUI
// thread), the parameter elsewhere.
bool reads_copy(const ThreadedOpNetEditor* editor)
{
    // Without an editor nothing is queued, so the parameter itself is read.
    return editor && editor->is_queued_call();
}

} // namespace

// ---- BaseSliderNode ----------------------------------------------------------------------------

BaseSliderNode::BaseSliderNode(QObject* parent, const QString& name, int unique_section_id, int indentation,
                               const QString& tip)
    : BaseWidgetNode(parent, name, unique_section_id, indentation, tip)
{
}

void BaseSliderNode::write_to_stream(ZWMemory& stream)
{
    // Narrowed to float, so a value such as 0.1 comes back as the nearest float and not as the
    // same double.
    write_float(stream, static_cast<float>(inq_slider_value()));
}

bool BaseSliderNode::read_from_stream(ZRStream& stream)
{
    float value = 0.0f;
    if (!read_float(stream, value))
        return false;
    // The virtual setter also emits its signals, so listeners learn of a loaded value; a failed
    // read returns before it.
    set_slider_value(static_cast<double>(value));
    return true;
}

QString BaseSliderNode::inq_minimum_value_tip() const
{
    QMutexLocker lock(&tip_mutex);
    return minimum_value_tip;
}

QString BaseSliderNode::inq_maximum_value_tip() const
{
    QMutexLocker lock(&tip_mutex);
    return maximum_value_tip;
}

// The property is declared CONSTANT, so QML is not told of a text set after it has read the tip.
void BaseSliderNode::set_minimum_value_tip(const QString& text)
{
    QMutexLocker lock(&tip_mutex);
    minimum_value_tip = text;
}

void BaseSliderNode::set_maximum_value_tip(const QString& text)
{
    QMutexLocker lock(&tip_mutex);
    maximum_value_tip = text;
}

// ---- SliderNode --------------------------------------------------------------------------------

SliderNode::SliderNode(QObject* parent, const QString& name, double minimum, double maximum, double value,
                       int unique_section_id, int indentation)
    : BaseSliderNode(parent, name, unique_section_id, indentation, QString()),
      minimum(minimum),
      maximum(maximum),
      value(value)
{
}

double SliderNode::inq_slider_min()
{
    QMutexLocker lock(&value_mutex);
    return minimum;
}

double SliderNode::inq_slider_max()
{
    QMutexLocker lock(&value_mutex);
    return maximum;
}

double SliderNode::inq_slider_value()
{
    QMutexLocker lock(&value_mutex);
    return value;
}

void SliderNode::set_slider_value(double x)
{
    bool was_nonzero;
    {
        // The lock ends before the signals go out, because a slot connected directly may call
        // inq_slider_value, which takes the same non-recursive mutex.
        QMutexLocker lock(&value_mutex);
        was_nonzero = is_nonzero(value);
        value = x;
    }
    emit slider_value_set(x);
    // Going from 0 to 0.5 emits nonzero_changed(true); going on from 0.5 to 0.7 emits only
    // slider_value_set.
    if (is_nonzero(x) != was_nonzero)
        emit nonzero_changed(is_nonzero(x));
}

// ---- RVESliderNode -----------------------------------------------------------------------------

RVESliderNode::RVESliderNode(QObject* parent, ThreadedOpNetEditor* editor, ParameterTyped<int>* parameter,
                             int unique_section_id, int indentation, const QString& name, const QString& tip)
    : BaseSliderNode(parent, name, unique_section_id, indentation, tip), editor(editor), int_parameter(parameter)
{
    bind(parameter, name, tip);
}

RVESliderNode::RVESliderNode(QObject* parent, ThreadedOpNetEditor* editor, ParameterTyped<float>* parameter,
                             int unique_section_id, int indentation, const QString& name, const QString& tip)
    : BaseSliderNode(parent, name, unique_section_id, indentation, tip), editor(editor), float_parameter(parameter)
{
    bind(parameter, name, tip);
}

RVESliderNode::~RVESliderNode()
{
    // Ends the connection while copy and the parameter pointers still exist, as its lambda uses
    // them.
    guard.close();
}

// Shared by both constructors and called from their bodies, after the initializers have set the
// typed pointer that parameter_value looks at. With a null parameter the node stays unconnected
// and its value and range are 0.
void RVESliderNode::bind(Parameter* parameter, const QString& name, const QString& tip)
{
    if (!parameter)
        return;
    // The name is replaced only when null, the tip whenever it is empty, so a caller can ask for a
    // nameless slider with an empty non-null string.
    if (name.isNull())
        setObjectName(parameter->inq_name());
    if (tip.isEmpty() && parameter->inq_meta_parameter())
        set_tip(parameter->inq_meta_parameter()->inq_help());
    copy = parameter_value();
    // Taken on the thread that changed the parameter, which may read it.
    guard.connect(
        parameter, &Parameter::parameter_changed, this,
        [this] {
            copy = parameter_value();
            emit slider_value_changed();
        });
}

double RVESliderNode::parameter_value() const
{
    if (float_parameter)
        return static_cast<double>(float_parameter->inq_value());
    // The step through float limits an int to 24 significant bits: 16777217 is reported as
    // 16777216.
    if (int_parameter)
        return static_cast<double>(static_cast<float>(int_parameter->inq_value()));
    return 0.0;
}

double RVESliderNode::slider_bound(bool maximum) const
{
    if (float_parameter) {
        const MetaParameterTyped<float>* meta = float_parameter->inq_meta();
        // The slider range is used here, whereas the combo slider takes the parameter's minimum
        // and maximum.
        return static_cast<double>(maximum ? meta->slider_maximum : meta->slider_minimum);
    }
    if (int_parameter) {
        const MetaParameterTyped<int>* meta = int_parameter->inq_meta();
        return static_cast<double>(static_cast<float>(maximum ? meta->slider_maximum : meta->slider_minimum));
    }
    return 0.0;
}

double RVESliderNode::inq_slider_min()
{
    return slider_bound(false);
}

double RVESliderNode::inq_slider_max()
{
    return slider_bound(true);
}

double RVESliderNode::inq_slider_value()
{
    return reads_copy(editor) ? copy.load() : parameter_value();
}

void RVESliderNode::set_slider_value(double x)
{
    if (!editor)
        return;
    // Read before any write, since off the queued thread the parameter is read directly and could
    // already hold x.
    const bool was_nonzero = is_nonzero(inq_slider_value());
    if (float_parameter)
        editor->set_parameter_from_any_thread(static_cast<Parameter*>(float_parameter), x);
    else if (int_parameter)
        editor->set_parameter_from_any_thread(int_parameter, x);
    for (ParameterTyped<float>* linked : linked_float_parameters)
        editor->set_parameter_from_any_thread(static_cast<Parameter*>(linked), static_cast<float>(x));
    for (ParameterTyped<int>* linked : linked_int_parameters)
        editor->set_parameter_from_any_thread(linked, x);
    if (is_nonzero(x) != was_nonzero)
        emit nonzero_changed(is_nonzero(x));
    emit slider_value_set(x);
}

void RVESliderNode::add_int_parameter(ParameterTyped<int>* parameter)
{
    if (!parameter)
        return;
    linked_int_parameters.append(parameter);
    // Passes through the full setter: the bound parameter and the earlier linked ones are written
    // again, and slider_value_set is emitted. Without an editor the parameter is only added to the
    // list.
    set_slider_value(inq_slider_value());
}

void RVESliderNode::add_float_parameter(ParameterTyped<float>* parameter)
{
    if (!parameter)
        return;
    linked_float_parameters.append(parameter);
    set_slider_value(inq_slider_value());
}

// ---- RVEComboSliderNode ------------------------------------------------------------------------

RVEComboSliderNode::RVEComboSliderNode(QObject* parent, ThreadedOpNetEditor* editor,
                                       const QList<ParameterTyped<float>*>& parameters, int unique_section_id,
                                       int indentation)
    : BaseSliderNode(parent, parameters.isEmpty() || !parameters.first() ? QString() : parameters.first()->inq_name(),
                     unique_section_id, indentation, QString()),
      editor(editor)
{
    // Null entries are dropped, so an index counts the remaining parameters: from a, null, b the
    // last one has index 1. The name still comes from the first entry as passed, and is null if
    // that entry is null.
    for (ParameterTyped<float>* parameter : parameters) {
        if (parameter)
            this->parameters.append(parameter);
    }
    // Sized before the first connection, because a lambda may write its element from another
    // thread while the loop goes on. Each lambda keeps its index, so the list must not be
    // reordered or shortened later.
    copies.resize(this->parameters.size());
    for (int i = 0; i < this->parameters.size(); ++i) {
        ParameterTyped<float>* parameter = this->parameters[i];
        copies[i] = parameter->inq_value();
        guard.connect(
            parameter, &Parameter::parameter_changed, this,
            [this, parameter, i] {
                {
                    // Released before the signal, so that a slot can read the value through
                    // value_of, which takes this mutex too.
                    QMutexLocker lock(&copy_mutex);
                    copies[i] = parameter->inq_value();
                }
                emit slider_value_changed();
            });
    }
}

RVEComboSliderNode::~RVEComboSliderNode()
{
    guard.close();
}

float RVEComboSliderNode::value_of(int i)
{
    // With no parameters inq_cur_slider still returns 0, and this check turns that into the value
    // 0.
    if (i < 0 || i >= parameters.size())
        return 0.0f;
    if (reads_copy(editor)) {
        QMutexLocker lock(&copy_mutex);
        return copies[i];
    }
    return parameters[i]->inq_value();
}

void RVEComboSliderNode::set_parameter(int i, float value)
{
    if (editor && i >= 0 && i < parameters.size())
        editor->set_parameter_from_any_thread(static_cast<Parameter*>(parameters[i]), value);
}

// Values 0, 0.3, 0 give index 1; if several are non-zero the lowest index wins. Only when all are
// zero does stored_index decide.
int RVEComboSliderNode::inq_cur_slider()
{
    for (int i = 0; i < parameters.size(); ++i) {
        if (is_nonzero(value_of(i)))
            return i;
    }
    return stored_index.load();
}

void RVEComboSliderNode::set_cur_slider(int idx)
{
    if (idx < 0 || idx >= parameters.size())
        return;
    const int cur = inq_cur_slider();
    if (cur == idx)
        return;
    // Taken before the loop, which sets the old slider to zero. From 0.4, 0, 0 with idx 2, v is
    // 0.4, the first two are set to 0 and the third then gets 0.4.
    const float v = value_of(cur);
    for (int i = 0; i < parameters.size(); ++i) {
        if (i != idx)
            set_parameter(i, 0.0f);
    }
    set_parameter(idx, v);
    // Needed when v is 0: no parameter then shows by its value which slider was chosen.
    stored_index = idx;
}

QString RVEComboSliderNode::inq_slider_name(int idx) const
{
    if (idx < 0 || idx >= parameters.size())
        return QString();
    return parameters[idx]->inq_name();
}

double RVEComboSliderNode::inq_slider_min()
{
    // The range follows the current slider, so it can change when another is chosen.
    const int cur = inq_cur_slider();
    if (cur < 0 || cur >= parameters.size())
        return 0.0;
    return static_cast<double>(parameters[cur]->inq_meta()->minimum);
}

double RVEComboSliderNode::inq_slider_max()
{
    const int cur = inq_cur_slider();
    if (cur < 0 || cur >= parameters.size())
        return 0.0;
    return static_cast<double>(parameters[cur]->inq_meta()->maximum);
}

double RVEComboSliderNode::inq_slider_value()
{
    return static_cast<double>(value_of(inq_cur_slider()));
}

void RVEComboSliderNode::set_slider_value(double x)
{
    const bool was_nonzero = is_nonzero(inq_slider_value());
    set_parameter(inq_cur_slider(), static_cast<float>(x));
    if (is_nonzero(x) != was_nonzero)
        emit nonzero_changed(is_nonzero(x));
    emit slider_value_set(x);
}

void RVEComboSliderNode::write_to_stream(ZWMemory& stream)
{
    // Stored by name, so reading finds the slider even if its index differs.
    write_text(stream, inq_slider_name(inq_cur_slider()));
    write_float(stream, static_cast<float>(inq_slider_value()));
}

bool RVEComboSliderNode::read_from_stream(ZRStream& stream)
{
    // Taken before set_cur_slider, which already writes parameters.
    const bool was_nonzero = is_nonzero(inq_slider_value());
    QString name;
    if (!read_text(stream, name))
        return false;
    int found = -1;
    for (int i = 0; i < parameters.size(); ++i) {
        if (inq_slider_name(i) == name) {
            found = i;
            break;
        }
    }
    if (found >= 0)
        set_cur_slider(found);
    // The value is read even for an unknown name, so that the stream ends up past this node's
    // data.
    float value = 0.0f;
    if (!read_float(stream, value))
        return false;
    // An unknown name sets the current slider to zero and counts as success, so the reader can go
    // on.
    if (found < 0) {
        set_slider_value(0.0);
        return true;
    }
    // Addressed by index, not through set_slider_value: queued writes may not have reached the
    // copies, and inq_cur_slider could still give the previous slider. The signals that setter
    // would emit therefore follow here.
    set_parameter(found, value);
    const double x = static_cast<double>(value);
    if (is_nonzero(x) != was_nonzero)
        emit nonzero_changed(is_nonzero(x));
    emit slider_value_set(x);
    return true;
}
