// The colour pickers: BaseColourNode, a colour the node holds as hue,
// saturation and lightness (each 0 to 1, hue -1 for a grey), with default
// colours QML offers as swatches; RVEColourNode, the same bound to a colour
// parameter, whose colour at construction is its one default colour.
// Conversions go through QColor's HSL model.
#pragma once

#include "app/nodes/BaseWidgetNode.h"

#include <QColor>
#include <QList>

struct ZF_Pixel;
template <typename T>
class ParameterTyped;

class BaseColourNode : public BaseWidgetNode {
    Q_OBJECT

public:
    BaseColourNode(QObject* parent, const QString& name, int unique_section_id, int indentation);

    Q_INVOKABLE WidgetNodeType inq_widget_node_type() const override { return WT_COLOUR; }
    // h, s, l as three floats.
    void write_to_stream(ZWMemory& stream) override;
    // Sets the colour read through set_colour; unchanged when the stream
    // ends before the third float.
    bool read_from_stream(ZRStream& stream) override;

    // Stores the colour and emits colour_set, also when nothing changed.
    Q_INVOKABLE virtual void set_colour(double h, double s, double l);

    Q_INVOKABLE int inq_n_default_colours() const;
    // Hue, saturation and lightness of default colour idx (0 outside the list).
    Q_INVOKABLE double inq_default_colour_h(int idx) const;
    Q_INVOKABLE double inq_default_colour_s(int idx) const;
    Q_INVOKABLE double inq_default_colour_l(int idx) const;
    Q_INVOKABLE double inq_colour_h() const;
    Q_INVOKABLE double inq_colour_s() const;
    Q_INVOKABLE double inq_colour_l() const;

    // The first default colour also becomes the current colour (nothing is
    // emitted).
    void add_default_colour(const QColor& colour);

signals:
    void colour_set(double h, double s, double l);
    void colour_changed();

protected:
    void store_colour(double h, double s, double l);

private:
    QColor default_colour(int idx) const;

    mutable QMutex colour_mutex;
    QList<QColor> default_colours;
    double h = 0.0;
    double s = 0.0;
    double l = 0.0;
};

class RVEColourNode : public BaseColourNode {
    Q_OBJECT

public:
    // An empty name takes the parameter's name.
    RVEColourNode(QObject* parent, ThreadedOpNetEditor* editor, ParameterTyped<ZF_Pixel>* parameter,
                  const QString& name, int unique_section_id, int indentation);
    ~RVEColourNode() override;

    // Sets the parameter to the colour (alpha 1), stores h, s, l as given
    // and emits colour_set; colour_changed follows when the parameter has
    // changed, with h, s, l recomputed from it.
    Q_INVOKABLE void set_colour(double h, double s, double l) override;

    // The pixel of a colour given as hue, saturation and lightness (values
    // outside QColor's ranges are held to them).
    static ZF_Pixel pixel_of_hsl(double h, double s, double l);

private slots:
    void update_hsl_from_rve();

private:
    ThreadedOpNetEditor* editor;
    ParameterTyped<ZF_Pixel>* parameter;
};
