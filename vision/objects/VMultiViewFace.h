#pragma once
// VMultiViewFace: the configurable face detector of the object-detector
// family. It owns the threaded multi-view engine (MultiViewFaceDetector),
// reads and writes its settings as the "object_det_config" element, offers
// 15 of them to the hyper-parameter optimiser, finds its cascade files in
// the face data folder ("ff" inside the folder it is given), and turns the
// engine's faces, after a pose filter, into rotated rectangles and face
// records with pose angles.

#include "vision/objects/VFaceDetection.h"
#include "vision/objects/VObjectDetBase.h"

#include "imaging/multiviewfacedetector/MultiViewFaceDetector.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VImage;

class VMultiViewFace : public VObjectDetBase {
public:
    // The rotation angles the engine can be given: 0, 15, -15, ... 90, -90.
    static constexpr unsigned max_rotations = 13;

    // Face data folder "./ff".
    VMultiViewFace();
    // Face data folder directory + separator + "ff". Nothing is loaded
    // before initialise.
    explicit VMultiViewFace(const VString& directory);
    ~VMultiViewFace() override;

    int inq_no_opt_parameters() const override { return 15; }
    // Copies the optimiser's 15 current values into the settings, then
    // initialises again.
    bool SetOptParameters() override;
    bool define_opt_parameters() override;

    VString inq_component_sub_type() const override;
    // "object_det_config" with every setting.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // Reads the settings present in the element; others stay. Always true.
    bool read_config_from_xml(const VXmlNode& node) override;

    // Creates the engine and loads the cascades; a missing face data folder
    // or cascades that do not load leave the detector uninitialised.
    void initialise() override;
    int detect_objects(const VArray& image, int level) override;
    int inq_min_object_width() const override { return 30; }
    int inq_min_object_height() const override { return 30; }

    // Builds the engine's parameter record from the settings (once per
    // initialisation).
    virtual void load_cascade_files();
    virtual int detect_in_image(const VImage& image);
    virtual int detect_in_array(const VArray& image);

    using VObjectDetBase::detect_objects;
    // Faces in the image (one or three layers) from the engine's level
    // first_level on, after the pose filter; their number. Not initialised:
    // 0, the object list as it was.
    int detect_objects(const VImage& image, int first_level);
    std::vector<VFaceDetection> detect_all(const VImage& image, int first_level);

    // The kept detection at the index; out of range an empty record.
    VFaceDetection inq_detection(unsigned index) const;
    // Yaw in radians, its sign inverted (0 out of range); set_yaw stores the
    // inverse.
    double inq_yaw(unsigned index) const;
    void set_yaw(unsigned index, double radians);

    void set_cascade_directory(const VString& directory);
    const VString& inq_cascade_directory() const { return cascade_directory; }
    bool is_initialised() const { return initialised; }
    const VString& inq_status_message() const { return status_message; }
    const MultiViewFaceDetectorParams* inq_detector_params() const { return detector_params.get(); }
    const MultiViewFaceDetector* inq_detector() const { return detector.get(); }

    // Settings. A scale factor not above 1 is refused (reported, the old one
    // stays); more than 13 rotations are clamped to 13 (reported).
    bool set_num_rotations(unsigned value);
    unsigned inq_num_rotations() const { return num_rotations; }
    double inq_scale_factor() const { return scale_factor; }
    int inq_scale_config() const { return scale_config; }
    int inq_pad_config() const { return pad_config; }
    const std::vector<VString>& inq_cascade_filenames() const { return cascade_filenames; }

    // Engine settings: each creates the engine and its record when missing,
    // changes the record and hands it to the engine; nothing happens while
    // not initialised.
    void set_min_face_size(int size);
    void set_scale_factor(double factor);
    void set_pads(double p0, double p1, double p2, double p3);
    // On the live engine only.
    void set_min_overlaps(int count);
    void set_return_best_candidate(bool value);

    // The pose filter: yaw within [-max_abs_yaw, max_abs_yaw] degrees,
    // roll strictly within (-max_abs_roll, max_abs_roll), width at least
    // min_face_width pixels (all read from the engine's second pose).
    static bool passes_pose_filter(const FaceDetection& face, double max_abs_yaw, double max_abs_roll,
                                   int min_face_width);
    // The face record of an engine detection.
    static VFaceDetection to_face_detection(const FaceDetection& face);

    // The configuration texts of the level scales (indices 0-5) and the pad
    // factors (0-6); index 7 of the pads has none.
    static const std::vector<VString>& inq_scale_texts();
    static const std::vector<VString>& inq_pad_texts();

protected:
    // Engine settings shared by the setters: engine and record made when
    // missing; false while not initialised.
    bool prepare_engine();
    // Cascade names must be bare names inside the face data folder; a name
    // that is not leaves the detector uninitialised after a report.
    bool check_cascade_names();
    void fail(const VString& text, bool in_front);
    bool accept_scale_factor(double value, const char* where);
    unsigned clamp_rotations(unsigned value, const char* where);

    // Settings (the configuration keys are the names).
    bool equalize = false;
    double anti_alias_amount = 0.33;
    double min_neighbours = 3.0;
    double scale_factor = 1.1;
    double min_face_size = 30.0;
    unsigned max_width = 800;
    unsigned max_height = 800;
    double prune_ratio = 0.6;
    double outlier_cutoff = 0.5;
    double min_overlap_ratio = 0.5;
    unsigned min_overlaps_to_keep = 4;
    unsigned max_angle_full_scale = 5;
    unsigned num_rotations = 13;
    int scale_config = 0;
    int pad_config = 0;
    std::vector<VString> cascade_filenames;
    int no_views = 8;
    int no_scale_levels = 4;
    double rotation_step = 15.0;

    VString cascade_directory;
    std::unique_ptr<MultiViewFaceDetectorParams> detector_params;
    std::unique_ptr<MultiViewFaceDetector> detector;
    std::vector<FaceDetection> detections;
    bool initialised = true;
    VString status_message;
    double max_abs_yaw = 45.0;
    double max_abs_roll = 90.0;
    int min_face_width = 10;
};

}  // namespace TavikVisionLib
