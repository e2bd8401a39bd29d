// The editor thread of QmlVistelItem: it takes the queued requests one at a
// time, carries each out on the open editor, and once the queue has run dry
// redraws the visible part of the picture into the view map at a mip level
// chosen so that one pass should take at most 100 ms, refining afterwards
// when it had to work coarser. While a parameter is dragged (edits inside an
// open undo group, or edits following each other closer than the drag pause)
// each frame is one level coarser than the zoom's; the refinement waits until
// the edits pause for drag_pause_ms or the group closes, and gives way to any
// edit that arrives while it renders. Every exception that reaches it becomes a
// message on the item's error signal, and the loop starts again.
#include "app/item/QmlVistelItem.h"
#include "app/editor/FailureReason.h"
#include "app/editor/PresetPreviewImageProvider.h"
#include "app/editor/ProjectFileException.h"
#include "app/item/DisplayImage.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/core/parameters/ParameterString.h"
#include "selection/MakeSelectionOp.h"

#include "foundation/errors/ZException.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/operation/RenderProgress.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"
#include "platform/PlatformHeap.h"
#include "registration/AllOpsRegistration.h"
#include "vision/core/diagnostics/VCancel.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>

#include <functional>
#include <QThread>
#include <QVariant>

#include <cmath>
#include <exception>
#include <new>

namespace {

constexpr size_t emergency_reserve_bytes = 20000;

bool is_edit_request(int type)
{
    return (type >= ER_SET_FLOAT_PARAMETER && type <= ER_SET_INPUT) || type == ER_UNDO || type == ER_REDO ||
           type == ER_LOAD_FILE || type == ER_EXIT || type == ER_VIEWRECT_CHANGED || type == ER_SET_VIEWING ||
           type == ER_DELETE_SELECTION ||
           (type >= ER_ADD_LABEL && type < ER_SCRIBBLE_HINT);
}

} // namespace

// The progress sink of a refinement pass: it stops the pass as soon as an
// edit waits, so that the next drag frame is not held up by the fine one.
class QmlVistelItem::RefineWatch : public RenderProgress {
public:
    explicit RefineWatch(QmlVistelItem* item) : item(item) {}
    bool is_cancel_requested() override
    {
        if (!cancelled && item->is_edit_queued())
            cancelled = true;
        return cancelled;
    }
    void set_progress(double) override
    {
        if (item->render_observer)
            item->render_observer();
    }
    bool cancelled = false;

private:
    QmlVistelItem* item;
};

bool QmlVistelItem::is_edit_queued()
{
    QMutexLocker lock(&queue_mutex);
    for (const EditorRequest& request : main_queue)
        if (is_edit_request(request.type))
            return true;
    return false;
}

void QmlVistelItem::note_edit(Cycle& cycle)
{
    cycle.need_render = true;
    if (!cycle.edited) {
        cycle.edited = true;
        cycle.edit_gap_ms = edit_clock.isValid() ? edit_clock.elapsed() : -1;
    }
    edit_clock.restart();
}

void QmlVistelItem::run_editor_thread_body()
{
    emergency_reserve = new (std::nothrow) char[emergency_reserve_bytes];
    for (;;) {
        try {
            editor_thread_main();
            delete[] emergency_reserve;
            emergency_reserve = nullptr;
            return;
        } catch (const std::bad_alloc& e) {
            // The reserve goes first, so that the message itself can be built.
            delete[] emergency_reserve;
            emergency_reserve = nullptr;
            emit error(QStringLiteral("Error: out of memory: %1.  Please restart the app.")
                           .arg(QString::fromLocal8Bit(e.what())));
            emergency_reserve = new (std::nothrow) char[emergency_reserve_bytes];
        } catch (const TavikVisionLib::VCancelled&) {
            // Long work stopped because the thread is closing: nothing to
            // tell; the exit request is carried out next.
        } catch (const ProjectFileException& e) {
            // A project that cannot be opened leaves nothing to restart.
            emit error(e.inq_description().to_qstring());
        } catch (const ZException& e) {
            emit error(QStringLiteral("Error: ZException: %1. Please restart the app.")
                           .arg(e.inq_description().to_qstring()));
        } catch (const std::exception& e) {
            emit error(QStringLiteral("Error: std:exception %1. Please restart the app.")
                           .arg(QString::fromLocal8Bit(e.what())));
        } catch (...) {
            emit error(QStringLiteral("Unknown Error. Please restart the app."));
        }
    }
}

void QmlVistelItem::editor_thread_main()
{
    // Closing the program stops the segmentation's long steps (opening a
    // picture) at their next cancel point instead of waiting for them.
    TavikVisionLib::VCancelScope stop_at_exit([this] { return exit_requested.load(); });
    qDebug("Initialising Operations");
    register_all_ops();
    refine_pending = false;
    while (run_editor_cycle()) {
    }
}

bool QmlVistelItem::run_editor_cycle()
{
    Cycle cycle;
    bool worked = false;
    for (;;) {
        const EditorRequest request = dequeue_editor_request();
        if (request.type == ER_NONE)
            break;
        worked = true;
        if (!carry_out(request, cycle))
            return false;
    }
    base_step();
    // An object painted away (or that undone) changed the photo the scene's
    // classes were made from: once the removal tool has closed, they follow
    // it, as the project reopened would find them.
    if (editor && !removal_tool_open && editor->follow_segmentation_input()) {
        emit parameters_changed();
        note_edit(cycle);
    }
    // The renders' checks report to the log; the user hears once per photo
    // that the picture shown may be incomplete.
    const long errors_before = inq_n_program_errors();
    // Idle: one preset preview, unless the view is to be drawn anew.
    if (!cycle.need_render && editor)
        editor->render_preset_previews();
    const int passes_before = render_passes;
    render_step(cycle);
    worked = worked || render_passes != passes_before;
    if (inq_n_program_errors() != errors_before && editor && !render_error_told) {
        render_error_told = true;
        emit error(tr("Part of %1 could not be drawn because of an internal program error; what the window "
                      "shows may be incomplete. Save your work under a new name and restart Orvenna.")
                       .arg(QFileInfo(inq_file_path()).fileName()));
    }
    update_modified();

    bool queue_empty = false;
    {
        QMutexLocker lock(&queue_mutex);
        queue_empty = main_queue.isEmpty();
        if (queue_empty)
            emit signaler.process_queue_emptied();
    }
    // Once the editor has been idle for a while after some work (a photo
    // opened, labels placed, an edit drawn and refined), what the work freed
    // and the heap kept for the next buffer goes back to the system. Not
    // sooner: the next edit of a drag or of quick steps would fault the same
    // pages in again.
    if (worked) {
        heap_to_give_back = true;
        work_clock.restart();
    } else if (heap_to_give_back && queue_empty && !refine_pending && open_undo_groups == 0 &&
               work_clock.elapsed() >= give_back_pause_ms) {
        heap_to_give_back = false;
        platform::give_back_free_pages();
    }
    if (QThread::currentThread() == editor_thread.get())
        QThread::msleep(1);
    if (cycle.parameters_cycle)
        emit end_busy();
    return true;
}

bool QmlVistelItem::is_stale(const EditorRequest& request) const
{
    if (!request.refers_to_editor())
        return false;
    if (request.generation != generation.load() || !editor)
        return true;
    if (request.word(0) && request.guard0.isNull())
        return true;
    const bool second_is_object = request.type == ER_SET_INPUT || request.type == ER_SET_COMPONENT_PARAMETER;
    return second_is_object && request.word(1) && request.guard1.isNull();
}

bool QmlVistelItem::carry_out(const EditorRequest& request, Cycle& cycle)
{
    if (is_stale(request)) {
        qDebug("Dropped request %d of a closed editor", request.type);
        return true;
    }
    VistelEditor* ed = editor;
    switch (request.type) {
    case ER_LOAD_FILE:
        load_sequence();
        break;
    case ER_PARAMETERS_CHANGED:
        emit parameters_changed();
        emit update_section_on();
        cycle.parameters_cycle = true;
        break;
    case ER_UNDO:
    case ER_REDO:
        if (ed && request.type == ER_UNDO && removal_tool_open && ed->is_removal_stage_next_undo()) {
            // The tool's items must go before their operation does.
            emit removal_undo_waiting();
            break;
        }
        if (ed && request.type == ER_UNDO && selection_tool_open && ed->is_selection_stage_next_undo()) {
            emit selection_undo_waiting();
            break;
        }
        if (ed) {
            if (request.type == ER_UNDO)
                ed->undo();
            else
                ed->redo();
            emit parameters_changed();
            emit update_section_on();
            announce_selections();
            cycle.need_render = true;
        }
        break;
    case ER_BEGIN_UNDO_GROUP:
        if (ed)
            ed->begin_undo_group(request.text);
        ++open_undo_groups;
        break;
    case ER_END_UNDO_GROUP:
        if (ed)
            ed->end_undo_group();
        if (open_undo_groups > 0 && --open_undo_groups == 0)
            drag_frame_shown = false;  // the drag has ended: refine now
        break;
    case ER_BEGIN_UNDO_MACRO:
        ed->begin_undo_macro(static_cast<OperationNet*>(request.word(0)));
        break;
    case ER_END_UNDO_MACRO:
        ed->end_undo_macro(static_cast<OperationNet*>(request.word(0)));
        break;
    case ER_VIEWRECT_CHANGED: {
        const double* d = request.arguments.doubles;
        view = ViewGeometry{d[0], d[1], d[2], d[3], d[4], d[5]};
        cycle.view_changed = true;
        if (!show_original)
            cycle.need_render = true;
        break;
    }
    case ER_SET_FLOAT_PARAMETER:
        ed->set_float_parameter(static_cast<ParameterTyped<float>*>(request.word(0)), request.float_word(1));
        note_edit(cycle);
        break;
    case ER_SET_INT_PARAMETER:
        ed->set_int_parameter(static_cast<ParameterTyped<int>*>(request.word(0)), int(request.int_word(1)));
        note_edit(cycle);
        break;
    case ER_SET_ENUM_PARAMETER:
        ed->set_enum_parameter(static_cast<ParameterEnum*>(request.word(0)), int(request.int_word(1)));
        note_edit(cycle);
        break;
    case ER_SET_BOOL_PARAMETER:
        ed->set_bool_parameter(static_cast<ParameterTyped<bool>*>(request.word(0)), (request.int_word(1) & 0xff) != 0);
        note_edit(cycle);
        break;
    case ER_SET_STRING_PARAMETER:
        ed->set_string_parameter(static_cast<ParameterString*>(request.word(0)), request.text);
        // A selection's name the net may have numbered.
        announce_selections();
        note_edit(cycle);
        break;
    case ER_SET_COMPONENT_PARAMETER: {
        // The component object names a selection of the net; its id is
        // read now, after every earlier request has been carried out.
        auto* parameter = static_cast<ParameterComponent*>(request.word(0));
        QObject* component = static_cast<QObject*>(request.word(1));
        PixelMapOperation* op = parameter->inq_operation();
        OperationNet* net = op ? op->inq_net() : nullptr;
        // A component parameter as the object: its current id.
        int id = 0;
        if (auto* holder = dynamic_cast<ParameterComponent*>(component)) {
            id = holder->inq_value();
        } else {
            const QVariant name = component ? component->property("name") : QVariant();
            id = net && name.isValid() ? net->inq_component_id(name.toString()) : 0;
        }
        ed->set_component_parameter(parameter, id);
        note_edit(cycle);
        break;
    }
    case ER_SET_COMPONENT_PARAMETER_ID: {
        auto* parameter = static_cast<ParameterComponent*>(request.word(0));
        const int id = int(request.int_word(2));
        PixelMapOperation* op = parameter->inq_operation();
        OperationNet* net = op ? op->inq_net() : nullptr;
        qDebug() << "Set component of" << (op ? op->inq_name() : QString()) << " to"
                 << (net ? net->inq_component_name(id) : QString());
        ed->set_component_parameter(parameter, id);
        note_edit(cycle);
        break;
    }
    case ER_SET_POINT_PARAMETER:
        ed->set_point_parameter(static_cast<ParameterPoint*>(request.word(0)), request.point_x, request.point_y,
                                request.int_word(1) != 0);
        note_edit(cycle);
        break;
    case ER_SET_COLOUR_PARAMETER:
        ed->set_colour_parameter(static_cast<ParameterTyped<ZF_Pixel>*>(request.word(0)), request.colour);
        note_edit(cycle);
        break;
    case ER_SET_GRADIENT_PARAMETER:
        ed->set_gradient_parameter(static_cast<ParameterTyped<ZGradientStops>*>(request.word(0)), request.gradient);
        note_edit(cycle);
        break;
    case ER_SET_INPUT: {
        auto* op = static_cast<PixelMapOperation*>(request.word(0));
        auto* source = static_cast<PixelMapOperation*>(request.word(1));
        qDebug() << "Set Input of" << op->inq_name() << " to" << (source ? source->inq_name() : QString());
        ed->set_input(op, source, int(request.int_word(2)), int(request.int_word(3)));
        note_edit(cycle);
        break;
    }
    case ER_SAVE_PROJECT:
        save_project_sequence(request);
        break;
    case ER_EXPORT_IMAGE:
        export_sequence(request);
        cycle.need_render = true;
        break;
    case ER_OPEN_REMOVAL_TOOL:
        if (ed) {
            if (RemoveObjectOp* stage = ed->add_removal_stage()) {
                removal_tool_open = true;
                emit removal_stage_ready(stage);
                emit parameters_changed();
                note_edit(cycle);
            }
        }
        break;
    case ER_NEW_SELECTION:
        if (ed) {
            if (MakeSelectionOp* stage = ed->add_selection_stage()) {
                announce_selections();
                emit selection_stage_ready(stage);
                emit parameters_changed();
                note_edit(cycle);
            }
        }
        break;
    case ER_DELETE_SELECTION:
        if (ed && ed->delete_selection_stage(int(request.int_word(0)))) {
            announce_selections();
            emit parameters_changed();
            note_edit(cycle);
        }
        break;
    case ER_ANNOUNCE_CANVAS_OPERATIONS:
        announce_canvas_operations();
        break;
    case ER_OPEN_SELECTION:
        if (ed) {
            const QList<MakeSelectionOp*> stages = ed->inq_selection_stages();
            const int index = int(request.int_word(0));
            if (index >= 0 && index < stages.size())
                emit selection_stage_ready(stages[index]);
        }
        break;
    case ER_SET_SELECTION_VIEW: {
        // A stage of an editor that has gone, or that an undo took away,
        // shows the result.
        const bool current = request.generation == generation.load() && !request.guard0.isNull();
        auto* stage = current ? qobject_cast<MakeSelectionOp*>(static_cast<QObject*>(request.word(0))) : nullptr;
        if (ed && ed->inq_selection_view() != stage) {
            ed->set_selection_view(stage);
            cycle.view_changed = true;
            cycle.need_render = true;
        }
        break;
    }
    case ER_EXIT:
        return false;
    case ER_NO_OP:
        break;
    case ER_SHOW_RESULT:
        cycle.show_result = true;
        cycle.need_render = true;
        break;
    case ER_RENDER:
        cycle.need_render = true;
        break;
    case ER_INVOKE_METHOD:
        QMetaObject::invokeMethod(static_cast<QObject*>(request.word(0)),
                                  static_cast<const char*>(request.word(1)), Qt::AutoConnection);
        // Canvas gestures arrive this way: a stroke renders at drag speed.
        note_edit(cycle);
        break;
    case ER_SET_VIEWING: {
        const auto wanted = static_cast<VistelEditor::ViewOperation>(request.int_word(0));
        if (ed && ed->inq_view_operation() != wanted) {
            ed->set_view_operation(wanted);
            cycle.view_changed = true;
            cycle.need_render = true;
        }
        break;
    }
    case ER_USE_HORIZON_FOR_SELECTIONS:
        if (ed) {
            ed->use_horizon_for_selections(request.int_word(0) != 0);
            note_edit(cycle);
        }
        break;
    case ER_ESTIMATE_OBJECT_HEIGHTS:
        if (ed) {
            ed->estimate_object_heights();
            note_edit(cycle);
        }
        break;
    case ER_START_LIGHTING_SCRIBBLE:
        if (ed) {
            ed->start_lighting_scribble(request.arguments.doubles[0], request.arguments.doubles[1]);
            note_edit(cycle);
        }
        break;
    case ER_CONTINUE_LIGHTING_SCRIBBLE:
        if (ed) {
            ed->continue_lighting_scribble(request.arguments.doubles[0], request.arguments.doubles[1]);
            note_edit(cycle);
        }
        break;
    case ER_AIM_LIGHTING_STROKE:
        if (ed) {
            ed->aim_lighting_stroke(request.arguments.doubles[0], request.arguments.doubles[1]);
            note_edit(cycle);
        }
        break;
    case ER_END_LIGHTING_SCRIBBLE:
        if (ed) {
            ed->end_lighting_scribble();
            note_edit(cycle);
        }
        break;
    case ER_PRE_UPDATE_SECTION_LIST:
        if (ed) {
            ed->pre_update_section_list();
            note_edit(cycle);
        }
        break;
    case ER_UPDATE_SECTION_LIST:
        if (ed) {
            ed->update_section_list();
            // QML hears of the new list before what left it is deleted.
            emit section_list_updated();
            ed->release_retired_objects();
            note_edit(cycle);
        }
        break;
    case ER_ADD_LABEL:
    case ER_MOVE_LABEL:
    case ER_REMOVE_LABEL:
    case ER_SELECT_LABEL:
    case ER_UNLOCK_AREA:
    case ER_START_SCRIBBLE:
    case ER_CONTINUE_SCRIBBLE:
    case ER_END_SCRIBBLE:
        ed->carry_out_scene_request(request);
        note_edit(cycle);
        break;
    case ER_SCRIBBLE_HINT:
        ed->carry_out_scene_request(request);
        break;
    default:
        qDebug("Unknown editor request %d dropped", request.type);
        break;
    }
    return true;
}

// The display lock is taken only for the moments in which display fields
// change hands: the GUI thread keeps drawing the last picture (its textures)
// and the busy indicator while the new file loads, however long that takes.
// The new editor loads first: the open photo, its edits and its queued
// requests stay as they were when the file cannot be used.
void QmlVistelItem::load_sequence()
{
    emit start_busy();
    struct BusyEnd {
        QmlVistelItem* item;
        ~BusyEnd() { emit item->end_busy(); }
    } busy_end{this};

    QString file;
    QList<EditorRequest> held;
    {
        QMutexLocker queue(&queue_mutex);
        file = pending_file;
        // What is still queued was meant for the open editor: it goes with
        // it, or comes back when the file fails.
        held.swap(main_queue);
    }
    // The window names the file while it loads, however the load ends: each
    // change carries its value to the GUI thread, where QML reads it, so
    // that a load quicker than the GUI's turn is still shown in order.
    const auto tell_loading = [this](const QString& name) {
        QMetaObject::invokeMethod(
            this,
            [this, name] {
                loading_file = name;
                emit loading_file_changed();
            },
            Qt::QueuedConnection);
    };
    tell_loading(file);
    struct LoadingEnd {
        std::function<void(const QString&)> tell;
        ~LoadingEnd() { tell(QString()); }
    } loading_end{tell_loading};
    std::unique_ptr<VistelEditor> fresh(new VistelEditor(this));
    fresh->set_request_sink([this](EditorRequest& request) { post_scene_request(request); });
    fresh->set_cancel_check([this] { return cancel_requested.load(); });
    // A preview render gives way to any request.
    fresh->set_preview_cancel_check([this] {
        QMutexLocker queue(&queue_mutex);
        return !main_queue.isEmpty();
    });
    int result = 0;
    ZVirtualGeneralPixelMapComponentPtr picture;
    const auto give_back = [&] {
        QMutexLocker queue(&queue_mutex);
        main_queue = held + main_queue;
    };
    try {
        result = fresh->load(file);
        picture = fresh->inq_source_component();
    } catch (const std::bad_alloc&) {
        give_back();
        throw;  // the loop frees its reserve first
    } catch (const ProjectFileException& e) {
        give_back();
        // Names the project and what failed in it.
        emit error(e.inq_description().to_qstring());
        return;
    } catch (const ZException& e) {
        give_back();
        // The open edit is untouched: a message, not the loop's restart;
        // the failure's class and codes go to the log.
        log_failure(QStringLiteral("Opening %1 failed").arg(file), e);
        emit error(tr("The file could not be opened:\n%1\n%2").arg(QDir::toNativeSeparators(file), failure_reason(e)));
        return;
    } catch (const std::exception& e) {
        give_back();
        emit error(tr("The file could not be opened:\n%1\n%2").arg(QDir::toNativeSeparators(file), QString::fromLocal8Bit(e.what())));
        return;
    } catch (...) {
        give_back();
        throw;
    }
    if (!picture) {
        // The load operation has told the user why (a user message).
        give_back();
        return;
    }
    held.clear();

    if (editor) {
        VistelEditor* old = editor;
        editor = nullptr;
        ThreadedOpNetEditor::editor = nullptr;
        {
            // The shown picture's pixels belong to the old editor: the
            // display lets go of them before it goes (its texture stays).
            QMutexLocker display(&display_mutex);
            source_level = nullptr;
            source.reset();
            source_dirty = false;
        }
        if (old->thread() == QThread::currentThread()) {
            delete old;
        } else {
            old->release_pictures();
            // The editor lives on the GUI thread, whose event loop destroys
            // it; the wait is bounded so that a GUI thread busy elsewhere
            // cannot hold the load up for long.
            waiting_for_editor = true;
            connect(old, &QObject::destroyed, this, &QmlVistelItem::editor_destroyed, Qt::DirectConnection);
            old->deleteLater();
            for (int i = 0; i < 200 && waiting_for_editor; ++i)
                QThread::msleep(10);
        }
    }

    connect(fresh.get(), &VistelEditor::error, this, &QmlVistelItem::error);
    render_error_told = false;
    connect(fresh.get(), &VistelEditor::closing, this, &QmlVistelItem::editor_closing, Qt::DirectConnection);
    editor = fresh.release();
    ThreadedOpNetEditor::editor = editor;
    PresetPreviewImageProvider::set_editor(editor);
    ++generation;
    open_undo_groups = 0;
    drag_frame_shown = false;
    refine_pending = false;
    // The new editor's state is told before its file's name, so that whoever
    // sees the new name sees its state with it.
    update_modified();
    {
        QMutexLocker queue(&queue_mutex);
        open_file = file;
    }
    emit file_path_changed();

    // The base is made before the picture is shown, so that its first frame
    // finds it ready.
    PixelMapContainer* level = picture->inq_level_container_ptr(0);
    int shift = -1;
    if (level) {
        QMutexLocker display(&display_mutex);
        shift = base_shift_wanted(level->inq_width(), level->inq_height());
    }
    QImage base = shift >= 0 ? display_copy_reduced(*level, shift) : QImage();
    {
        QMutexLocker display(&display_mutex);
        source = picture;
        source_level = level;
        shown_size = source_level ? QSize(source_level->inq_width(), source_level->inq_height()) : QSize(0, 0);
        if (shift >= 0)
            hand_over_base(std::move(base), shift);
        else
            source_dirty = true;
        last_level = -1;
        last_view_rect = ZIntRect();
        view_ready = QImage();
        show_original = true;
        view_dirty = true;
    }
    emit request_update();
    editor->check_segmentation_data();
    announce_selections();
    if (result == 0) {
        // The size first: the window then fits the picture with its real
        // size once image_loaded asks for the result, and never asks for a
        // frame at a zoom that was only meant for no picture.
        emit source_size_changed();
        emit image_loaded();
        // The photo is open and stays so: a segmentation that cannot be set
        // up costs the scene labels, not the photo.
        try {
            editor->initialise_segmentation();
        } catch (const ZException& e) {
            log_failure(QStringLiteral("Setting up the segmentation of %1 failed").arg(file), e);
            emit error(tr("%1 is open, but its scene labels cannot be used: %2")
                           .arg(QDir::toNativeSeparators(file), failure_reason(e)));
        }
    } else {
        emit kx_loaded();
        emit source_size_changed();
        {
            QMutexLocker lock(&display_mutex);
            show_original = false;
            view_dirty = true;
        }
        emit request_update();
        emit section_list_updated();
    }
}

int QmlVistelItem::base_shift_wanted(int width, int height) const
{
    const QSize fit = window_size.isEmpty() ? painted_size : window_size;
    if (fit.isEmpty() || width <= 0 || height <= 0)
        return -1;
    return display_shift_to_fit(width, height, static_cast<int>(std::ceil(fit.width() * painted_ratio)),
                                static_cast<int>(std::ceil(fit.height() * painted_ratio)));
}

void QmlVistelItem::hand_over_base(QImage image, int shift)
{
    // Under display_mutex. A base that could not be read shows black, and
    // is tried again when the window asks for another reduction.
    base_image = std::move(image);
    base_image_shift = shift;
    base_fresh = true;
    base_maker = QThread::currentThread();
    source_dirty = false;
}

void QmlVistelItem::base_step()
{
    PixelMapContainer* level = nullptr;
    int wanted = -1;
    {
        QMutexLocker display(&display_mutex);
        level = source_level;
        if (!level) {
            if (source_dirty) {
                hand_over_base(QImage(), -1);
                display.unlock();
                emit request_update();
            }
            return;
        }
        wanted = base_shift_wanted(level->inq_width(), level->inq_height());
        if (wanted < 0 || (!source_dirty && wanted == base_image_shift))
            return;
    }
    // The picture only changes on this thread: level stays shown meanwhile.
    QImage image = display_copy_reduced(*level, wanted);
    {
        QMutexLocker display(&display_mutex);
        hand_over_base(std::move(image), wanted);
    }
    emit request_update();
}

void QmlVistelItem::announce_selections()
{
    QStringList names;
    QVariantList stages;
    if (editor) {
        QMutexLocker lock(&editor->editor_mutex);
        for (MakeSelectionOp* stage : editor->inq_selection_stages()) {
            names << stage->name_parameter()->inq_value();
            stages << QVariant::fromValue<QObject*>(stage);
        }
    }
    emit selections_changed(names, stages);
    announce_canvas_operations();
}

void QmlVistelItem::render_step(Cycle& cycle)
{
    if (!editor)
        return;
    if (!refine_pending && !cycle.need_render)
        return;
    // A drag's coarse frame stays until the edits pause or the drag ends.
    if (!cycle.need_render && drag_frame_shown && edit_clock.isValid() && edit_clock.elapsed() < drag_pause_ms)
        return;
    const bool dragging = cycle.edited && (open_undo_groups > 0 ||
                                           (cycle.edit_gap_ms >= 0 && cycle.edit_gap_ms < drag_pause_ms));
    const ViewPlan plan = plan_view(view, source_level ? source_level->inq_width() : 0,
                                    source_level ? source_level->inq_height() : 0, throughput,
                                    cycle.need_render, dragging);
    if (!plan.drawable)
        return;

    QElapsedTimer timer;
    timer.start();
    ZIntRect rect = plan.rect;
    const bool size_changed = plan.level != last_level || !view_map ||
                              rect.inq_width() != last_view_rect.inq_width() ||
                              rect.inq_height() != last_view_rect.inq_height();
    const bool force = cycle.view_changed || !cycle.need_render;
    // Only a refinement may be given up for a newer edit: every edit's own
    // pass is shown.
    RefineWatch watch(this);
    const bool refining = !cycle.need_render;
    const bool changed = editor->render_view(rect, plan.level, 0, size_changed, &view_map, &display_mutex, force,
                                             refining ? &watch : nullptr);
    ++render_passes;
    if (watch.cancelled) {
        ++cancelled_refines;
        return;  // still pending: the next cycle carries the edit out first
    }
    // A refinement that delivered nothing would fail the same way on every
    // idle cycle: it waits for the next edit or view change.
    if (!changed && refining)
        refine_pending = false;
    if (changed || cycle.show_result) {
        throughput.add_pass(plan.level, plan.area, static_cast<double>(timer.elapsed()));
        // The frame's display image is made here, not by the frame that
        // shows it: only this thread writes view_map, and a copy (a map
        // that cannot hand its pixels over) or the opacity check of a
        // fitted view costs the GUI thread more than a frame.
        // render_view leaves a changed map opaque.
        ZGeneralPixelMap* taken = view_map;
        QImage shown = view_image;
        const QImage image = changed ? display_take(taken, shown, true) : QImage();
        {
            QMutexLocker lock(&display_mutex);
            if (changed) {
                last_level = plan.level;
                last_view_rect = rect;
                view_map = taken;
                view_image = shown;
                view_ready = image;
                view_maker = QThread::currentThread();
            }
            view_dirty = true;
            if (cycle.show_result)
                show_original = false;
        }
        emit request_update();
        if (changed)
            emit frame_delivered(plan.level, plan.coarser);
        refine_pending = plan.coarser;
        drag_frame_shown = dragging;
    }
}
