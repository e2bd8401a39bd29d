// The labels, scribbles, area lock, horizon softness and segmentation view of
// the editor. The run_ functions work on the segmentation on the editor
// thread under editor_mutex; the invokables either queue them (GUI thread)
// or run them at once. Queries read the published label snapshot.
#include "app/editor/VistelEditor.h"

#include "app/item/EditorRequest.h"
#include "app/item/GuiThread.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/SecondaryOperationNet.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/selections/SelectionVisualiserAllOp.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "scene/make3d/Make3DOp.h"
#include "scene/segmentation/SegmentationOp.h"
#include "vision/core/text/VString.h"
#include "vision/segmentation/pipelines/LabelType.h"
#include "vision/segmentation/pipelines/MultiClassSPSegmentation.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

namespace {

// The position of a name is its ScribbleType value: scribble_type_of() returns the index and
// run_start_scribble() casts it. "SoftenEdge" at 1 therefore has to mean ST_SOFTEN_EDGE, and a
// reordered table would start the wrong kind of stroke.
const char* const scribble_names[] = {"Scribble", "SoftenEdge", "UnsoftenEdge", "TreeSky", "SilhouetteSky",
                                      "SmallObjects"};

// The classes a label may name: every type the trained data scores, without
// Unlabelled and the sky companions (which the engine adds itself).
QStringList trained_class_names()
{
    QStringList names;
    // The range relies on the order of the label types: the bound leaves out LT_SILHOUETTE_SKY and
    // whatever has a higher value.
    for (int type = TavikVisionLib::LT_SKY; type < TavikVisionLib::LT_SILHOUETTE_SKY; ++type) {
        const QString name = TavikVisionLib::label_type_name(type).to_q_string();
        const int semantic = TavikVisionLib::MultiClassSPSegmentation::inq_semantic_class(type);
        // A type without a name, or one whose semantic class lies outside 0 to semantic_classes -
        // 1, is skipped.
        if (!name.isEmpty() && semantic >= 0 && semantic < TavikVisionLib::MultiClassSPSegmentation::semantic_classes)
            names << name;
    }
    return names;
}

}  // namespace

bool VistelEditor::is_section_class(const QString& name)
{
    // The list is built on the first call and kept, so later calls cost one search. The comparison
    // is case sensitive.
    static const QStringList names = trained_class_names();
    return names.contains(name);
}

// Returns the index into scribble_names, or -1 for an unknown name. run_start_scribble() takes -1
// to mean that the current scribble type stays.
int VistelEditor::scribble_type_of(const QString& name)
{
    for (int i = 0; i < int(sizeof scribble_names / sizeof scribble_names[0]); ++i)
        if (name == QLatin1String(scribble_names[i]))
            return i;
    return -1;
}

// ---- Dispatch ---------------------------------------------------------------------------------

void VistelEditor::set_request_sink(std::function<void(EditorRequest&)> sink)
{
    request_sink = std::move(sink);
}

// True when a sink is set, the GUI thread is known and the caller is on it. In other cases the
// invokables that ask this call their run_ function directly and return its real result instead of
// a predicted one.
bool VistelEditor::is_queued_call() const
{
    QThread* gui = gui_thread.load();
    return request_sink && gui && QThread::currentThread() == gui;
}

// Needs a sink: calling an empty std::function throws. The callers here get this far after
// is_queued_call() has returned true, which includes that test.
void VistelEditor::post(EditorRequest& request)
{
    request.guard0 = this;
    request_sink(request);
}

void VistelEditor::carry_out_scene_request(const EditorRequest& request)
{
    // Slots 0 and 1 carry a picture position. Slot 2 carries the label index, or the radius for
    // ER_START_SCRIBBLE. An int fits a double exactly, so the casts back lose nothing. A poster
    // and its case here must agree on the slots.
    const double* d = request.arguments.doubles;
    switch (request.type) {
    case ER_ADD_LABEL:
        run_add_label(int(d[0]), int(d[1]), request.text);
        break;
    case ER_MOVE_LABEL:
        run_move_label(int(d[2]), int(d[0]), int(d[1]));
        break;
    case ER_REMOVE_LABEL:
        run_remove_label(int(d[2]));
        break;
    case ER_SELECT_LABEL:
        run_select_label(int(d[2]));
        break;
    case ER_UNLOCK_AREA:
        run_unlock_area();
        break;
    case ER_START_SCRIBBLE:
        run_start_scribble(int(d[0]), int(d[1]), request.text, d[2]);
        break;
    case ER_CONTINUE_SCRIBBLE:
        run_continue_scribble(int(d[0]), int(d[1]));
        break;
    case ER_END_SCRIBBLE:
        run_end_scribble();
        break;
    case ER_SCRIBBLE_HINT:
        // The GUI call that asked has already returned with an earlier hint, so the new one
        // travels by signal.
        emit scribble_hint_changed(run_scribble_hint(int(d[0]), int(d[1])));
        break;
    default:
        qDebug("Scene request %d unknown; dropped", request.type);
        break;
    }
}

// ---- The snapshot -----------------------------------------------------------------------------

void VistelEditor::publish_label_snapshot()
{
    LabelSnapshot fresh;
    if (segmentation_op) {
        SegmentationOp* s = segmentation_op;
        // An inert segmentation publishes no labels and no class names, but its problem text is
        // still passed on.
        fresh.ready = !s->is_inert();
        fresh.problem = s->inq_data_problem();
        if (fresh.ready) {
            const int n = s->inq_engine().inq_n_labels();
            fresh.labels.reserve(n);
            for (int k = 0; k < n; ++k) {
                LabelSnapshotEntry entry;
                s->inq_label_pos(k, entry.x, entry.y);
                entry.type = s->inq_label_type(k);
                entry.type_id = s->inq_engine().inq_label_type(k);
                entry.active = s->inq_label_active(k);
                entry.component = s->inq_label_component_id(k);
                // Component 0 stands for none, so such a label keeps the entry's default colour.
                if (visualiser_op && entry.component != 0)
                    entry.colour = visualiser_op->inq_selection_colour(entry.component);
                fresh.labels.append(entry);
            }
            fresh.class_names = trained_class_names();
            // -1 means the segmentation has no such label, and the matching sky tool is then
            // reported as unavailable.
            fresh.tree_sky_available = s->inq_tree_sky_label() != -1;
            fresh.silhouette_available = s->inq_silhouette_sky_label() != -1;
        }
        if (const ZVirtualGeneralPixelMap* in = s->inq_input_map(0)) {
            fresh.width = in->inq_width();
            fresh.height = in->inq_height();
        }
        ParameterPixels* soften = s->soften_horizon_parameter();
        const float maximum = soften->inq_meta()->inq_maximum();
        // Softness is published as a fraction of the parameter's maximum: a value of 10 with a
        // maximum of 40 gives 0.25. A maximum of 0 or less gives 0 and avoids the division.
        // set_horizon_softness() does the reverse.
        fresh.softness = maximum > 0.0f ? double(soften->inq_value()) / double(maximum) : 0.0;
        fresh.use_horizon = s->use_horizon_parameter()->inq_value();
    }
    if (visualiser_op) {
        fresh.greyscale_opacity = double(visualiser_op->opacity_parameter()->inq_value());
        fresh.selection_opacity = double(visualiser_op->selection_opacity_parameter()->inq_value());
    }
    fresh.selected_label = selected_label;
    fresh.area_locked = area_locked;
    fresh.highlight_component = highlight_component;

    // The old snapshot is kept for the comparisons below. The lock covers just the swap and ends
    // before the signals, so a slot that is called directly can use the queries, which take the
    // same mutex.
    LabelSnapshot old;
    {
        QMutexLocker lock(&snapshot_mutex);
        old = snapshot;
        snapshot = fresh;
        // The expected_ values are what the GUI thread predicts for requests it has queued.
        // Publishing sets them back to the state the segmentation really has.
        expected_n_labels = fresh.labels.size();
        expected_companions.clear();
        for (const LabelSnapshotEntry& entry : fresh.labels)
            expected_companions.insert(entry.type_id);
        expected_selected_label = fresh.selected_label;
    }
    // Emitted on the change from not ready to ready, not on each publish while ready.
    if (fresh.ready && !old.ready)
        emit segmentation_ready();
    if (!fresh.same_labels(old))
        emit labels_changed();
    if (!fresh.same_highlight(old))
        emit label_highlights_changed();
    // An exact comparison is enough here: both sides are converted from the parameter's float in
    // the same way, so an unchanged opacity compares equal.
    if (fresh.greyscale_opacity != old.greyscale_opacity)
        emit sel_vis_greyscale_opacity_changed();
    if (fresh.selection_opacity != old.selection_opacity)
        emit sel_vis_opacity_changed();
}

// Hands out a copy, so the caller can go through the labels without holding snapshot_mutex.
LabelSnapshot VistelEditor::inq_label_snapshot()
{
    QMutexLocker lock(&snapshot_mutex);
    return snapshot;
}

// ---- Labels -----------------------------------------------------------------------------------

int VistelEditor::add_label(int x, int y, const QString& label_type)
{
    if (!is_queued_call())
        return run_add_label(x, y, label_type);
    int index = -1;
    {
        QMutexLocker lock(&snapshot_mutex);
        if (!snapshot.ready || x < 0 || y < 0 || x >= snapshot.width || y >= snapshot.height ||
            !snapshot.class_names.contains(label_type))
            return -1;
        // Labels are only appended: a Sky or a Tree label brings its
        // companion first when the photo has none yet.
        const int type = TavikVisionLib::label_type_from_name(TavikVisionLib::VString(label_type));
        // A negative companion type means this class brings none. A companion that is expected
        // already is not counted a second time, even if the request that adds it is still queued.
        const int companion = SimpleSegmentation::inq_companion_type(type);
        const bool with_companion = companion >= 0 && !expected_companions.contains(companion);
        if (with_companion)
            expected_companions.insert(companion);
        // With 3 labels and a first Tree whose companion is missing, the companion takes index 3,
        // the Tree gets 3 + 1 = 4 and the next label is expected at 5. With the companion present
        // the Tree gets 3.
        index = expected_n_labels + (with_companion ? 1 : 0);
        expected_n_labels = index + 1;
    }
    // The snapshot lock has ended by now, so the sink is not called with snapshot_mutex held.
    EditorRequest request;
    request.type = ER_ADD_LABEL;
    request.arguments.doubles[0] = x;
    request.arguments.doubles[1] = y;
    request.text = label_type;
    post(request);
    return index;
}

int VistelEditor::run_add_label(int x, int y, const QString& label_type)
{
    QMutexLocker lock(&editor_mutex);
    if (!segmentation_op || !main_net) {
        qDebug("add_label without a segmentation; dropped");
        return -1;
    }
    // Position and class are tested against the live input as well: a direct call has had no test
    // yet, and a queued one was tested against a snapshot that may be older than the current
    // picture.
    const ZVirtualGeneralPixelMap* in = segmentation_op->inq_input_map(0);
    // Outside the picture, or a class the trained data does not score.
    if (!in || x < 0 || y < 0 || x >= in->inq_width() || y >= in->inq_height() ||
        !trained_class_names().contains(label_type))
        return -1;
    preview_net_stale = true;
    const int label = segmentation_op->add_label(x, y, label_type);
    if (editor_interface)
        editor_interface->request_render();
    // Published while editor_mutex is still held, so the snapshot shows the labels as this call
    // left them.
    publish_label_snapshot();
    return label;
}

void VistelEditor::move_label(int index, int x, int y)
{
    if (!is_queued_call()) {
        run_move_label(index, x, y);
        return;
    }
    // Nothing is checked on this side; run_move_label() tests the position when the request is
    // carried out.
    EditorRequest request;
    request.type = ER_MOVE_LABEL;
    request.arguments.doubles[0] = x;
    request.arguments.doubles[1] = y;
    request.arguments.doubles[2] = index;
    post(request);
}

void VistelEditor::run_move_label(int index, int x, int y)
{
    QMutexLocker lock(&editor_mutex);
    if (!segmentation_op) {
        qDebug("move_label without a segmentation; dropped");
        return;
    }
    const ZVirtualGeneralPixelMap* in = segmentation_op->inq_input_map(0);
    // A target outside the picture leaves the label where it is, and nothing is marked stale or
    // published. For a width of 100 the last x accepted is 99.
    if (!in || x < 0 || y < 0 || x >= in->inq_width() || y >= in->inq_height())
        return;
    preview_net_stale = true;
    segmentation_op->move_label(index, x, y);
    if (editor_interface)
        editor_interface->request_render();
    publish_label_snapshot();
}

void VistelEditor::remove_label(int index)
{
    if (!is_queued_call()) {
        run_remove_label(index);
        return;
    }
    EditorRequest request;
    request.type = ER_REMOVE_LABEL;
    // The index goes in slot 2, where carry_out_scene_request() looks for it; slots 0 and 1 are
    // not read for this type.
    request.arguments.doubles[2] = index;
    post(request);
}

void VistelEditor::run_remove_label(int index)
{
    QMutexLocker lock(&editor_mutex);
    if (!segmentation_op) {
        qDebug("remove_label without a segmentation; dropped");
        return;
    }
    preview_net_stale = true;
    segmentation_op->remove_label(index);
    if (editor_interface)
        editor_interface->request_render();
    publish_label_snapshot();
}

// ---- The area lock ----------------------------------------------------------------------------

void VistelEditor::set_highlight(int component)
{
    if (visualiser_op && visualiser_net)
        visualiser_net->set_parameter(visualiser_op->selection_parameter(), component);
}

// Works as a toggle: a new label locks the area to it, the selected label again unlocks. Returns
// whether the area is locked afterwards.
bool VistelEditor::select_label(int label_id)
{
    if (!is_queued_call())
        return run_select_label(label_id);
    bool locked = false;
    {
        QMutexLocker lock(&snapshot_mutex);
        if (!snapshot.ready)
            return false;
        // The queued form toggles the expected selection, so two quick clicks work before the
        // first is carried out. From -1, a click on 2 expects 2 and returns true; a second click
        // on 2 expects -1 and returns false.
        locked = label_id != expected_selected_label;
        expected_selected_label = locked ? label_id : -1;
    }
    EditorRequest request;
    request.type = ER_SELECT_LABEL;
    request.arguments.doubles[2] = label_id;
    post(request);
    return locked;
}

bool VistelEditor::run_select_label(int label_id)
{
    QMutexLocker lock(&editor_mutex);
    if (!segmentation_op) {
        qDebug("select_label without a segmentation; dropped");
        return false;
    }
    // The same toggle on the real state. The three fields change together: unlocked means
    // component 0, label -1 and area_locked false.
    if (label_id == selected_label) {
        highlight_component = 0;
        selected_label = -1;
        area_locked = false;
    } else {
        highlight_component = segmentation_op->inq_label_component_id(label_id);
        selected_label = label_id;
        area_locked = true;
    }
    set_highlight(highlight_component);
    if (editor_interface)
        editor_interface->request_render();
    publish_label_snapshot();
    emit label_highlights_changed();
    return area_locked;
}

void VistelEditor::unlock_area()
{
    if (!is_queued_call()) {
        run_unlock_area();
        return;
    }
    {
        QMutexLocker lock(&snapshot_mutex);
        // Cleared at once, so a select_label() or a hint query that follows on the GUI thread
        // already counts on the unlocked state.
        expected_selected_label = -1;
    }
    EditorRequest request;
    request.type = ER_UNLOCK_AREA;
    post(request);
}

void VistelEditor::run_unlock_area()
{
    QMutexLocker lock(&editor_mutex);
    // Without a lock there is nothing to undo, and neither a render nor a signal is triggered.
    if (!area_locked)
        return;
    highlight_component = 0;
    // No label is selected afterwards: a following select_label(0) locks
    // label 0 rather than taking the unselect branch.
    selected_label = -1;
    area_locked = false;
    set_highlight(0);
    if (editor_interface)
        editor_interface->request_render();
    publish_label_snapshot();
    emit label_highlights_changed();
}

// ---- Scribbles --------------------------------------------------------------------------------

void VistelEditor::start_scribble(int x, int y, const QString& type, double radius)
{
    if (!is_queued_call()) {
        run_start_scribble(x, y, type, radius);
        return;
    }
    // Set here and not just in run_start_scribble(), so the hold is in place while the request
    // still waits in the queue.
    previews_held = true;
    EditorRequest request;
    request.type = ER_START_SCRIBBLE;
    request.arguments.doubles[0] = x;
    request.arguments.doubles[1] = y;
    request.arguments.doubles[2] = radius;
    request.text = type;
    post(request);
}

void VistelEditor::run_start_scribble(int x, int y, const QString& type, double radius)
{
    // Set before waiting for editor_mutex, so the hold doesn't depend on how long another holder
    // keeps the lock.
    previews_held = true;
    QMutexLocker lock(&editor_mutex);
    if (!segmentation_op) {
        qDebug("start_scribble without a segmentation; dropped");
        return;
    }
    const int wanted = scribble_type_of(type);
    // An unknown type name keeps the type of the previous stroke. The type stays in scribble_type,
    // because the continue and end calls don't carry one.
    if (wanted >= 0)
        scribble_type = ScribbleType(wanted);
    segmentation_op->set_scribble_radius(radius);
    switch (scribble_type) {
    case ST_SCRIBBLE:
        // With the area locked the stroke extends the selected label wherever it starts, and the
        // highlight stays. Otherwise it extends the label found under the starting point, and the
        // component returned by start_scribble() is highlighted for the stroke.
        if (area_locked) {
            segmentation_op->start_scribble(x, y, selected_label);
        } else {
            scribble_label = segmentation_op->inq_label_at(x, y);
            highlight_component = segmentation_op->start_scribble(x, y, scribble_label);
        }
        set_highlight(highlight_component);
        if (editor_interface)
            editor_interface->request_render();
        emit label_highlights_changed();
        break;
    case ST_SOFTEN_EDGE:
    case ST_UNSOFTEN_EDGE:
        // Softening and unsoftening start alike and take no position. run_continue_scribble()
        // tells them apart.
        segmentation_op->start_edge_scribble();
        if (editor_interface)
            editor_interface->request_render();
        break;
    case ST_TREE_SKY:
    case ST_SILHOUETTE_SKY:
        // A sky stroke takes its label from the tool and not from the picture under the pointer.
        // It also leaves the highlight as it was.
        scribble_label = scribble_type == ST_TREE_SKY ? segmentation_op->inq_tree_sky_label()
                                                      : segmentation_op->inq_silhouette_sky_label();
        scribble_component = segmentation_op->start_scribble(x, y, scribble_label);
        sky_stroke = true;
        if (editor_interface)
            editor_interface->request_render();
        break;
    case ST_SMALL_OBJECTS:
        segmentation_op->start_small_objects_scribble(x, y);
        if (editor_interface)
            editor_interface->request_render();
        break;
    }
    publish_label_snapshot();
}

void VistelEditor::continue_scribble(int x, int y)
{
    if (!is_queued_call()) {
        run_continue_scribble(x, y);
        return;
    }
    EditorRequest request;
    request.type = ER_CONTINUE_SCRIBBLE;
    request.arguments.doubles[0] = x;
    request.arguments.doubles[1] = y;
    post(request);
}

void VistelEditor::run_continue_scribble(int x, int y)
{
    QMutexLocker lock(&editor_mutex);
    if (!segmentation_op) {
        qDebug("continue_scribble without a segmentation; dropped");
        return;
    }
    // Relies on the scribble_type chosen by run_start_scribble(), so a stroke has to be started
    // first. The snapshot is not published for each point; that happens at the start and the end
    // of the stroke.
    switch (scribble_type) {
    case ST_SCRIBBLE:
    case ST_TREE_SKY:
    case ST_SILHOUETTE_SKY:
        segmentation_op->continue_scribble(x, y);
        break;
    case ST_SOFTEN_EDGE:
    case ST_UNSOFTEN_EDGE:
        // The last argument is true for unsoftening and false for softening.
        segmentation_op->continue_edge_scribble(x, y, scribble_type == ST_UNSOFTEN_EDGE);
        break;
    case ST_SMALL_OBJECTS:
        segmentation_op->continue_small_objects_scribble(x, y);
        break;
    }
    if (editor_interface)
        editor_interface->request_render();
}

void VistelEditor::end_scribble()
{
    if (!is_queued_call()) {
        run_end_scribble();
        return;
    }
    // Released on the GUI thread as soon as the stroke ends there, ahead of the queued end
    // request.
    previews_held = false;
    EditorRequest request;
    request.type = ER_END_SCRIBBLE;
    post(request);
}

void VistelEditor::run_end_scribble()
{
    // Cleared before the check for a segmentation, so a dropped end request releases the previews
    // too.
    previews_held = false;
    QMutexLocker lock(&editor_mutex);
    if (!segmentation_op) {
        qDebug("end_scribble without a segmentation; dropped");
        return;
    }
    switch (scribble_type) {
    case ST_SCRIBBLE:
    case ST_TREE_SKY:
    case ST_SILHOUETTE_SKY:
        preview_net_stale = true;
        segmentation_op->end_scribble();
        if (editor_interface)
            editor_interface->request_render();
        // A highlight set by a free stroke lasts as long as the stroke. With the area locked it
        // belongs to the selected label and stays until the area is unlocked.
        if (!area_locked) {
            highlight_component = 0;
            set_highlight(0);
            emit label_highlights_changed();
        }
        break;
    case ST_SOFTEN_EDGE:
    case ST_UNSOFTEN_EDGE:
        preview_net_stale = true;
        segmentation_op->end_edge_scribble();
        break;
    case ST_SMALL_OBJECTS:
        break;
    }
    sky_stroke = false;
    publish_label_snapshot();
}

// On the GUI thread this doesn't wait for the segmentation: it answers from the snapshot if a
// label is selected, and otherwise returns the last hint known.
QString VistelEditor::inq_mouse_scribble_hint(int x, int y)
{
    if (!is_queued_call())
        return run_scribble_hint(x, y);
    {
        QMutexLocker lock(&snapshot_mutex);
        // The expected selection is used, so the hint is right even while a select request is
        // still queued. The range test covers -1 as well as an index the published list doesn't
        // hold.
        const int locked = expected_selected_label;
        if (locked >= 0 && locked < snapshot.labels.size())
            return last_hint = tr("Select %1").arg(snapshot.labels[locked].type, 0, QLatin1Char(' '));
    }
    // Without a selection the hint depends on the label under the pointer, which the segmentation
    // has to find. The request brings the answer later through scribble_hint_changed().
    EditorRequest request;
    request.type = ER_SCRIBBLE_HINT;
    request.arguments.doubles[0] = x;
    request.arguments.doubles[1] = y;
    post(request);
    QMutexLocker lock(&snapshot_mutex);
    return last_hint;
}

QString VistelEditor::run_scribble_hint(int x, int y)
{
    QMutexLocker lock(&editor_mutex);
    if (!segmentation_op)
        return QString();
    // A locked area names the selected label, as in "Select Sky"; a free one names the label at
    // the position, as in "Pull Sky" with "to extend" on a second line.
    const QString hint = area_locked
                             ? tr("Select %1").arg(segmentation_op->inq_label_type(selected_label), 0, QLatin1Char(' '))
                             : tr("Pull %1\nto extend")
                                   .arg(segmentation_op->inq_label_type(segmentation_op->inq_label_at(x, y)), 0,
                                        QLatin1Char(' '));
    // Taken while editor_mutex is held, the same order as in publish_label_snapshot(). Code that
    // took the two mutexes the other way round could deadlock with this.
    QMutexLocker hold(&snapshot_mutex);
    last_hint = hint;
    return hint;
}

// ---- Queries ----------------------------------------------------------------------------------

int VistelEditor::inq_n_labels()
{
    QMutexLocker lock(&snapshot_mutex);
    return snapshot.labels.size();
}

bool VistelEditor::inq_label_active(int label_index)
{
    QMutexLocker lock(&snapshot_mutex);
    // The range test comes first because the list may have shrunk since the caller got its index.
    // An index outside it counts as not active.
    return label_index >= 0 && label_index < snapshot.labels.size() && snapshot.labels[label_index].active;
}

QString VistelEditor::inq_label_type(int label_index)
{
    QMutexLocker lock(&snapshot_mutex);
    return label_index >= 0 && label_index < snapshot.labels.size() ? snapshot.labels[label_index].type : QString();
}

void VistelEditor::inq_label_pos(int label_index, int& x, int& y)
{
    QMutexLocker lock(&snapshot_mutex);
    // Both coordinates are set before the test, so an index out of range yields -1, -1 and not
    // leftover values.
    x = y = -1;
    if (label_index >= 0 && label_index < snapshot.labels.size()) {
        x = snapshot.labels[label_index].x;
        y = snapshot.labels[label_index].y;
    }
}

int VistelEditor::inq_label_x_pos(int label_index)
{
    int x, y;
    inq_label_pos(label_index, x, y);
    return x;
}

int VistelEditor::inq_label_y_pos(int label_index)
{
    int x, y;
    inq_label_pos(label_index, x, y);
    return y;
}

QColor VistelEditor::inq_label_colour(int index)
{
    QMutexLocker lock(&snapshot_mutex);
    // An index out of range gives an invalid QColor, which a caller can tell by isValid().
    return index >= 0 && index < snapshot.labels.size() ? snapshot.labels[index].colour : QColor();
}

bool VistelEditor::inq_label_higlighted(int label_index)
{
    QMutexLocker lock(&snapshot_mutex);
    // The test against 0 is needed: with nothing highlighted, labels without a component would
    // otherwise match. Labels that share the highlighted component are reported together.
    return label_index >= 0 && label_index < snapshot.labels.size() && snapshot.highlight_component != 0 &&
           snapshot.labels[label_index].component == snapshot.highlight_component;
}

bool VistelEditor::inq_tree_sky_tool_available()
{
    QMutexLocker lock(&snapshot_mutex);
    return snapshot.tree_sky_available;
}

bool VistelEditor::inq_silhouette_tool_available()
{
    QMutexLocker lock(&snapshot_mutex);
    return snapshot.silhouette_available;
}

QStringList VistelEditor::inq_label_class_names()
{
    QMutexLocker lock(&snapshot_mutex);
    return snapshot.class_names;
}

int VistelEditor::inq_selected_label()
{
    QMutexLocker lock(&snapshot_mutex);
    return snapshot.selected_label;
}

bool VistelEditor::is_segmentation_ready()
{
    QMutexLocker lock(&snapshot_mutex);
    return snapshot.ready;
}

QString VistelEditor::inq_segmentation_problem()
{
    QMutexLocker lock(&snapshot_mutex);
    return snapshot.problem;
}

// ---- Horizon and the segmentation view --------------------------------------------------------

void VistelEditor::set_float_any_thread(ParameterTyped<float>* parameter, float value)
{
    if (!parameter)
        return;
    QThread* gui = gui_thread.load();
    if (editor_interface && gui && QThread::currentThread() == gui) {
        editor_interface->set_float_parameter(parameter, value);
        return;
    }
    set_float_parameter(parameter, value);
}

double VistelEditor::inq_horizon_softness()
{
    QMutexLocker lock(&snapshot_mutex);
    return snapshot.softness;
}

void VistelEditor::set_horizon_softness(double softness)
{
    ParameterPixels* soften = segmentation_op ? segmentation_op->soften_horizon_parameter() : nullptr;
    if (!soften) {
        qDebug("set_horizon_softness without a segmentation; dropped");
        return;
    }
    // Turns the fraction back into the parameter's own unit: 0.25 with a maximum of 40 sets 10.
    set_float_any_thread(soften, float(softness * double(soften->inq_meta()->inq_maximum())));
}

bool VistelEditor::inq_use_horizon_for_selections()
{
    QMutexLocker lock(&snapshot_mutex);
    return snapshot.use_horizon;
}

void VistelEditor::use_horizon_for_selections(bool use)
{
    // There is no queued form of this call: it takes editor_mutex on the calling thread and
    // changes the parameter through main_net.
    QMutexLocker lock(&editor_mutex);
    if (!segmentation_op || !main_net) {
        qDebug("use_horizon_for_selections without a segmentation; dropped");
        return;
    }
    preview_net_stale = true;
    main_net->set_parameter(segmentation_op->use_horizon_parameter(), use);
    publish_label_snapshot();
}

double VistelEditor::inq_sel_vis_greyscale_opacity()
{
    QMutexLocker lock(&snapshot_mutex);
    return snapshot.greyscale_opacity;
}

double VistelEditor::inq_sel_vis_opacity()
{
    QMutexLocker lock(&snapshot_mutex);
    return snapshot.selection_opacity;
}

void VistelEditor::set_sel_vis_greyscale_opacity(double opacity)
{
    // The opacity is passed on unscaled, and without a visualiser the call has no effect.
    if (visualiser_op)
        set_float_any_thread(visualiser_op->opacity_parameter(), float(opacity));
}

void VistelEditor::set_sel_vis_opacity(double opacity)
{
    if (visualiser_op)
        set_float_any_thread(visualiser_op->selection_opacity_parameter(), float(opacity));
}

// ---- Lighting strokes and object heights ------------------------------------------------------

void VistelEditor::set_lighting_model(Make3DOp* model)
{
    QMutexLocker lock(&editor_mutex);
    lighting_model = model;
}

Make3DOp* VistelEditor::inq_lighting_model() const
{
    return lighting_model.data();
}

// The lighting strokes have no request type; they take editor_mutex on the calling thread. A
// stroke runs from here through continue_lighting_scribble() to end_lighting_scribble(), which
// closes the group opened here.
void VistelEditor::start_lighting_scribble(double x, double y)
{
    previews_held = true;
    QMutexLocker lock(&editor_mutex);
    if (!lighting_model || !main_net) {
        qDebug("Lighting stroke without a Lighting section; dropped");
        return;
    }
    preview_net_stale = true;
    // A group that is still open is closed first, so this stroke gets a group of its own and
    // doesn't add to an earlier one.
    if (main_net->inq_open_group())
        main_net->end_group();
    main_net->begin_group(QStringLiteral("Lighting scribble"));
    lighting_model->start_lighting_scribble(x, y);
}

void VistelEditor::continue_lighting_scribble(double x, double y)
{
    QMutexLocker lock(&editor_mutex);
    if (!lighting_model) {
        qDebug("Lighting stroke without a Lighting section; dropped");
        return;
    }
    lighting_model->continue_lighting_scribble(x, y);
}

void VistelEditor::aim_lighting_stroke(double x, double y)
{
    QMutexLocker lock(&editor_mutex);
    if (!lighting_model) {
        qDebug("Lighting stroke without a Lighting section; dropped");
        return;
    }
    lighting_model->aim_lighting_stroke(x, y);
}

void VistelEditor::end_lighting_scribble()
{
    // Cleared before the check, because start_lighting_scribble() sets it even when it then drops
    // the stroke. Otherwise a stroke without a model would keep the previews held.
    previews_held = false;
    QMutexLocker lock(&editor_mutex);
    if (!lighting_model || !main_net) {
        qDebug("Lighting stroke without a Lighting section; dropped");
        return;
    }
    // The stroke ends before the group closes, so that changes made by ending it still fall inside
    // the group.
    lighting_model->end_lighting_scribble();
    if (main_net->inq_open_group())
        main_net->end_group();
}

void VistelEditor::estimate_object_heights()
{
    QMutexLocker lock(&editor_mutex);
    if (!lighting_model) {
        qDebug("estimate_object_heights without a Lighting section; dropped");
        return;
    }
    // Marked before the heights are estimated, and just when there is a model to estimate them.
    preview_net_stale = true;
    lighting_model->estimate_object_heights();
}
