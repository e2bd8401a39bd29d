#pragma once
// ZImageMetaData: everything besides the pixels that a picture file carries
// and that is written again with the picture: resolution, ICC profile, IPTC
// records and EXIF data. Each part is shared and may be missing; copying the
// bundle copies the four pointers, not the parts.
//
// Two things are kept in order here:
//  - the EXIF ColorSpace tag follows the profile (1 sRGB, 2 Adobe RGB,
//    0xFFFF another profile, 0 no profile) whenever EXIF data is present.
//    The tag is changed inside the shared ZExifData, so all its holders see
//    it, and EXIF data without an EXIF directory gains one;
//  - an IPTC block wrapped in Photoshop image resources (the JPEG APP13 form)
//    is reduced to the IPTC records (resource 0x0404) inside the shared ZData
//    the constructor was given.

#include <cstdint>
#include <memory>

class ZData;
class ZExifData;
class ZICC;
class ZImageExtraInformation;

class ZImageMetaData {
public:
    ZImageMetaData(std::shared_ptr<ZImageExtraInformation> resolution, std::shared_ptr<ZICC> icc,
                   std::shared_ptr<ZData> iptc);
    ZImageMetaData(std::shared_ptr<ZImageExtraInformation> resolution, std::shared_ptr<ZICC> icc,
                   std::shared_ptr<ZData> iptc, std::shared_ptr<ZExifData> exif);
    ZImageMetaData(const ZImageMetaData& other);
    ZImageMetaData& operator=(const ZImageMetaData& other);
    ~ZImageMetaData();

    // Replace a part, then bring the EXIF ColorSpace tag in step.
    void set_icc(std::shared_ptr<ZICC> icc);
    void set_exif(std::shared_ptr<ZExifData> exif);
    void update_exif_colour_space();

    const std::shared_ptr<ZImageExtraInformation>& inq_resolution() const { return resolution; }
    const std::shared_ptr<ZICC>& inq_icc() const { return icc; }
    const std::shared_ptr<ZData>& inq_iptc() const { return iptc; }
    const std::shared_ptr<ZExifData>& inq_exif() const { return exif; }

    // Reduces a Photoshop-wrapped IPTC part to its IPTC records; raw records
    // and blocks without an IPTC resource stay as they are.
    void extract_iptc();

private:
    std::shared_ptr<ZImageExtraInformation> resolution;
    std::shared_ptr<ZICC> icc;
    std::shared_ptr<ZData> iptc;
    std::shared_ptr<ZExifData> exif;
};

// The offset of the IPTC resource (0x0404) inside a Photoshop image-resource
// block ("Photoshop 3.0\0" then "8BIM" resources), with its data size in
// *size: 0 when the block has no such resource, -1 when it is not such a
// block or is damaged (nothing is read beyond length).
int find_iptc_resource(const uint8_t* data, int length, int* size);

// 32 or 16 bits at bytes, big-endian for order 0 and little-endian for order
// 1; 0 for any other order or a null pointer.
uint32_t read_uint32_ordered(const uint8_t* bytes, int order);
uint16_t read_uint16_ordered(const uint8_t* bytes, int order);
