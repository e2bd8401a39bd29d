// EditorSection: the base of every task section of the editor (Fixes,
// Lighting, Sky, Style, Distance, Picture, Global, and a Generic section for
// each labelled class). A section puts a small chain of operations behind
// its input operation and names the one that carries its result; it lists
// the widget nodes that QML shows as its controls, most of them bound to
// parameters of those operations; it keeps its presets with their previews
// and categories; it can store its settings and restore them; and it may
// offer an overlay drawn over the picture.
//
// Node ids are chosen by each section and key the node map and the nodes'
// records in preset files, so a control's id never changes between
// versions. Two nodes may share an id: both are listed, the id finds the
// later one. Further nodes (id -1) are listed after the main ones and are
// not in the map.
//
// Threads: sections are made on the editor thread and handed to the GUI
// thread at once (their nodes, points and overlays likewise, before they get
// their parent), so QML reads them there; construction, build_widget_nodes,
// load_presets, store_state, remove_ops and set_input_op run on the editor
// thread.
#pragma once

#include "app/sections/Overlay.h"
#include "foundation/streams/ZData.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class BaseColourNode;
class BaseSliderNode;
class BaseWidgetNode;
class CategoryList;
class ComboMediator;
class FileListComboNode;
class LabelNode;
class MediatedComboNode;
class Parameter;
class PixelMapOperation;
class PresetEntry;
class RVEColourNode;
class RVEComboNode;
class RVEComboSliderNode;
class RVESliderNode;
class RVEToggleNode;
class SkyOp;
class SliderNode;
class SpacerNode;
class SwatchOp;
class ThreadedOpNetEditor;
class VistelEditor;
class ZFilePath;
class QImage;
template <typename T>
class ParameterTyped;

class EditorSection : public QObject {
    Q_OBJECT
    Q_PROPERTY(int n_presets READ inq_n_presets NOTIFY n_presets_changed)
    Q_PROPERTY(QObject* preset_categories READ inq_preset_categories NOTIFY preset_categories_changed)

public:
    EditorSection(int component_id, ThreadedOpNetEditor* editor, PixelMapOperation* input_op);
    ~EditorSection() override;

    // ---- What each section says of itself ------------------------------------------------
    Q_INVOKABLE virtual QString inq_name() = 0;
    virtual PixelMapOperation* inq_output_op() = 0;
    virtual QList<PixelMapOperation*> inq_section_ops();
    // Null unless the section draws over the picture.
    Q_INVOKABLE virtual Overlay* inq_overlay();
    virtual void build_widget_nodes() = 0;
    // Connects the section's entry operations to source through the net.
    virtual void connect_input(PixelMapOperation* source) = 0;

    // ---- QML ----------------------------------------------------------------------------
    Q_INVOKABLE int inq_unique_id() const { return unique_id; }
    // Empty for an index outside the list.
    Q_INVOKABLE QString inq_preset_name(int idx) const;
    Q_INVOKABLE int inq_n_presets() const { return presets.size(); }
    // Null before load_presets.
    Q_INVOKABLE QObject* inq_preset_categories() const;
    Q_INVOKABLE int inq_total_n_widget_nodes() const { return main_nodes.size() + further_nodes.size(); }
    Q_INVOKABLE bool is_main_widget(int i) const { return i < main_nodes.size(); }
    // Main node i, or further node i minus the main count; null outside
    // both lists.
    Q_INVOKABLE QObject* inq_widget_node(int i) const;

    // ---- Presets and stored state (editor thread) ----------------------------------------
    // Lists the folder's "*.preset" files (case ignored in the order) and
    // reads its "categories.txt"; a missing folder lists none.
    void load_presets(const QString& folder);
    // A newly saved preset; the section owns it from now on.
    void add_preset(PresetEntry* entry);
    void set_preset_preview(PresetEntry* entry, const QImage& image);
    PresetEntry* inq_preset(int idx) const;
    const QList<PresetEntry*>& inq_presets() const { return presets; }
    CategoryList* inq_categories() const { return categories; }
    // Writes the section's node values into state.
    void store_state();
    // Reads state back into the same-named section of the editor's list
    // that target selects (0: the main sections, else the preview twins).
    void restore_state(VistelEditor* editor, int target);
    const ZData& inq_state() const { return state; }

    // ---- The net -------------------------------------------------------------------------
    void set_input_op(PixelMapOperation* op);
    PixelMapOperation* inq_input_op() const { return input_op; }
    // Removes the section's operations -- everything from its input's
    // consumers to its output operation -- from the net, undoably.
    void remove_ops();
    int inq_component_id() const { return component_id; }
    ThreadedOpNetEditor* inq_editor() const { return editor; }

    // ---- Nodes ---------------------------------------------------------------------------
    // Null for -1 and for an id no node has.
    BaseWidgetNode* inq_node(int id) const;
    const QMap<int, BaseWidgetNode*>& inq_node_map() const { return node_map; }
    const QList<BaseWidgetNode*>& inq_main_nodes() const { return main_nodes; }
    const QList<BaseWidgetNode*>& inq_further_nodes() const { return further_nodes; }

    LabelNode* add_label_node(int id, const QString& text, int parent_id);
    SpacerNode* add_spacer_node(int id, int parent_id);
    SliderNode* add_slider_node(int id, const QString& title, double min, double max, double value, int parent_id);
    BaseColourNode* add_colour_node(int id, const QString& title, int parent_id);
    FileListComboNode* add_file_list_combo_node(int id, Parameter* parameter, const ZFilePath& pattern,
                                                const QString& title, int parent_id, bool with_none);
    MediatedComboNode* add_mediated_combo_node(int id, const QString& title, ComboMediator* mediator,
                                               int parent_id);
    // A null title takes the parameter's name, an empty tip its help text.
    RVESliderNode* add_rve_slider_node(int id, ParameterTyped<float>* parameter, int parent_id,
                                       const QString& title = QString(), const QString& tip = QString());
    RVESliderNode* add_rve_int_slider_node(int id, ParameterTyped<int>* parameter, int parent_id,
                                           const QString& title = QString(), const QString& tip = QString());
    RVEToggleNode* add_rve_toggle_node(int id, Parameter* parameter, int parent_id, const QString& title = QString());
    RVEColourNode* add_rve_colour_node(int id, Parameter* parameter, int parent_id, const QString& title = QString());
    RVEComboNode* add_rve_combo_node(int id, Parameter* parameter, int parent_id);
    RVEComboSliderNode* add_rve_combo_slider_node(int id, const QList<ParameterTyped<float>*>& parameters,
                                                  int parent_id);
    RVEComboSliderNode* add_sky_combo_slider_node(SkyOp* op, int id);
    // The style combo-slider and its "Style Contrast" slider, shown while a
    // style is chosen; null, adding nothing, when the model has no styles.
    RVEComboSliderNode* add_style_nodes(SwatchOp* op, int combo_id, int contrast_id);

    LabelNode* add_further_label_node(const QString& text);
    RVESliderNode* add_further_slider_node(ParameterTyped<float>* parameter, const QString& title,
                                           const QString& tip = QString());
    void add_further_node(BaseWidgetNode* node);
    void add_node(BaseWidgetNode* node);

    // node shows while the slider is not 0, or while the toggle is on.
    void show_while_nonzero(BaseWidgetNode* node, BaseSliderNode* slider);
    void show_while_toggled(BaseWidgetNode* node, RVEToggleNode* toggle);
    // The slider of that id drives parameter too, from its current value on.
    void link_slider_parameter(int node_id, ParameterTyped<float>* parameter);
    void link_slider_int_parameter(int node_id, ParameterTyped<int>* parameter);

    // The parameter of op whose name is name; null when it has none.
    static Parameter* find_parameter(PixelMapOperation* op, const QString& name);
    // How many sections were made so far (the next unique id).
    static int inq_sections_made();

signals:
    void n_presets_changed();
    // From any thread; arrives as n_presets_changed on the section's thread.
    void n_presets_changed_later();
    // -1 when the entry is not listed.
    void preset_preview_changed(int change_idx);
    void preset_categories_changed();

protected:
    // parent and indentation of a node added under parent_id.
    QObject* node_parent(int parent_id, int& indentation) const;
    // Appends the node to the main nodes and files it under its id.
    template <typename N>
    N* file_node(N* node);

    int component_id;
    ThreadedOpNetEditor* editor;
    PixelMapOperation* input_op;
    QList<PixelMapOperation*> section_ops;
    int unique_id;
    QList<BaseWidgetNode*> main_nodes;
    QList<BaseWidgetNode*> further_nodes;
    QMap<int, BaseWidgetNode*> node_map;
    QList<PresetEntry*> presets;
    CategoryList* categories = nullptr;
    ZData state;
};
