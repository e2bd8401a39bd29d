/*
 * Keeps what one editor section consists of: its widget nodes, its presets with their categories,
 * and its place between an input and an output operation of the net. The node makers share one
 * path: the parent id is resolved to an object and an indentation, then the node is filed by
 * position and by id. A parent therefore has to be added before its children. Stored state travels
 * as a preset stream and finds its nodes again by section name and node id. Further nodes stand
 * after the main ones by index and are not reachable by id.
 */
#include "app/sections/EditorSection.h"

#include "app/editor/VistelEditor.h"
#include "app/item/GuiThread.h"
#include "app/nodes/ColourNodes.h"
#include "app/nodes/ComboNodes.h"
#include "app/nodes/StaticNodes.h"
#include "app/nodes/SliderNodes.h"
#include "app/nodes/RVEToggleNode.h"
#include "app/presets/CategoryList.h"
#include "app/presets/PresetReader.h"
#include "app/presets/PresetWriter.h"
#include "app/sections/PresetEntry.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/recolour/SwatchOp.h"
#include "operations/sky/SkyOp.h"

#include <QDir>
#include <QImage>

#include <atomic>

namespace {

// Never reset: the sections of a later photo have higher ids.
std::atomic<int> sections_made{0};

// Minus zero compares equal to 0.0 and so counts as zero.
bool is_nonzero(double value)
{
    return !(value == 0.0);  // NaN counts as non-zero
}

} // namespace

// The id is the counter's value before the increment, so the first section gets 0, and sections
// made at once on two threads still get different ids.
EditorSection::EditorSection(int component_id, ThreadedOpNetEditor* editor, PixelMapOperation* input_op)
    : QObject(nullptr), component_id(component_id), editor(editor), input_op(input_op), unique_id(sections_made++)
{
    hand_to_gui_thread(this);
    // Queued, so listeners of n_presets_changed run from the event loop of this object's thread
    // and not inside the add_preset call, whichever thread made it.
    connect(this, &EditorSection::n_presets_changed_later, this, &EditorSection::n_presets_changed,
            Qt::QueuedConnection);
}

EditorSection::~EditorSection()
{
    qDeleteAll(presets);
    presets.clear();
    // Deleting the list is also what writes a changed category file back.
    delete categories;
    categories = nullptr;
}

int EditorSection::inq_sections_made()
{
    return sections_made.load();
}

QList<PixelMapOperation*> EditorSection::inq_section_ops()
{
    return {};
}

Overlay* EditorSection::inq_overlay()
{
    return nullptr;
}

QString EditorSection::inq_preset_name(int idx) const
{
    return idx >= 0 && idx < presets.size() ? presets[idx]->inq_name() : QString();
}

QObject* EditorSection::inq_widget_node(int i) const
{
    // Negative indices have to go first: they would pass the size test below and index the list
    // out of range.
    if (i < 0)
        return nullptr;
    if (i < main_nodes.size())
        return main_nodes[i];
    // With 3 main and 2 further nodes, index 4 becomes 1, the second further node, and index 5
    // becomes 2, which gives null.
    i -= main_nodes.size();
    return i < further_nodes.size() ? further_nodes[i] : nullptr;
}

QObject* EditorSection::inq_preset_categories() const
{
    return categories;
}

PresetEntry* EditorSection::inq_preset(int idx) const
{
    return idx >= 0 && idx < presets.size() ? presets[idx] : nullptr;
}

// ---- Presets and stored state -------------------------------------------------------------------

void EditorSection::load_presets(const QString& folder)
{
    // Called once per section; a second call starts the list afresh.
    qDeleteAll(presets);
    presets.clear();
    // ".preset" alone is a hidden file here, and a preset with no name.
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.preset")}, QDir::Files | QDir::Hidden,
                                                     QDir::Name | QDir::IgnoreCase);
    // 7 is the length of ".preset": "Warm.preset" becomes "Warm", and ".preset" alone becomes the
    // empty name.
    for (const QString& file : files)
        presets.append(new PresetEntry(file.left(file.size() - 7)));
    // The member points to the new list before the old one is scheduled for deletion, so
    // inq_preset_categories does not hand out a list that is about to go.
    CategoryList* old = categories;
    categories = new CategoryList(folder + QStringLiteral("/categories.txt"));
    hand_to_gui_thread(categories);
    if (old)
        old->deleteLater();
    emit preset_categories_changed();
}

void EditorSection::add_preset(PresetEntry* entry)
{
    if (!entry)
        return;
    // The section owns the entry from here on and deletes it with the list, so the same entry must
    // not be added twice.
    presets.append(entry);
    // Filing is limited to lists that already have categories; saving a preset in a folder without
    // them does not start any.
    if (categories && categories->inq_has_categories())
        categories->add_category(entry->inq_name(), tr("User Presets"));
    emit n_presets_changed_later();
    emit preset_categories_changed();
}

void EditorSection::set_preset_preview(PresetEntry* entry, const QImage& image)
{
    // An entry that is no longer listed may be gone: it is not touched.
    const int idx = presets.indexOf(entry);
    // indexOf compares pointer values only, so looking for a deleted entry reads nothing through
    // it.
    if (idx >= 0)
        entry->set_preview(image);
    emit preset_preview_changed(idx);
}

// The snapshot is an ordinary preset stream with this one section in it, so nodes that are not
// saved in presets are missing from it as well.
void EditorSection::store_state()
{
    state.clear();
    ZWMemory stream(state);
    PresetWriter writer;
    writer.add_section(this);
    writer.write_stream(stream);
}

// The state goes to the section of the same name that target_editor finds, among its preview
// sections when target is not 0, and not necessarily to this object. As the stream is in memory,
// the reader checks it whole in a first pass and applies it in a second. A null editor or an
// unknown name changes nothing.
void EditorSection::restore_state(VistelEditor* target_editor, int target)
{
    ZRMemory stream(state);
    PresetReader reader(target_editor, target != 0);
    reader.read_stream(stream, true);
}

// ---- The net ------------------------------------------------------------------------------------

void EditorSection::set_input_op(PixelMapOperation* op)
{
    // Set before connect_input runs, so an implementation that reads the member sees the new
    // operation.
    input_op = op;
    connect_input(op);
}

void EditorSection::remove_ops()
{
    OperationNet* net = input_op ? input_op->inq_net() : nullptr;
    PixelMapOperation* output = inq_output_op();
    if (!net || !output || output == input_op)
        return;
    // Downstream of the input, the walk stopping at the output operation.
    OperationSet downstream{output};
    OperationNet::collect_with_consumers(input_op, downstream);
    // The input belongs to what comes before the section and has to survive it.
    downstream.erase(input_op);
    // Only what feeds the output is the section's: another reader of the
    // input (the chain's end, a later section) is not taken with it.
    OperationSet feeding{output};
    QList<PixelMapOperation*> walk{output};
    while (!walk.isEmpty()) {
        PixelMapOperation* op = walk.takeLast();
        for (int i = 0; i < op->inq_max_n_inputs(); ++i) {
            PixelMapOperation* source = op->inq_input_source(i);
            // The insert succeeds only the first time an operation is met, so a source shared by
            // two readers is walked once and the loop ends.
            if (source && source != input_op && feeding.insert(source).second)
                walk.append(source);
        }
    }
    // The operations are gathered first and removed last, so neither walk follows the links of a
    // net that is already being taken apart.
    QList<PixelMapOperation*> doomed;
    for (PixelMapOperation* op : downstream)
        if (feeding.count(op) && op->inq_net() == net)
            doomed.append(op);
    // Catches operations the two walks do not both reach, such as a side source. The contains test
    // keeps one from being removed twice.
    for (PixelMapOperation* op : inq_section_ops())
        if (op && op->inq_net() == net && !doomed.contains(op))
            doomed.append(op);
    for (PixelMapOperation* op : doomed)
        net->remove_operation(op);
}

// ---- Nodes --------------------------------------------------------------------------------------

Parameter* EditorSection::find_parameter(PixelMapOperation* op, const QString& name)
{
    if (!op)
        return nullptr;
    // Names are compared exactly, and the first match wins if two parameters share a name.
    for (int i = 0; i < op->inq_n_parameters(); ++i) {
        Parameter* p = op->inq_parameter(i);
        if (p && p->inq_name() == name)
            return p;
    }
    return nullptr;
}

BaseWidgetNode* EditorSection::inq_node(int id) const
{
    // -1 stands for "no node", even if a node was filed under that id.
    return id == -1 ? nullptr : node_map.value(id, nullptr);
}

QObject* EditorSection::node_parent(int parent_id, int& indentation) const
{
    indentation = 0;
    if (parent_id == -1)
        return const_cast<EditorSection*>(this);
    BaseWidgetNode* parent = node_map.value(parent_id, nullptr);
    // An unknown parent id is treated like -1: the node lands at the top level with indentation 0,
    // without any error.
    if (!parent)
        return const_cast<EditorSection*>(this);
    // A child of a top-level node gets 1, and a child of that child 2.
    indentation = parent->inq_indentation() + 1;
    return parent;
}

template <typename N>
N* EditorSection::file_node(N* node)
{
    main_nodes.append(node);
    // A second node with the same id takes over the map entry while both stay in main_nodes. The
    // preset code likewise keeps the later of the two.
    node_map[node->inq_unique_section_id()] = node;
    return node;
}

void EditorSection::add_node(BaseWidgetNode* node)
{
    if (node)
        file_node(node);
}

void EditorSection::add_further_node(BaseWidgetNode* node)
{
    // Not entered in node_map, so inq_node does not find the node and its id cannot serve as a
    // parent id.
    if (node)
        further_nodes.append(node);
}

LabelNode* EditorSection::add_label_node(int id, const QString& text, int parent_id)
{
    // Left unset here because node_parent assigns it first thing on every path.
    int indentation;
    QObject* parent = node_parent(parent_id, indentation);
    return file_node(new LabelNode(parent, text, id, indentation));
}

SpacerNode* EditorSection::add_spacer_node(int id, int parent_id)
{
    int indentation;
    QObject* parent = node_parent(parent_id, indentation);
    return file_node(new SpacerNode(parent, id, indentation));
}

SliderNode* EditorSection::add_slider_node(int id, const QString& title, double min, double max, double value,
                                           int parent_id)
{
    int indentation;
    QObject* parent = node_parent(parent_id, indentation);
    return file_node(new SliderNode(parent, title, min, max, value, id, indentation));
}

BaseColourNode* EditorSection::add_colour_node(int id, const QString& title, int parent_id)
{
    int indentation;
    QObject* parent = node_parent(parent_id, indentation);
    return file_node(new BaseColourNode(parent, title, id, indentation));
}

FileListComboNode* EditorSection::add_file_list_combo_node(int id, Parameter* parameter, const ZFilePath& pattern,
                                                           const QString& title, int parent_id, bool with_none)
{
    int indentation;
    QObject* parent = node_parent(parent_id, indentation);
    // A parameter that is not a ParameterString reaches the node as null; the toggle, colour and
    // combo makers cast in the same way.
    return file_node(new FileListComboNode(parent, editor, title, id, indentation,
                                           dynamic_cast<ParameterString*>(parameter), pattern, with_none));
}

MediatedComboNode* EditorSection::add_mediated_combo_node(int id, const QString& title, ComboMediator* mediator,
                                                          int parent_id)
{
    int indentation;
    QObject* parent = node_parent(parent_id, indentation);
    return file_node(new MediatedComboNode(parent, editor, title, id, indentation, mediator));
}

RVESliderNode* EditorSection::add_rve_slider_node(int id, ParameterTyped<float>* parameter, int parent_id,
                                                  const QString& title, const QString& tip)
{
    int indentation;
    QObject* parent = node_parent(parent_id, indentation);
    return file_node(new RVESliderNode(parent, editor, parameter, id, indentation, title, tip));
}

RVESliderNode* EditorSection::add_rve_int_slider_node(int id, ParameterTyped<int>* parameter, int parent_id,
                                                      const QString& title, const QString& tip)
{
    int indentation;
    QObject* parent = node_parent(parent_id, indentation);
    return file_node(new RVESliderNode(parent, editor, parameter, id, indentation, title, tip));
}

RVEToggleNode* EditorSection::add_rve_toggle_node(int id, Parameter* parameter, int parent_id, const QString& title)
{
    int indentation;
    QObject* parent = node_parent(parent_id, indentation);
    return file_node(new RVEToggleNode(parent, editor, dynamic_cast<ParameterTyped<bool>*>(parameter), id,
                                       indentation, title));
}

RVEColourNode* EditorSection::add_rve_colour_node(int id, Parameter* parameter, int parent_id, const QString& title)
{
    int indentation;
    QObject* parent = node_parent(parent_id, indentation);
    return file_node(new RVEColourNode(parent, editor, dynamic_cast<ParameterTyped<ZF_Pixel>*>(parameter), title, id,
                                       indentation));
}

RVEComboNode* EditorSection::add_rve_combo_node(int id, Parameter* parameter, int parent_id)
{
    int indentation;
    QObject* parent = node_parent(parent_id, indentation);
    return file_node(
        new RVEComboNode(parent, editor, dynamic_cast<ParameterEnum*>(parameter), id, indentation));
}

RVEComboSliderNode* EditorSection::add_rve_combo_slider_node(int id, const QList<ParameterTyped<float>*>& parameters,
                                                             int parent_id)
{
    int indentation;
    QObject* parent = node_parent(parent_id, indentation);
    return file_node(new RVEComboSliderNode(parent, editor, parameters, id, indentation));
}

RVEComboSliderNode* EditorSection::add_sky_combo_slider_node(SkyOp* op, int id)
{
    QList<ParameterTyped<float>*> weights;
    // A null op ends the loop at once, and a node without weights is still filed under the id.
    for (int i = 0; op && i < op->inq_n_presets(); ++i)
        weights.append(op->weight_parameter(i));
    return add_rve_combo_slider_node(id, weights, -1);
}

RVEComboSliderNode* EditorSection::add_style_nodes(SwatchOp* op, int combo_id, int contrast_id)
{
    // The preset count is capped at n_weights, so no weight beyond that number is asked for. A
    // null op counts as 0 presets.
    const int n = op ? std::min(op->inq_n_presets(), int(MetaSwatchOp::n_weights)) : 0;
    // Returns before any node is made, so neither id is filed and callers have to expect null.
    if (n <= 0)
        return nullptr;
    QList<ParameterTyped<float>*> weights;
    for (int i = 0; i < n; ++i)
        weights.append(op->weight_parameter(i));
    RVEComboSliderNode* combo = add_rve_combo_slider_node(combo_id, weights, -1);
    // Found by its exact name; if it is missing or not a float, the contrast slider is made with a
    // null parameter.
    auto* contrast = dynamic_cast<ParameterTyped<float>*>(find_parameter(op, QStringLiteral("Style Contrast")));
    RVESliderNode* contrast_node = add_rve_slider_node(contrast_id, contrast, -1);
    show_while_nonzero(contrast_node, combo);
    return combo;
}

LabelNode* EditorSection::add_further_label_node(const QString& text)
{
    // Id -1 is shared by the further nodes made here, which is harmless to lookups since they are
    // kept out of the id map.
    auto* node = new LabelNode(this, text, -1, 0);
    further_nodes.append(node);
    return node;
}

RVESliderNode* EditorSection::add_further_slider_node(ParameterTyped<float>* parameter, const QString& title,
                                                      const QString& tip)
{
    auto* node = new RVESliderNode(this, editor, parameter, -1, 0, title, tip);
    further_nodes.append(node);
    return node;
}

void EditorSection::show_while_nonzero(BaseWidgetNode* node, BaseSliderNode* slider)
{
    if (!node || !slider)
        return;
    // The signal reports later changes only, so the line after it sets the visibility for the
    // present value. The direct connection updates the node before the emitting call returns.
    connect(slider, &BaseSliderNode::nonzero_changed, node, &BaseWidgetNode::set_visible, Qt::DirectConnection);
    node->set_visible(is_nonzero(slider->inq_slider_value()));
}

void EditorSection::show_while_toggled(BaseWidgetNode* node, RVEToggleNode* toggle)
{
    if (!node || !toggle)
        return;
    connect(toggle, &RVEToggleNode::toggle_value_changed, node, &BaseWidgetNode::set_visible, Qt::DirectConnection);
    node->set_visible(toggle->inq_toggle_value());
}

void EditorSection::link_slider_parameter(int node_id, ParameterTyped<float>* parameter)
{
    // The slider has to be filed already; an unknown id or a node of another kind is passed over
    // silently.
    if (auto* slider = dynamic_cast<RVESliderNode*>(inq_node(node_id)))
        slider->add_float_parameter(parameter);
}

void EditorSection::link_slider_int_parameter(int node_id, ParameterTyped<int>* parameter)
{
    if (auto* slider = dynamic_cast<RVESliderNode*>(inq_node(node_id)))
        slider->add_int_parameter(parameter);
}
