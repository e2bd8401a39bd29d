// ImageLoaderLink: what the net needs of the operation that loads the
// photo from its file. That kind lives in the general operations above; it
// implements this interface, and the net recognises it by a dynamic type
// test on it.
#pragma once

class ParameterString;
class PixelMapOperation;

class ImageLoaderLink {
public:
    virtual ~ImageLoaderLink() = default;

    // The image loader behind op, or null when op is another kind.
    static ImageLoaderLink* of(PixelMapOperation* op);

    // The parameter holding the image's file name.
    virtual ParameterString* inq_file_name_parameter() = 0;
    // Loads the file again when a reload is pending, at the depth the net
    // asks for; nothing otherwise.
    virtual void reload_if_pending() = 0;
    // Checks the loaded image against the depth the net now asks for and
    // the display settings, and reloads it when they differ. Called only
    // when output 0 has a map.
    virtual void refresh_image() = 0;

protected:
    ImageLoaderLink() = default;
    ImageLoaderLink(const ImageLoaderLink&) = default;
    ImageLoaderLink& operator=(const ImageLoaderLink&) = default;
};
