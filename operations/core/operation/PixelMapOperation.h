// PixelMapOperation: one node of an edit graph, the base of every operation
// kind. It holds what every operation has: its kind (the meta object), its
// net and place in it, the source of each input, the readers of each
// output, the output images, the effect it belongs to and an init-script
// text; and it fixes the virtual layout whose neutral defaults make a
// one-input, one-output operation without parameters that computes nothing.
//
// How the pieces fit:
// - Wiring (PixelMapOperationConnections.cpp): set_input keeps the input
//   tables and the readers' watcher lists mirrored. An operation whose
//   parameters have no effect passes input 0 through: its output is a
//   second handle on the input's image, so upstream pixels are reused; any
//   other change queues the operation for a rebuild by its kind, drained in
//   order by the outermost change.
// - Dirty areas (PixelMapOperationAreas.cpp): invalidation marks an area on
//   the operation's own maps and walks the watcher lists synchronously,
//   depth first, skipping inputs that already got the area during the same
//   top-level notification.
// - Evaluation (PixelMapOperationEvaluate.cpp): nothing is computed at
//   invalidation; the net pulls areas and each operation computes only the
//   pixels its output maps report missing, learning its kind's speed.
//
// Threads: the editor thread only. Worker threads run kernels inside one
// computation and never touch the state here.
#pragma once

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "foundation/colour/ZPixel.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/operation/OutputWatcher.h"
#include "operations/core/parameters/ParameterOwner.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTransform>

#include <map>
#include <mutex>
#include <set>
#include <vector>

class Effect;
class MetaPixelMapOperation;
class OperationNet;
class OperationNetLink;
class OutputAreaMap;
class PMOInternal;
class PMOThread;
class Parameter;
class ParameterComponent;
class PixelMapContainerBase;
class RenderProgress;
class ZGeneralPixelMap;
class ZRStream;
class ZVirtualGeneralPixelMap;
class ZWStream;

class PixelMapOperation : public QObject, public ParameterOwner {
    Q_OBJECT

public:
    explicit PixelMapOperation(MetaPixelMapOperation* meta);
    ~PixelMapOperation() override;

    PixelMapOperation(const PixelMapOperation&) = delete;
    PixelMapOperation& operator=(const PixelMapOperation&) = delete;

    // ---- The kind's virtual layout -------------------------------------------------

    virtual QString inq_name() const;
    // False: the kind uses the whole image of that input, not only the area
    // it computes.
    virtual bool is_input_local(int input) const;
    virtual int inq_n_inputs() const;
    // The level container of the map feeding the input, brought up to date;
    // covered receives the level's valid rectangle (level-0 pixels). Null
    // (covered empty) for an input without a map.
    virtual PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered);
    virtual int inq_n_outputs() const;
    // The output map's area request (see ZVirtualGeneralPixelMap::request_area);
    // null, with everything empty, for an output without a map.
    virtual PixelMapContainerBase* request_output_area(int output, const ZIntRect& area, int level,
                                                       const ZIntRect& limit, ZIntRect missing[5], ZIntRect& covered);
    virtual ZVirtualGeneralPixelMap* inq_output(int output) const;
    virtual bool makes_selection() const;
    // The selection id under which a selection-making kind stores its result.
    virtual int inq_selection_component(int output) const;
    // True: the input may be missing and its selections need not agree with
    // input 0's.
    virtual bool is_auxiliary_input(int input) const;
    virtual int inq_n_parameters() const;
    int inq_max_n_parameters() override;
    virtual int inq_n_parameter_groups() const;
    virtual bool is_parameter_group_active(int group) const;
    // Null for an index without a parameter.
    Parameter* inq_parameter(int index) override = 0;
    // Whether the current parameter values change the image.
    virtual bool has_effect();
    virtual void parameter_set_by_user(Parameter* parameter);
    void update_handles(Parameter* parameter) override;
    virtual ParameterComponent* inq_area_parameter();
    virtual int inq_n_stored_parameters();
    virtual Parameter* inq_stored_parameter(int index);
    virtual void parameters_loaded(int highest_index_read);
    virtual bool write_data(ZWStream& stream);
    virtual bool read_data(ZRStream& stream);
    // Maps coordinates of an input to those of an output (level-0 pixels).
    virtual QTransform inq_transform(int input, int output) const;
    virtual bool has_identity_transform() const;
    // Drops the computed levels of the outputs that own their levels.
    virtual void free_output_memory();
    virtual bool has_canvas_items() const;
    // (0, 0) to the output map's size; empty without a map.
    virtual ZIntRect inq_output_rect(int output) const;
    virtual void handle_parameter_change(Parameter* parameter);
    // Default: the same area becomes invalid on every output and moves on.
    virtual void input_invalidated(int input, int level, const OutputAreaMap& area);
    virtual void create_outputs(int input, PixelMapOperation* source);
    virtual void check_components();
    virtual void create_kernel();
    // Computes every output over the area at the level; false on failure.
    virtual bool compute_area(int level, int output, const OutputAreaMap& area) = 0;
    // Replaces an area of the output by the area of the input it depends
    // on, possibly changing the level at which the input is needed: the net
    // renders the input at the finer of the output's level and that one, and
    // makes the input's other level from it (or renders it there too when the
    // input does not derive its coarser levels).
    virtual void map_input_area(int input, int& level, OutputAreaMap& area);
    // True when the coarser level map_input_area asks of the input must be
    // the input's own render of that level rather than a reduction of the
    // finer one (a kind that fits a model there, whose fit would otherwise
    // follow whichever level was rendered first): the net then renders the
    // coarser level before the finer. Default false.
    virtual bool is_coarser_input_rendered_first(int input) const;
    virtual float inq_level_cost(int level);
    // rect: the input's valid rectangle; becomes what the output can compute
    // from it.
    virtual void expand_request(ZIntRect& rect, int level, int input);
    virtual bool renders_by_area() const;
    virtual bool has_same_data(PixelMapOperation* other);
    virtual int inq_input_level(int input, int level);

    // ---- Identity and fields ---------------------------------------------------------

    MetaPixelMapOperation* inq_meta() const { return meta; }
    OpTypeId inq_type_id() const;
    int inq_max_n_inputs() const { return n_inputs; }
    int inq_max_n_outputs() const { return n_outputs; }
    // The map feeding the input: null when unconnected or when the source has
    // no map at that output.
    ZVirtualGeneralPixelMap* inq_input(int input) override;
    ZVirtualGeneralPixelMap* inq_input_map(int input) const;
    PixelMapOperation* inq_input_source(int input) const;
    // Which output of the source feeds the input; -1 before any connection.
    int inq_input_source_output(int input) const;
    const std::vector<OutputWatcher>& inq_watchers(int output) const;

    Effect* inq_effect() const { return effect; }
    void set_effect(Effect* e) { effect = e; }
    OperationNetLink* inq_net_link() const { return net; }
    // The net that holds the operation, null outside a net.
    OperationNet* inq_net() const;
    ZIntPoint inq_placement() const { return placement; }
    void set_placement(const ZIntPoint& p) { placement = p; }
    ZIntPoint inq_location() const { return location; }
    void set_location(const ZIntPoint& p) { location = p; }

    // The init script is inert text: nothing runs it. Taking it only records
    // that the current text was handed out.
    QString inq_init_script() const { return init_script; }
    void set_init_script(const QString& text);
    QString take_init_script();
    bool is_init_script_taken() const { return init_script_taken; }
    void set_init_script_taken(bool taken) { init_script_taken = taken; }

    PixelMapOperation* inq_owning_operation() override { return this; }

    // ---- Copying (PixelMapOperationCopy.cpp) ---------------------------------------------

    // Index of the parameter in this operation, -1 when it holds none such.
    int inq_parameter_index(Parameter* parameter);
    int inq_stored_parameter_index(Parameter* parameter);
    // other must be of the same kind. Data always travels, inputs on request.
    void copy_from(PixelMapOperation* other, bool copy_inputs);
    // As copy_from, with sources, component ids and component names looked
    // up in the maps (null maps: nothing is remapped of that sort).
    void copy_mapped_from(PixelMapOperation* other, QMap<PixelMapOperation*, PixelMapOperation*> op_map,
                          const QMap<int, int>* id_map, bool copy_data, const QMap<QString, QString>* name_map);
    // A fresh operation of this kind added to the net; nothing is copied.
    PixelMapOperation* create_same_kind_in(OperationNet* target);

    // ---- Connections ---------------------------------------------------------------------

    bool can_connect_input(PixelMapOperation* source, int input, int source_output);
    // Connects (or, with a null source, disconnects) one input; a connection
    // that is not allowed changes nothing.
    void set_input(PixelMapOperation* source, int input, int source_output);
    void add_output_watcher(int output, PixelMapOperation* op, int input);
    void remove_output_watcher(int output, PixelMapOperation* op, int input);
    // Replaces (and deletes) one output image and tells its readers.
    void set_output(int output, ZVirtualGeneralPixelMap* map);
    void clear_output(int output) { set_output(output, nullptr); }
    // A reader's reaction to a new map on one of its inputs.
    void input_source_changed(int input, PixelMapOperation* previous_source, int previous_output);
    // A parameter's value changed: pass-through or rebuild, the kind's own
    // reaction, then parameter_changed.
    void parameter_modified(Parameter* parameter) override;
    // Leaves the current net (if any) and joins net at index (-1 appends).
    void set_net(OperationNetLink* net, int index);
    int inq_index_in_net() const;
    void set_n_inputs(int n);
    void set_n_outputs(int n);

    // False when target is this operation or one of its transitive readers.
    bool cannot_reach(const PixelMapOperation* target) const;
    void collect_downstream(std::set<PixelMapOperation*>& ops) const;
    void collect_downstream_list(QList<PixelMapOperation*>& ops) const;
    // Connected inputs over this operation and everything upstream, each
    // operation counted once.
    int count_upstream_links() const;
    QList<int> find_input_path(const PixelMapOperation* source, int source_output) const;
    bool is_equivalent(const PixelMapOperation* other, bool compare_parameters);
    // Whether output 0 shares everything with the map feeding the input.
    bool is_pass_through(int input) const;
    PixelMapOperation* last_selection_consumer();

    // ---- Dirty areas -----------------------------------------------------------------------

    // output -1: every output; level -1: every level.
    void invalidate_output(const OutputAreaMap& area, int level, int output);
    // As invalidate_output at every level, but level 0 of the own maps stays.
    void invalidate_derived_levels(const OutputAreaMap& area, int output);
    // As invalidate_output, leaving the own maps untouched.
    void forward_invalidation(const OutputAreaMap& area, int level, int output);
    void notify_input_invalidated(int input, int level, const OutputAreaMap& area);
    // Copies of every level of output 0's image, which reads as blank until
    // restored; readers are told the whole image changed.
    QList<ZGeneralPixelMap*> save_output_levels();
    // Puts the copies back (and deletes them); readers are told again.
    void restore_output_levels(const QList<ZGeneralPixelMap*>& saved);

    ZIntPoint map_point_to_input(const ZIntPoint& p, int output, int input) const;
    ZIntPoint map_point_to_output(const ZIntPoint& p, int input, int output) const;
    void request_input_area(ZIntRect& rect, int output, int input, int level);
    void map_rect_to_output(ZIntRect& rect, int input, int output, int level);
    void shrink_output_rect_to_level(ZIntRect& rect, int level, int output) const;

    // Notifications in progress (0 outside one).
    static int inq_notify_depth();

    // ---- Evaluation -------------------------------------------------------------------------

    float estimate_time(int level, int output, const OutputAreaMap& area);
    bool compute_area_timed(int level, int output, const OutputAreaMap& area);
    // The whole output rendered through the net; its area container at the
    // level, or null.
    PixelMapContainerBase* render_output(int output, int level, RenderProgress* progress);
    // The whole input image at the coarsest level still at least `height`
    // rows high; selection receives the container of the selection id there
    // (null for id 0 or a missing selection). Nothing is rendered.
    PixelMapContainerBase* inq_input_at_height(int input, int selection_id, PixelMapContainerBase*& selection,
                                               int height);
    ZF_Pixel calc_input_average_colour(int input, int selection_id, int height);

    // Runs a kernel over an area of every output at a level on the worker
    // pool; defined with the pool. True when the area was computed (or
    // nothing of it was missing); false when the inputs do not cover it or
    // a container gave no pixels, and nothing was computed. A kernel's
    // failure is thrown.
    bool run_kernel(PMOInternal* kernel, const ZIntRect& area, int level, int mode, const bool* whole_inputs);

    // ---- Progress of a computation under way ---------------------------------------------
    // While a net render runs compute_area of this operation, the render's
    // progress sink is reachable through these two; outside such a call they
    // answer false and do nothing. Both may be called from any thread (a
    // kernel's workers included): calls are passed to the sink one at a time.
    bool is_cancel_requested();
    // fraction (0 to 1) of this operation's own computation, mapped onto the
    // render's share for this operation.
    void report_progress(double fraction);
    // The render sets the sink before compute_area and clears it (null)
    // after; first and span give the render's progress at the start of this
    // operation and the share it takes.
    void set_render_progress(RenderProgress* progress, double first, double span);

    // The process-wide worker pool, filled by the first operation constructed
    // once the pool's code has installed its factory; the destroy hook runs
    // for each thread when the process ends.
    using WorkerFactory = PMOThread* (*)();
    using WorkerDestroyer = void (*)(PMOThread*);
    static void set_worker_factory(WorkerFactory create, WorkerDestroyer destroy);
    static void ensure_worker_pool();
    static const std::vector<PMOThread*>& inq_worker_pool();

signals:
    void output_invalidated(int idx, ZIntRect area);
    void output_watchers_changed();
    void input_swapped(int idx);
    void output_swapped(int idx);
    void deleted(PixelMapOperation* op);
    void n_parameters_changed();
    void parameter_changed();
    void selected(PixelMapOperation* op);
    void transform_changed_out_0_in_0(QTransform transform);
    void transform_changed_out_0_in_1(QTransform transform);
    void transform_changed_out_0_in_2(QTransform transform);
    void transform_changed_out_1_in_0(QTransform transform);
    void transform_changed_out_1_in_1(QTransform transform);
    void transform_changed_out_1_in_2(QTransform transform);
    void transform_changed_out_2_in_0(QTransform transform);
    void transform_changed_out_2_in_1(QTransform transform);
    void transform_changed_out_2_in_2(QTransform transform);
    void n_ports_changed();

private:
    bool is_valid_input(int input) const { return input >= 0 && input < static_cast<int>(inputs.size()); }
    bool is_valid_output(int output) const { return output >= 0 && output < static_cast<int>(outputs.size()); }
    // Whether a non-auxiliary input from 1 on carries other selection ids
    // than input 0.
    bool do_input_selections_differ();
    // Marks (mode 0 every level, 1 one level, 2 derived levels only, 3 none)
    // and walks the readers of one output.
    void invalidate_one_output(int output, const OutputAreaMap& area, int level, int mark_mode, int reader_level);
    void notify_readers(int output, const OutputAreaMap& area, int level);
    bool is_equivalent_matched(const PixelMapOperation* other, bool compare_parameters,
                               std::map<const PixelMapOperation*, const PixelMapOperation*>& matched);

    MetaPixelMapOperation* meta;
    OperationNetLink* net = nullptr;
    ZIntPoint placement{-1, -1};
    std::vector<PixelMapOperation*> inputs;
    std::vector<int> input_outputs;
    std::vector<std::vector<OutputWatcher>> watchers;
    QString init_script;
    bool init_script_taken = false;
    std::vector<ZVirtualGeneralPixelMap*> outputs;
    Effect* effect = nullptr;
    ZIntPoint location{0, 0};
    int n_inputs = 0;
    int n_outputs = 0;
    std::mutex progress_lock;
    RenderProgress* render_progress = nullptr;
    double progress_first = 0.0;
    double progress_span = 0.0;
};
