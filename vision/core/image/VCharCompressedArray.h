#pragma once
// VCharCompressedArray: an 8-bit mask kept only inside its bounding box.
// It holds the rectangle of the whole image, the upright bounding box of the
// part it keeps, and the bytes inside that box. Positions in the interface
// are those of the whole image; outside the box every pixel reads 0.
// Copies are deep.
#include <memory>

namespace TavikVisionLib {

class VArray;
class VFile;
class VImage;
class VPoint2D;
class VRect;

class VCharCompressedArray {
public:
    // Empty data, both boxes of size 0.
    VCharCompressedArray();
    VCharCompressedArray(const VCharCompressedArray& other);
    VCharCompressedArray& operator=(const VCharCompressedArray& other);
    ~VCharCompressedArray();

    // The image box covers the mask; the bounding box is that of the
    // non-zero elements unless given. Array values are rounded half away
    // from zero and clamped to bytes (1 or 3 layers).
    explicit VCharCompressedArray(const VArray& mask);
    VCharCompressedArray(const VArray& mask, const VRect& box);
    explicit VCharCompressedArray(const VImage& mask);
    VCharCompressedArray(const VImage& mask, const VRect& box);
    // The parts as given; a box outside the image box, a turned box or
    // data of another size than the box are reported, and kept.
    VCharCompressedArray(const VImage& cropped, const VRect& box, const VRect& image_box);

    // 0 outside the bounding box (negative positions included).
    int inq(int r, int c, int l) const;
    // Unchecked: image position (r, c, l), or data position (r, c).
    unsigned char* inq_data_ptr(int r, int c, int l);
    unsigned char* inq_data_ptr();
    unsigned char* inq_data_ptr(int r, int c);
    int inq_no_layers() const;
    const VImage& inq_data() const { return *data; }
    VPoint2D inq_top_left() const;
    const VRect& inq_image_box() const { return *image_box; }
    const VRect& inq_bounding_box() const { return *bounding_box; }
    int inq_no_pixels() const;
    bool inq_same_no_pixels(const VArray& a) const;

    // Writes inside the bounding box only; outside is reported.
    bool set(int r, int c, int v);
    bool set(int r, int c, int l, int v);
    // Over the overlap of both boxes, layer 0 takes the other's layer 0.
    void set(const VCharCompressedArray& other);
    // The union of both masks over the union of their boxes, the sum
    // saturated at 255. Both must have the same layers.
    void merge(const VCharCompressedArray& other);
    // One layer, rect as the bounding box, the overlap copied.
    VCharCompressedArray inq_sub_array(const VRect& rect) const;

    // The whole image: zeros with the data in the bounding box.
    VArray to_v_array() const;
    VImage to_v_image() const;

    // The image box, the bounding box (five doubles each), then the data's
    // image record. A failed read may leave the parts read before it.
    bool read(VFile& file);
    bool write(VFile& file) const;

private:
    // Data position of an image position, or false when outside the box.
    bool to_data(int r, int c, int& dr, int& dc) const;
    void from_image(const VImage& mask, const VRect& box);

    std::unique_ptr<VRect> image_box;
    std::unique_ptr<VRect> bounding_box;
    std::unique_ptr<VImage> data;
};

}  // namespace TavikVisionLib
