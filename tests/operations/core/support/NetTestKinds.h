// Operation kinds for the tests of operation nets. They compute real pixels,
// so a render compared byte for byte shows whether the net left an operation
// with the wrong parameter values or wiring.
//
// - NetTestSourceOp (type id NetTestIds::source): no inputs, one bgra8
//   output of a settable size whose pixels follow from the seed parameter
//   and the pixel position.
// - NetTestAdjustOp (NetTestIds::adjust): one input and a parameter of every
//   class; the kernel changes pixels by the int, float, colour, bool and
//   choice values. Hooks let a test lower the level at which the input is
//   needed, empty the input area, or make the computation fail.
// - NetTestMergeOp (OpTypeIds::merge): two inputs blended by an opacity,
//   with an area parameter; an AreaLimitedOperation.
// - NetTestSelectionOp (OpTypeIds::make_selection): passes input 0 through
//   and adds its selection (a grey8 container the strokes go into) under the
//   id in its component parameter; a SelectionMakerLink.
//
// register_net_test_kinds () files these and MetaDummyOp (id 1) in the
// registry; call it in each test that creates kinds by type id (a later
// registration of an id replaces the earlier one).
#pragma once

#include "operations/core/operation/AreaLimitedOperation.h"
#include "operations/core/parameters/MetaParameterApply.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterPoint.h"
#include "operations/core/parameters/MetaParameterString.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/parameters/ParameterApply.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/operation/SelectionMakerLink.h"
#include "pixelmaps/map/OutputAreaMap.h"

#include <QByteArray>
#include <QStringList>

#include <memory>
#include <functional>
#include <vector>

class PMOInternal;
class PixelMapContainer;
class ZGeneralPixelMap;

namespace NetTestIds {
constexpr OpTypeId source = 9100;
constexpr OpTypeId adjust = 9101;
constexpr OpTypeId merge = OpTypeIds::merge;
constexpr OpTypeId make_selection = OpTypeIds::make_selection;
} // namespace NetTestIds

// Registers the four test kinds and MetaDummyOp.
void register_net_test_kinds();

// What every test kind records of its computations.
struct NetTestRecord {
    int n_computes = 0;
    std::vector<int> computed_levels;
    // When set, compute_area reports failure without computing.
    bool fail_compute = false;
    // When set, compute_area throws a std::runtime_error.
    bool throw_on_compute = false;
    // Called by compute_area of the adjusting kind with the operation.
    std::function<void(PixelMapOperation*)> on_compute;
};

// ---- Generated source ---------------------------------------------------------------------------

class MetaNetTestSourceOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaNetTestSourceOp();

    int inq_n_parameters() const override { return 1; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return NetTestIds::source; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Test source"); }
    QStringList inq_categories() const override { return {QStringLiteral("source")}; }
    bool holds_user_content() const override { return true; }
    PixelMapOperation* create_operation() override;

    // The size of new operations' outputs.
    int width = 64;
    int height = 48;
    MetaParameterTyped<int> seed;
};

class NetTestSourceOp : public PixelMapOperation, public NetTestRecord {
    Q_OBJECT

public:
    explicit NetTestSourceOp(MetaNetTestSourceOp* meta);
    ~NetTestSourceOp() override;

    Parameter* inq_parameter(int index) override;
    bool has_effect() override { return true; }
    // A new output of the size; readers rebuild.
    void set_size(int width, int height);
    ParameterTyped<int>* seed() { return &seed_parameter; }
    void create_outputs(int input, PixelMapOperation* source) override;
    void handle_parameter_change(Parameter* parameter) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    // The bgra8 value the source gives at a pixel of a level, byte k.
    static uint8_t pixel_byte(int seed, int x, int y, int level, int k);

private:
    ParameterTyped<int> seed_parameter;
    int width;
    int height;
};

// ---- One input, a parameter of every class -------------------------------------------------

class MetaNetTestAdjustOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaNetTestAdjustOp();

    enum Index { offset = 0, gain, tint, invert, apply, mode, centre, label, area, n_parameters };

    int inq_n_parameters() const override { return n_parameters; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override { return NetTestIds::adjust; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Test adjust"); }
    QStringList inq_categories() const override { return {QStringLiteral("colour")}; }
    PixelMapOperation* create_operation() override;

    MetaParameterTyped<int> offset_meta;
    MetaParameterTyped<float> gain_meta;
    MetaParameterTyped<ZF_Pixel> tint_meta;
    MetaParameterTyped<bool> invert_meta;
    MetaParameterApply apply_meta;
    MetaParameterEnum mode_meta;
    MetaParameterPoint centre_meta;
    MetaParameterString label_meta;
    MetaParameterComponent area_meta;
};

// out = clamp (in * gain +/- offset + tint * 255), inverted when asked, for
// the colour bytes (grey maps use the red tint); alpha stays. Mode 0 adds
// the offset, mode 1 subtracts it. The operation has an effect when apply
// is on and some value differs from its default.
class NetTestAdjustOp : public PixelMapOperation, public NetTestRecord {
    Q_OBJECT

public:
    explicit NetTestAdjustOp(MetaNetTestAdjustOp* meta);
    ~NetTestAdjustOp() override;

    Parameter* inq_parameter(int index) override;
    ParameterComponent* inq_area_parameter() override { return &area_parameter; }
    bool has_effect() override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void handle_parameter_change(Parameter* parameter) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    bool is_coarser_input_rendered_first(int) const override { return coarser_input_first; }

    ParameterTyped<int>* offset() { return &offset_parameter; }
    ParameterTyped<float>* gain() { return &gain_parameter; }
    ParameterTyped<ZF_Pixel>* tint() { return &tint_parameter; }
    ParameterTyped<bool>* invert() { return &invert_parameter; }
    ParameterApply* apply() { return &apply_parameter; }
    ParameterEnum* mode() { return &mode_parameter; }
    ParameterPoint* centre() { return &centre_parameter; }
    ParameterString* label() { return &label_parameter; }
    ParameterComponent* area() { return &area_parameter; }

    // The byte the kernel makes of an input byte (channel 0 blue, 1 green,
    // 2 red) with the current values.
    uint8_t adjust_byte(uint8_t in, int channel) const;

    // map_input_area hooks: -1 leaves the level, else the input is needed
    // at input_level too (finer or coarser than the output's); an empty
    // area is not needed at all.
    int input_level = -1;
    bool empty_input_area = false;
    // What is_coarser_input_rendered_first answers.
    bool coarser_input_first = false;
    int n_map_input_area_calls = 0;
    // Per computation: whether input 0 was valid over the (aligned) area at
    // the level when the computation began, before the kernel run looked.
    std::vector<bool> input_valid_at_compute;

private:
    ParameterTyped<int> offset_parameter;
    ParameterTyped<float> gain_parameter;
    ParameterTyped<ZF_Pixel> tint_parameter;
    ParameterTyped<bool> invert_parameter;
    ParameterApply apply_parameter;
    ParameterEnum mode_parameter;
    ParameterPoint centre_parameter;
    ParameterString label_parameter;
    ParameterComponent area_parameter;
    std::unique_ptr<PMOInternal> kernel;
};

// ---- Two-input merge ----------------------------------------------------------------------------

class MetaNetTestMergeOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaNetTestMergeOp();

    int inq_n_parameters() const override { return 2; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 2; }
    OpTypeId inq_type_id() const override { return NetTestIds::merge; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Test merge"); }
    QStringList inq_categories() const override { return {QStringLiteral("combine")}; }
    PixelMapOperation* create_operation() override;

    MetaParameterTyped<float> opacity_meta;
    MetaParameterComponent area_meta;
};

// out = in0 + (in1 - in0) * opacity, byte by byte (alpha included); input 0
// alone when input 1 gives nothing.
class NetTestMergeOp : public PixelMapOperation, public AreaLimitedOperation, public NetTestRecord {
    Q_OBJECT

public:
    explicit NetTestMergeOp(MetaNetTestMergeOp* meta);
    ~NetTestMergeOp() override;

    Parameter* inq_parameter(int index) override;
    ParameterComponent* inq_area_parameter() override { return &area_parameter; }
    bool has_effect() override { return true; }
    void create_outputs(int input, PixelMapOperation* source) override;
    void handle_parameter_change(Parameter* parameter) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    ParameterTyped<float>* opacity() { return &opacity_parameter; }
    ParameterComponent* area() { return &area_parameter; }

    static uint8_t merge_byte(uint8_t a, uint8_t b, float opacity);

private:
    ParameterTyped<float> opacity_parameter;
    ParameterComponent area_parameter;
    std::unique_ptr<PMOInternal> kernel;
};

// ---- Selection maker ------------------------------------------------------------------------------

class MetaNetTestSelectionOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaNetTestSelectionOp();

    int inq_n_parameters() const override { return 2; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override { return NetTestIds::make_selection; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Test selection"); }
    QStringList inq_categories() const override { return {QStringLiteral("selection")}; }
    bool makes_selection() const override { return true; }
    bool uses_strokes() const override { return true; }
    bool holds_user_content() const override { return true; }
    bool passes_effect_mask() const override { return true; }
    PixelMapOperation* create_operation() override;

    MetaParameterString name_meta;
    MetaParameterComponent id_meta;
};

// Output 0 is input 0's image plus the selection under the id parameter's
// value (none while it is 0). The selection's level 0 is the selection
// container itself, so strokes written into it are the selection.
class NetTestSelectionOp : public PixelMapOperation, public SelectionMakerLink, public NetTestRecord {
    Q_OBJECT

public:
    explicit NetTestSelectionOp(MetaNetTestSelectionOp* meta);
    ~NetTestSelectionOp() override;

    Parameter* inq_parameter(int index) override;
    int inq_selection_component(int output) const override;
    bool has_effect() override { return true; }
    void create_outputs(int input, PixelMapOperation* source) override;
    void handle_parameter_change(Parameter* parameter) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    ParameterString* name() { return &name_parameter; }
    ParameterComponent* id() { return &id_parameter; }

    // SelectionMakerLink
    ParameterString* inq_selection_name_parameter() override { return &name_parameter; }
    ZVirtualGeneralPixelMapComponentPtr inq_shared_selection() override { return selection; }
    void set_shared_selection(ZVirtualGeneralPixelMapComponentPtr component) override;
    PixelMapContainer* inq_selection_container() override;
    ZGeneralPixelMap* inq_live_stroke_map() override { return live_stroke_map.get(); }
    void selection_changed(const ZIntRect& rect, bool notify) override;

    // Fills a rectangle of the selection (level-0 pixels) with a value and
    // reports the change as a stroke would.
    void paint(const ZIntRect& rect, uint8_t value);

    // A changed name renames the net's component (off: the name stays as set).
    bool follows_name_parameter = true;
    int n_selection_changes = 0;

private:
    // A blank selection of input 0's size.
    void make_selection();

    ParameterString name_parameter;
    ParameterComponent id_parameter;
    ZVirtualGeneralPixelMapComponentPtr selection;
    std::unique_ptr<ZGeneralPixelMap> live_stroke_map;
};

// ---- Helpers for tests ------------------------------------------------------------------------------

// The bytes of output `output` of op over the whole image at a level, row by
// row without padding, as they are now (nothing is rendered); empty when the
// output has no valid pixels there.
QByteArray net_test_output_bytes(PixelMapOperation* op, int level, int output = 0);
// The same for a selection component of output 0.
QByteArray net_test_selection_bytes(PixelMapOperation* op, int level, int selection_id);
