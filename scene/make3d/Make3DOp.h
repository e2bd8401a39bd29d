// Make 3D: turns a labelled photo (input 0, a colour image carrying one
// selection per object and the sky's) into the rough 3-D scene the Lighting
// section relights. Output 0 passes the photo and its selections through and
// adds two one-channel layers, the depth ("Depth id") and the height
// ("Height id"); output 1 is the surface-normal image, with a normal at
// every pixel of every level a call writes. Both are computed by
// Make3DInternal over the whole picture at the requested level; the label
// map and the normals at and above the working level are kept from the last
// call at that level while what they are made of stays (a height step only
// changes the depth and the sweep below the working level). The depth and
// height are made from the masks alone: a call for output 0 makes only them
// and reads the photo only where output 0 passes it through; a call for
// output 1 after it at the same level keeps them.
//
// Parameters: "Sky", the two layer ids and names, "Number of Objects" (the
// count of object groups in use), the horizon and the two vertical guides as
// six points, "Street Scene", then six indexes per object from 20: the
// object's selection, its texture and its height in full-size pixels.
//
// The lighting strokes (paths with a prescribed normal) are the operation's
// own data (LightingStroke.h gives the stored block). They are drawn either
// through the editor's lighting-scribble entries or with the mouse on the
// canvas; a "building" object gets a BuildingNormals estimator whose strips
// the scribbles may turn instead.
//
// Threads: everything here runs on the editor thread but the canvas items,
// which live on the GUI thread with the canvas (see Make3DStrokeItems).
#pragma once

#include "foundation/math/ZIntRect.h"
#include "operations/canvas/MouseInterface.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/parameters/MetaParameterApply.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterPoint.h"
#include "operations/core/parameters/MetaParameterString.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterApply.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "scene/make3d/LightingStroke.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class BuildingNormals;
class ZGeneralPixelMap;
class ZVirtualGeneralPixelMapComponent;
class Make3DInternal;
class Make3DStrokeItems;
class MipPyramid;
struct Make3DMouseRequests;

class MetaMake3DOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    static constexpr int max_objects = 255;
    static constexpr int first_object_index = 20;
    static constexpr int indexes_per_object = 6;
    static constexpr int n_line_points = 6;

    MetaMake3DOp();
    ~MetaMake3DOp() override;

    int inq_n_parameters() const override { return first_object_index; }
    const MetaParameter* inq_parameter(int index) const override;
    QString inq_group_name(int group) const override;
    int32_t inq_accepted_input_types(int input) const override { return input == 0 ? 4 : 0; }
    int inq_n_outputs() const override { return 2; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool is_listed() const override { return false; }
    bool is_count_parameter(const MetaParameter* p) const override { return p == &count_meta; }
    PixelMapOperation* create_operation() override;

    MetaParameterComponent sky_meta;
    MetaParameterComponent depth_id_meta;
    MetaParameterComponent height_id_meta;
    MetaParameterString depth_name_meta;
    MetaParameterString height_name_meta;
    MetaParameterTyped<int> count_meta;
    MetaParameterPoint line_point_metas[n_line_points];
    MetaParameterApply street_meta;
    std::vector<std::unique_ptr<MetaParameterComponent>> object_metas;
    std::vector<std::unique_ptr<MetaParameterTyped<float>>> texture_metas;
    std::vector<std::unique_ptr<MetaParameterTyped<float>>> height_metas;
};

class Make3DOp : public MouseInterface {
    Q_OBJECT

public:
    // The line points by their index among the six.
    enum LinePoint {
        horizon_left = 0,
        horizon_right,
        left_vertical_bottom,
        left_vertical_top,
        right_vertical_bottom,
        right_vertical_top
    };

    explicit Make3DOp(MetaMake3DOp* meta);
    ~Make3DOp() override;

    // ---- The operation ---------------------------------------------------------------------
    bool makes_selection() const override { return true; }
    // 0: the height layer; any other output: the depth layer.
    int inq_selection_component(int output) const override;
    int inq_n_parameters() const override;
    int inq_max_n_parameters() override;
    int inq_n_parameter_groups() const override;
    bool is_parameter_group_active(int group) const override;
    Parameter* inq_parameter(int index) override;
    bool write_data(ZWStream& stream) override;
    bool read_data(ZRStream& stream) override;
    bool has_canvas_items() const override { return true; }
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    // ---- The editor's entries ------------------------------------------------------------------
    // Each object's height from its extent and the horizon; one undo step.
    bool estimate_object_heights();
    // The horizon (and with a building the vertical guides) from the sky and
    // the building; one undo step.
    bool initialise_horizon();
    void start_lighting_scribble(double x, double y);
    void continue_lighting_scribble(double x, double y);
    // After the path and before the end: the pointer at (x, y) tilts the
    // last stroke's surface as the canvas does after a new stroke (towards
    // the pointer from the path's end, or another stroke's normal when the
    // pointer is on it), and the picture is recomputed.
    void aim_lighting_stroke(double x, double y);
    void end_lighting_scribble();
    bool inq_building_normals_available() const { return building_available; }
    int inq_n_line_points() const { return MetaMake3DOp::n_line_points; }
    // Any index beyond the six gives "Horizon Left".
    ParameterPoint* inq_line_point_parameter(unsigned i);

    // ---- The canvas ------------------------------------------------------------------------------
    void create_canvas_items(QGraphicsItem* parent) override;
    bool mouse_press(float x, float y, int32_t extra) override;
    bool mouse_release(float x, float y, int32_t extra) override;
    bool mouse_move(float x, float y, int32_t extra) override;
    bool hover_move(float x, float y) override;
    // Editor thread: carries out the pointer events the stroke items caught.
    Q_INVOKABLE void run_mouse_requests();

    // ---- State, for the editor and the tests ---------------------------------------------------------
    const std::vector<LightingStroke>& inq_strokes() const { return strokes; }
    // Replaces the strokes (undo and redo of stroke edits); with recompute
    // the outputs are invalidated.
    void restore_strokes(const std::vector<LightingStroke>& list, bool recompute);
    int inq_current_stroke() const { return current_stroke; }
    int inq_mouse_mode() const { return mouse_mode; }
    int inq_building_object() const { return building_object; }
    BuildingNormals* inq_building_normals() const { return building.get(); }
    Make3DInternal* inq_kernel() const { return kernel.get(); }
    // The work the computations did since the operation was made: label
    // maps built, passes at and above the working level (the first
    // estimate, each level of the coarsening sweep and of the refining
    // sweep there) and refining passes below it.
    struct WorkCounts {
        int label_maps = 0;
        int coarse_passes = 0;
        int fine_passes = 0;
    };
    const WorkCounts& inq_work_counts() const { return work_counts; }
    int inq_count() const;

    ParameterComponent& sky_parameter() { return sky; }
    ParameterComponent& depth_id_parameter() { return depth_id; }
    ParameterComponent& height_id_parameter() { return height_id; }
    ParameterString& depth_name_parameter() { return depth_name; }
    ParameterString& height_name_parameter() { return height_name; }
    ParameterTyped<int>& count_parameter() { return count; }
    ParameterApply& street_parameter() { return street; }
    ParameterComponent& object_parameter(int k) { return *objects[size_t(k)]; }
    ParameterTyped<float>& texture_parameter(int k) { return *textures[size_t(k)]; }
    ParameterTyped<float>& height_parameter(int k) { return *heights[size_t(k)]; }

signals:
    void building_normals_available_changed(bool available);

private:
    // The t masks: the objects' selections, then the sky's when set. A
    // selection input 0 does not carry has no mask (null).
    std::vector<int> mask_ids() const;
    void invalidate_all();
    // The outputs for the input as it stands; input_changed: the photo (or
    // its selections) may differ from the last ones seen.
    void make_outputs(bool input_changed);
    void horizon_changed();
    // Finds the "building" object and sets up its estimator when there is
    // none yet, or when the last set-up failed and the building's input
    // changed since. A cancel or a lack of memory passes to the caller.
    void update_building_object();
    // Logs why a set-up failed; the user is told once until one succeeds.
    void report_building_failure(const QString& cause);
    bool update_building_normals_available();
    // The stroke items shown as the strokes stand now.
    void update_stroke_overlays();
    // The depth and height layers at the level, and with with_normals the
    // normals as well (what the depth and height are made of reads no
    // photo).
    bool compute_scene(int level, bool with_normals);
    // What the label map and the normals at and above the working level
    // were made of for one requested level, and those maps. The objects'
    // heights reach them only through whether an object stands upright:
    // their values feed the depth layers and, through the depth, the
    // refining sweep below the working level alone. Kept only while the
    // sweep at and above the working level weighs by colour alone and no
    // building normals are painted in (the building's scribbles change
    // those).
    struct CoarseScene {
        uint64_t inputs = 0;
        int n_levels = 0;
        std::vector<ZVirtualGeneralPixelMapComponent*> layers;
        // Per mask: its object (-1 the sky), texture x 256, rock, mountain,
        // upright.
        std::vector<std::array<int, 5>> objects;
        std::vector<LightingStroke> strokes;
        std::unique_ptr<ZGeneralPixelMap> labels;
        // Levels lc .. top - 1 as the computation left them.
        std::vector<std::unique_ptr<ZGeneralPixelMap>> normals;

        bool has_same_sources(const CoarseScene& other) const
        {
            return inputs == other.inputs && n_levels == other.n_levels && layers == other.layers &&
                   objects == other.objects && strokes == other.strokes;
        }
    };
    // Stroke edits as undo steps: open_edit remembers the strokes before an
    // edit, close_edit pushes the change (if any) onto the net's undo stack.
    void open_edit();
    void close_edit(const QString& text, bool recompute);
    int inq_image_height() const;

    ParameterComponent sky;
    ParameterComponent depth_id;
    ParameterComponent height_id;
    ParameterString depth_name;
    ParameterString height_name;
    ParameterTyped<int> count;
    std::unique_ptr<ParameterPoint> line_points[MetaMake3DOp::n_line_points];
    ParameterApply street;
    std::vector<std::unique_ptr<ParameterComponent>> objects;
    std::vector<std::unique_ptr<ParameterTyped<float>>> textures;
    std::vector<std::unique_ptr<ParameterTyped<float>>> heights;

    std::vector<LightingStroke> strokes;
    std::unique_ptr<BuildingNormals> building;
    int building_object = -1;
    // The building object's selection id (0: none).
    int building_component = 0;
    // The photo or the building's selection changed since the last set-up.
    bool building_input_changed = true;
    bool building_failure_reported = false;
    bool building_available = false;
    bool building_scribble = false;
    // Level-0 rectangle of each mask's central mass, by mask index, as
    // measured at the level last computed.
    std::vector<ZIntRect> mask_rects;
    // The rectangles by the level they were measured at, of the layers they
    // were measured on; kept until a mask changes: the view switches
    // between two levels at every step of a drag.
    std::map<int, std::vector<ZIntRect>> measured_rects;
    // Level-0 rectangle of every non-zero value of each mask, measured and
    // kept with those: what the depth and height pass reads of the mask.
    // The central mass leaves out a mask's thin reaches (a mountain's
    // peaks), which must still count.
    std::map<int, std::vector<ZIntRect>> measured_hulls;
    std::vector<ZVirtualGeneralPixelMapComponent*> measured_rect_layers;
    int mouse_mode = 0;
    int current_stroke = -1;
    // Sets stroke index's normal from the pointer at (x, y); false when the
    // picture has no height to measure by.
    bool aim_stroke(int index, double x, double y);
    bool new_stroke = false;
    bool edit_open = false;
    std::vector<LightingStroke> strokes_before_edit;
    // The items, set on the GUI thread and read on the editor thread.
    std::mutex items_mutex;
    std::shared_ptr<Make3DStrokeItems> items;
    std::shared_ptr<Make3DMouseRequests> mouse_requests;
    std::unique_ptr<Make3DInternal> kernel;
    bool masks_changed = true;
    // The masks at a coarser level reduced from a level computed, by (level
    // computed << 8 | coarser level), of the layers they were made of; kept
    // until the input changes.
    std::map<int64_t, std::vector<std::unique_ptr<ZGeneralPixelMap>>> working_masks;
    std::vector<ZVirtualGeneralPixelMapComponent*> working_mask_layers;
    bool working_masks_stale = true;
    // Counts every change of input 0 (and every new set of layers).
    uint64_t input_generation = 0;
    // The photo halved from a level computed, level by level up to the
    // coarsest the sweeps read, for the last few levels computed (a drag
    // draws one level coarser than the view); kept until the input changes.
    struct PhotoLevels {
        uint64_t inputs = 0;
        const ZVirtualGeneralPixelMapComponent* layer = nullptr;
        int level = 0;
        // Halvings made: levels level + 1 .. level + n_halved.
        int n_halved = 0;
        // Its level k is the photo's level level + k, made when the entry
        // was. Level 0 is the locked view of the photo the entry was made
        // from, gone once the computation ends: only the levels made are
        // read (inq_level_map), never level 0 nor a level still to make.
        std::unique_ptr<MipPyramid> halved;
    };
    std::vector<PhotoLevels> photo_levels;
    std::map<int, CoarseScene> coarse_scenes;
    WorkCounts work_counts;
};

void register_make3d_op();
