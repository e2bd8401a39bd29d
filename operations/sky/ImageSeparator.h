#pragma once
// ImageSeparator: splits a colour picture into layers and lays them back
// together. Layer 0 covers the whole picture; every further layer lies over
// the ones below through an opacity mask of its own (0 transparent, the
// channel maximum opaque). Layers are bgra8 or bgra16; the masks of a bgra8
// set are grey8, those of a bgra16 set grey16. Element 0 of a mask array is
// never read.
//
// MaskSeparator lays the layers through their masks; the concrete separators
// derive from it and only estimate. Owners destroy a separator through its
// concrete class.

class ZFilePath;
class ZGeneralPixelMap;

class ImageSeparator {
public:
    virtual int inq_n_layers() const;
    // The path of the picture being separated; unused here.
    virtual void set_source(const ZFilePath& path);
    virtual void estimate(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, ZGeneralPixelMap* layers,
                          ZGeneralPixelMap* masks) = 0;
    virtual void recombine(const ZGeneralPixelMap* layers, const ZGeneralPixelMap* masks,
                           ZGeneralPixelMap& out) = 0;

protected:
    ImageSeparator() = default;
    ~ImageSeparator() = default;
};

class MaskSeparator : public ImageSeparator {
public:
    // out becomes a copy of layer 0 (its size and type), then every layer i
    // from 1 on is laid over it: each colour channel becomes
    // (L c + O (M - c)) / M for the mask value c (pixels at c = 0 are left),
    // M the channel maximum. Alpha stays that of layer 0. Layers and masks
    // are read at layer 0's coordinates and must be at least as large. A
    // layer 0 that is neither bgra8 nor bgra16 leaves out untouched.
    void recombine(const ZGeneralPixelMap* layers, const ZGeneralPixelMap* masks, ZGeneralPixelMap& out) override;

protected:
    MaskSeparator() = default;
    ~MaskSeparator() = default;
};
