// OperationNet: the graph of one edit. It owns its operations (connected
// output to input), its effects (user-visible stretches of the graph), the
// placement grid that lays the operations out, the table of named selection
// components and the undo stack on which every change is recorded.
//
// Where each area lives:
// - OperationNet.cpp: construction, the primitive (not undoable) changes
//   that undo commands and the net-file reader use, the queries, the
//   signals' raise rule and check_contents.
// - OperationNetRender.cpp: the pull-based render cascade, time estimates,
//   the choice of a level under a time budget and level reservation.
// - OperationNetComponents.cpp: the named selection components.
// - OperationNetPlacement.cpp: the placement grid.
// - OperationNetEdit.cpp: change brackets, groups, macros, the push step,
//   undo/redo and the editing entries for operations and components.
// - OperationNetParameters.cpp: the typed set_parameter entries and the
//   direct setters the parameter commands use.
// - OperationNetEffects.cpp: the editing entries for effects.
// - OperationNetWalks.cpp: walks over the graph and housekeeping loops.
//
// Signals raised while a change is open stay pending and are emitted once
// when the outermost change ends; a topology change stands for parameter,
// placement and location changes.
//
// Threads: the editor thread only. Only pixel kernels run elsewhere.
#pragma once

#include "operations/core/net/PlacementGrid.h"
#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "foundation/colour/ZPixel.h"
#include "operations/core/operation/ImageResult.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/net/OperationNetLink.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointF>
#include <QString>
#include <QUndoCommand>
#include <QUndoStack>
#include <QVector>

#include <set>

class Effect;
class GroupCommand;
class LockedPixelMap;
class MetaPixelMapOperation;
class OutputAreaMap;
class Parameter;
class ParameterApply;
class ParameterComponent;
class ParameterEnum;
class ParameterPoint;
class ParameterString;
class PixelMapContainerBase;
class PixelMapOperation;
class RenderProgress;
class ZRStream;
class ZVirtualGeneralPixelMap;
template <typename T>
class ParameterTyped;

using OperationSet = std::set<PixelMapOperation*>;
using OperationMap = QMap<PixelMapOperation*, PixelMapOperation*>;

class OperationNet : public ImageResult, public OperationNetLink {
    Q_OBJECT

public:
    OperationNet(const char* name, int first_component_id);
    ~OperationNet() override;

    OperationNet(const OperationNet&) = delete;
    OperationNet& operator=(const OperationNet&) = delete;

    const char* inq_name() const { return name.constData(); }

    // Deletes every effect and operation, empties the grid and the undo
    // history; the component table stays.
    void clear();
    void clear_undo_stack();
    // True while clear (or the destructor) deletes the operations: an
    // operation going away then must not push commands onto a history that
    // is about to be emptied.
    bool is_clearing() const { return clearing; }

    // ---- OperationNetLink ------------------------------------------------------------------

    OperationNet* inq_operation_net() override { return this; }
    void attach_operation(PixelMapOperation* op, bool reset_placement, int index) override;
    void detach_operation(PixelMapOperation* op) override;
    void note_input_connection(PixelMapOperation* op, int input, PixelMapOperation* old_source, int old_output,
                               PixelMapOperation* new_source, int new_output) override;
    int inq_operation_index(const PixelMapOperation* op) const override;
    ZVirtualGeneralPixelMap* render_output(int level, PixelMapOperation* op, int output, const OutputAreaMap& area,
                                           RenderProgress* progress) override;

    // ---- Primitives (not undoable; used by undo commands and the file reader) -------------

    void move_operation(PixelMapOperation* op, int index);
    void append_effect(Effect* effect);
    void insert_effect(Effect* effect, int index);
    // Removes the entry; the caller owns the effect from then on.
    Effect* take_effect(int index);
    void assign_effect_operation(bool input_side, int index, PixelMapOperation* op);
    void assign_effect_sentinel(bool input_side, int index, int x, int y);
    void assign_effect_type(int index, int type);
    void assign_location(PixelMapOperation* op, int x, int y);
    void assign_owning_effect(PixelMapOperation* op, Effect* effect);

    // The raise rule: emitted at once outside a change, pending inside one.
    void raise_effect_list_changed();
    void raise_location_changed();
    void raise_topology_changed();
    void raise_parameters_changed();
    void raise_component_names_changed();
    void raise_placement_changed();

    // ---- Queries ------------------------------------------------------------------------------

    int inq_n_operations() const { return static_cast<int>(operations.size()); }
    // Null for an index outside the list.
    PixelMapOperation* inq_operation(int index) const;
    const QList<PixelMapOperation*>& inq_operations() const { return operations; }
    PixelMapOperation* inq_last_operation() const;
    // The operation right after op in the list, when it is a T; null when
    // op is not in the net, is the last one, or the next one is of another
    // class. Sections find the operations of a loaded chain with it.
    template <typename T>
    T* find_following_op(PixelMapOperation* op) const
    {
        const int index = op ? inq_operation_index(op) : -1;
        return index < 0 ? nullptr : qobject_cast<T*>(inq_operation(index + 1));
    }
    // The operation whose output is the net's source image.
    virtual PixelMapOperation* inq_first_operation() const;
    // The operation whose output the net finally shows.
    PixelMapOperation* inq_final_operation() const;
    int inq_n_effects() const { return static_cast<int>(effects.size()); }
    // Null for an index outside the list.
    Effect* inq_effect(int index) const;
    const QList<Effect*>& inq_effects() const { return effects; }
    int inq_effect_index(const Effect* effect) const;
    // Identifies the current state of the net: the command that produced
    // it, or a fixed base command before the first.
    const QUndoCommand* inq_current_command() const;
    QUndoStack* inq_undo_stack() { return &undo_stack; }
    const QUndoStack* inq_undo_stack() const { return &undo_stack; }
    GroupCommand* inq_open_group() const { return open_group; }
    int inq_change_depth() const { return change_depth; }
    int inq_macro_depth() const { return macro_depth; }
    bool is_parameter_snapshot_open() const { return parameter_snapshot_open; }

    // ---- Rendering (OperationNetRender.cpp) ------------------------------------------------

    // Result codes of render_area.
    enum RenderResult { render_failed = 0, render_done = 1, render_cancelled = 2 };

    int render_area(int level, PixelMapOperation* op, int output, const OutputAreaMap& area,
                    RenderProgress* progress, OperationSet& visited, int total);
    ZVirtualGeneralPixelMap* render_output_at(int level, int operation_index, int output, const OutputAreaMap& area,
                                              RenderProgress* progress);
    // The last operation's output 0, whole image at level 0: its area
    // container, or null.
    PixelMapContainerBase* render_result();
    // Output 0 of op (selection_id 0) or one of its selection components,
    // whole image at a level. The map stays locked while the handle lives;
    // an empty handle when nothing could be rendered.
    LockedPixelMap render_to_pixel_map(int level, PixelMapOperation* op, int selection_id);
    float estimate_render_time(int level, PixelMapOperation* op, int output, const OutputAreaMap& area,
                               OperationSet& visited);
    int choose_level(float budget_ms, int start_level, PixelMapOperation* op, int output, const OutputAreaMap& area);
    void reserve_area(int level, PixelMapOperation* op, int output, OutputAreaMap area);
    // True while a render runs (false while progress is being reported).
    static bool is_net_rendering();

    // ---- Named selection components (OperationNetComponents.cpp) ----------------------------

    void insert_component(const QString& component_name, int id, bool flag);
    void erase_component(const QString& component_name, int id);
    void erase_component(const QString& component_name, int id, int next_id);
    // Renames; the name is made unique and the caller's string receives it.
    void set_component_name(int id, QString& component_name);
    // The name itself when no component has it, else the stem numbered on
    // ("Sky" or "Sky 2" taken gives "Sky 3").
    QString inq_unique_component_name(const QString& component_name) const;
    virtual int inq_component_id(const QString& component_name) const;
    virtual QString inq_component_name(int id) const;
    virtual bool inq_component_flag(int id) const;
    // The first selection maker in list order that stores the selection id.
    PixelMapOperation* inq_selection_maker(int id) const;
    // Searches op and upstream for a selection maker of that name.
    PixelMapOperation* find_named_selection_maker(PixelMapOperation* op, const QString& component_name) const;
    const QMap<int, QString>& inq_component_names() const { return component_names; }
    const QMap<QString, int>& inq_component_ids() const { return component_ids; }
    const QMap<int, bool>& inq_component_flags() const { return component_flags; }
    int inq_next_component_id() const { return next_component_id; }
    void set_next_component_id(int id) { next_component_id = id; }

    // ---- Placement grid (OperationNetPlacement.cpp) -----------------------------------------

    // Rows and columns beyond this are never created: placements are
    // clamped below it, and the file reader refuses larger stored ones.
    static constexpr int max_grid_extent = 1 << 14;
    // Component ids stay at or below this, so that the next id and the ids
    // that secondary nets count on from it stay far from overflowing.
    static constexpr int max_component_id = 1 << 24;

    void place_operation(PixelMapOperation* op, int y, int x, bool find_free);
    // Puts operations back into the cells a file stored for them, after
    // their links re-placed them by the grid rule. Each goes straight into
    // its cell when that is free once all of them left theirs; otherwise it
    // takes the first free cell of that row. Consumers are not moved.
    void restore_placements(const QVector<QPair<PixelMapOperation*, ZIntPoint>>& cells);
    const PlacementGrid& inq_placement_grid() const { return placement_grid; }
    // While a net file is read, new links leave the operations where they
    // are: the file's stored cells are put down at its end, so re-placing by
    // the grid rule on every link would be wasted work that grows with the
    // square of a chain's length. Calls nest.
    void set_link_placement_suspended(bool suspended);
    bool is_link_placement_suspended() const { return link_placement_suspensions > 0; }
    // How deep placements may push one another (consumers below, occupants
    // aside) before the rest of the push takes free cells directly.
    static constexpr int max_placement_depth = 256;

    // ---- Change brackets and the push step (OperationNetEdit.cpp) ----------------------------

    void begin_change();
    void end_change();
    void begin_group(const QString& text);
    bool end_group();
    void begin_macro(const QString& text);
    bool end_macro();
    void push_command(QUndoCommand* command);
    void undo();
    void redo();

    // ---- Editing operations and components (OperationNetEdit.cpp) ------------------------------

    PixelMapOperation* add_operation(MetaPixelMapOperation* kind, int x, int y, Effect* effect);
    PixelMapOperation* add_operation(OpTypeId type_id, int x, int y, Effect* effect);
    PixelMapOperation* copy_operation(PixelMapOperation* op);
    PixelMapOperation* copy_operation_from_net(PixelMapOperation* op);
    void remove_operation(PixelMapOperation* op);
    void insert_operation(PixelMapOperation* new_op, PixelMapOperation* before);
    void insert_after(PixelMapOperation* new_op, PixelMapOperation* anchor);
    bool set_input(PixelMapOperation* consumer, PixelMapOperation* source, int input, int source_output);
    void set_location(PixelMapOperation* op, int x, int y);
    void set_init_script(PixelMapOperation* op, const QString& script);
    void set_owning_effect(PixelMapOperation* op, Effect* effect);
    void add_image(Effect* effect, const QString& file_name, bool with_scale);
    // op is a selection maker (see SelectionMakerLink).
    void add_brush_stroke(PixelMapOperation* op, const ZIntRect& rect, bool notify, bool live_map,
                          const QString& text);
    void change_selection(PixelMapOperation* op, const ZIntRect& rect, bool notify, QUndoCommand* extra);
    void add_component(ParameterString* component_name, ParameterComponent* target, bool flag);
    void add_component(const QString& component_name, ParameterComponent* target, bool flag);
    void add_component(const QString& component_name, int id, bool flag);
    void remove_component(const QString& component_name, int id);
    void suggest_component_name(ParameterString* component_name, ParameterComponent* component, bool flag);
    void suggest_component_name(const QString& component_name, ParameterComponent* component, bool flag);
    void push_parameters_loaded(PixelMapOperation* op, int highest_index);
    void push_read_operation_data(PixelMapOperation* op, ZRStream* stream);
    void push_read_parameter(Parameter* parameter, ZRStream* stream);
    void begin_parameter_snapshot(const QString& text);
    void end_parameter_snapshot();
    void copy_parameters_from(const QString& text, PixelMapOperation* source, PixelMapOperation* destination);

    // ---- Parameter values (OperationNetParameters.cpp) ---------------------------------------

    void set_parameter(ParameterTyped<int>* parameter, int value);
    void set_parameter(ParameterTyped<float>* parameter, float value);
    void set_parameter(ParameterTyped<ZGradientStops>* parameter, const ZGradientStops& value);
    void set_parameter(ParameterTyped<ZF_Pixel>* parameter, const ZF_Pixel& value);
    void set_parameter(ParameterTyped<bool>* parameter, bool value);
    void set_parameter(ParameterApply* parameter, bool value);
    void set_parameter(ParameterComponent* parameter, int id);
    void set_parameter(ParameterEnum* parameter, int item);
    void set_parameter(ParameterPoint* parameter, double x, double y, bool force);
    void set_parameter(ParameterString* parameter, const QString& value);

    // Direct setters (no undo command): store, notify, raise
    // parameters_changed; nothing at all for an unchanged value.
    void apply_parameter_value(ParameterTyped<int>* parameter, int value);
    void apply_parameter_value(ParameterTyped<float>* parameter, float value);
    void apply_parameter_value(ParameterTyped<ZGradientStops>* parameter, const ZGradientStops& value);
    void apply_parameter_value(ParameterTyped<ZF_Pixel>* parameter, const ZF_Pixel& value);
    void apply_parameter_value(ParameterTyped<bool>* parameter, bool value);
    void apply_parameter_value(ParameterApply* parameter, bool value);
    void apply_parameter_value(ParameterComponent* parameter, int id);
    void apply_parameter_value(ParameterEnum* parameter, int item);
    void apply_parameter_value(ParameterPoint* parameter, const QPointF& value);
    void apply_parameter_value(ParameterString* parameter, const QString& value);
    // As apply_parameter_value, and when the value changed the operation
    // hears of it as a user's change.
    void apply_switch_value(ParameterTyped<bool>* parameter, bool value);

    // ---- Effects (OperationNetEffects.cpp) -----------------------------------------------------

    Effect* add_effect(const QString& effect_name, PixelMapOperation* input, PixelMapOperation* output, int type);
    void delete_effect(Effect* effect, bool delete_operations);
    void merge_effects(Effect* first, Effect* second);
    void set_effect_op(bool is_input, Effect* effect, PixelMapOperation* op);
    void set_effect_type(Effect* effect, int type);
    void set_effect_sentinel_location(bool is_input, Effect* effect, int x, int y);

    // ---- Walks and maintenance (OperationNetWalks.cpp) --------------------------------------

    void map_matching_operations(PixelMapOperation* a, PixelMapOperation* b, OperationMap& map);
    void copy_parameter_values(PixelMapOperation* source, PixelMapOperation* destination, OperationSet& visited);
    void copy_upstream(PixelMapOperation* source, PixelMapOperation* stop, OperationMap& map);
    void rebuild_from(PixelMapOperation* source, PixelMapOperation* stop, OperationMap& map);
    static void collect_upstream(QVector<PixelMapOperation*>& out, OperationSet& visited, PixelMapOperation* op,
                                 bool all_inputs, const OperationNet* limit);
    QVector<PixelMapOperation*> inq_upstream_of_last(bool all_inputs) const;
    static void collect_with_consumers(PixelMapOperation* op, OperationSet& set);
    int inq_fingerprint() const;
    bool is_free_of_user_content() const;
    // The depth code an image loader should load at: 0 for 8-bit channels,
    // 1 for 16-bit, 2 for the file's own depth. A loader that is not the
    // first operation follows the first operation's image when there is one;
    // otherwise a load for output takes the wanted code, and a load for
    // display 0 when the "show as 8 bit" setting is on, else the wanted code.
    int inq_load_depth(PixelMapOperation* loader, int wanted, bool for_output) const;
    // The size the loaders may decode their files at (the readers decode
    // JPEG files at a reduced scale for it); 0 for full size.
    void set_source_size_hint(int width, int height);
    int inq_source_size_hint_width() const { return source_size_hint_width; }
    int inq_source_size_hint_height() const { return source_size_hint_height; }
    void free_outputs_except(PixelMapOperation* keep);
    void free_outputs_except_last();
    void free_outputs_keeping_images(PixelMapOperation* keep);
    void recreate_kernels();
    void mark_init_scripts_taken();
    void reload_pending_images();
    // The first operation when it loads an image, else null. A loader that
    // reads its picture again for output asks the progress sink, when one is
    // given, whether to stop; a stopped read keeps the picture it had.
    PixelMapOperation* refresh_images(RenderProgress* progress = nullptr);

signals:
    void effect_list_changed();
    void location_changed();
    void net_placement_changed();
    void net_topology_changed();
    void parameters_changed();
    void component_names_changed();
    void contents_changed(bool can_save_contents);
    void rendering_cancelled();
    void undo_happened();
    void redo_happened();
    void undo_about_to_happen();
    void redo_about_to_happen();

public slots:
    void check_contents();

private:
    QByteArray name;
    int change_depth = 0;
    bool clearing = false;
    bool topology_pending = false;
    bool parameters_pending = false;
    bool location_pending = false;
    bool placement_pending = false;
    bool effect_list_pending = false;
    bool component_names_pending = false;
    bool parameter_snapshot_open = false;
    QList<PixelMapOperation*> operations;
    PlacementGrid placement_grid;
    QMap<int, QString> component_names;
    QMap<QString, int> component_ids;
    QMap<int, bool> component_flags;
    int next_component_id;
    QUndoStack undo_stack;
    GroupCommand* open_group = nullptr;
    QUndoCommand base_command;
    int macro_depth = 0;
    QList<Effect*> effects;
    int source_size_hint_width = 0;
    int source_size_hint_height = 0;
    // When place_operation last put each operation down
    // (OperationNetPlacement.cpp); dropped when an operation leaves.
    QHash<const PixelMapOperation*, quint64> placement_stamps;
    quint64 placement_stamp_counter = 0;
    int placement_depth = 0;
    int link_placement_suspensions = 0;
    // OperationNetGuards.cpp: drops an open group when an exception passes.
    friend class NetGroupGuard;
};
