#include "app/editor/VistelEditor.h"

#include "app/editor/PresetPreviewImageProvider.h"
#include "app/editor/PresetPrompt.h"
#include "app/editor/PresetWork.h"

#include "app/editor/ProjectFileException.h"
#include "app/editor/SegmentationStateKeep.h"
#include "app/editor/ViewFrameSpare.h"

#include "app/item/GuiThread.h"
#include "app/sections/EditorSection.h"
#include "app/sections/RVEPoint.h"
#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "imagefiles/metadata/ZExifData.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/writers/ZJpgImageWriter.h"
#include "imagefiles/writers/ZTiffImageWriter.h"
#include "operations/advanced/StraightenOp.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/blur/NoiseControlOp.h"
#include "operations/core/commands/GroupCommand.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/Effect.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/SecondaryOperationNet.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/operation/RenderProgress.h"
#include "operations/core/parameters/Parameter.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/recolour/SwatchOp.h"
#include "operations/selections/SelectionVisualiserAllOp.h"
#include "operations/selections/SelectionVisualiserOp.h"
#include "operations/sky/SkyInternal.h"
#include "operations/source/LoadImageOp.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "scene/make3d/Make3DOp.h"
#include "scene/segmentation/SegmentationOp.h"
#include "selection/MakeSelectionOp.h"
#include "vision/segmentation/pipelines/MultiClassSPSegmentation.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QPointer>
#include <QUndoStack>
#include <QMutexLocker>
#include <QQmlEngine>
#include <QThread>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace {

constexpr OpTypeId segmentation_type = 1100;
constexpr OpTypeId visualiser_all_type = 1001;
// The opacities of the segmentation view when it is made: the photo hardly
// greyed, and the classes coloured enough to be told apart on any photo (a
// tint of a few levels is lost on one).
constexpr float initial_view_opacity = 0.051f;
constexpr float initial_class_opacity = 0.6f;

// A file that opens with the operation-net stream's magic, whatever its
// name. Only regular files are read: a pipe would wait for a writer.
bool has_project_header(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const ZData magic = OpWriter::inq_op_net_magic();
    const QByteArray head = file.read(qint64(magic.inq_size()));
    return head.size() == int(magic.inq_size()) &&
           std::equal(head.begin(), head.end(), reinterpret_cast<const char*>(magic.inq_data()));
}

// Unlocks a container view when the scope ends, also when an exception
// passes.
struct WrapperLock {
    PixelMapContainerBase* holder;
    ZGeneralPixelMap* map;
    explicit WrapperLock(PixelMapContainerBase* h) : holder(h), map(h ? h->lock() : nullptr) {}
    ~WrapperLock()
    {
        if (holder && map)
            holder->unlock();
    }
    WrapperLock(const WrapperLock&) = delete;
    WrapperLock& operator=(const WrapperLock&) = delete;
};

} // namespace

template <typename T>
T* find_consumer(PixelMapOperation* op, int output, int n)
{
    if (!op || output < 0 || output >= op->inq_max_n_outputs())
        return nullptr;
    for (const OutputWatcher& watcher : op->inq_watchers(output)) {
        if (auto* hit = qobject_cast<T*>(watcher.operation)) {
            if (n == 0)
                return hit;
            --n;
        }
    }
    return nullptr;
}

template DummyOp* find_consumer<DummyOp>(PixelMapOperation*, int, int);
template SegmentationOp* find_consumer<SegmentationOp>(PixelMapOperation*, int, int);
// The operations the sections' binding constructors look for.
template SwatchOp* find_consumer<SwatchOp>(PixelMapOperation*, int, int);
template NoiseControlOp* find_consumer<NoiseControlOp>(PixelMapOperation*, int, int);
template StraightenOp* find_consumer<StraightenOp>(PixelMapOperation*, int, int);

VistelEditor::VistelEditor(ThreadedOpNetEditor* editor_interface) : editor_interface(editor_interface)
{
    // QML calls and queued signals reach the editor on the GUI thread; its
    // nets are still worked on by the editor thread that made it.
    QThread* target = gui_thread ? gui_thread.load() : QCoreApplication::instance()->thread();
    if (target && thread() != target)
        moveToThread(target);
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
    // Not a child: it stays on the thread that makes the editor.
    preset_work = new PresetWork;
    PresetPreviewImageProvider::offer_editor(this);
}

VistelEditor::~VistelEditor()
{
    PresetPreviewImageProvider::editor_gone(this);
    emit closing();
    clear_contents();
    delete preset_work;
}

void VistelEditor::clear_contents()
{
    release_source_image();
    // The sections go before the nets they point into. QML may still hold
    // them until it has heard closing: they are deleted on the GUI thread.
    {
        QMutexLocker lock(&section_mutex);
        for (EditorSection* section : main_sections + preview_sections)
            section->deleteLater();
        main_sections.clear();
        preview_sections.clear();
        fixes_section = nullptr;
        fixes_twin = nullptr;
        lighting_section = lighting_twin = nullptr;
        distance_section = distance_twin = nullptr;
        style_section = style_twin = nullptr;
        picture_section = picture_twin = nullptr;
        global_section = global_twin = nullptr;
    }
    // Not under section_mutex: the provider's mutex comes first.
    PresetPreviewImageProvider::clear_requests();
    // Unless another editor (the next photo's) leads by now. The leader
    // may be gone already: it is compared, never read.
    PixelMapOperation* leading = RVEPoint::leading_op.load();
    for (OperationNet* net : {main_net, static_cast<OperationNet*>(parallel_net)})
        if (leading && net && net->inq_operations().contains(leading))
            RVEPoint::leading_op.compare_exchange_strong(leading, nullptr);
    // The secondary nets refer to the main net: they go first.
    delete visualiser_net;
    delete parallel_net;
    delete main_net;
    visualiser_net = nullptr;
    parallel_net = nullptr;
    main_net = nullptr;
    load_op = nullptr;
    main_chain_end = nullptr;
    preview_chain_end = nullptr;
    visualiser_op = nullptr;
    segmentation_op = nullptr;
    main_chain_start = nullptr;
    preview_chain_start = nullptr;
    selection_visualiser = nullptr;
    selection_view.clear();
    edits_effect = nullptr;
    last_rendered_map = nullptr;
}

void VistelEditor::create_nets()
{
    main_net = new OperationNet("Orvenna", 1);
    visualiser_net = new SecondaryOperationNet("Visualiser", main_net);
    parallel_net = new SecondaryOperationNet("Parallel", main_net);
}

int VistelEditor::load(const QString& path)
{
    // A project is known by its header; a damaged one, by its name.
    if (path.endsWith(QLatin1String("kx"), Qt::CaseInsensitive) || has_project_header(path)) {
        try {
            load_op_net(path);
        } catch (const ProjectFileException&) {
            throw;
        } catch (const ZException& e) {
            // The user is told which project failed and why.
            throw ProjectFileException(path, e);
        }
        return 1;
    }
    load_image(path);
    return 0;
}

void VistelEditor::check_segmentation_data()
{
    // The Sky section works without its model file, on the photo's own sky
    // alone; the user hears why the library skies are missing.
    {
        const ZFilePath sky_model = SkyInternal::inq_model_path();
        const SkyInternal probe(sky_model);
        if (!probe.inq_model_error().isEmpty())
            imaging_core.notify_user_message(
                tr("The Sky section uses the photo's own sky, without library skies: %1 is missing or damaged (%2)")
                    .arg(sky_model.to_native_qstring(), probe.inq_model_error()),
                false, this);
    }
    const QString folder =
        QDir(inq_data_directory().to_native_folder_qstring()).filePath(QStringLiteral("VisionConfig")) + '/';
    std::vector<TavikVisionLib::VString> problems;
    // The check never stops the photo: whatever it throws, the folder is
    // named once and the photo opens without scene labels.
    try {
        problems = TavikVisionLib::MultiClassSPSegmentation::inq_data_file_problems(TavikVisionLib::VString(folder));
    } catch (...) {
        imaging_core.notify_user_message(
            tr("The scene labels cannot be used: the data files in %1 could not be checked").arg(QDir::toNativeSeparators(folder)),
            false, this);
        return;
    }
    if (problems.empty())
        return;
    QStringList names;
    for (const TavikVisionLib::VString& name : problems)
        names << name.to_q_string();
    imaging_core.notify_user_message(
        tr("The scene labels cannot be used: these data files are missing or damaged: %1").arg(names.join(", ")),
        false, this);
}

PixelMapOperation* VistelEditor::picture_dummy() const
{
    return find_consumer<DummyOp>(load_op, 0, 0);
}

void VistelEditor::build_picture_nets(const QString& path)
{
    QMutexLocker lock(&editor_mutex);
    clear_contents();
    create_nets();

    main_net->begin_macro(QStringLiteral("Load image"));
    struct MacroEnd {
        OperationNet* net;
        ~MacroEnd() { net->end_macro(); }
    } macro_end{main_net};

    load_op = qobject_cast<LoadImageOp*>(main_net->add_operation(OpTypeId(10), 0, 0, nullptr));
    if (!load_op)
        throw ZException("The load image operation is not registered");
    hand_cancel_check_to_loader();
    main_net->set_parameter(load_op->inq_file_name_parameter(), path);
    main_net->add_effect(tr("Original Image"), load_op, load_op, 8);
    PixelMapOperation* picture = picture_dummy();
    if (!picture)
        throw ZException("The picture could not be added to the net");

    main_chain_end = main_net->add_operation(OpTypeId(1), 0, 0, nullptr);
    main_net->set_input(main_chain_end, picture, 0, 0);
    preview_chain_end = parallel_net->add_operation(OpTypeId(1), 0, 0, nullptr);
    parallel_net->set_input(preview_chain_end, picture, 0, 0);
    edits_effect = main_net->add_effect(tr("Edits"), picture, main_chain_end, 0);
}

void VistelEditor::load_image(const QString& path)
{
    build_picture_nets(path);
    // A photo just opened has nothing to save yet.
    QMutexLocker lock(&editor_mutex);
    main_net->inq_undo_stack()->setClean();
    changed_since_save = false;
}

void VistelEditor::load_op_net(const QString& path)
{
    // The file is read whole, into nets of its own, before anything open
    // goes: a file the reader refuses (damaged, cut, with bytes after its
    // end, another version) leaves the editor as it was.
    OperationNetSet nets;
    try {
        nets = load_operation_net(ZFilePath(path), [] {
            OperationNetSet made;
            made.main = std::make_unique<OperationNet>("Orvenna", 1);
            made.secondaries.push_back(std::make_unique<SecondaryOperationNet>("Visualiser", made.main.get()));
            made.secondaries.push_back(std::make_unique<SecondaryOperationNet>("Parallel", made.main.get()));
            return made;
        });
    } catch (const ZFileException& e) {
        // The user hears what is wrong with the project in plain words; a
        // file that cannot be opened or read says so itself.
        if (e.inq_code() == 3)
            throw ZException("The operation-net file is damaged");
        throw;
    }

    QMutexLocker lock(&editor_mutex);
    clear_contents();
    main_net = nets.main.release();
    visualiser_net = static_cast<SecondaryOperationNet*>(nets.secondaries[0].release());
    parallel_net = static_cast<SecondaryOperationNet*>(nets.secondaries[1].release());
    changed_since_save = false;

    if (main_net->inq_n_effects() < 2 || main_net->inq_n_operations() < 1)
        throw ZException("The operation-net file holds no edited picture");
    edits_effect = main_net->inq_effect(1);
    load_op = qobject_cast<LoadImageOp*>(main_net->inq_operation(0));
    if (!load_op)
        throw ZException("The operation-net file holds no picture");
    // A loader without a name has nothing to tell: the project says so.
    if (load_op->inq_file_name_parameter()->inq_value().isEmpty())
        throw ZException("The project names no photo");
    hand_cancel_check_to_loader();
    main_chain_end = edits_effect->inq_output();
    PixelMapOperation* picture = picture_dummy();
    if (!picture || !main_chain_end)
        throw ZException("The operation-net file holds no edited picture");
    preview_chain_end = parallel_net->add_operation(OpTypeId(1), 0, 0, nullptr);
    parallel_net->set_input(preview_chain_end, picture, 0, 0);
    // A project edited with the removal tool keeps its stage.
    bind_loaded_segmentation();
    feed_preview_chain();
    bind_loaded_sections();
    main_net->clear_undo_stack();
    publish_label_snapshot();
    lock.unlock();
    // Finds every class section in place and joins the chain ends, the
    // saved heights kept.
    update_section_list(false);
    // Records that read but give no edited picture (a damaged link, values
    // of an operation that leave it without an output) would open to a
    // blank window. A photo without stored pixels is read later; its edits
    // are judged then.
    QMutexLocker judged(&editor_mutex);
    if (load_op->inq_output(0) && main_chain_end->inq_output_rect(0).is_empty())
        throw ZException("The project's edits give no picture");
}

void VistelEditor::bind_loaded_segmentation()
{
    // The segmentation lies behind the stages: the first one downstream of
    // the picture in the main net.
    std::vector<PixelMapOperation*> todo{picture_dummy()};
    std::set<PixelMapOperation*> seen;
    while (!todo.empty() && !segmentation_op) {
        PixelMapOperation* op = todo.back();
        todo.pop_back();
        if (!op || !seen.insert(op).second)
            continue;
        segmentation_op = find_consumer<SegmentationOp>(op, 0, 0);
        for (const OutputWatcher& watcher : op->inq_watchers(0))
            if (watcher.operation && watcher.operation->inq_net() == main_net)
                todo.push_back(watcher.operation);
    }
    if (!segmentation_op)
        throw ZException("The operation-net file holds no scene segmentation");
    create_visualiser();
    main_chain_start = find_consumer<DummyOp>(segmentation_op, 0, 0);
    if (!main_chain_start) {
        main_chain_start = main_net->add_operation(OpTypeId(1), 0, 0, nullptr);
        main_net->set_input(main_chain_start, segmentation_op, 0, 0);
    }
    preview_chain_start = parallel_net->add_operation(OpTypeId(1), 0, 0, nullptr);
    parallel_net->set_input(preview_chain_start, segmentation_op, 0, 0);
}

void VistelEditor::create_visualiser()
{
    visualiser_op = qobject_cast<SelectionVisualiserAllOp*>(
        visualiser_net->add_operation(visualiser_all_type, 0, 0, nullptr));
    if (!visualiser_op)
        throw ZException("The segmentation view is not registered");
    visualiser_net->set_input(visualiser_op, segmentation_op, 0, 0);
    visualiser_net->set_parameter(visualiser_op->opacity_parameter(), initial_view_opacity);
    visualiser_net->set_parameter(visualiser_op->selection_opacity_parameter(), initial_class_opacity);
}

PixelMapOperation* VistelEditor::inq_stage_end() const
{
    // The segmentation reads the last stage, whatever kinds the stages are.
    if (segmentation_op)
        if (PixelMapOperation* end = segmentation_op->inq_input_source(0))
            return end;
    return inq_picture_stage_end();
}

RemoveObjectOp* VistelEditor::inq_removal_stage() const
{
    return find_consumer<RemoveObjectOp>(picture_dummy(), 0, 0);
}

void VistelEditor::feed_preview_chain()
{
    PixelMapOperation* picture = picture_dummy();
    if (!preview_chain_end || !picture)
        return;
    PixelMapOperation* wanted = inq_stage_end();
    if (!wanted)
        wanted = picture;
    if (preview_chain_end->inq_input_source(0) != wanted)
        preview_chain_end->set_input(wanted, 0, 0);
}

RemoveObjectOp* VistelEditor::add_removal_stage()
{
    QMutexLocker lock(&editor_mutex);
    PixelMapOperation* picture = picture_dummy();
    if (!main_net || !picture)
        return nullptr;
    if (RemoveObjectOp* stage = inq_removal_stage())
        return stage;
    return qobject_cast<RemoveObjectOp*>(insert_stage(picture, OpTypeIds::remove_object, removal_stage_text(),
                                                      "The object-removal operation is not registered", {}));
}

PixelMapOperation* VistelEditor::insert_stage(PixelMapOperation* end, OpTypeId type, const QString& text,
                                              const char* missing,
                                              const std::function<void(PixelMapOperation*)>& prepare)
{
    // Every consumer of end in the main net before the stage becomes one of
    // the stage's; the Parallel net follows through feed_preview_chain.
    QList<QPair<QPointer<PixelMapOperation>, int>> consumers;
    for (const OutputWatcher& watcher : end->inq_watchers(0))
        if (watcher.operation)
            consumers.append({QPointer<PixelMapOperation>(watcher.operation), watcher.input});
    main_net->begin_macro(text);
    PixelMapOperation* stage = nullptr;
    {
        struct MacroEnd {
            OperationNet* net;
            ~MacroEnd() { net->end_macro(); }
        } macro_end{main_net};
        SegmentationKeepScope keep(main_net);
        stage = main_net->add_operation(type, 0, 0, edits_effect);
        if (!stage)
            throw ZException(missing);
        if (prepare)
            prepare(stage);
        main_net->set_input(stage, end, 0, 0);
        for (const auto& consumer : consumers) {
            PixelMapOperation* op = consumer.first.data();
            if (!op || op == stage || op->inq_input_source(consumer.second) != end)
                continue;
            if (op->inq_net() == main_net)
                main_net->set_input(op, stage, consumer.second, 0);
        }
    }
    feed_preview_chain();
    preview_net_stale = true;
    return stage;
}

bool VistelEditor::is_next_undo(const QString& text)
{
    if (!main_net)
        return false;
    const QUndoStack* stack = main_net->inq_undo_stack();
    const QUndoCommand* next = stack->index() > 0 ? stack->command(stack->index() - 1) : nullptr;
    return next && next->text() == text;
}

bool VistelEditor::is_removal_stage_next_undo()
{
    QMutexLocker lock(&editor_mutex);
    return is_next_undo(removal_stage_text()) && inq_removal_stage();
}

// ---- Selection stages --------------------------------------------------------------------------

QList<MakeSelectionOp*> VistelEditor::inq_selection_stages() const
{
    QList<MakeSelectionOp*> stages;
    PixelMapOperation* at = inq_removal_stage();
    if (!at)
        at = picture_dummy();
    while (at) {
        auto* next = find_consumer<MakeSelectionOp>(at, 0, 0);
        if (!next || stages.contains(next))
            break;
        stages.append(next);
        at = next;
    }
    return stages;
}

PixelMapOperation* VistelEditor::inq_picture_stage_end() const
{
    const QList<MakeSelectionOp*> stages = inq_selection_stages();
    if (!stages.isEmpty())
        return stages.last();
    if (RemoveObjectOp* removal = inq_removal_stage())
        return removal;
    return picture_dummy();
}

QString VistelEditor::free_selection_name(const OperationNet* net)
{
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("Selection %1").arg(n);
        if (!net || net->inq_component_id(name) == 0)
            return name;
    }
}

MakeSelectionOp* VistelEditor::add_selection_stage()
{
    QMutexLocker lock(&editor_mutex);
    PixelMapOperation* end = inq_picture_stage_end();
    if (!main_net || !end)
        return nullptr;
    // Every consumer of the stage's end before the new stage becomes one.
    QList<QPair<QPointer<PixelMapOperation>, int>> consumers;
    for (const OutputWatcher& watcher : end->inq_watchers(0))
        if (watcher.operation)
            consumers.append({QPointer<PixelMapOperation>(watcher.operation), watcher.input});
    const QString name = free_selection_name(main_net);
    return qobject_cast<MakeSelectionOp*>(insert_stage(
        end, OpTypeIds::make_selection, selection_stage_text(), "The make-selection operation is not registered",
        [&](PixelMapOperation* op) {
            // Named before its input comes: the component is registered then.
            if (auto* stage = qobject_cast<MakeSelectionOp*>(op))
                main_net->set_parameter(stage->name_parameter(), name);
        }));
}

bool VistelEditor::delete_selection_stage(int index)
{
    QMutexLocker lock(&editor_mutex);
    const QList<MakeSelectionOp*> stages = inq_selection_stages();
    if (!main_net || index < 0 || index >= stages.size())
        return false;
    MakeSelectionOp* stage = stages[index];
    PixelMapOperation* source = stage->inq_input_source(0);
    const int source_output = stage->inq_input_source_output(0);
    QList<QPair<QPointer<PixelMapOperation>, int>> consumers;
    for (const OutputWatcher& watcher : stage->inq_watchers(0))
        if (watcher.operation)
            consumers.append({QPointer<PixelMapOperation>(watcher.operation), watcher.input});
    main_net->begin_macro(tr("Delete selection"));
    {
        struct MacroEnd {
            OperationNet* net;
            ~MacroEnd() { net->end_macro(); }
        } macro_end{main_net};
        SegmentationKeepScope keep(main_net);
        // What read the stage reads its picture, as before the stage came.
        for (const auto& consumer : consumers) {
            PixelMapOperation* op = consumer.first.data();
            if (op && op != stage && op->inq_net() == main_net && op->inq_input_source(consumer.second) == stage)
                main_net->set_input(op, source, consumer.second, source_output);
        }
        if (selection_view == stage)
            selection_view.clear();
        main_net->remove_operation(stage);
    }
    feed_preview_chain();
    preview_net_stale = true;
    last_rendered_map = nullptr;
    return true;
}

bool VistelEditor::is_selection_stage_next_undo()
{
    QMutexLocker lock(&editor_mutex);
    return is_next_undo(selection_stage_text());
}

MakeSelectionOp* VistelEditor::inq_selection_view() const
{
    return qobject_cast<MakeSelectionOp*>(selection_view.data());
}

void VistelEditor::set_selection_view(MakeSelectionOp* stage)
{
    QMutexLocker lock(&editor_mutex);
    if (!stage || !visualiser_net || stage->inq_net() != main_net) {
        selection_view.clear();
        last_rendered_map = nullptr;
        return;
    }
    if (!selection_visualiser) {
        selection_visualiser = visualiser_net->add_operation(OpTypeIds::selection_visualiser, 0, 0, nullptr);
        if (!selection_visualiser)
            throw ZException("The selection visualiser is not registered");
    }
    auto* tint = qobject_cast<SelectionVisualiserOp*>(selection_visualiser);
    if (!tint)
        return;
    if (tint->inq_input_source(0) != stage)
        visualiser_net->set_input(tint, stage, 0, 0);
    if (tint->type_parameter()->inq_value() != VisualisationType::red_overlay)
        visualiser_net->set_parameter(tint->type_parameter(), VisualisationType::red_overlay);
    if (tint->opacity_parameter()->inq_value() != 0.5f)
        visualiser_net->set_parameter(tint->opacity_parameter(), 0.5f);
    const int id = stage->id_parameter()->inq_value();
    if (tint->selection_parameter()->inq_value() != id)
        visualiser_net->set_parameter(tint->selection_parameter(), id);
    visualiser_net->clear_undo_stack();
    selection_view = stage;
    last_rendered_map = nullptr;
}

OperationNet* VistelEditor::inq_view_net() const
{
    if (selection_view && selection_visualiser)
        return visualiser_net;
    return view_operation == VIEW_SEGMENTS ? static_cast<OperationNet*>(visualiser_net) : main_net;
}

PixelMapOperation* VistelEditor::inq_view_op() const
{
    if (selection_view && selection_visualiser)
        return selection_visualiser;
    return view_operation == VIEW_SEGMENTS ? visualiser_op : main_chain_end;
}

void VistelEditor::set_cancel_check(std::function<bool()> check)
{
    QMutexLocker lock(&editor_mutex);
    cancel_check = std::move(check);
    hand_cancel_check_to_loader();
}

void VistelEditor::hand_cancel_check_to_loader()
{
    if (load_op)
        load_op->set_cancel_check(cancel_check);
}

bool VistelEditor::is_modified()
{
    QMutexLocker lock(&editor_mutex);
    return main_net && (changed_since_save || !main_net->inq_undo_stack()->isClean());
}

void VistelEditor::forget_main_undo_history(bool had_changes)
{
    // A cleared stack reads as clean: the changes it held are kept here.
    if (had_changes)
        changed_since_save = true;
    main_net->clear_undo_stack();
}

VistelEditor::ExportFormat VistelEditor::export_format_of(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return EXPORT_JPEG;
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        return EXPORT_TIFF;
    return EXPORT_NONE;
}

QString VistelEditor::export_name_problem(const QString& path)
{
    if (export_format_of(path) != EXPORT_NONE)
        return QString();
    return tr("The picture cannot be exported as %1: the name must end in .jpg, .jpeg (JPEG) or .tif, .tiff (TIFF).")
        .arg(QDir::toNativeSeparators(path));
}

QString VistelEditor::project_name_problem(const QString& path)
{
    if (QFileInfo(path).suffix().compare(QLatin1String("kx"), Qt::CaseInsensitive) == 0 &&
        !QFileInfo(path).completeBaseName().isEmpty())
        return QString();
    return tr("The project cannot be saved as %1: the name must end in .kx.").arg(QDir::toNativeSeparators(path));
}

void VistelEditor::save_op_net(const QString& path)
{
    const QString problem = project_name_problem(path);
    if (!problem.isEmpty())
        throw SaveRefused(problem);
    QMutexLocker lock(&editor_mutex);
    if (!main_net)
        throw SaveRefused(tr("There is no photo to save."));
    save_operation_net(*main_net, ZFilePath(path));
    changed_since_save = false;
}

namespace {

// The same file, also under another name (a link, "..").
bool is_same_file(const QString& a, const QString& b)
{
    const QFileInfo fa(a), fb(b);
    if (!fa.exists() || !fb.exists())
        return false;
    return fa.canonicalFilePath() == fb.canonicalFilePath();
}

// Reads the photo back for the display once the export has ended, also
// when it failed, unless the caller does that itself.
struct ReloadAfterExport {
    OperationNet* net;
    bool wanted;
    ~ReloadAfterExport()
    {
        if (!wanted)
            return;
        // A failure here must not hide the export's own outcome (the loader
        // tells the user itself).
        try {
            net->reload_pending_images();
        } catch (...) {
        }
    }
};

} // namespace

void VistelEditor::reload_after_export()
{
    QMutexLocker lock(&editor_mutex);
    if (main_net)
        main_net->reload_pending_images();
}

bool VistelEditor::export_image(const QString& path, int jpeg_quality, int bits, RenderProgress* progress,
                                bool reload_display)
{
    const ExportFormat format = export_format_of(path);
    if (format == EXPORT_NONE)
        throw SaveRefused(export_name_problem(path));
    if (format == EXPORT_TIFF && bits != 8 && bits != 16)
        throw SaveRefused(tr("A TIFF file holds 8 or 16 bits a channel, not %1.").arg(bits));
    QMutexLocker lock(&editor_mutex);
    if (!main_net || !main_chain_end || !load_op)
        throw SaveRefused(tr("There is no photo to export."));
    // The net still reads the photo's file (strips, the reload for output):
    // writing over it would change what the edit is made of.
    const QString source = load_op->inq_file_name_parameter()->inq_value();
    if (is_same_file(path, source))
        throw SaveRefused(tr("The picture cannot be exported over the photo it is made from:\n%1\n"
                             "Choose another name.")
                              .arg(QDir::toNativeSeparators(path)));
    if (progress && progress->is_cancel_requested())
        return false;

    ReloadAfterExport reload{main_net, reload_display};
    // Each step asks the progress sink between bands of rows (the photo read
    // again for output, the render's operations, the writer), so a cancel
    // is answered within a band rather than a whole step.
    main_net->refresh_images(progress);
    if (progress && progress->is_cancel_requested())
        return false;
    const ZIntRect whole = main_chain_end->inq_output_rect(0);
    if (whole.is_empty())
        throw SaveRefused(tr("The photo has no pixels to export."));
    last_rendered_map = nullptr;
    ZVirtualGeneralPixelMap* rendered = main_net->render_output(0, main_chain_end, 0, OutputAreaMap(whole), progress);
    if (!rendered) {
        if (progress && progress->is_cancel_requested())
            return false;
        throw ZException("The edited picture could not be rendered");
    }
    WrapperLock held(rendered->inq_area_container(whole, 0, 0));
    if (!held.map || held.map->inq_width() != whole.inq_width() || held.map->inq_height() != whole.inq_height())
        throw ZException("The edited picture could not be rendered");
    if (progress && progress->is_cancel_requested())
        return false;

    const ZGeneralPixelMap& picture = *held.map;
    const int picture_bits = picture.inq_bytes_per_channel() * 8;
    const int file_bits = format == EXPORT_JPEG ? 8 : bits;
    std::unique_ptr<ZGeneralPixelMap> converted;
    if (picture_bits != file_bits) {
        converted.reset(picture.clone());
        if (file_bits == 16)
            converted->convert_to_16bit();  // x 257: full scale stays full scale
        else
            converted->convert_to_8bit();
    }
    if (progress && progress->is_cancel_requested())
        return false;
    const ZGeneralPixelMap& out = converted ? *converted : picture;
    // A fourth byte that holds no channel is dropped as alpha is.
    const int channels = out.inq_n_channels_of_map() == 3 ? 4 : out.inq_n_channels_of_map();

    std::unique_ptr<ZImageWriter> writer;
    if (format == EXPORT_JPEG)
        writer = std::make_unique<ZJpgImageWriter>(std::max(1, std::min(jpeg_quality, 100)));
    else
        writer = std::make_unique<ZTiffImageWriter>(1);
    LoadImageOp::copy_metadata_to(load_op, *writer);
    if (const std::shared_ptr<ZImageMetaData>& metadata = writer->inq_metadata()) {
        // The pixels are already turned upright: the file says so.
        auto upright = std::make_shared<ZImageMetaData>(*metadata);
        if (metadata->inq_exif()) {
            auto exif = std::make_shared<ZExifData>(*metadata->inq_exif());
            exif->set_orientation(1);
            upright->set_exif(exif);
        }
        writer->set_metadata(upright);
    }
    // A stopped write leaves the target as it was.
    if (progress)
        writer->set_stop_check([progress] { return progress->is_cancel_requested(); });
    // Net rows run top-down, files are written from the last stored row:
    // the rows are handed over last first, which turns them without a copy.
    const int32_t stride = out.inq_row_stride();
    return writer->write_pixels(ZFilePath(path), out.inq_width(), out.inq_height(),
                                out.inq_row(out.inq_height() - 1), channels, out.inq_bytes_per_channel() * 8, -stride);
}

bool VistelEditor::follow_segmentation_input()
{
    QMutexLocker lock(&editor_mutex);
    if (!segmentation_op || !segmentation_op->follow_changed_picture())
        return false;
    publish_label_snapshot();
    return true;
}

void VistelEditor::initialise_segmentation()
{
    QMutexLocker lock(&editor_mutex);
    if (!main_net || segmentation_op || !OpRegistry::instance().find(segmentation_type) ||
        !OpRegistry::instance().find(visualiser_all_type))
        return;
    PixelMapOperation* feed = inq_stage_end();
    if (!feed)
        return;
    {
        main_net->begin_macro(QStringLiteral("Initialise segmentation"));
        struct MacroEnd {
            OperationNet* net;
            ~MacroEnd() { net->end_macro(); }
        } macro_end{main_net};
        segmentation_op = qobject_cast<SegmentationOp*>(main_net->add_operation(segmentation_type, 0, 0, nullptr));
        if (!segmentation_op)
            throw ZException("The scene segmentation is not registered");
        main_net->set_input(segmentation_op, feed, 0, 0);
        create_visualiser();
        main_chain_start = main_net->add_operation(OpTypeId(1), 0, 0, nullptr);
        main_net->set_input(main_chain_start, segmentation_op, 0, 0);
    }
    preview_chain_start = parallel_net->add_operation(OpTypeId(1), 0, 0, nullptr);
    parallel_net->set_input(preview_chain_start, segmentation_op, 0, 0);
    main_net->clear_undo_stack();
    publish_label_snapshot();
}

void VistelEditor::release_pictures()
{
    QMutexLocker lock(&editor_mutex);
    release_source_image();
    for (OperationNet* net : {static_cast<OperationNet*>(visualiser_net), static_cast<OperationNet*>(parallel_net),
                              main_net})
        if (net)
            net->free_outputs_except(nullptr);
    if (segmentation_op)
        segmentation_op->inq_engine().release();
    last_rendered_map = nullptr;
    ViewFrameSpare::release();
}

ZGeneralPixelMap* VistelEditor::inq_source_image()
{
    QMutexLocker lock(&editor_mutex);
    if (!load_op)
        return nullptr;
    load_op->compute_area(0, 0, OutputAreaMap(ZIntRect(0, 0, 1, 1)));
    release_source_image();
    ZVirtualGeneralPixelMap* out = load_op->inq_output(0);
    ZVirtualGeneralPixelMapComponentPtr component = out ? out->inq_component() : nullptr;
    PixelMapContainer* container = component ? component->inq_level_container_ptr(0) : nullptr;
    if (!container)
        return nullptr;
    ZGeneralPixelMap* map = container->lock();
    if (map) {
        // Every reload of the photo (an export reads it again) gives the
        // loader a new output: the component kept here keeps the locked
        // container alive until the lock is given back.
        source_container = container;
        source_holder = std::move(component);
    }
    return map;
}

void VistelEditor::release_source_image()
{
    if (source_container)
        source_container->unlock();
    source_container = nullptr;
    source_holder.reset();
}

ZVirtualGeneralPixelMapComponentPtr VistelEditor::inq_source_component()
{
    QMutexLocker lock(&editor_mutex);
    if (!load_op)
        return nullptr;
    load_op->compute_area(0, 0, OutputAreaMap(ZIntRect(0, 0, 1, 1)));
    ZVirtualGeneralPixelMap* out = load_op->inq_output(0);
    if (!out || !out->inq_component()->inq_level_container_ptr(0))
        return nullptr;
    return out->inq_component();
}

// The whole pass holds the editor's lock; the display mutex is taken only
// while the view map is replaced or written, so the GUI thread never waits
// for a render.
bool VistelEditor::render_view(ZIntRect& area, int level, int render_option, bool size_changed,
                               ZGeneralPixelMap** view_map, QMutex* display_mutex, bool force,
                               RenderProgress* progress)
{
    Q_UNUSED(render_option);
    QMutexLocker lock(&editor_mutex);
    OperationNet* net = inq_view_net();
    PixelMapOperation* op = inq_view_op();
    if (!net || !op)
        return false;
    ZVirtualGeneralPixelMap* out = op->inq_output(0);
    if (!out) {
        QMutexLocker display(display_mutex);
        ZGeneralPixelMap* const target = *view_map;
        if (!target)
            return false;
        // Opaque black, as every frame is opaque; never into the pixels a
        // map that does not own them looks into (the display's).
        if (!target->inq_owns_data()) {
            *view_map = new ZGeneralPixelMap(target->inq_width(), target->inq_height(), target->inq_pixel_type());
            delete target;
        }
        (*view_map)->clear();
        (*view_map)->set_alpha_opaque();
        return true;
    }

    // Never finer than level 0 nor coarser than the output's last level.
    level = std::max(0, std::min(level, out->inq_n_levels() - 1));
    out->expand_rect_to_level(area, level);
    if (area.is_empty())
        return false;
    const OutputAreaMap areas(area);
    if (!force && out == last_rendered_map && out->is_area_rendered(level, areas))
        return false;
    last_rendered_map = out;

    // The frame is the area at this level: a spare frame of another shape
    // (the last view's, after a zoom) cannot take it, and goes before the
    // render rather than after it, when the render's own maps are all held.
    ZIntRect frame = area;
    out->inq_component()->to_level_coords(frame, level);
    ViewFrameSpare::keep_only(frame.inq_width(), frame.inq_height(), out->inq_component()->inq_pixel_type());

    ZVirtualGeneralPixelMap* rendered = net->render_output(level, op, 0, areas, progress);
    if (!rendered) {
        // A cancelled pass must not count as shown.
        last_rendered_map = nullptr;
        return false;
    }
    WrapperLock held(rendered->inq_area_container(area, level, 0));
    if (!held.map || held.map->inq_width() <= 0 || held.map->inq_height() <= 0)
        return false;

    QMutexLocker display(display_mutex);
    ZGeneralPixelMap* target = *view_map;
    // The map must be exactly the aligned area's size at this level: the
    // caller's size test cannot see how the alignment moved the corners. A
    // map that does not own its pixels looks into what the display shows:
    // the new frame goes into a fresh map, never into those pixels.
    if (size_changed || !target || !target->inq_owns_data() || target->inq_width() != held.map->inq_width() ||
        target->inq_height() != held.map->inq_height() ||
        target->inq_pixel_type() != held.map->inq_pixel_type()) {
        // The display can see only *view_map: the fresh map (the frame the
        // display last let go of when it has this shape, else new pages:
        // tens of megabytes at a fitted view) is filled without holding up
        // a frame that waits for the lock, and swapped in under it.
        display.unlock();
        const int w = held.map->inq_width();
        const int h = held.map->inq_height();
        const int type = held.map->inq_pixel_type();
        std::unique_ptr<ZGeneralPixelMap> fresh = ViewFrameSpare::take(w, h, type);
        if (!fresh)
            fresh = std::make_unique<ZGeneralPixelMap>(w, h, type);
        fresh->copy_opaque_from(*held.map);
        // Meanwhile the display may have taken the old map's pixels and left
        // a map looking into them: whichever map is there now goes.
        display.relock();
        ZGeneralPixelMap* const old = *view_map;
        *view_map = fresh.release();
        display.unlock();
        delete old;
        return true;
    }
    target->copy_opaque_from(*held.map);
    return true;
}

void VistelEditor::undo()
{
    {
        QMutexLocker lock(&editor_mutex);
        if (!main_net)
            return;
        preview_net_stale = true;
        main_net->undo();
        feed_preview_chain();
        publish_label_snapshot();
    }
    emit undo_redo_happened();
}

void VistelEditor::redo()
{
    {
        QMutexLocker lock(&editor_mutex);
        if (!main_net)
            return;
        preview_net_stale = true;
        main_net->redo();
        feed_preview_chain();
        publish_label_snapshot();
    }
    emit undo_redo_happened();
}

void VistelEditor::begin_undo_group(const QString& text)
{
    QMutexLocker lock(&editor_mutex);
    if (!main_net)
        return;
    main_net->begin_group(text.isEmpty() ? QStringLiteral("Undo group") : text);
    // The window's controls open a group without a name at a press and end
    // it at the release: a drag is one step, and the next drag another (the
    // canvas items name theirs, one per move, and those merge into one).
    if (text.isEmpty())
        main_net->inq_open_group()->end_merging();
}

void VistelEditor::end_undo_group()
{
    QMutexLocker lock(&editor_mutex);
    if (main_net && main_net->inq_open_group())
        main_net->end_group();
}

void VistelEditor::begin_undo_macro(OperationNet* net)
{
    QMutexLocker lock(&editor_mutex);
    if (net)
        net->begin_macro(QString());
}

void VistelEditor::end_undo_macro(OperationNet* net)
{
    QMutexLocker lock(&editor_mutex);
    if (net && net->inq_macro_depth() > 0)
        net->end_macro();
}

template <typename P, typename V>
void VistelEditor::set_typed(P* parameter, const V& value)
{
    if (!parameter)
        return;
    PixelMapOperation* op = parameter->inq_operation();
    OperationNet* net = op ? op->inq_net() : nullptr;
    if (!net)
        return;
    if (net == main_net)
        preview_net_stale = true;
    QMutexLocker lock(&editor_mutex);
    net->set_parameter(parameter, value);
    if (op == segmentation_op || op == visualiser_op)
        publish_label_snapshot();
}

void VistelEditor::set_float_parameter(ParameterTyped<float>* parameter, float value)
{
    set_typed(parameter, value);
}

void VistelEditor::set_int_parameter(ParameterTyped<int>* parameter, int value)
{
    set_typed(parameter, value);
}

void VistelEditor::set_bool_parameter(ParameterTyped<bool>* parameter, bool value)
{
    set_typed(parameter, value);
}

void VistelEditor::set_enum_parameter(ParameterEnum* parameter, int value)
{
    set_typed(parameter, value);
}

void VistelEditor::set_component_parameter(ParameterComponent* parameter, int id)
{
    set_typed(parameter, id);
}

void VistelEditor::set_colour_parameter(ParameterTyped<ZF_Pixel>* parameter, const ZF_Pixel& value)
{
    set_typed(parameter, value);
}

void VistelEditor::set_string_parameter(ParameterString* parameter, const QString& value)
{
    set_typed(parameter, value);
    // A new file name is read at once, so the net sees the new picture
    // before the next render.
    if (auto* loader = qobject_cast<LoadImageOp*>(parameter ? parameter->inq_operation() : nullptr)) {
        QMutexLocker lock(&editor_mutex);
        loader->reload();
    }
}

void VistelEditor::set_gradient_parameter(ParameterTyped<ZGradientStops>* parameter, ZGradientStops value)
{
    set_typed(parameter, value);
}

void VistelEditor::set_point_parameter(ParameterPoint* parameter, double x, double y, bool force)
{
    if (!parameter)
        return;
    PixelMapOperation* op = parameter->inq_operation();
    OperationNet* net = op ? op->inq_net() : nullptr;
    if (!net)
        return;
    if (net == main_net)
        preview_net_stale = true;
    QMutexLocker lock(&editor_mutex);
    net->set_parameter(parameter, x, y, force);
}

void VistelEditor::set_input(PixelMapOperation* op, PixelMapOperation* source, int input, int source_output)
{
    if (!op)
        return;
    OperationNet* net = op->inq_net();
    if (!net)
        return;
    if (net == main_net)
        preview_net_stale = true;
    QMutexLocker lock(&editor_mutex);
    net->set_input(op, source, input, source_output);
}
