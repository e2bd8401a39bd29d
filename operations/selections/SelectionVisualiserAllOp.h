// Visualise all selections: turns the picture towards grey and paints every
// selection that travels with it in a colour of its own, one highlighted
// selection stronger than the others. The lowest selection id (the
// picture's first selection) is never drawn. The editor shows the label
// classes of a segmentation this way and asks it for their colours.
#pragma once

#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <QColor>
#include <QList>

#include <algorithm>
#include <vector>

class MetaSelectionVisualiserAllOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaSelectionVisualiserAllOp();

    int inq_n_parameters() const override { return 3; }
    const MetaParameter* inq_parameter(int index) const override;
    int32_t inq_accepted_input_types(int) const override { return 4; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Visualise All Selections"); }
    QStringList inq_categories() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterComponent selection_meta;
    MetaParameterTyped<float> opacity_meta;
    MetaParameterTyped<float> selection_opacity_meta;
};

class SelectionVisualiserAllInternal : public PMOInternal {
public:
    // n colours, the highlighted index (-1 for none), the selection opacity
    // out of 256.
    virtual void set_selection_colours(int n, int highlighted, int opacity) = 0;
    // Colour i of the table with alpha 1; invalid outside the table.
    virtual QColor inq_colour(int i) const = 0;
    void set_greyscale_weight(int w)
    {
        grey_weight = w;
        colour_weight = 256 - w;
    }
    int inq_n_colours() const { return static_cast<int>(table.size()); }
    // The masks the next run reads; never more than the table holds.
    void set_n_masks(int n) { n_masks = std::clamp(n, 0, inq_n_colours()); }

protected:
    struct Entry {
        int blue, green, red, alpha;
    };
    int grey_weight = 0;
    int colour_weight = 256;
    int n_masks = 0;
    std::vector<Entry> table;
};

template <class T>
class SelectionVisualiserAllInternalTyped : public SelectionVisualiserAllInternal {
public:
    void set_selection_colours(int n, int highlighted, int opacity) override;
    QColor inq_colour(int i) const override;
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
};

class SelectionVisualiserAllOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit SelectionVisualiserAllOp(MetaSelectionVisualiserAllOp* meta);
    ~SelectionVisualiserAllOp() override;

    int inq_n_inputs() const override;
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    Parameter* inq_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    // The colour a selection is drawn in (alpha 1); invalid for a selection
    // that is not drawn or before there is a kernel.
    QColor inq_selection_colour(int component_id) const;
    // The ids drawn, ascending: the input's selections but the skipped one.
    QList<int> inq_visualised_selections() const;
    int inq_skipped_selection_id() const { return skipped_selection_id; }

    ParameterComponent* selection_parameter() { return &selection; }
    ParameterTyped<float>* opacity_parameter() { return &opacity; }
    ParameterTyped<float>* selection_opacity_parameter() { return &selection_opacity; }

private:
    // The colour table and weights from the parameters and the current
    // selections.
    void apply_parameters();

    int skipped_selection_id = 0;
    ParameterComponent selection;
    ParameterTyped<float> opacity;
    ParameterTyped<float> selection_opacity;
    SelectionVisualiserAllInternal* kernel = nullptr;
};
