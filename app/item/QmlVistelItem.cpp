/*
 * Connects the window on the GUI thread with an editor thread: calls from the window become
 * EditorRequest records in a queue, and pictures handed back become textures and nodes of the Qt
 * Quick scene graph. The parameter setters, undo calls and tool calls change nothing themselves;
 * they pack their arguments into a request and return at once, and requests are taken out in the
 * order they went in. Two locks split the shared state: queue_mutex guards the queues and the
 * pending file, display_mutex the images, sizes and flags that a frame reads. The thread is
 * created with the item, runs only after start_editor_thread, and must have ended before the
 * destructor frees what it uses.
 */
#include "app/item/QmlVistelItem.h"
#include "app/services/OpenFileKinds.h"

#include "app/item/DisplayImage.h"
#include "app/editor/CanvasOperationOutline.h"
#include "foundation/errors/ZException.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/Parameter.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/source/LoadImageOp.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"
#include "platform/PlatformFiles.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QQuickWindow>
#include <QSGNode>
#include <QSGOpacityNode>
#include <QSGSimpleRectNode>
#include <QSGSimpleTextureNode>
#include <QSGTexture>
#include <QUrl>

#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <exception>

// Atomic because inq_request_thread may be asked from a thread other than the one that constructs
// the item. Null until the first item exists.
std::atomic<QThread*> gui_thread{nullptr};

QmlVistelItem::QmlVistelItem(QQuickItem* parent) : QQuickItem(parent)
{
    // The thread the item lives in counts as the GUI thread; a second item would overwrite the
    // value with its own.
    gui_thread = thread();
    setFlag(QQuickItem::ItemHasContents, true);
    // Creates the thread object without running it; start_editor_thread does that, so the owner
    // can finish its set-up first.
    editor_thread = std::make_unique<QmlVistelItemThread>(this);
    // An automatic connection: emitted from another thread, the signal is queued to the item's
    // thread, where QQuickItem::update has to be called.
    connect(this, &QmlVistelItem::request_update, this, &QQuickItem::update);
    // Queued, so that exit_event_loop runs from the item's own event loop even when the signal is
    // emitted on the same thread, never in the middle of the emitter's code.
    connect(this, &QmlVistelItem::request_exit_event_loop, this, &QmlVistelItem::exit_event_loop,
            Qt::QueuedConnection);
    // Messages of the imaging layers come from whatever thread ran the
    // operation; the item reads and shows them on the GUI thread. The
    // caller is guarded where it speaks, while it surely exists: it may be
    // gone by the time the message is shown.
    connect(&imaging_core,
            static_cast<void (ImagingCore::*)(QString, bool, QObject*)>(&ImagingCore::user_message), this,
            [this](QString text, bool along_bottom, QObject* caller) {
                QPointer<QObject> guard(caller);
                QMetaObject::invokeMethod(
                    this, [this, text, along_bottom, guard] { present_message(text, along_bottom, guard.data()); },
                    Qt::QueuedConnection);
            },
            Qt::DirectConnection);
}

// The order matters: first the thread is stopped, then the textures are let go, then the editor
// and the pixel data are freed. Freeing the editor or the maps earlier would pull them away from a
// request that is still being carried out.
QmlVistelItem::~QmlVistelItem()
{
    // Waits at most ten seconds for the request in hand to finish.
    if (!stop_editor_thread(10000)) {
        // The thread still uses this item: tearing it down now would free
        // memory under a running thread. Leave at once instead of hanging.
        qCritical("The editor thread did not stop; leaving without cleaning up.");
        // _Exit runs no destructors and no exit handlers, which could themselves touch memory the
        // running thread still uses.
        std::_Exit(1);
    }
    // Textures belong to the scene graph's side, so their deletion is left to the event loop of
    // the thread they live in.
    if (source_texture)
        source_texture->deleteLater();
    if (view_texture)
        view_texture->deleteLater();
    delete editor;
    // The pointer is shared through the base class, and other methods here test it for null, so it
    // must not keep the address of the deleted editor.
    ThreadedOpNetEditor::editor = nullptr;
    editor = nullptr;
    delete view_map;
    source_level = nullptr;
    source.reset();
}

// ---- Editor thread start and stop ---------------------------------------------------------

void QmlVistelItem::start_editor_thread(QThread::Priority priority)
{
    // Does nothing when the thread already runs, and nothing once a stop was requested, so a late
    // call during shutdown cannot bring the thread back.
    if (editor_thread && !editor_thread->isRunning() && !exit_requested)
        editor_thread->start(priority);
}

// Asks the thread to end and waits for it. True means it is not running, also when it was never
// started; false means it still ran after timeout_ms, and then nothing it uses may be freed.
bool QmlVistelItem::stop_editor_thread(int timeout_ms)
{
    if (!editor_thread || !editor_thread->isRunning())
        return true;
    // Set before the exit request is queued, so that the flag already stands when the thread takes
    // that request.
    exit_requested = true;
    EditorRequest exit;
    exit.type = ER_EXIT;
    // The exit request joins the end of the queue, behind whatever already waits there.
    enqueue_editor_request(exit);
    return editor_thread->wait(static_cast<unsigned long>(timeout_ms));
}

// Executes on the new thread. The work is in the item, so the thread object needs nothing but the
// pointer back to it, and the item must outlive the run.
void QmlVistelItemThread::run()
{
    item->run_editor_thread_body();
}

// ---- Queue ---------------------------------------------------------------------------------

void QmlVistelItem::enqueue_editor_request(EditorRequest request)
{
    // Takes queue_mutex itself. Code that already holds the lock, as in load_image and
    // queue_invoke, appends to the queue directly instead of calling this.
    QMutexLocker lock(&queue_mutex);
    main_queue.append(std::move(request));
}

// Queues a request the caller has filled in, stamping it with the current generation; as it is
// passed by reference, the caller's own copy gets the stamp too. Hints are merged so that a fast
// pointer cannot fill the queue with outdated ones.
void QmlVistelItem::post_scene_request(EditorRequest& request)
{
    guarded([&] {
        request.generation = generation.load();
        QMutexLocker lock(&queue_mutex);
        if (request.type == ER_SCRIBBLE_HINT)
            for (EditorRequest& waiting : main_queue)
                if (waiting.type == ER_SCRIBBLE_HINT) {
                    // The new hint takes the place of the waiting one and not the end of the
                    // queue: with a hint A and an undo waiting, a new hint B leaves B and then the
                    // undo. At most one hint waits at a time by this path.
                    waiting = request;
                    return;
                }
        main_queue.append(request);
    });
}

// Never blocks for work: on an empty queue it returns a default-made request, which the caller has
// to recognise by its type.
EditorRequest QmlVistelItem::dequeue_editor_request()
{
    QMutexLocker lock(&queue_mutex);
    if (main_queue.isEmpty())
        return EditorRequest();
    return main_queue.takeFirst();
}

// A snapshot: other threads may add or take requests as soon as the lock is released. The preset
// queue is not counted.
int QmlVistelItem::inq_queue_length()
{
    QMutexLocker lock(&queue_mutex);
    return main_queue.size();
}

// Looks at waiting requests of the main queue only; one that has been taken out and is being
// carried out no longer counts.
int QmlVistelItem::inq_n_queued(int type)
{
    QMutexLocker lock(&queue_mutex);
    return static_cast<int>(
        std::count_if(main_queue.cbegin(), main_queue.cend(), [type](const EditorRequest& r) { return r.type == type; }));
}

// Common start of the requests. The generation is the one at the time of the call, not at the time
// the request runs, so the two can be compared later. The guards stand beside the raw pointers
// that the setters put into the argument words, and are null for requests that concern no object.
EditorRequest QmlVistelItem::make_request(int type, QObject* target, QObject* second) const
{
    EditorRequest request;
    request.type = type;
    request.generation = generation.load();
    request.guard0 = target;
    request.guard1 = second;
    return request;
}

QString QmlVistelItem::local_path(const QString& image)
{
    if (image.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QUrl(image).toLocalFile();
    return image;
}

QStringList QmlVistelItem::inq_open_name_filters() const
{
    return open_name_filters(readable_raw_extensions());
}

// Checks the path on the calling thread and queues the load. An empty path is ignored silently; a
// missing or non-regular file gives a message and queues nothing, so the photo that is open is not
// disturbed.
void QmlVistelItem::load_image(QString image)
{
    guarded([&] {
        const QString path = local_path(image);
        if (path.isEmpty())
            return;
        // Told as a load of the file would tell it, and the open photo stays.
        if (!QFile::exists(path)) {
            present_message(LoadImageOp::missing_file_text(path), false, nullptr);
            return;
        }
        // Told at once, and the open photo stays: a pipe would keep the
        // editor waiting for a writer, a device would never end.
        if (platform::is_non_regular_file(QFile::encodeName(path).toStdString())) {
            // Passing false for along_bottom takes the dialog route of present_message, which does
            // not ask the hint counter.
            present_message(QStringLiteral("<meta dontcount>") +
                                tr("This is not a photo file but a folder, a pipe or a device:\n%1").arg(path),
                            false, nullptr);
            return;
        }
        // Cleared only after the checks passed, so a cancel meant for an earlier load does not
        // also stop this one.
        cancel_requested = false;
        QMutexLocker lock(&queue_mutex);
        // The path and its request are stored under one lock, so the editor thread cannot see the
        // request without the path. There is room for one path: two loads asked for in quick
        // succession leave two requests, but the later path replaces the earlier.
        pending_file = path;
        EditorRequest request;
        request.type = ER_LOAD_FILE;
        request.generation = generation.load();
        main_queue.append(request);
    });
}

// Returns before anything is undone; the step runs when the editor thread reaches it, after the
// edits queued before it.
void QmlVistelItem::undo()
{
    guarded([&] { enqueue_editor_request(make_request(ER_UNDO)); });
}

void QmlVistelItem::redo()
{
    guarded([&] { enqueue_editor_request(make_request(ER_REDO)); });
}

void QmlVistelItem::begin_undo_group()
{
    guarded([&] { enqueue_editor_request(make_request(ER_BEGIN_UNDO_GROUP)); });
}

void QmlVistelItem::end_undo_group()
{
    guarded([&] { enqueue_editor_request(make_request(ER_END_UNDO_GROUP)); });
}

// Uses the same request type as begin_undo_group, with the group's name in the text field. Either
// end method closes it, since both queue the same request.
void QmlVistelItem::begin_undo_group_named(const QString& text)
{
    guarded([&] {
        EditorRequest request = make_request(ER_BEGIN_UNDO_GROUP);
        request.text = text;
        enqueue_editor_request(request);
    });
}

void QmlVistelItem::end_undo_group_named()
{
    end_undo_group();
}

QThread* QmlVistelItem::inq_request_thread() const
{
    return gui_thread.load();
}

// Marks the preview's net as out of date when net is the open photo's main net. Changes to other
// nets, a null net and calls without an editor are ignored.
void QmlVistelItem::direct_change(OperationNet* net)
{
    // Copied once, so the test for null and the use below see the same pointer.
    VistelEditor* open = editor;
    if (open && net && net == open->inq_main_net())
        open->preview_net_stale = true;
}

// Finds the open photo's main net and passes it to the overload that queues the request. Without
// an editor or a net nothing is queued.
void QmlVistelItem::begin_undo_macro()
{
    // Before the first load there is no net to open a macro on.
    guarded([&] {
        VistelEditor* current = ThreadedOpNetEditor::editor;
        if (current && current->inq_main_net())
            begin_undo_macro(current->inq_main_net());
    });
}

void QmlVistelItem::end_undo_macro()
{
    guarded([&] {
        VistelEditor* current = ThreadedOpNetEditor::editor;
        if (current && current->inq_main_net())
            end_undo_macro(current->inq_main_net());
    });
}

void QmlVistelItem::show_result()
{
    guarded([&] { enqueue_editor_request(make_request(ER_SHOW_RESULT)); });
}

void QmlVistelItem::use_horizon_for_selections(bool use)
{
    guarded([&] {
        EditorRequest request = make_request(ER_USE_HORIZON_FOR_SELECTIONS);
        // A bool travels as 1 or 0 in an integer word, as the argument words have no type of their
        // own; the reader must know the layout of each request type.
        request.set_int_word(0, use ? 1 : 0);
        enqueue_editor_request(request);
    });
}

void QmlVistelItem::pre_update_section_list()
{
    guarded([&] { enqueue_editor_request(make_request(ER_PRE_UPDATE_SECTION_LIST)); });
}

void QmlVistelItem::estimate_object_heights()
{
    guarded([&] { enqueue_editor_request(make_request(ER_ESTIMATE_OBJECT_HEIGHTS)); });
}

void QmlVistelItem::update_section_list()
{
    guarded([&] { enqueue_editor_request(make_request(ER_UPDATE_SECTION_LIST)); });
}

void QmlVistelItem::set_viewing(VistelEditor::ViewOperation view_operation)
{
    guarded([&] {
        EditorRequest request = make_request(ER_SET_VIEWING);
        // The view is packed as a plain int in word 0 and has to be cast back by whoever carries
        // out the request.
        request.set_int_word(0, static_cast<int>(view_operation));
        enqueue_editor_request(request);
    });
}

// Shared by the calls that make up a lighting stroke, which differ only in the request type. The
// queue keeps the order of the calls, so start, the continued points and the end arrive as they
// were made.
void QmlVistelItem::enqueue_point_request(int type, double x, double y)
{
    guarded([&] {
        EditorRequest request = make_request(type);
        request.arguments.doubles[0] = x;
        request.arguments.doubles[1] = y;
        enqueue_editor_request(request);
    });
}

void QmlVistelItem::start_lighting_scribble(double x, double y)
{
    enqueue_point_request(ER_START_LIGHTING_SCRIBBLE, x, y);
}

void QmlVistelItem::continue_lighting_scribble(double x, double y)
{
    enqueue_point_request(ER_CONTINUE_LIGHTING_SCRIBBLE, x, y);
}

void QmlVistelItem::aim_lighting_stroke(double x, double y)
{
    enqueue_point_request(ER_AIM_LIGHTING_STROKE, x, y);
}

void QmlVistelItem::end_lighting_scribble()
{
    guarded([&] { enqueue_editor_request(make_request(ER_END_LIGHTING_SCRIBBLE)); });
}

// Tells of a scroll, a zoom or a new window size. The window size is stored at once for the
// display side; the full rectangle goes to the editor thread as a request.
void QmlVistelItem::viewrect_changed(double x, double y, double contents_width, double contents_height,
                                     double window_width, double window_height)
{
    guarded([&] {
        {
            // The inner block ends this lock before the request is queued, so this method never
            // holds display_mutex and queue_mutex together.
            QMutexLocker display(&display_mutex);
            // Rounded up so that a partly covered pixel counts, and held at zero from below: a
            // width of 800.2 gives 801, a width of -3 gives 0.
            window_size = QSize(static_cast<int>(std::ceil(std::max(window_width, 0.0))),
                                static_cast<int>(std::ceil(std::max(window_height, 0.0))));
        }
        EditorRequest request = make_request(ER_VIEWRECT_CHANGED);
        // The six values go in a fixed order: position, size of the contents, size of the window.
        // Whoever reads the request relies on these indices.
        double* d = request.arguments.doubles;
        d[0] = x;
        d[1] = y;
        d[2] = contents_width;
        d[3] = contents_height;
        d[4] = window_width;
        d[5] = window_height;
        enqueue_editor_request(request);
    });
}

// ---- ThreadedOpNetEditor -------------------------------------------------------------------

void QmlVistelItem::set_point_parameter(ParameterPoint* parameter, double x, double y)
{
    // The parameter goes in twice: as the request's guard and as the raw pointer in word 0. The
    // other parameter setters below do the same; only the value's place differs.
    guarded([&] {
        EditorRequest request = make_request(ER_SET_POINT_PARAMETER, parameter);
        request.set_word(0, parameter);
        request.point_x = x;
        request.point_y = y;
        enqueue_editor_request(request);
    });
}

void QmlVistelItem::set_point_parameter_forced(ParameterPoint* parameter, double x, double y)
{
    guarded([&] {
        EditorRequest request = make_request(ER_SET_POINT_PARAMETER, parameter);
        request.set_word(0, parameter);
        // Word 1: recorded even when the point does not change.
        request.set_int_word(1, 1);
        request.point_x = x;
        request.point_y = y;
        enqueue_editor_request(request);
    });
}

void QmlVistelItem::set_component_parameter_id(ParameterComponent* parameter, int id)
{
    guarded([&] {
        EditorRequest request = make_request(ER_SET_COMPONENT_PARAMETER_ID, parameter);
        request.set_word(0, parameter);
        // The id goes into word 2, not word 1, unlike the plain values of the other setters.
        request.set_int_word(2, id);
        enqueue_editor_request(request);
    });
}

void QmlVistelItem::set_component_parameter(ParameterComponent* parameter, QObject* component)
{
    guarded([&] {
        // The component is guarded as well as the parameter, since either may be deleted while the
        // request waits.
        EditorRequest request = make_request(ER_SET_COMPONENT_PARAMETER, parameter, component);
        request.set_word(0, parameter);
        request.set_word(1, component);
        enqueue_editor_request(request);
    });
}

void QmlVistelItem::set_string_parameter(ParameterString* parameter, const QString& value)
{
    guarded([&] {
        EditorRequest request = make_request(ER_SET_STRING_PARAMETER, parameter);
        request.set_word(0, parameter);
        request.text = value;
        enqueue_editor_request(request);
    });
}

void QmlVistelItem::set_gradient_parameter(ParameterTyped<ZGradientStops>* parameter, ZGradientStops value)
{
    guarded([&] {
        EditorRequest request = make_request(ER_SET_GRADIENT_PARAMETER, parameter);
        request.set_word(0, parameter);
        // The stops were passed by value, so they can be moved into the request without another
        // copy.
        request.gradient = std::move(value);
        enqueue_editor_request(request);
    });
}

void QmlVistelItem::set_colour_parameter(ParameterTyped<ZF_Pixel>* parameter, const ZF_Pixel& value)
{
    guarded([&] {
        EditorRequest request = make_request(ER_SET_COLOUR_PARAMETER, parameter);
        request.set_word(0, parameter);
        request.colour = value;
        enqueue_editor_request(request);
    });
}

void QmlVistelItem::set_bool_parameter(ParameterTyped<bool>* parameter, bool value)
{
    guarded([&] {
        EditorRequest request = make_request(ER_SET_BOOL_PARAMETER, parameter);
        request.set_word(0, parameter);
        request.set_int_word(1, value ? 1 : 0);
        enqueue_editor_request(request);
    });
}

void QmlVistelItem::set_enum_parameter(ParameterEnum* parameter, int value)
{
    guarded([&] {
        EditorRequest request = make_request(ER_SET_ENUM_PARAMETER, parameter);
        request.set_word(0, parameter);
        request.set_int_word(1, value);
        enqueue_editor_request(request);
    });
}

void QmlVistelItem::set_int_parameter(ParameterTyped<int>* parameter, int value)
{
    guarded([&] {
        EditorRequest request = make_request(ER_SET_INT_PARAMETER, parameter);
        request.set_word(0, parameter);
        request.set_int_word(1, value);
        enqueue_editor_request(request);
    });
}

void QmlVistelItem::set_float_parameter(ParameterTyped<float>* parameter, float value)
{
    guarded([&] {
        EditorRequest request = make_request(ER_SET_FLOAT_PARAMETER, parameter);
        request.set_word(0, parameter);
        // Stored with the float setter, not the integer one, which would cut off the fraction.
        request.set_float_word(1, value);
        enqueue_editor_request(request);
    });
}

// Connects output source_output of source to input number input of op. Words 0 and 1 hold the two
// operations and words 2 and 3 the two numbers; both operations are guarded.
void QmlVistelItem::set_input(PixelMapOperation* op, PixelMapOperation* source, int input, int source_output)
{
    guarded([&] {
        EditorRequest request = make_request(ER_SET_INPUT, op, source);
        request.set_word(0, op);
        request.set_word(1, source);
        request.set_int_word(2, input);
        request.set_int_word(3, source_output);
        enqueue_editor_request(request);
    });
}

// The net is named explicitly, so a macro can be opened on a net other than the main one. A
// matching end_undo_macro for the same net has to follow.
void QmlVistelItem::begin_undo_macro(OperationNet* net)
{
    guarded([&] {
        EditorRequest request = make_request(ER_BEGIN_UNDO_MACRO, net);
        request.set_word(0, net);
        enqueue_editor_request(request);
    });
}

void QmlVistelItem::end_undo_macro(OperationNet* net)
{
    guarded([&] {
        EditorRequest request = make_request(ER_END_UNDO_MACRO, net);
        request.set_word(0, net);
        enqueue_editor_request(request);
    });
}

void QmlVistelItem::request_render()
{
    guarded([&] { enqueue_editor_request(make_request(ER_RENDER)); });
}

void QmlVistelItem::notify_parameters_changed()
{
    guarded([&] { enqueue_editor_request(make_request(ER_PARAMETERS_CHANGED)); });
}

// Queues a call of a named method without arguments, in the main or the preset queue. The request
// keeps the bare pointer to the name, not a copy, so method must stay valid until the call has
// run, as a string literal does.
void QmlVistelItem::queue_invoke(QObject* object, const char* method, bool to_preset_queue)
{
    guarded([&] {
        if (!object || !method)
            return;
        // Once per object, however many calls it queues (a gesture queues
        // one per step).
        connect(object, &QObject::destroyed, this,
                to_preset_queue ? &QmlVistelItem::preset_queue_object_deleted : &QmlVistelItem::object_deleted,
                static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::UniqueConnection));
        // No guard is passed here: it is the connection above that removes the object's calls when
        // it goes. It is made before the request is appended.
        EditorRequest request = make_request(ER_INVOKE_METHOD);
        request.set_word(0, object);
        request.set_word(1, const_cast<char*>(method));
        QMutexLocker lock(&queue_mutex);
        (to_preset_queue ? preset_queue : main_queue).append(request);
    });
}

void QmlVistelItem::open_removal_tool()
{
    guarded([&] { enqueue_editor_request(make_request(ER_OPEN_REMOVAL_TOOL)); });
}

void QmlVistelItem::new_selection()
{
    guarded([&] { enqueue_editor_request(make_request(ER_NEW_SELECTION)); });
}

void QmlVistelItem::open_selection(int index)
{
    guarded([&] {
        EditorRequest request = make_request(ER_OPEN_SELECTION);
        request.set_int_word(0, index);
        enqueue_editor_request(request);
    });
}

void QmlVistelItem::delete_selection(int index)
{
    guarded([&] {
        EditorRequest request = make_request(ER_DELETE_SELECTION);
        request.set_int_word(0, index);
        enqueue_editor_request(request);
    });
}

// Sends three lists of equal length, in which entry i of each describes the same operation: the
// object, its outline and its name. Without an editor the lists are empty, which tells receivers
// that there are no such operations.
void QmlVistelItem::announce_canvas_operations()
{
    QVariantList operations;
    QVariantList outlines;
    QStringList names;
    if (editor) {
        // Held while the operations are read and released before the signal goes out, so receivers
        // do not run under the editor's lock.
        QMutexLocker lock(&editor->editor_mutex);
        for (const VistelEditor::CanvasOperation& found : editor->inq_canvas_operations()) {
            operations << QVariant::fromValue<QObject*>(found.op);
            outlines << QVariant::fromValue(found.outline);
            names << found.name;
        }
    }
    emit canvas_operations_changed(operations, outlines, names);
}

void QmlVistelItem::refresh_canvas_operations()
{
    // Goes through the queue, so the announcement comes after the edits already waiting and
    // reflects them.
    guarded([&] { enqueue_editor_request(make_request(ER_ANNOUNCE_CANVAS_OPERATIONS)); });
}

void QmlVistelItem::set_selection_view(QObject* stage)
{
    guarded([&] {
        EditorRequest request = make_request(ER_SET_SELECTION_VIEW, stage);
        request.set_word(0, stage);
        enqueue_editor_request(request);
    });
}

void QmlVistelItem::run_preset_queue()
{
    guarded([&] { run_preset_requests(); });
}

// Runs the preset queue until it is empty, on the calling thread. Calls that a method adds to the
// queue while it runs are carried out in the same pass.
void QmlVistelItem::run_preset_requests()
{
    for (;;) {
        EditorRequest request;
        {
            // The lock covers only the taking of one request. Holding it during the call would
            // block a method that itself queues something.
            QMutexLocker lock(&queue_mutex);
            if (preset_queue.isEmpty())
                return;
            request = preset_queue.takeFirst();
        }
        // queue_invoke is what fills this queue, so word 0 is the object and word 1 the method's
        // name.
        QMetaObject::invokeMethod(static_cast<QObject*>(request.word(0)),
                                  static_cast<const char*>(request.word(1)), Qt::DirectConnection);
    }
}

namespace {

// Drops the waiting calls of one object; the caller must hold queue_mutex. The address is only
// compared, never followed, because the object is already being destroyed.
void remove_invocations_of(QList<EditorRequest>& queue, QObject* object)
{
    for (int i = 0; i < queue.size();) {
        // After a removal the index stays, since the next entry has moved into its place;
        // advancing as well would skip the second of two neighbouring calls. Requests of other
        // types that name the same object in word 0 stay in the queue.
        if (queue[i].type == ER_INVOKE_METHOD && queue[i].word(0) == object)
            queue.removeAt(i);
        else
            ++i;
    }
}

} // namespace

// Slot for the destroyed signal of objects with calls in the main queue. It may run on any thread
// that deletes such an object, hence the lock.
void QmlVistelItem::object_deleted(QObject* object)
{
    ++object_clean_ups;
    guarded([&] {
        QMutexLocker lock(&queue_mutex);
        remove_invocations_of(main_queue, object);
    });
}

void QmlVistelItem::preset_queue_object_deleted(QObject* object)
{
    // The same counter as in object_deleted, so it counts the clean-ups of both queues together.
    ++object_clean_ups;
    guarded([&] {
        QMutexLocker lock(&queue_mutex);
        remove_invocations_of(preset_queue, object);
    });
}

// Ends an event loop running inside the editor thread; it does not by itself ask the thread body
// to finish, which is what the ER_EXIT request is for.
void QmlVistelItem::exit_event_loop()
{
    if (editor_thread)
        editor_thread->exit(0);
}

void QmlVistelItem::editor_destroyed()
{
    waiting_for_editor = false;
}

// ---- QML queries ---------------------------------------------------------------------------

QObject* QmlVistelItem::inq_vistel_editor() const
{
    // Null until an editor exists and again after the item is destroyed, so QML has to allow for
    // that.
    return ThreadedOpNetEditor::editor;
}

QString QmlVistelItem::inq_app_dir() const
{
    return QCoreApplication::applicationDirPath();
}

// Returns the first candidate folder that exists, with a slash at its end, or an empty string
// after telling the user that there is none.
QString QmlVistelItem::inq_examples_dir()
{
    QString found;
    guarded([&] {
        const QString app = QCoreApplication::applicationDirPath();
        // Tried in this order, relative to the program's folder: beside it, in the Resources of a
        // macOS bundle (whose program lies in Contents/MacOS), then one and two levels up. From
        // /opt/app/bin the last one is /opt/app/examples.
        for (const char* candidate : {"examples", "../Resources/examples", "../examples", "../../examples"}) {
            const QString dir = app + QLatin1Char('/') + QLatin1String(candidate) + QLatin1Char('/');
            if (QDir(dir).exists()) {
                found = dir;
                return;
            }
        }
        // A query answers; the window's dialog tells the user.
        present_message(tr("Couldn't find examples directory"), false, nullptr);
    });
    return found;
}

QSize QmlVistelItem::inq_source_size() const
{
    // Locking changes the mutex, which a const method may not do, hence the cast.
    QMutexLocker lock(const_cast<QMutex*>(&display_mutex));
    return shown_size;
}

// ---- Messages ------------------------------------------------------------------------------

void QmlVistelItem::present_message(QString message, bool along_bottom, QObject* caller)
{
    // Sends a message to the dialog or to the hint along the bottom. Nothing is shown when the
    // markup leaves neither text nor a movie; a movie alone is enough.
    guarded([&] {
        const MessageMarkup markup = MessageMarkup::parse(message);
        if (markup.text.isEmpty() && markup.movie.isEmpty())
            return;
        if (!along_bottom) {
            // The dialog: every message is shown, whatever its counting.
            emit user_message(markup.text, markup.rich);
            return;
        }
        // Only bottom hints are counted. A hint held back here also leaves the slider of the hint
        // shown before it connected.
        if (!hint_counter.should_show(markup))
            return;
        // Each hint that is shown replaces the slider's target. One without a slider clears it, so
        // a late slider movement cannot reach the caller of an earlier hint.
        slider_caller = markup.has_slider ? caller : nullptr;
        slider_move_slot = markup.has_slider ? MessageMarkup::slot_name(markup.move_slot) : QByteArray();
        slider_release_slot = markup.has_slider ? MessageMarkup::slot_name(markup.release_slot) : QByteArray();
        // A Qt resource path has to become a URL for QML: ":/a.gif" turns into "qrc:/a.gif". Other
        // paths pass unchanged.
        const QString movie = markup.movie.startsWith(QLatin1Char(':'))
                                  ? QStringLiteral("qrc") + markup.movie
                                  : markup.movie;
        // The slider is offered only while its caller still exists; if the caller has gone since
        // the message was sent, the hint appears without one.
        emit hint(markup.text, markup.rich, movie, markup.has_slider && slider_caller, markup.slider_value);
    });
}

namespace {

void call_slider_slot(QObject* caller, const QByteArray& slot, int value)
{
    if (!caller || slot.isEmpty())
        return;
    // The slot is found by name and must take one int. With the automatic connection a caller that
    // lives in another thread gets the value through its own event loop.
    QMetaObject::invokeMethod(caller, slot.constData(), Qt::AutoConnection, Q_ARG(int, value));
}

} // namespace

void QmlVistelItem::hint_slider_moved(int value)
{
    // The caller is looked up at each movement; once it has been deleted the pointer is null and
    // the movement is dropped.
    guarded([&] { call_slider_slot(slider_caller.data(), slider_move_slot, value); });
}

void QmlVistelItem::hint_slider_released(int value)
{
    guarded([&] { call_slider_slot(slider_caller.data(), slider_release_slot, value); });
}

// ---- Display -------------------------------------------------------------------------------

void QmlVistelItem::update_image_shown(bool original)
{
    guarded([&] {
        {
            QMutexLocker lock(&display_mutex);
            show_original = original;
            // Also set when only the choice between original and result changed. If no new view
            // image waits, the next frame keeps the view texture it has.
            view_dirty = true;
        }
        // Emitted after the inner block has released display_mutex, which the next frame needs for
        // itself.
        emit request_update();
    });
}

// Maps a rectangle in picture pixels to item coordinates. For a 4000 x 3000 picture in a 1000 x
// 750 item, the rectangle (400, 300) to (2000, 1500) gives corners (100, 75) and (500, 375). An
// empty picture or rectangle gives an empty result and so avoids a division by zero.
QRectF QmlVistelItem::overlay_rect(const ZIntRect& view_rect, double item_width, double item_height,
                                   int source_width, int source_height)
{
    if (source_width <= 0 || source_height <= 0 || view_rect.is_empty())
        return QRectF();
    // In 64 bits because the products below can exceed an int: 40000 times 60000 is 2.4 billion.
    // Any fraction of the item's size is cut off here.
    const int64_t bw = static_cast<int64_t>(item_width);
    const int64_t bh = static_cast<int64_t>(item_height);
    const int64_t x0 = view_rect.x0 * bw / source_width;
    const int64_t y0 = view_rect.y0 * bh / source_height;
    const int64_t x1 = view_rect.x1 * bw / source_width;
    const int64_t y1 = view_rect.y1 * bh / source_height;
    // A QRect made from two points includes both corners, so 100 to 500 is 401 wide and not 400.
    return QRectF(QRect(QPoint(int(x0), int(y0)), QPoint(int(x1), int(y1))));
}

QSGNode* QmlVistelItem::updatePaintNode(QSGNode* old_node, UpdatePaintNodeData*)
{
    // A frame that cannot be built keeps the last one on the screen.
    QSGNode* node = old_node;
    // node is assigned only once the build has returned, so an exception on the way leaves it at
    // old_node.
    guarded([&] { node = build_paint_node(old_node); });
    return node;
}

QSize QmlVistelItem::inq_base_texture_size()
{
    QMutexLocker lock(&display_mutex);
    // An invalid size, not 0 x 0, until a first frame has made the base texture.
    return source_texture ? source_texture->textureSize() : QSize();
}

QThread* QmlVistelItem::inq_base_maker()
{
    QMutexLocker lock(&display_mutex);
    return base_maker;
}

QThread* QmlVistelItem::inq_view_maker()
{
    QMutexLocker lock(&display_mutex);
    return view_maker;
}

int QmlVistelItem::inq_view_textures_made()
{
    QMutexLocker lock(&display_mutex);
    return view_textures_made;
}

// Makes or updates the item's nodes from the state under display_mutex. Qt may call it on its
// render thread, so the lock is held to the end and the editor thread cannot swap an image halfway
// through.
QSGNode* QmlVistelItem::build_paint_node(QSGNode* old_node)
{
    QMutexLocker lock(&display_mutex);
    const QRectF bounds = boundingRect();
    QQuickWindow* win = window();
    // With no area or no window there is nothing to draw, and no way to make textures. Deleting
    // the root takes its children along; textures already made stay and serve the tree built next
    // time.
    if (bounds.width() <= 0 || bounds.height() <= 0 || !win) {
        delete old_node;
        return nullptr;
    }

    // Textures first: a texture node must never enter the scene without
    // one (the software renderer does not expect it).
    // The base is what shows around and under the rendered view: the
    // picture reduced to the window's size. The editor thread makes it (and
    // makes it again when the size told here asks for another reduction);
    // a frame only turns the image it handed over into a texture, so that
    // no frame waits for the picture to be read. Before the first photo the
    // base is black.
    const QSize bounds_size = bounds.size().toSize();
    const double ratio = win->effectiveDevicePixelRatio();
    // Size and pixel ratio are left here for the editor thread, which reduces the base picture to
    // suit them.
    painted_size = bounds_size;
    painted_ratio = ratio;
    // True for a newly handed over base and for the first frame. A fresh base that is null is
    // valid as well: it turns the picture black again.
    if (base_fresh || !source_texture) {
        QImage image = base_fresh ? base_image : QImage();
        // Without a base the picture shows black. The base node keeps a
        // one-pixel texture then but is not drawn: stretched over the item
        // it would cost the frame a filtered, scaled draw of every pixel of
        // the picture on this thread (11-14 ms for 1620 x 1080), where a
        // plain fill costs a fraction of a millisecond.
        base_missing = image.isNull();
        if (image.isNull()) {
            image = QImage(1, 1, QImage::Format_RGB32);
            image.fill(Qt::black);
        }
        // The node still points at the old texture here. Its deletion waits for the event loop,
        // and the node gets the new texture further down in this same call.
        if (source_texture)
            source_texture->deleteLater();
        source_texture = win->createTextureFromImage(image);
        base_fresh = false;
        // The texture holds its own copy.
        base_image = QImage();
    }
    // While the original is shown a new view image is left waiting with view_dirty still set, so
    // it becomes a texture in the first frame that shows the result again.
    const bool want_view = view_dirty && !show_original && !view_ready.isNull();
    if (want_view) {
        // The editor thread made the view's image with its frame (without a
        // copy where the map could hand its pixels over): a frame only makes
        // it a texture. Showing the result again keeps the texture it had.
        const QImage image = view_ready;
        // Lets go of the shared copy; the local image keeps the pixels alive until the texture has
        // been made from them.
        view_ready = QImage();
        view_dirty = false;
        if (view_texture)
            view_texture->deleteLater();
        view_texture = win->createTextureFromImage(image);
        ++view_textures_made;
    }

    QSGNode* root = old_node;
    if (!root) {
        // The tree is built once and then reused: root with backdrop, base and fade as its
        // children, and the overlay under fade. Siblings are drawn in the order they are added, so
        // the view lies over the base.
        root = new QSGNode;
        // The black the picture shows while it has no base.
        auto* backdrop_node = new QSGSimpleRectNode(QRectF(), Qt::black);
        // Set on each child node so that deleting the root frees the whole tree.
        backdrop_node->setFlag(QSGNode::OwnedByParent);
        auto* base_node = new QSGSimpleTextureNode;
        base_node->setFiltering(QSGTexture::Linear);
        base_node->setTexture(source_texture);
        base_node->setFlag(QSGNode::OwnedByParent);
        auto* fade_node = new QSGOpacityNode;
        fade_node->setFlag(QSGNode::OwnedByParent);
        // The overlay exists from the start, empty until a view is rendered:
        // a node added later is not placed by the software renderer.
        auto* overlay_node = new QSGSimpleTextureNode;
        overlay_node->setFiltering(QSGTexture::Linear);
        overlay_node->setTexture(view_texture ? view_texture : source_texture);
        overlay_node->setRect(QRectF());
        overlay_node->setFlag(QSGNode::OwnedByParent);
        fade_node->appendChildNode(overlay_node);
        root->appendChildNode(backdrop_node);
        root->appendChildNode(base_node);
        root->appendChildNode(fade_node);
    }
    // The casts rely on the exact order in which the nodes were added above. A node inserted there
    // must be accounted for here, or a node is treated as the wrong type.
    auto* backdrop = static_cast<QSGSimpleRectNode*>(root->firstChild());
    auto* base = static_cast<QSGSimpleTextureNode*>(backdrop->nextSibling());
    auto* fade = static_cast<QSGOpacityNode*>(base->nextSibling());
    auto* overlay = static_cast<QSGSimpleTextureNode*>(fade->firstChild());

    // Set only when it differs, as setting a texture marks the node for another upload of its
    // material.
    if (base->texture() != source_texture)
        base->setTexture(source_texture);
    // Backdrop and base take turns: one gets the item's bounds and the other an empty rectangle,
    // depending on whether there is a base picture.
    backdrop->setRect(base_missing ? bounds : QRectF());
    base->setRect(base_missing ? QRectF() : bounds);
    // The original is shown by emptying the overlay's rectangle rather than
    // by a zero opacity: the software renderer stops updating the positions
    // of nodes under a transparent opacity node, and would draw the view
    // where the item was when it was hidden.
    // The overlay starts on the base's texture until a view is rendered:
    // it never keeps one that has been let go since (the renderer reads a
    // node's texture also while its rectangle is empty).
    QSGTexture* const overlay_texture = view_texture ? view_texture : source_texture;
    if (overlay && overlay->texture() != overlay_texture)
        overlay->setTexture(overlay_texture);
    if (overlay && view_texture && !show_original) {
        // The view covers just the part of the picture that was rendered; around it the base shows
        // through. The rectangle is worked out again each frame, so a resized item keeps the view
        // in its place.
        overlay->setRect(overlay_rect(last_view_rect, bounds.width(), bounds.height(), shown_size.width(),
                                      shown_size.height()));
    } else if (overlay) {
        overlay->setRect(QRectF());
    }
    fade->setOpacity(1.0);
    // Sent from inside the frame's build, with display_mutex still held until the method returns.
    emit image_updated();
    return root;
}
