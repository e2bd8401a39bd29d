/*
 * Holds one colour as three doubles behind a mutex, since a bound parameter may change on a thread
 * other than the GUI's. In the bound node a colour travels both ways: set_colour turns it into a
 * pixel for the parameter and stores it, and a parameter change comes back through the guarded
 * connection, which recomputes h, s and l. Signals go out with the mutex released, so a slot can
 * read the colour back without a deadlock.
 */
#include "app/nodes/ColourNodes.h"

#include "foundation/colour/ZPixel.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <QMutexLocker>

#include <cmath>

// ---- BaseColourNode ----------------------------------------------------------------------------

BaseColourNode::BaseColourNode(QObject* parent, const QString& name, int unique_section_id, int indentation)
    : BaseWidgetNode(parent, name, unique_section_id, indentation, QString())
{
}

void BaseColourNode::write_to_stream(ZWMemory& stream)
{
    // Copied under one lock so the three belong to the same colour; the stream is written after
    // its release.
    double ch, cs, cl;
    {
        QMutexLocker lock(&colour_mutex);
        ch = h;
        cs = s;
        cl = l;
    }
    write_float(stream, static_cast<float>(ch));
    write_float(stream, static_cast<float>(cs));
    write_float(stream, static_cast<float>(cl));
}

bool BaseColourNode::read_from_stream(ZRStream& stream)
{
    float rh = 0.0f, rs = 0.0f, rl = 0.0f;
    if (!read_float(stream, rh) || !read_float(stream, rs) || !read_float(stream, rl))
        return false;
    // Virtual: in an RVEColourNode this also sends the colour to the parameter.
    set_colour(rh, rs, rl);
    return true;
}

void BaseColourNode::store_colour(double nh, double ns, double nl)
{
    QMutexLocker lock(&colour_mutex);
    h = nh;
    s = ns;
    l = nl;
}

void BaseColourNode::set_colour(double nh, double ns, double nl)
{
    store_colour(nh, ns, nl);
    emit colour_set(nh, ns, nl);
}

int BaseColourNode::inq_n_default_colours() const
{
    QMutexLocker lock(&colour_mutex);
    return default_colours.size();
}

QColor BaseColourNode::default_colour(int idx) const
{
    QMutexLocker lock(&colour_mutex);
    // An index outside the list gives an invalid QColor, which the three callers turn into 0.
    return default_colours.value(idx);
}

double BaseColourNode::inq_default_colour_h(int idx) const
{
    const QColor c = default_colour(idx);
    return c.isValid() ? c.hslHueF() : 0.0;
}

double BaseColourNode::inq_default_colour_s(int idx) const
{
    const QColor c = default_colour(idx);
    return c.isValid() ? c.hslSaturationF() : 0.0;
}

double BaseColourNode::inq_default_colour_l(int idx) const
{
    const QColor c = default_colour(idx);
    return c.isValid() ? c.lightnessF() : 0.0;
}

double BaseColourNode::inq_colour_h() const
{
    QMutexLocker lock(&colour_mutex);
    return h;
}

double BaseColourNode::inq_colour_s() const
{
    QMutexLocker lock(&colour_mutex);
    return s;
}

double BaseColourNode::inq_colour_l() const
{
    QMutexLocker lock(&colour_mutex);
    return l;
}

void BaseColourNode::add_default_colour(const QColor& colour)
{
    QMutexLocker lock(&colour_mutex);
    // Written here directly, since store_colour would lock the non-recursive mutex a second time.
    if (default_colours.isEmpty()) {
        h = colour.hslHueF();
        s = colour.hslSaturationF();
        l = colour.lightnessF();
    }
    default_colours.append(colour);
}

// ---- RVEColourNode -----------------------------------------------------------------------------

namespace {

double within(double value, double low, double high)
{
    // NaN fails both comparisons below and would pass through unchanged; with the lower limit of 0
    // used by the callers here it becomes 0.
    if (std::isnan(value))
        return low < 0.0 ? 0.0 : low;
    return value < low ? low : (value > high ? high : value);
}

} // namespace

RVEColourNode::RVEColourNode(QObject* parent, ThreadedOpNetEditor* editor, ParameterTyped<ZF_Pixel>* parameter,
                             const QString& name, int unique_section_id, int indentation)
    : BaseColourNode(parent, name.isEmpty() && parameter ? parameter->inq_name() : name, unique_section_id,
                     indentation),
      editor(editor),
      parameter(parameter)
{
    if (!parameter)
        return;
    const ZF_Pixel colour = parameter->inq_value();
    QColor first;
    // Cut down to whole steps of 255: a red of 0.5 gives 127.5 and is stored as 127.
    first.setRgb(static_cast<int>(within(colour.red, 0.0, 1.0) * 255.0),
                 static_cast<int>(within(colour.green, 0.0, 1.0) * 255.0),
                 static_cast<int>(within(colour.blue, 0.0, 1.0) * 255.0), 255);
    add_default_colour(first);
    // Both on the thread that changed the parameter, which may read it: the
    // colour is refreshed before colour_changed goes out.
    guard.connect(parameter, &Parameter::parameter_changed, this, [this] {
        update_hsl_from_rve();
        emit colour_changed();
    });
    // Replaces the 8-bit colour that add_default_colour made current with one taken from the
    // parameter's unrounded value.
    update_hsl_from_rve();
}

RVEColourNode::~RVEColourNode()
{
    guard.close();
}

void RVEColourNode::update_hsl_from_rve()
{
    if (!parameter)
        return;
    const ZF_Pixel colour = parameter->inq_value();
    const QColor c = QColor::fromRgbF(within(colour.red, 0.0, 1.0), within(colour.green, 0.0, 1.0),
                                      within(colour.blue, 0.0, 1.0), 1.0);
    // store_colour rather than set_colour, which would write the parameter again from its own
    // change. A black pixel comes back as hue -1 and saturation 0, whatever hue was picked.
    store_colour(c.hslHueF(), c.hslSaturationF(), c.lightnessF());
}

ZF_Pixel RVEColourNode::pixel_of_hsl(double h, double s, double l)
{
    // Hue -1 is a grey; any other hue is held to 0..1.
    const double hue = h == -1.0 ? -1.0 : within(h, 0.0, 1.0);
    // A hue of -0.2 has become 0 by here, so it gives a red and not a grey.
    QColor c;
    c.setHslF(hue, within(s, 0.0, 1.0), within(l, 0.0, 1.0), 1.0);
    return ZF_Pixel(c.redF(), c.greenF(), c.blueF(), 1.0);
}

void RVEColourNode::set_colour(double nh, double ns, double nl)
{
    // The parameter goes first. If the edit is carried out at once, the change handler can
    // recompute h, s and l before the given values are stored over them; if it is queued, the
    // recomputed values come last.
    if (editor && parameter)
        editor->set_parameter_from_any_thread(parameter, pixel_of_hsl(nh, ns, nl));
    BaseColourNode::set_colour(nh, ns, nl);
}
