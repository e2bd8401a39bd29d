// Effect: what the user sees as one adjustment of the picture, the stretch
// of a net between an input operation (whose output the effect starts
// from) and an output operation (normally a DummyOp) that delivers the
// adjusted picture. The effect owns no operation: operations belong to the
// net and name their effect. Input, output and the operation remembered
// while the effect is switched off are guarded, so an effect outlives the
// deletion of its operations.
//
// Every change an effect makes to its stretch goes through the net's
// editing entries and is therefore undoable.
#pragma once

#include "foundation/math/ZIntPoint.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <set>

class EffectStatus;
class OperationNet;
class PixelMapOperation;

class Effect : public QObject {
    Q_OBJECT

public:
    // The custom type; such an effect shows the name "Custom Effect".
    static constexpr int custom_type = 9;

    Effect(const QString& name, PixelMapOperation* input, PixelMapOperation* output, int type);
    ~Effect() override;

    QString inq_name() const { return name; }
    QString inq_display_name() const;
    int inq_type() const { return type; }
    PixelMapOperation* inq_input() const;
    PixelMapOperation* inq_output() const;
    PixelMapOperation* inq_bypassed() const;
    OperationNet* inq_net() const { return net; }
    ZIntPoint inq_input_sentinel() const { return input_sentinel; }
    ZIntPoint inq_output_sentinel() const { return output_sentinel; }
    bool is_complete() const;

    // Setters for the net's primitives (the net raises its own signals).
    void set_input_operation(PixelMapOperation* op);
    void set_output_operation(PixelMapOperation* op);
    void set_operation(bool is_input, PixelMapOperation* op);
    void set_type(int new_type);
    void set_input_sentinel(int x, int y);
    void set_output_sentinel(int x, int y);

    // Operations on the stretch, all undoable through the net.
    bool is_enabled() const;
    void set_enabled(bool on);
    void fade(float amount);
    bool is_fadable() const;
    bool can_fade() const;
    void ensure_fadable();
    void add_fade_merge(int component_id, PixelMapOperation* source);
    // mask_maker is a selection maker; true when anything was pushed.
    bool mask_with(PixelMapOperation* mask_maker);
    std::set<int> inq_area_components() const;
    bool has_unmasked_chain() const;
    void set_area_component(int id);
    // Upstream from the output, output first, each once, never entering the
    // input operation; only input 0 unless all_inputs.
    QList<PixelMapOperation*> inq_operations(bool all_inputs) const;
    int inq_n_owned_operations() const;
    void reset_init_scripts();

    // Validity (EffectStatus.cpp): structural check, and the structural
    // check followed by a probing render.
    static const EffectStatus& inq_basic_status(const Effect* effect);
    static const EffectStatus& inq_status(const Effect* effect);

signals:
    void input_changed();
    void output_changed();
    void type_changed();
    void request_tab_refresh();

private:
    // Output first, following input 0 up to (not including) the input
    // operation; reaches_input tells whether it got there.
    QList<PixelMapOperation*> inq_chain(bool& reaches_input) const;

    QString name;
    QPointer<PixelMapOperation> input;
    QPointer<PixelMapOperation> output;
    QPointer<PixelMapOperation> bypassed;
    int type;
    ZIntPoint input_sentinel{0, 0};
    ZIntPoint output_sentinel{0, 0};
    OperationNet* net = nullptr;
};
