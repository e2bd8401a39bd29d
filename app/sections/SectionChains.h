// The operation chains of the Lighting, Style and Depth sections: how each
// is added behind an input operation (every change an undoable edit of the
// input's net) and how a loaded net is searched for it. The sections hold
// one chain each and add their controls over it.
//
// Each chain's operations are added one after another, so a loaded net
// finds the later ones right after the first (OperationNet::
// find_following_op); a net that lacks one of them where it belongs is
// refused with a ZException naming the section.
#pragma once

#include <QString>

class ChannelSplitOp;
class CombineSelectionsOp;
class DepthOfFieldOp;
class GradientMapOp;
class GradientOp;
class ImageToSelectionOp;
class LoadImageOp;
class Make3DOp;
class MergeOp;
class OutdoorRenderOp;
class PixelMapOperation;
class RotationOp;
class SelectionToImageOp;

// Make 3D -> Combine Selections -> Outdoor Render, with the cloud-shadow
// texture (Load Image, Rotation) as the renderer's third input and the
// normal map (Make 3D's output 1) as its second; a second renderer for the
// Sky section's clouds, not wired. The output is relight.
struct LightingChain {
    Make3DOp* make3d = nullptr;
    LoadImageOp* shadow_load = nullptr;
    RotationOp* shadow_rotation = nullptr;
    CombineSelectionsOp* soften = nullptr;
    OutdoorRenderOp* relight = nullptr;
    OutdoorRenderOp* cloud_relight = nullptr;

    // Without the first shadow texture the loader stays empty and the
    // renderer gets no texture: the photo is relit without cloud shadows,
    // and the user hears once per run which file is missing.
    static LightingChain build(PixelMapOperation* input);
    static LightingChain bind(PixelMapOperation* input);
    void connect_input(PixelMapOperation* source) const;

    // The scene model's sky and objects from the selections of its input
    // (objects past the 255 the operations hold are left out, with a note
    // once per chain; selections drawn by the user upstream are no
    // objects), the renderer's depth and softening selections, then the
    // objects' heights: estimated with estimate_heights, and whenever the
    // objects differ from those the model held; otherwise the heights it
    // holds stay (a project's, saved with the picture they gave).
    void set_up_objects(bool& capped_told, bool estimate_heights) const;

    // The texture an object gets by its selection's name (exact names).
    static float texture_of(const QString& name);
    // The picture the shadow texture starts with.
    static QString initial_shadow_file();
    // The pictures the shadow type is chosen from.
    static QString shadow_pattern();
};

// input -> Selection To Image (the depth) -> focus map -> RGB split ->
// Image To Selection (input 0 the section's input) -> Depth Of Field ->
// black-and-white map -> vignette. The output is vignette.
struct StyleChain {
    SelectionToImageOp* selection_to_image = nullptr;
    GradientMapOp* focus_map = nullptr;
    ChannelSplitOp* channel_split = nullptr;
    ImageToSelectionOp* image_to_selection = nullptr;
    DepthOfFieldOp* depth_of_field = nullptr;
    GradientMapOp* black_and_white = nullptr;
    GradientOp* vignette = nullptr;

    static StyleChain build(PixelMapOperation* input);
    static StyleChain bind(PixelMapOperation* input);
    void connect_input(PixelMapOperation* source) const;
};

// input -> Selection To Image (the depth) -> colour map -> Merge (input 0
// the section's input, Overlay blend). The output is merge.
struct DistanceChain {
    SelectionToImageOp* selection_to_image = nullptr;
    GradientMapOp* colour_map = nullptr;
    MergeOp* merge = nullptr;

    static DistanceChain build(PixelMapOperation* input);
    static DistanceChain bind(PixelMapOperation* input);
    void connect_input(PixelMapOperation* source) const;
};
