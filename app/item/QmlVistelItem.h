// QmlVistelItem: the image item of the window (QML type "VistelItem"). It
// shows the open photo, stretched over the item, with the part the editor
// last rendered laid over it; it is the QML face of the editor; and it owns
// the request queues and the editor thread that carries the requests out.
//
// Threads: the item lives on the GUI thread. Its invokables and the
// ThreadedOpNetEditor calls only append requests; the editor thread
// (EditorThreadLoop.cpp) takes them in order, then renders the visible part
// into view_map. The scene graph reads the display fields under
// display_mutex, which the editor thread holds only while it swaps or copies
// a display field, never across a load or a render: meanwhile the window
// keeps drawing the last picture. The queues are guarded by queue_mutex,
// which is never held while another lock is taken.
//
// Every entry point on the GUI thread (invokables, slots, queries) turns an
// exception into a message in the window's dialog; messages of the imaging
// layers are read for their markup (MessageMarkup) before they are shown.
#pragma once

#include "app/editor/VistelEditor.h"
#include "app/item/EditorRequest.h"
#include "app/item/ViewPlan.h"
#include "app/services/MessageMarkup.h"
#include "foundation/errors/ZException.h"
#include "foundation/math/ZIntRect.h"
#include "operations/core/net/ThreadedOpNetEditor.h"

#include <QList>
#include <QMutex>
#include <QPointer>
#include <QQuickItem>
#include <QSize>
#include <QString>
#include <QThread>

#include <QElapsedTimer>
#include <QImage>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <new>

class QSGTexture;
class QmlVistelItem;
class ZGeneralPixelMap;

class QmlVistelItemThread : public QThread {
public:
    explicit QmlVistelItemThread(QmlVistelItem* item) : item(item) {}

protected:
    void run() override;

private:
    QmlVistelItem* item;
};

class QmlVistelItem : public QQuickItem, public ThreadedOpNetEditor {
    Q_OBJECT
    Q_PROPERTY(QSize source_size READ inq_source_size NOTIFY source_size_changed)
    // The open file (a photo or a project), empty before the first.
    Q_PROPERTY(QString file_path READ inq_file_path NOTIFY file_path_changed)
    // The file being opened, from the moment the editor thread takes it up
    // until it is open or has failed; empty otherwise. Read and told on
    // the GUI thread.
    Q_PROPERTY(QString loading_file READ inq_loading_file NOTIFY loading_file_changed)
    // The open edit has changes that were not saved (the main net's undo
    // stack is not clean).
    Q_PROPERTY(bool modified READ is_modified NOTIFY modified_changed)

public:
    explicit QmlVistelItem(QQuickItem* parent = nullptr);
    ~QmlVistelItem() override;

    // ---- Requests from QML ---------------------------------------------------------------
    Q_INVOKABLE void load_image(QString image);
    // The Open dialog's filters: every kind of file that opens.
    Q_INVOKABLE QStringList inq_open_name_filters() const;
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();
    Q_INVOKABLE void begin_undo_group();
    Q_INVOKABLE void end_undo_group();
    Q_INVOKABLE void begin_undo_macro();
    Q_INVOKABLE void end_undo_macro();
    Q_INVOKABLE void show_result();
    Q_INVOKABLE void use_horizon_for_selections(bool use);
    Q_INVOKABLE void pre_update_section_list();
    Q_INVOKABLE void estimate_object_heights();
    Q_INVOKABLE void update_section_list();
    Q_INVOKABLE void set_viewing(VistelEditor::ViewOperation view);
    Q_INVOKABLE void start_lighting_scribble(double x, double y);
    Q_INVOKABLE void continue_lighting_scribble(double x, double y);
    // Between the stroke's last continue and its end: the pointer tilts the
    // stroke's surface.
    Q_INVOKABLE void aim_lighting_stroke(double x, double y);
    Q_INVOKABLE void end_lighting_scribble();

    Q_INVOKABLE QObject* inq_vistel_editor() const;
    Q_INVOKABLE QString inq_app_dir() const;
    // The folder of the example photos; empty, with a message, when there
    // is none.
    Q_INVOKABLE QString inq_examples_dir();
    Q_INVOKABLE void launch_image_browser() {}
    Q_INVOKABLE void launch_camera() {}
    Q_INVOKABLE void request_image_save() {}
    // Saving the user's work, each one request on the editor thread that
    // ends with work_done; work_progress tells how far it got. A name the
    // program cannot write is refused at once (work_done false).
    // The edited picture as ".jpg"/".jpeg" at jpeg_quality (1-100) or
    // ".tif"/".tiff" at bits (8 or 16).
    Q_INVOKABLE void export_image(QString path, int jpeg_quality, int bits);
    // The whole edit as a project (".kx"); the project becomes the open file.
    Q_INVOKABLE void save_project(QString path);
    // Gives up the save, export or file opening under way: nothing is written.
    Q_INVOKABLE void cancel_work();
    Q_INVOKABLE void launch_image_share() {}
    Q_INVOKABLE void batch_apply_presets(QString) {}
    // The slider of the hint shown last (see MessageMarkup): its moves and
    // its release call the slots the hint named on its caller.
    Q_INVOKABLE void hint_slider_moved(int value);
    Q_INVOKABLE void hint_slider_released(int value);
    // The object-removal tool: the editor thread adds the removal stage when
    // the photo has none (one undo step) and hands it over with
    // removal_stage_ready; the canvas then shows it.
    Q_INVOKABLE void open_removal_tool();
    // The canvas tells whether the removal tool is open (GUI thread), so
    // that an undo taking the stage away waits until it has closed.
    void set_removal_tool_open(bool open) { removal_tool_open = open; }
    bool is_removal_tool_open() const { return removal_tool_open.load(); }
    // The Selections panel: New adds a selection stage (one undo step) and
    // opens it; open_selection opens the stage at index (in the order they
    // stand behind the picture); both answer with selection_stage_ready.
    Q_INVOKABLE void new_selection();
    Q_INVOKABLE void open_selection(int index);
    // Deletes the selection stage at index (one undo step); the canvas
    // closes its tool first.
    Q_INVOKABLE void delete_selection(int index);
    // Editor thread: tells the canvas the open photo's operations that a
    // click on the picture opens, where their items stand and their names
    // (canvas_operations_changed); with the selections, after every change
    // that may touch them, and when the canvas asks again.
    void announce_canvas_operations();
    // GUI thread: the editor thread announces them again once what was
    // asked before has been carried out (an operation's tool has closed:
    // its items may have moved).
    void refresh_canvas_operations();
    // While a selection tool is open the view shows its selection tinted
    // (stage), else the result (null).
    void set_selection_view(QObject* stage);
    // The canvas tells whether a selection tool is open (GUI thread), so
    // that an undo taking a selection stage away waits until it has closed.
    void set_selection_tool_open(bool open) { selection_tool_open = open; }
    // How often an object queued for invocation reported its end (tests).
    int inq_object_clean_ups() const { return object_clean_ups.load(); }

    QSize inq_source_size() const;
    QString inq_file_path();
    QString inq_loading_file();
    bool is_modified() const { return modified.load(); }

    // ---- ThreadedOpNetEditor -------------------------------------------------------------
    void set_point_parameter(ParameterPoint* parameter, double x, double y) override;
    void set_point_parameter_forced(ParameterPoint* parameter, double x, double y) override;
    void set_component_parameter_id(ParameterComponent* parameter, int id) override;
    void set_component_parameter(ParameterComponent* parameter, QObject* component) override;
    void set_string_parameter(ParameterString* parameter, const QString& value) override;
    void set_gradient_parameter(ParameterTyped<ZGradientStops>* parameter, ZGradientStops value) override;
    void set_colour_parameter(ParameterTyped<ZF_Pixel>* parameter, const ZF_Pixel& value) override;
    void set_bool_parameter(ParameterTyped<bool>* parameter, bool value) override;
    void set_enum_parameter(ParameterEnum* parameter, int value) override;
    void set_int_parameter(ParameterTyped<int>* parameter, int value) override;
    void set_float_parameter(ParameterTyped<float>* parameter, float value) override;
    void set_input(PixelMapOperation* op, PixelMapOperation* source, int input, int source_output) override;
    void begin_undo_macro(OperationNet* net) override;
    void end_undo_macro(OperationNet* net) override;
    void request_render() override;
    void notify_parameters_changed() override;
    void queue_invoke(QObject* object, const char* method, bool to_preset_queue) override;
    void run_preset_queue() override;
    void begin_undo_group_named(const QString& text) override;
    void end_undo_group_named() override;
    QThread* inq_request_thread() const override;
    void direct_change(OperationNet* net) override;

    // ---- Queue --------------------------------------------------------------------------
    void enqueue_editor_request(EditorRequest request);
    // A label, scribble or hint request of the open editor, stamped with its
    // generation; a hint replaces one still waiting.
    void post_scene_request(EditorRequest& request);
    EditorRequest dequeue_editor_request();
    int inq_queue_length();
    // How many requests of this type wait in the queue.
    int inq_n_queued(int type);
    // The name a "file://" URL or a plain path stands for.
    static QString local_path(const QString& image);

    // ---- Editor thread -------------------------------------------------------------------
    void start_editor_thread(QThread::Priority priority = QThread::InheritPriority);
    // Asks the editor thread to finish and waits at most timeout_ms; true
    // when it has ended (or never ran).
    bool stop_editor_thread(int timeout_ms);
    bool is_editor_thread_running() const { return editor_thread && editor_thread->isRunning(); }

    // The loop's parts, public so that tests can drive one cycle at a time
    // on their own thread.
    void editor_thread_main();
    // One cycle: every queued request, then the render step. False once
    // ER_EXIT was carried out.
    bool run_editor_cycle();
    void run_editor_thread_body();

    // ---- State shown to tests and the benchmark (read with the thread idle) ---------------
    ZGeneralPixelMap* inq_view_map() const { return view_map; }
    PixelMapContainer* inq_source_level() const { return source_level; }
    int inq_last_level() const { return last_level; }
    ZIntRect inq_last_view_rect() const { return last_view_rect; }
    // The view's drawing speed, in pixels drawn per ms, taken as every
    // level's until passes measure their own.
    void set_throughput(double pixels_per_ms) { throughput = ViewThroughput(pixels_per_ms); }
    bool is_showing_original() const { return show_original; }
    int inq_render_passes() const { return render_passes; }
    int inq_generation() const { return generation.load(); }
    QMutex* inq_display_mutex() { return &display_mutex; }
    // The size of the base texture (the reduced picture); empty before the
    // first paint. Read under the display mutex.
    QSize inq_base_texture_size();
    // The thread that made the base image shown last (null before one).
    QThread* inq_base_maker();
    // The thread that made the last view image, and how many view textures
    // the frames have made (each from a newly rendered view). Both read
    // under the display mutex.
    QThread* inq_view_maker();
    int inq_view_textures_made();
    // Drag-time rendering: how long edits must pause before the coarse
    // frame of a drag is refined (150 ms unless a test sets it).
    void set_drag_pause_ms(qint64 ms) { drag_pause_ms = ms; }
    // How long the editor must have been idle after a piece of work before
    // the heap's free pages go back to the system (one second unless a test
    // sets it).
    void set_give_back_pause_ms(qint64 ms) { give_back_pause_ms = ms; }
    bool is_refine_pending() const { return refine_pending; }
    // Refinement passes given up because an edit arrived meanwhile.
    int inq_cancelled_refines() const { return cancelled_refines; }
    // Called on the editor thread after each operation a render finishes
    // (tests use it to queue requests while a render runs).
    void set_render_observer(std::function<void()> observer) { render_observer = std::move(observer); }
    // The rectangle over the item at which the rendered view is laid, from
    // the last view rectangle and the source size; empty when there is no
    // source (never a division by zero).
    static QRectF overlay_rect(const ZIntRect& view_rect, double item_width, double item_height, int source_width,
                               int source_height);

    // Runs a GUI-thread entry point, turning any exception into a message
    // in the window's dialog (the error signal); the program goes on.
    template <typename F>
    void guarded(F&& f);

public slots:
    // A message for the user from any layer (ImagingCore's user_message):
    // its markup decides whether and how it is shown. GUI thread.
    void present_message(QString message, bool along_bottom, QObject* caller);
    void viewrect_changed(double x, double y, double contents_width, double contents_height, double window_width,
                          double window_height);
    void update_image_shown(bool show_original);

signals:
    void request_update();
    void error(QString error_string);
    void image_loaded();
    void kx_loaded();
    void source_size_changed();
    void section_list_updated();
    void request_exit_event_loop();
    void image_updated();
    // A rendered frame reached the display: its mip level, and whether it is
    // coarser than the view asks for (a refinement follows). Emitted on the
    // editor thread.
    void frame_delivered(int level, bool coarse);
    void parameters_changed();
    void update_section_on();
    void start_busy();
    void end_busy();
    // A message of the imaging layers for the user's dialog (a file that
    // cannot be read, for example), its markup removed; rich tells whether
    // text is rich text.
    void user_message(QString text, bool rich);
    // A hint to show along the bottom of the window, with an animation
    // when movie names one, and a slider when has_slider is set.
    void hint(QString text, bool rich, QString movie, bool has_slider, int slider_value);
    // A save or export under way got this far (0 to 1); emitted on the
    // editor thread.
    void work_progress(double fraction);
    // A save or export has ended: ok, or the user's message (plain text)
    // saying why not.
    void work_done(bool ok, QString message);
    void file_path_changed();
    void loading_file_changed();
    void modified_changed();
    // The removal stage of the open photo, for the canvas (queued from the
    // editor thread; the tool counts as open from then on).
    void removal_stage_ready(QObject* stage);
    // An undo would take the removal stage away while its tool is open: the
    // canvas closes the tool and asks for the undo again.
    void removal_undo_waiting();
    // A selection stage to edit, for the canvas (queued from the editor
    // thread).
    void selection_stage_ready(QObject* stage);
    // An undo would take a selection stage away while a selection tool is
    // open: the canvas closes the tool and asks for the undo again.
    void selection_undo_waiting();
    // The open photo's drawn selections: their names and their stages (as
    // QObject*), in order; emitted on the editor thread after every change
    // that may touch them.
    void selections_changed(QStringList names, QVariantList stages);
    // The operations a click on the picture opens (as QObject*), their
    // outlines (QPainterPath, level-0 picture pixels) and names, in the
    // main net's order; emitted on the editor thread.
    void canvas_operations_changed(QVariantList operations, QVariantList outlines, QStringList names);
    // The open editor is going (on the GUI thread, before its nets): the
    // canvas lets go of their operations.
    void editor_closing();

protected:
    QSGNode* updatePaintNode(QSGNode* old_node, UpdatePaintNodeData* data) override;

private slots:
    void object_deleted(QObject* object);
    void preset_queue_object_deleted(QObject* object);
    void exit_event_loop();
    void editor_destroyed();

private:
    struct Cycle {
        bool need_render = false;
        bool show_result = false;
        bool view_changed = false;
        bool parameters_cycle = false;
        bool edited = false;         // a parameter or an input changed
        qint64 edit_gap_ms = -1;     // time since the edit before, -1: none
    };
    class RefineWatch;
    class WorkWatch;
    // The save and export requests (QmlVistelItemSave.cpp): queued, or
    // refused at once with the problem when there is one.
    void queue_work(int type, const QString& file, const QString& problem, int word0, int word1);
    void save_project_sequence(const EditorRequest& request);
    void export_sequence(const EditorRequest& request);
    // The open edit's modified state, announced when it changed.
    void update_modified();
    // Editor thread: tells the window the open photo's drawn selections.
    void announce_selections();
    // Takes the loaded picture again after the loader may have replaced it.
    void retake_source();
    // Notes an edit of this cycle for drag-time rendering.
    void note_edit(Cycle& cycle);
    // True when an edit waits in the main queue (it cancels a refinement).
    bool is_edit_queued();
    // False when the request was ER_EXIT.
    bool carry_out(const EditorRequest& request, Cycle& cycle);
    void load_sequence();
    // The reduction at which a picture of this size fits the window as last
    // reported; -1 while no size is known yet. Under display_mutex.
    int base_shift_wanted(int width, int height) const;
    // Gives the display a new base image made at shift (display_mutex held).
    void hand_over_base(QImage image, int shift);
    // Makes the base again when the picture or the window's size asks for
    // another one, and hands it to the display (editor thread).
    void base_step();
    void run_preset_requests();
    QSGNode* build_paint_node(QSGNode* old_node);
    void render_step(Cycle& cycle);
    bool is_stale(const EditorRequest& request) const;
    void queue_typed(int type, QObject* target, QObject* second = nullptr);
    EditorRequest make_request(int type, QObject* target = nullptr, QObject* second = nullptr) const;
    // Queues a request of type whose doubles 0 and 1 are x and y.
    void enqueue_point_request(int type, double x, double y);
    ViewGeometry view;
    // The loaded picture (kept alive here) and its full resolution, which is
    // only read a few rows at a time, never locked, so that a photo kept
    // paged out stays out; both null without a picture.
    ZVirtualGeneralPixelMapComponentPtr source;
    PixelMapContainer* source_level = nullptr;
    ZGeneralPixelMap* view_map = nullptr;
    // The size of the picture the window shows: it stays while a load runs
    // (source is then null), so the last picture keeps its place.
    QSize shown_size;
    int last_level = -1;
    ZIntRect last_view_rect;
    QMutex display_mutex;
    ViewThroughput throughput;
    QSGTexture* source_texture = nullptr;
    // The base texture is a one-pixel stand-in and the picture shows black;
    // only frames read and write it (under display_mutex).
    bool base_missing = true;
    // The base texture is the picture reduced by 2^base_image_shift, just
    // enough to fit the window (never the whole photo at full size).
    QSize window_size;  // the window as last reported, under display_mutex
    // What the last frame drew on: the item's size and the window's pixel
    // ratio, read by the editor thread to size the base (under display_mutex).
    QSize painted_size;
    double painted_ratio = 1.0;
    // The base image, reduced on the editor thread (reading a paged-out
    // picture takes far longer than a frame) and handed to the scene graph,
    // which only makes it a texture; base_fresh while it waits for that.
    // base_image_shift is the reduction last made, -1: none. Under
    // display_mutex.
    QImage base_image;
    int base_image_shift = -1;
    bool base_fresh = false;
    QThread* base_maker = nullptr;
    QSGTexture* view_texture = nullptr;
    // The pixels view_map looks into after handing them to the view's image
    // (display_take): they live while view_map may be read.
    QImage view_image;
    // The last frame's display image, made on the editor thread, until a
    // frame makes it the view texture. Under display_mutex.
    QImage view_ready;
    QThread* view_maker = nullptr;
    int view_textures_made = 0;
    bool view_dirty = true;
    bool source_dirty = false;
    bool show_original = true;
    std::atomic<bool> waiting_for_editor{false};
    std::unique_ptr<QmlVistelItemThread> editor_thread;
    QMutex queue_mutex;
    QList<EditorRequest> main_queue;
    QList<EditorRequest> preset_queue;
    QString pending_file;
    QString open_file;  // under queue_mutex
    QString loading_file;  // GUI thread only
    std::atomic<bool> modified{false};
    std::atomic<bool> cancel_requested{false};
    std::atomic<bool> removal_tool_open{false};
    std::atomic<bool> selection_tool_open{false};
    std::atomic<int> object_clean_ups{0};
    bool refine_pending = false;
    int render_passes = 0;
    // Drag-time rendering (editor thread only).
    int open_undo_groups = 0;
    QElapsedTimer edit_clock;
    bool drag_frame_shown = false;   // the shown frame is a drag's coarse one
    qint64 drag_pause_ms = 150;
    // Work done since the heap last gave its free pages back, and when the
    // last of it ended (editor thread only).
    bool heap_to_give_back = false;
    QElapsedTimer work_clock;
    qint64 give_back_pause_ms = 1000;
    int cancelled_refines = 0;
    // The user was told that a render of the open photo reported a program
    // error (editor thread only).
    bool render_error_told = false;
    std::function<void()> render_observer;
    std::atomic<int> generation{0};
    std::atomic<bool> exit_requested{false};
    char* emergency_reserve = nullptr;
    MessageCounter hint_counter;
    QPointer<QObject> slider_caller;
    QByteArray slider_move_slot;
    QByteArray slider_release_slot;
};

template <typename F>
void QmlVistelItem::guarded(F&& f)
{
    try {
        f();
    } catch (const ZException& e) {
        emit error(QStringLiteral("Error: ZException: %1.").arg(e.inq_description().to_qstring()));
    } catch (const std::bad_alloc&) {
        emit error(QStringLiteral("Error: out of memory."));
    } catch (const std::exception& e) {
        emit error(QStringLiteral("Error: std:exception %1.").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        emit error(QStringLiteral("Unknown Error."));
    }
}
