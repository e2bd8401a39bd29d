// VistelEditor: the editor of the one open photo. The editor thread creates
// one for every file it opens: the editor builds the operation nets that
// read the photo and carry the edits, and renders the part of the result the
// user sees into the window's display map. Its object lives on the GUI
// thread (so QML reaches it there), while its nets are worked on by the
// editor thread; both sides serialise on editor_mutex.
//
// The nets after a photo is opened: in the main net ("Orvenna") the load
// operation, the picture dummy (output of the effect "Original Image") and
// the chain end (output of the effect "Edits", the edited result); in the
// preview net ("Parallel") a chain end fed by the picture dummy; the
// Visualiser net is empty until the segmentation exists.
//
// The removal stage: the first time the object-removal tool opens on a
// photo, one undo step "Remove objects" puts a Remove Object operation
// directly behind the picture dummy and moves the dummy's other consumers
// in the main and Parallel nets onto it, so everything after it sees the
// cleaned photo. A photo never edited with the tool keeps the nets above.
//
// Once the photo is shown the segmentation joins: it reads the end of the
// stages behind the picture dummy (the dummy itself while there is none),
// the chain starts of both chain nets read it, and the Visualiser net shows
// it. The user's labels and scribbles go to it through this editor: on the
// GUI thread each call becomes a request for the editor thread, whose answer
// is published as a label snapshot that the queries read.
//
// The selection stages: New in the Selections panel adds, as one undo step
// "New selection", a make-selection operation (a named, drawn selection
// component of the photo) at the end of the picture stage -- behind the
// removal stage when there is one, behind the drawn selections already
// there -- and moves the consumers of what stood there onto it. A drawn
// selection changes no pixel; while its tool is open the window shows it
// tinted red (a selection visualiser in the Visualiser net over its
// output) instead of the result. A photo without drawn selections keeps
// the nets above.
#pragma once

#include "app/editor/LabelSnapshot.h"

#include "foundation/math/ZIntRect.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "foundation/colour/ZPixel.h"

#include <QMutex>
#include <QPainterPath>
#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

class EditorSection;
class EditorSectionDistance;
class EditorSectionFixes;
class EditorSectionGlobal;
class EditorSectionLighting;
class EditorSectionPicture;
class EditorSectionStyle;
class Effect;
class LoadImageOp;
class Make3DOp;
class MakeSelectionOp;
class PresetEntry;
class PresetPrompt;
class PresetWork;
class SegmentationOp;
class SelectionVisualiserAllOp;
struct EditorRequest;
class OperationNet;
class Parameter;
class ParameterComponent;
class ParameterEnum;
class ParameterPoint;
class ParameterString;
class PixelMapContainer;
class PixelMapOperation;
class RemoveObjectOp;
class RenderProgress;
class SecondaryOperationNet;
class ThreadedOpNetEditor;
class ZFilePath;
class ZGeneralPixelMap;
class ZVirtualGeneralPixelMap;
class ZVirtualGeneralPixelMapComponent;
using ZVirtualGeneralPixelMapComponentPtr = std::shared_ptr<ZVirtualGeneralPixelMapComponent>;
template <typename T>
class ParameterTyped;

// A save the editor refuses before any work (a name it cannot write, the
// open photo's own file): what() is the user's message, UTF-8.
class SaveRefused : public std::runtime_error {
public:
    explicit SaveRefused(const QString& message) : std::runtime_error(message.toUtf8().toStdString()) {}
};

class VistelEditor : public QObject {
    Q_OBJECT
    Q_PROPERTY(double sel_vis_greyscale_opacity READ inq_sel_vis_greyscale_opacity WRITE
                   set_sel_vis_greyscale_opacity NOTIFY sel_vis_greyscale_opacity_changed)
    Q_PROPERTY(double sel_vis_opacity READ inq_sel_vis_opacity WRITE set_sel_vis_opacity NOTIFY
                   sel_vis_opacity_changed)

public:
    enum ViewOperation { VIEW_SEGMENTS = 0, VIEW_RESULT = 1 };
    Q_ENUM(ViewOperation)
    enum ScribbleType {
        ST_SCRIBBLE = 0,
        ST_SOFTEN_EDGE = 1,
        ST_UNSOFTEN_EDGE = 2,
        ST_TREE_SKY = 3,
        ST_SILHOUETTE_SKY = 4,
        ST_SMALL_OBJECTS = 5
    };
    Q_ENUM(ScribbleType)
    // The scribble type of a tool's name ("Scribble", "SoftenEdge", ...), or
    // -1 for a name that is none.
    static int scribble_type_of(const QString& name);
    // Whether a class of the segmentation gets a section: one a label may
    // name (not Unlabelled, nor the sky companions the engine adds).
    static bool is_section_class(const QString& name);

    explicit VistelEditor(ThreadedOpNetEditor* editor_interface);
    ~VistelEditor() override;

    // Editor thread. 1 after an operation-net file (a name ending in "kx"),
    // 0 after a picture; throws when the file cannot be used.
    int load(const QString& path);
    // Once a photo has opened: one user message naming the scene
    // segmentation's data files (the data folder's "VisionConfig") that are
    // missing or damaged, if any; the photo stays open.
    void check_segmentation_data();
    void load_image(const QString& path);
    void load_op_net(const QString& path);
    // Sets up the segmentation behind the picture's stages, when its kinds
    // exist; until then nothing.
    void initialise_segmentation();
    // Editor thread, between edits: the scene's classes follow a photo
    // changed before the segmentation (an object painted away, or that
    // undone). Whether they were made anew.
    bool follow_segmentation_input();
    // Editor thread, when another photo has taken this editor's place and
    // the editor is about to be handed to the GUI thread to be deleted: frees
    // the pictures of its nets (every operation's output levels, in memory
    // and paged out) here, where the nets' work belongs. Freed with the nets
    // they would cost the GUI thread 10-12 ms for a 24-megapixel photo (page
    // files removed, memory given back) in the middle of the next photo's
    // open. The segmentation lets go of its superpixels and layers here too
    // (most of what was left of the editor's teardown on the GUI thread,
    // several milliseconds for a 24-megapixel photo). The operations stay
    // until the editor goes.
    void release_pictures();
    // The loaded picture at full resolution, kept in memory until the next
    // call or the editor's end (also when the photo is read again, which
    // gives the net new pixels); null when the file gave no pixels.
    ZGeneralPixelMap* inq_source_image();
    // The loaded picture's pixels, level 0 its full resolution, with nothing
    // locked: a full resolution kept paged out stays out until somebody
    // locks it. Null when the file gave no pixels.
    ZVirtualGeneralPixelMapComponentPtr inq_source_component();

    // Renders area (level-0 pixels, clipped to the picture) at a level into
    // *view_map; see the .cpp for the contract. True when *view_map holds
    // new content, the alpha of every pixel full. progress, when given, may stop the pass between
    // operations: *view_map then stays as it was and the answer is false.
    bool render_view(ZIntRect& area, int level, int render_option, bool size_changed, ZGeneralPixelMap** view_map,
                     QMutex* display_mutex, bool force, RenderProgress* progress = nullptr);

    // The file kinds a picture is exported as, chosen by the name's
    // extension (".jpg", ".jpeg", ".tif", ".tiff", any case).
    enum ExportFormat { EXPORT_NONE = 0, EXPORT_JPEG = 1, EXPORT_TIFF = 2 };
    static ExportFormat export_format_of(const QString& path);
    // The user's message for a name that is neither: empty when it is one.
    static QString export_name_problem(const QString& path);
    // The same for a project name (it must end in ".kx").
    static QString project_name_problem(const QString& path);

    // Editor thread. Writes the main net as an operation-net file at path
    // (written beside it and renamed over it once complete) and marks the
    // photo unmodified. Failures are exceptions (ZException, or
    // SaveRefused without a photo); the old file is then left as it was.
    void save_op_net(const QString& path);
    // Editor thread. Writes the edited picture, whole and at full
    // resolution, at path: JPEG at jpeg_quality (8 bits) or TIFF at bits
    // (8 or 16), with the photo's metadata and EXIF orientation 1. progress
    // is told how far the render got and may cancel the export in any of its
    // steps (the photo read again for output, the render, the write): false
    // then, with nothing written. Failures are exceptions (SaveRefused for a
    // name that cannot be used, ZImageRWError of the writer, ZException).
    // Cancelled or failed, the export leaves the old file as it was.
    // The photo, when it was read again for the export, is read back for
    // the display before the call returns, or, without reload_display, by
    // reload_after_export (the window tells the user first).
    bool export_image(const QString& path, int jpeg_quality, int bits, RenderProgress* progress,
                      bool reload_display = true);
    void reload_after_export();
    // True while the photo has changes that were not saved: changes since
    // the last save or open, also those whose undo history the section
    // list's updates cleared.
    bool is_modified();
    // Asked while a file opens (the RAW converter's wait) and while an
    // export reloads the photo: true gives the work up.
    void set_cancel_check(std::function<bool()> check);

    void undo();
    void redo();
    void begin_undo_group(const QString& text = QString());
    void end_undo_group();
    void begin_undo_macro(OperationNet* net);
    void end_undo_macro(OperationNet* net);

    // Typed changes of one parameter through the net that holds it, each one
    // undoable step (consecutive changes of one parameter merge).
    void set_float_parameter(ParameterTyped<float>* parameter, float value);
    void set_int_parameter(ParameterTyped<int>* parameter, int value);
    void set_bool_parameter(ParameterTyped<bool>* parameter, bool value);
    void set_enum_parameter(ParameterEnum* parameter, int value);
    void set_component_parameter(ParameterComponent* parameter, int id);
    void set_colour_parameter(ParameterTyped<ZF_Pixel>* parameter, const ZF_Pixel& value);
    void set_string_parameter(ParameterString* parameter, const QString& value);
    // force: recorded even when the point does not change (frame drags).
    void set_point_parameter(ParameterPoint* parameter, double x, double y, bool force = false);
    void set_gradient_parameter(ParameterTyped<ZGradientStops>* parameter, ZGradientStops value);
    void set_input(PixelMapOperation* op, PixelMapOperation* source, int input, int source_output);

    // Editor thread. The removal stage behind the picture dummy, added (one
    // undo step) when there is none yet; null without a photo.
    RemoveObjectOp* add_removal_stage();
    // The removal stage behind the picture dummy, or null.
    RemoveObjectOp* inq_removal_stage() const;
    // True when the next undo takes the removal stage away.
    bool is_removal_stage_next_undo();
    // The undo step's text.
    static QString removal_stage_text() { return QStringLiteral("Remove objects"); }

    // ---- Labels, scribbles and the segmentation view -----------------------------------------
    // Called on the GUI thread with a request sink set, each change becomes
    // a request that the editor thread carries out (carry_out_scene_request);
    // called anywhere else, it is carried out at once. Queries read the
    // label snapshot, which the editor thread publishes after every change.
    // Image pixels, origin top-left, y down.
    Q_INVOKABLE int add_label(int x, int y, const QString& label_type);
    Q_INVOKABLE void move_label(int index, int x, int y);
    Q_INVOKABLE void remove_label(int index);
    // Locks the label's area (true), or unlocks it when it is the locked one.
    Q_INVOKABLE bool select_label(int label_id);
    Q_INVOKABLE void unlock_area();
    Q_INVOKABLE void start_scribble(int x, int y, const QString& type, double radius);
    Q_INVOKABLE void continue_scribble(int x, int y);
    Q_INVOKABLE void end_scribble();
    // The hint beside the pointer at (x, y). On the GUI thread the answer
    // comes as scribble_hint_changed (the call returns the last one known).
    Q_INVOKABLE QString inq_mouse_scribble_hint(int x, int y);
    Q_INVOKABLE void set_horizon_softness(double softness);
    Q_INVOKABLE double inq_horizon_softness();
    Q_INVOKABLE bool inq_use_horizon_for_selections();
    Q_INVOKABLE int inq_n_labels();
    Q_INVOKABLE bool inq_label_active(int label_index);
    Q_INVOKABLE QString inq_label_type(int label_index);
    void inq_label_pos(int label_index, int& x, int& y);
    Q_INVOKABLE int inq_label_x_pos(int label_index);
    Q_INVOKABLE int inq_label_y_pos(int label_index);
    Q_INVOKABLE QColor inq_label_colour(int index);
    Q_INVOKABLE bool inq_label_higlighted(int label_index);
    Q_INVOKABLE bool inq_tree_sky_tool_available();
    Q_INVOKABLE bool inq_silhouette_tool_available();
    // The classes a label may name: those the trained data knows.
    Q_INVOKABLE QStringList inq_label_class_names();
    Q_INVOKABLE int inq_selected_label();
    Q_INVOKABLE bool is_segmentation_ready();
    // Why the Scene step cannot be used (the segmentation's data), or empty.
    Q_INVOKABLE QString inq_segmentation_problem();
    double inq_sel_vis_greyscale_opacity();
    double inq_sel_vis_opacity();
    Q_INVOKABLE void set_sel_vis_greyscale_opacity(double opacity);
    Q_INVOKABLE void set_sel_vis_opacity(double opacity);
    LabelSnapshot inq_label_snapshot();

    // Where GUI-thread calls send their requests (the image item); without
    // one, every call is carried out at once.
    void set_request_sink(std::function<void(EditorRequest&)> sink);
    // Editor thread: one label, scribble, lock or horizon request.
    void carry_out_scene_request(const EditorRequest& request);
    // Editor thread: "Use Horizon" of the segmentation, one undo step.
    void use_horizon_for_selections(bool use);

    // ---- The section list (VistelEditorSectionList.cpp; editor thread) ------------------------
    // Fixes and Lighting pairs and the horizon, once; horizon_points_initialised every time.
    void pre_update_section_list();
    // The class sections follow the segmentation's classes (matched by
    // component id, kept pairs re-chained, missing ones built, the others
    // removed); the four tail pairs are built the first time, and the
    // Lighting section's objects are set up with their heights estimated
    // anew. QML must hear section_list_updated before
    // release_retired_objects deletes what the update took out of the lists.
    void update_section_list();
    // Deletes, queued on their own thread behind what it was told before,
    // the sections and nodes that left the lists.
    void release_retired_objects();
    // The twins' inputs between their own operations follow the main sections'.
    void sync_twin_wiring();
    EditorSectionLighting* inq_lighting_section() const { return lighting_section; }
    EditorSectionStyle* inq_style_section() const { return style_section; }
    EditorSectionDistance* inq_distance_section() const { return distance_section; }

    // ---- Lighting strokes and object heights (editor thread) --------------------------------
    // The relighting model of the Lighting section; without one the calls
    // below are dropped.
    void set_lighting_model(Make3DOp* model);
    Make3DOp* inq_lighting_model() const;
    void start_lighting_scribble(double x, double y);
    void continue_lighting_scribble(double x, double y);
    void aim_lighting_stroke(double x, double y);
    void end_lighting_scribble();
    void estimate_object_heights();

    SegmentationOp* inq_segmentation_op() const { return segmentation_op; }
    SelectionVisualiserAllOp* inq_visualiser_op() const { return visualiser_op; }
    SecondaryOperationNet* inq_visualiser_net() const { return visualiser_net; }
    SecondaryOperationNet* inq_parallel_net() const { return parallel_net; }
    PixelMapOperation* inq_main_chain_start() const { return main_chain_start; }
    PixelMapOperation* inq_preview_chain_start() const { return preview_chain_start; }
    // The end of the stages behind the picture dummy (removal, a drawn
    // selection): what the segmentation reads; before there is one, the
    // removal stage or else the picture dummy.
    PixelMapOperation* inq_stage_end() const;

    // Editor thread. A new selection stage named "Selection N" (the first N
    // no component of the net holds), one undo step; null without a photo.
    MakeSelectionOp* add_selection_stage();
    // Editor thread. Takes the selection stage at index out of the picture
    // stage, one undo step ("Delete selection"): what read it reads its
    // picture, and the sections that used its selection fall back as for a
    // missing one. False (nothing done) for an index that names no stage.
    bool delete_selection_stage(int index);
    // The selection stages in the order they stand behind the picture.
    QList<MakeSelectionOp*> inq_selection_stages() const;
    // The last operation of the picture stage: the last selection stage, the
    // removal stage or the picture dummy; null without a photo.
    PixelMapOperation* inq_picture_stage_end() const;
    // True when the next undo takes a selection stage away.
    bool is_selection_stage_next_undo();
    static QString selection_stage_text() { return QStringLiteral("New selection"); }
    // The first "Selection N" that no component of the net is called.
    static QString free_selection_name(const OperationNet* net);
    // Editor thread. Shows the stage's selection tinted over its picture
    // instead of the result; null shows the result again.
    void set_selection_view(MakeSelectionOp* stage);
    MakeSelectionOp* inq_selection_view() const;
    PixelMapOperation* inq_selection_visualiser() const { return selection_visualiser; }

    OperationNet* inq_main_net() const { return main_net; }
    LoadImageOp* inq_load_op() const { return load_op; }
    PixelMapOperation* inq_main_chain_end() const { return main_chain_end; }
    PixelMapOperation* inq_preview_chain_end() const { return preview_chain_end; }
    Effect* inq_edits_effect() const { return edits_effect; }
    ViewOperation inq_view_operation() const { return view_operation; }
    void set_view_operation(ViewOperation view) { view_operation = view; }

    // ---- Operations shaped on the picture (VistelEditorCanvas.cpp) ---------------------------
    // Editor thread, lock held. The main net's operations with canvas items
    // that a click on the picture opens, in net order, each with where its
    // items stand (CanvasOperationOutline.h) and its name: what a project
    // brought (a crop, a placed picture, Selective Tone ...), not the
    // operations of the sections, which their own controls shape, nor the
    // removal and selection stages and the Lighting model, which have tools
    // of their own.
    struct CanvasOperation {
        PixelMapOperation* op = nullptr;
        QPainterPath outline;
        QString name;
    };
    QList<CanvasOperation> inq_canvas_operations();

    // ---- Sections (VistelEditorSections.cpp) --------------------------------------------------
    // The main sections, shown and edited, and their twins in the Parallel
    // net, on which previews are drawn; in chain order.
    Q_INVOKABLE int inq_n_sections();
    // Null for an index outside the list.
    Q_INVOKABLE QObject* inq_section(int section);
    // The first section of the chosen list whose name is name (exactly);
    // null when none is.
    EditorSection* find_section(const QString& name, bool preview);
    QList<EditorSection*> inq_sections(bool preview);
    // Editor thread: the section and its twin take their places in the lists
    // at position (moved on), after their nodes were built and the
    // section's presets read; the two chain outputs become theirs and both
    // store their initial state. A null twin leaves the preview list alone.
    void insert_section_pair(int& position, EditorSection* section, PixelMapOperation*& main_output,
                             EditorSection* twin, PixelMapOperation*& preview_output);
    // Point idx of the Fixes section's horizon (0 to 5: the horizon's left
    // and right ends, the left vertical's bottom and top, the right
    // vertical's); null before there is a Fixes section or outside 0..5.
    Q_INVOKABLE QObject* inq_horizon_point(int idx);
    EditorSectionFixes* inq_fixes_section() const { return fixes_section; }
    void set_fixes_section(EditorSectionFixes* section) { fixes_section = section; }
    // The user's preset file name of the section ("Presets/<section>/<name>
    // .preset" in the program's data location); with an empty name, the
    // section's preset folder. The first call seeds the user's "Presets"
    // from the program's data folder.
    static ZFilePath preset_file_path(EditorSection* section, const QString& preset_name);

    // ---- Presets (VistelEditorPresets.cpp) ----------------------------------------------------
    // QML passes the section object. Applies the section's preset idx as one
    // undo step of the main net: a Global preset (and the Global "Reset To
    // Original", which reads no file) starts from every section's initial
    // values. On the GUI thread the application becomes one request of the
    // editor thread. A section that is not a main section of this editor, an
    // index outside its list or a missing photo do nothing.
    Q_INVOKABLE void apply_preset(QObject* section, int preset_idx);
    // apply_preset on every main section called section_name, in list order.
    Q_INVOKABLE void apply_preset_by_section_name(const QString& section_name, int preset_idx);
    // Every main section reads back its initial values, into the main
    // sections (false) or into their preview twins (true).
    void restore_initial_states(bool on_preview_sections);
    // GUI thread. Saves the section's values (the Global section: every
    // section's) as the preset preset_name, asking first when that name has
    // a file; the file is then written on the editor thread, beside the old
    // one, and a new name joins the section's list.
    Q_INVOKABLE void save_preset(QObject* section, const QString& preset_name);
    // The user's message when name cannot name a preset file (a separator,
    // a leading dot, a control character, empty); empty when it can.
    static QString preset_name_problem(const QString& name);
    // The first "<base> <n>" after path's stem (a stem ending in a number
    // counts on from it) that has no file in path's folder.
    static QString next_free_preset_name(const ZFilePath& path);
    // Tests answer the save question through their own prompt.
    void set_preset_prompt(std::shared_ptr<PresetPrompt> prompt);
    std::atomic<bool> previews_complete{false};
    // Every preview stands for the net as it is: the renderer has nothing
    // to do and tells nothing more until the next change (any thread).
    Q_INVOKABLE bool is_previews_complete() const { return previews_complete && !preview_net_stale; }

    Q_INVOKABLE void set_preview_width(int width) { preview_width = width; }
    Q_INVOKABLE void set_preview_height(int height) { preview_height = height; }

    // ---- Preset previews (VistelEditorPreviews.cpp; editor thread) ---------------------------
    // The idle step, called when the editor thread has nothing else to do:
    // renders at most one preset preview on the Parallel net (the preset
    // applied to the preview sections, the region around the section's
    // subject rendered, the preset undone again) and stores it in its
    // entry. Stands down, telling QML once, while the main net has an open
    // undo group or macro or a stroke is under way; follows the main net
    // first when it changed (synchronise_preview_net). all_presets_rendered
    // once nothing is left to render.
    void render_preset_previews();
    // The preview net takes the main net's parameters, components and
    // wiring; every preview becomes invalid.
    void synchronise_preview_net();
    // Asked while a preview renders: true gives the render up (nothing is
    // stored; the preview is tried again on a later pass).
    void set_preview_cancel_check(std::function<bool()> check);
    // Framing: region (empty for none) fitted to the preview's proportions
    // around its centre and clipped to full; an empty region stands for
    // full shrunk by a tenth of its width on every side.
    static ZIntRect fit_preview_region(ZIntRect region, const ZIntRect& full, int preview_width,
                                       int preview_height);
    // The coarsest level that still keeps the region at most twice the
    // preview width (the smallest such level).
    static int preview_level(int region_width, int preview_width);
    // Editor lock held. The region (level-0 pixels, on the level's grid)
    // and the level at which the section's previews are rendered; false
    // without a segmentation or a preview size.
    bool frame_preview(EditorSection* section, ZIntRect& region, int& level);

    QMutex editor_mutex;
    QMutex section_mutex;
    std::atomic<bool> preview_net_stale{false};
    std::atomic<bool> previews_held{true};

signals:
    void error(QString text);
    // Queued to the GUI thread: the segmentation exists and takes labels.
    void segmentation_ready();
    void labels_changed();
    void label_highlights_changed();
    void scribble_hint_changed(QString hint);
    void sel_vis_greyscale_opacity_changed();
    void sel_vis_opacity_changed();
    // Emitted first thing when the editor goes, before its nets: whatever
    // shows their operations on the canvas lets go of them now.
    void closing();
    void undo_redo_happened();
    // Every pre_update_section_list, once the horizon points stand.
    void horizon_points_initialised();
    // The preview renderer: nothing is left to render (once until the next
    // synchronisation or saved preset); it stands down for an edit under way.
    void all_presets_rendered();
    void stop_preset_animation();

private:
    template <typename P, typename V>
    void set_typed(P* parameter, const V& value);
    // Editor thread, both locks held: the horizon and verticals the scene
    // model set up go to every parameter the Fixes points keep in step, of
    // both nets.
    void spread_initial_horizon();
    void build_head_pairs(bool binding, int& position, PixelMapOperation*& main_output,
                          PixelMapOperation*& preview_output);
    void build_class_pair(bool binding, int c, int component, int& position, PixelMapOperation*& main_output,
                          PixelMapOperation*& preview_output);
    void build_tail_pairs(bool binding, int& position, PixelMapOperation*& main_output,
                          PixelMapOperation*& preview_output);
    void connect_chain_ends(PixelMapOperation* main_output, PixelMapOperation* preview_output);
    // Editor lock held: the sections of a loaded main net, their twins made anew.
    void bind_loaded_sections();
    // update_section_list; without estimate_heights the Lighting objects
    // that stay keep the heights the model holds.
    void update_section_list(bool estimate_heights);
    // Index past the class sections.
    int class_section_end() const;
    void remove_section_pair(int position);
    void move_section_pair(int from, int to);
    void create_nets();
    void build_picture_nets(const QString& path);
    void clear_contents();
    PixelMapOperation* picture_dummy() const;
    // The Parallel chain end reads the removal stage when there is one,
    // else the picture dummy (its own net's undo history is not the main
    // net's, so it follows the main net after every change of the stage).
    void feed_preview_chain();
    // Lock held: an operation of type behind end in the main net, as the one
    // undo step text that keeps the segmentation's state, prepare run on it
    // before its input comes, the consumers of end moved onto it; missing is
    // thrown when the kind is not registered.
    PixelMapOperation* insert_stage(PixelMapOperation* end, OpTypeId type, const QString& text, const char* missing,
                                    const std::function<void(PixelMapOperation*)>& prepare);
    // Lock held: the next undo step is called text.
    bool is_next_undo(const QString& text);
    void hand_cancel_check_to_loader();
    // Lock held: the main net's undo history goes; had_changes (the stack
    // was not clean before the caller's own steps) keeps the photo
    // modified until the next save.
    void forget_main_undo_history(bool had_changes);
    // Gives back the lock inq_source_image took, if any.
    void release_source_image();
    // Binds segmentation_op, the Visualiser and the chain starts of a loaded
    // net; a net without its segmentation is refused.
    void bind_loaded_segmentation();
    void create_visualiser();
    // Editor thread, lock held: the label snapshot from the engine, told to
    // the GUI thread when it changed.
    void publish_label_snapshot();
    // True when a call on this thread goes through the request sink.
    bool is_queued_call() const;
    void post(EditorRequest& request);
    int run_add_label(int x, int y, const QString& label_type);
    void run_move_label(int index, int x, int y);
    void run_remove_label(int index);
    bool run_select_label(int label_id);
    void run_unlock_area();
    void run_start_scribble(int x, int y, const QString& type, double radius);
    void run_continue_scribble(int x, int y);
    void run_end_scribble();
    QString run_scribble_hint(int x, int y);
    void run_set_horizon_softness(double softness);
    void set_highlight(int component);
    // The float rule: a request on the GUI thread, elsewhere at once.
    void set_float_any_thread(ParameterTyped<float>* parameter, float value);
    // The net and operation render_view shows.
    OperationNet* inq_view_net() const;
    PixelMapOperation* inq_view_op() const;

    OperationNet* main_net = nullptr;
    SecondaryOperationNet* visualiser_net = nullptr;
    SecondaryOperationNet* parallel_net = nullptr;
    LoadImageOp* load_op = nullptr;
    PixelMapOperation* main_chain_end = nullptr;
    PixelMapOperation* preview_chain_end = nullptr;
    SelectionVisualiserAllOp* visualiser_op = nullptr;
    SegmentationOp* segmentation_op = nullptr;
    PixelMapOperation* main_chain_start = nullptr;
    PixelMapOperation* preview_chain_start = nullptr;
    // The tinted view of the open selection (Visualiser net), and the stage
    // it shows; null while the result shows.
    PixelMapOperation* selection_visualiser = nullptr;
    QPointer<QObject> selection_view;
    Effect* edits_effect = nullptr;
    ScribbleType scribble_type = ST_SCRIBBLE;
    int selected_label = -1;
    bool area_locked = false;
    int highlight_component = 0;
    int scribble_label = -1;
    int scribble_component = 0;
    bool sky_stroke = false;
    QPointer<Make3DOp> lighting_model;
    std::function<void(EditorRequest&)> request_sink;
    // The published snapshot and what the GUI thread expects before the
    // editor thread's answers arrive (labels asked for, the lock, the hint).
    QMutex snapshot_mutex;
    LabelSnapshot snapshot;
    int expected_n_labels = 0;
    QSet<int> expected_companions;
    int expected_selected_label = -1;
    QString last_hint;
    void apply_preset_now(EditorSection* section, int preset_idx);
    void write_preset_now(EditorSection* section, const QString& preset_name, bool update);
    bool is_main_section(EditorSection* section);
    // GUI-thread work for the editor thread when there is a request queue;
    // false: the caller carries it out at once.
    bool queue_preset_work(std::function<void()> work);
    void open_preset_macro();
    // Editor lock held: the Parallel net's picture of the section's region
    // as the preview shows it; null when nothing could be rendered.
    // A null picture: framed clear when there was nothing to frame,
    // cancelled set when a request stopped the render, else it failed.
    QImage render_preview_picture(EditorSection* section, bool& framed, bool& cancelled);
    void close_preset_macro();
    // The preset work of GUI-thread calls; made on the editor's thread.
    PresetWork* preset_work = nullptr;
    std::shared_ptr<PresetPrompt> preset_prompt;
    ViewOperation view_operation = VIEW_RESULT;
    // Changes made since the last save or open that the undo stack no
    // longer shows (its history was cleared).
    bool changed_since_save = false;
    // The container inq_source_image locked, and the component that owns it.
    PixelMapContainer* source_container = nullptr;
    ZVirtualGeneralPixelMapComponentPtr source_holder;
    const ZVirtualGeneralPixelMap* last_rendered_map = nullptr;
    ThreadedOpNetEditor* editor_interface = nullptr;
    std::atomic<int> preview_width{0};
    std::atomic<int> preview_height{0};
    // The preview renderer's pairing of main-net operations, component ids
    // and component names with the preview net's (synchronise_preview_net).
    QMap<PixelMapOperation*, PixelMapOperation*> preview_op_map;
    QMap<int, int> preview_component_ids;
    QMap<QString, QString> preview_component_names;
    // True from the pass that stood down (and said so) until a pass goes on.
    bool previews_stood_down = false;
    // The presets whose preview render delivered nothing once since the
    // preview net last followed the main net; compared, never read.
    QSet<const PresetEntry*> preview_failed_once;
    std::function<bool()> preview_cancel_check;
    std::function<bool()> cancel_check;
    // Under section_mutex.
    QList<EditorSection*> main_sections;
    QList<EditorSection*> preview_sections;
    EditorSectionFixes* fixes_section = nullptr;
    EditorSectionFixes* fixes_twin = nullptr;
    EditorSectionLighting* lighting_section = nullptr;
    EditorSectionLighting* lighting_twin = nullptr;
    EditorSectionDistance* distance_section = nullptr;
    EditorSectionDistance* distance_twin = nullptr;
    EditorSectionStyle* style_section = nullptr;
    EditorSectionStyle* style_twin = nullptr;
    EditorSectionPicture* picture_section = nullptr;
    EditorSectionPicture* picture_twin = nullptr;
    EditorSectionGlobal* global_section = nullptr;
    EditorSectionGlobal* global_twin = nullptr;
    // Out of the lists, waiting for QML to let go (release_retired_objects).
    QList<QPointer<QObject>> retired_objects;
};

// The first consumer of op's output that is of class T (counting from 0 to
// n), null when there is none.
template <typename T>
T* find_consumer(PixelMapOperation* op, int output, int n);
