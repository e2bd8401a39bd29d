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

#include "foundation/math/ZIntRect.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "foundation/colour/ZPixel.h"

#include <QMutex>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

class Effect;
class LoadImageOp;
class MakeSelectionOp;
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

public:
    enum ViewOperation { VIEW_SEGMENTS = 0, VIEW_RESULT = 1 };
    Q_ENUM(ViewOperation)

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
    // Sets up the segmentation when its kinds exist; until then nothing.
    void initialise_segmentation();
    // The loaded picture at full resolution, kept in memory until the next
    // call or the editor's end; null when the file gave no pixels.
    ZGeneralPixelMap* inq_source_image();
    // The loaded picture's pixels, level 0 its full resolution, with nothing
    // locked: a full resolution kept paged out stays out until somebody
    // locks it. Null when the file gave no pixels.
    ZVirtualGeneralPixelMapComponentPtr inq_source_component();

    // Renders area (level-0 pixels, clipped to the picture) at a level into
    // *view_map; see the .cpp for the contract. True when *view_map holds
    // new content. progress, when given, may stop the pass between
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
    // main net's undo stack clean. Failures are exceptions (ZException, or
    // SaveRefused without a photo); the old file is then left as it was.
    void save_op_net(const QString& path);
    // Editor thread. Writes the edited picture, whole and at full
    // resolution, at path: JPEG at jpeg_quality (8 bits) or TIFF at bits
    // (8 or 16), with the photo's metadata and EXIF orientation 1. progress
    // is told how far the render got and may cancel it: false then, with
    // nothing written. Failures are exceptions (SaveRefused for a name that
    // cannot be used, ZImageRWError of the writer, ZException), the old
    // file left as it was.
    // The photo, when it was read again for the export, is read back for
    // the display before the call returns, or, without reload_display, by
    // reload_after_export (the window tells the user first).
    bool export_image(const QString& path, int jpeg_quality, int bits, RenderProgress* progress,
                      bool reload_display = true);
    void reload_after_export();
    // True while the main net has changes that were not saved.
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

    // Editor thread. A new selection stage named "Selection N" (the first N
    // no component of the net holds), one undo step; null without a photo.
    MakeSelectionOp* add_selection_stage();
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

    Q_INVOKABLE void set_preview_width(int width) { preview_width = width; }
    Q_INVOKABLE void set_preview_height(int height) { preview_height = height; }

    QMutex editor_mutex;
    QMutex section_mutex;
    std::atomic<bool> preview_net_stale{false};
    std::atomic<bool> previews_held{true};

signals:
    void error(QString text);
    // Emitted first thing when the editor goes, before its nets: whatever
    // shows their operations on the canvas lets go of them now.
    void closing();
    void undo_redo_happened();

private:
    template <typename P, typename V>
    void set_typed(P* parameter, const V& value);
    void create_nets();
    void build_picture_nets(const QString& path);
    void clear_contents();
    PixelMapOperation* picture_dummy() const;
    // The Parallel chain end reads the removal stage when there is one,
    // else the picture dummy (its own net's undo history is not the main
    // net's, so it follows the main net after every change of the stage).
    void feed_preview_chain();
    void hand_cancel_check_to_loader();
    // The net and operation render_view shows.
    OperationNet* inq_view_net() const;
    PixelMapOperation* inq_view_op() const;

    OperationNet* main_net = nullptr;
    SecondaryOperationNet* visualiser_net = nullptr;
    SecondaryOperationNet* parallel_net = nullptr;
    LoadImageOp* load_op = nullptr;
    PixelMapOperation* main_chain_end = nullptr;
    PixelMapOperation* preview_chain_end = nullptr;
    PixelMapOperation* visualiser_op = nullptr;
    // The tinted view of the open selection (Visualiser net), and the stage
    // it shows; null while the result shows.
    PixelMapOperation* selection_visualiser = nullptr;
    QPointer<QObject> selection_view;
    Effect* edits_effect = nullptr;
    ViewOperation view_operation = VIEW_RESULT;
    PixelMapContainer* source_container = nullptr;
    const ZVirtualGeneralPixelMap* last_rendered_map = nullptr;
    ThreadedOpNetEditor* editor_interface = nullptr;
    int preview_width = 0;
    int preview_height = 0;
    std::function<bool()> cancel_check;
};

// The first consumer of op's output that is of class T (counting from 0 to
// n), null when there is none.
template <typename T>
T* find_consumer(PixelMapOperation* op, int output, int n);
