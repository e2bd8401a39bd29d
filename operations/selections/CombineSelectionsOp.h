// Combine selections: adds to a picture a new selection that is the weighted
// sum of up to 255 of its selections ("objects"), each with its own amount
// from 0 to 1, clamped at full. The picture and its selections pass through.
// The parameter list grows and shrinks with "Number of Objects", six indexes
// per object.
#pragma once

#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterString.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <memory>
#include <vector>

// Describes the operation's parameters and creates its instances. Each operation builds its
// parameters from pointers to the members below, so this object has to outlive the operations it
// makes.
class MetaCombineSelectionsOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    // Also the size of the kernel's weight array, of its contributor list and of the parameter
    // lists, so all of them grow together if this is raised.
    static constexpr int max_objects = 255;
    // Indexes 0 to 2 are count, name and id; 3 to 19 answer with a null pointer.
    static constexpr int first_object_index = 20;
    // Only the first two indexes of each block are in use, so object k has its selection at 20 +
    // 6k and its amount at 21 + 6k.
    static constexpr int indexes_per_object = 6;

    MetaCombineSelectionsOp();
    ~MetaCombineSelectionsOp() override;

    // Covers the fixed part only. inq_parameter also answers for the object indexes above it, and
    // the operation's own inq_n_parameters adds those for the current count.
    int inq_n_parameters() const override { return first_object_index; }
    const MetaParameter* inq_parameter(int index) const override;
    QString inq_group_name(int group) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    // Compares addresses, so only this object's own member matches, not a copy of it.
    bool is_count_parameter(const MetaParameter* p) const override { return p == &count_meta; }
    PixelMapOperation* create_operation() override;

    MetaParameterTyped<int> count_meta;
    MetaParameterString name_meta;
    MetaParameterComponent id_meta;
    std::vector<std::unique_ptr<MetaParameterComponent>> object_metas;
    std::vector<std::unique_ptr<MetaParameterTyped<float>>> amount_metas;
};

// The part of the kernel that does not depend on the sample type, so the operation can set weights
// without knowing the picture's depth.
class CombineSelectionsInternal : public PMOInternal {
public:
    // n objects with weights out of 255 (at most max_objects).
    void set_weights(int n, const int* weights);

protected:
    // How many leading weights are valid; with 0 the kernel fills its output with zeros.
    int n_objects = 0;
    int weights[MetaCombineSelectionsOp::max_objects] = {};
};

template <class T>
class CombineSelectionsInternalTyped : public CombineSelectionsInternal {
public:
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
};

// The operation itself: it holds the parameter values, owns the kernel and answers for both the
// source layers it reads and the one layer it adds.
class CombineSelectionsOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit CombineSelectionsOp(MetaCombineSelectionsOp* meta);
    ~CombineSelectionsOp() override;

    // The kernel reads one layer per object; the net still wires one input.
    int inq_n_inputs() const override;
    // Gives an empty covered area and a null pointer for an input outside the current object
    // count.
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    PixelMapContainerBase* request_output_area(int output, const ZIntRect& area, int level, const ZIntRect& limit,
                                               ZIntRect missing[5], ZIntRect& covered) override;
    bool makes_selection() const override { return true; }
    int inq_selection_component(int) const override { return id.inq_value(); }
    int inq_n_parameters() const override;
    int inq_max_n_parameters() override;
    int inq_n_parameter_groups() const override;
    bool is_parameter_group_active(int group) const override;
    Parameter* inq_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    ParameterTyped<int>* count_parameter() { return &count; }
    ParameterString* name_parameter() { return &name; }
    ParameterComponent* id_parameter() { return &id; }
    // Neither this nor amount_parameter checks its range: k must be from 0 to max_objects - 1, and
    // may lie beyond the current count.
    ParameterComponent* object_parameter(int k) { return objects[static_cast<size_t>(k)].get(); }
    ParameterTyped<float>* amount_parameter(int k) { return amounts[static_cast<size_t>(k)].get(); }

private:
    int inq_count() const;
    void invalidate_combined();
    // Writes the combined layer as zeros without the kernel, for when none of the chosen
    // selections exists in the input; false means there was no layer or map to write to.
    bool fill_empty(int level, ZIntRect area);

    ParameterTyped<int> count;
    ParameterString name;
    ParameterComponent id;
    // Both lists have max_objects entries from construction on, with object k at position k.
    std::vector<std::unique_ptr<ParameterComponent>> objects;
    std::vector<std::unique_ptr<ParameterTyped<float>>> amounts;
    // The object count the current selection was computed with.
    int computed_count = 0;
    // Owned here: create_outputs deletes and rebuilds it, the destructor deletes the last one, and
    // it is null while there is no input with selections.
    CombineSelectionsInternal* kernel = nullptr;
};
