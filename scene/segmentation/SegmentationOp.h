// Segmentation: carries the scene segmentation of the photo in the net. Its
// one output is its input picture together with one selection component per
// active label class, registered in the net under the class's name ("Sky",
// "Tree", "Water", ...) and holding, at every mip level, an 8-bit mask of how
// much each pixel belongs to the class (16-bit pictures get the values x 257).
//
// The editor calls the label and scribble interface on the editor thread;
// label edits and finished label scribbles become undo commands on the net's
// stack (SegmentationCommands.h), the net's components follow the classes,
// and the masks are rendered lazily from the engine (SimpleSegmentation).
// Five parameters give the horizon line and how the sky edge is cut and
// softened; they reach the refiner through the engine.
//
// Without its trained data the operation is inert: it names the problem in
// inq_data_problem(), label calls answer -1 or a neutral value, its output is
// its input without class components, and a state record it reads is written
// back unchanged, so no label is lost while the data are missing.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterApply.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterPixels.h"
#include "operations/core/parameters/MetaParameterPoint.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterApply.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "scene/segmentation/SimpleSegmentation.h"

#include <QSet>

#include <memory>
#include <set>
#include <vector>

class BaseLevelRowSource;

class MetaSegmentationOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    // Component entries, one per class that can have a selection.
    static constexpr int n_class_entries = 255;
    // Index of the first component entry among the parameters.
    static constexpr int first_class_parameter = 16;

    MetaSegmentationOp();
    ~MetaSegmentationOp() override;

    int inq_n_parameters() const override { return 0; }
    const MetaParameter* inq_parameter(int index) const override;
    int32_t inq_accepted_input_types(int input) const override { return input == 0 ? 4 : 1; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override;
    QStringList inq_categories() const override { return QStringList{QString()}; }
    bool makes_selection() const override { return true; }
    bool is_listed() const override { return false; }
    PixelMapOperation* create_operation() override;

    MetaParameterApply use_horizon_meta;
    MetaParameterPoint horizon_left_meta;
    MetaParameterPoint horizon_right_meta;
    MetaParameterTyped<float> sky_edge_meta;
    MetaParameterPixels soften_horizon_meta;
    std::vector<std::unique_ptr<MetaParameterComponent>> class_metas;
};

class SegmentationOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit SegmentationOp(MetaSegmentationOp* meta);
    ~SegmentationOp() override;

    // ---- The operation ---------------------------------------------------------------------
    bool makes_selection() const override;
    int inq_n_parameters() const override;
    Parameter* inq_parameter(int index) override;
    bool write_data(ZWStream& stream) override;
    bool read_data(ZRStream& stream) override;
    void handle_parameter_change(Parameter* parameter) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    // The masks need no pixels of the input picture: their ids go.
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    // A change of the picture's pixels (an object painted away before the
    // segmentation, or that undone) is noted; the classes follow it when
    // asked to (follow_changed_picture), not at every brush dab.
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    // Editor thread: after a noted change, the picture is taken again with
    // its labels, scribbles and edge work, as a project's record is when the
    // project opens, so that the classes are those a reopened project finds.
    // Whether it was taken again.
    bool follow_changed_picture();

    // ---- Labels and scribbles (editor thread; full-resolution pixels) -----------------------
    int add_label(int x, int y, const QString& label_type);
    void move_label(int label, int x, int y);
    void remove_label(int label);
    int start_scribble(int x, int y, int label);
    void continue_scribble(int x, int y);
    void end_scribble();
    void start_edge_scribble();
    void continue_edge_scribble(int x, int y, bool unsoften);
    void end_edge_scribble();
    void start_small_objects_scribble(int x, int y);
    void continue_small_objects_scribble(int x, int y);
    void set_scribble_radius(double radius);
    int inq_label_at(int x, int y) const;
    int inq_component_at(int x, int y) const;
    int inq_label_component_id(int label) const;
    bool inq_label_active(int label) const;
    bool inq_label_higlighted(int label, int component_id) const;
    void inq_label_pos(int label, int& x, int& y) const;
    QString inq_label_type(int label) const;
    int inq_n_label_classes() const;
    QString inq_label_class_name(int class_index) const;
    int inq_silhouette_sky_label() const;
    int inq_tree_sky_label() const;

    // ---- What the undo commands call ---------------------------------------------------------
    // After a label edit: the edit's area shown anew, over a new output only
    // when the classes' components changed.
    void refresh();
    void publish_output();
    // A new output only when the active classes' components differ from the
    // output's, or its picture from the input's.
    void publish_output_if_classes_changed();
    void sync_components();
    // The engine's update, its changed classes shown anew over the area it
    // reclassified (full-resolution pixels), which it returns.
    ZIntRect do_processing_and_update();
    void update_after_scribble();
    void update_whole_picture();

    SimpleSegmentation& inq_engine() { return engine; }
    // Empty while the trained data loaded; else why the operation is inert.
    const QString& inq_data_problem() const { return data_problem; }
    bool is_inert() const { return !data_problem.isEmpty(); }
    // The component id of class c (0 for none, or beyond the entries).
    int inq_class_component(int c) const;
    // The classes of the state read, also while inert: the ones a saved
    // project's sections were made for, which keep their (empty) components.
    int inq_n_kept_classes() const;
    QString inq_kept_class_name(int class_index) const;
    int inq_sky_component() const;
    int inq_tree_component() const;
    ZIntRect inq_horizon_area() const { return horizon_area; }

    ParameterApply* use_horizon_parameter() { return &use_horizon; }
    ParameterPoint* horizon_left_parameter() { return &horizon_left; }
    ParameterPoint* horizon_right_parameter() { return &horizon_right; }
    ParameterTyped<float>* sky_edge_parameter() { return &sky_edge; }
    ParameterPixels* soften_horizon_parameter() { return &soften_horizon; }
    ParameterComponent* class_parameter(int c) { return class_components[size_t(c)].get(); }

private:
    bool is_class_active(int c) const;
    // The output holds the input's picture and one selection for each
    // active class with a component, no other.
    bool is_output_current() const;
    void release_input();
    // Every active class component over r (level-0 pixels).
    OutputAreaMap active_area(const ZIntRect& r) const;
    // The softening width in pixels for the current input.
    float inq_soften_pixels() const;
    void report_data_file_problem(const QString& text);

    ParameterPoint horizon_left;
    ParameterPoint horizon_right;
    ParameterApply use_horizon;
    std::vector<std::unique_ptr<ParameterComponent>> class_components;
    ParameterTyped<float> sky_edge;
    ParameterPixels soften_horizon;
    SimpleSegmentation engine;
    // The input picture's full size, read a band of rows at a time and
    // locked only while a refine or a small-objects stroke reads its
    // pixels, so that a picture kept in its page file stays there; null
    // without a picture.
    std::unique_ptr<BaseLevelRowSource> picture;
    // The held picture's pixels changed since it was taken (editor thread).
    bool picture_changed = false;
    ZIntRect horizon_area;
    QString data_problem;
    // Data-file problems already told the user for the current picture.
    QSet<QString> reported_problems;
};

// Files the segmentation kind in the registry.
void register_segmentation_op();
