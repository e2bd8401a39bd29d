/*
 * Sharpens an image by moving each value away from its Gaussian-blurred neighbourhood. apply
 * chooses the path: it hands every channel to sharpen at once, or converts to YCrCb, sharpens the
 * luma layer and converts back. The settings are read afresh on each call and nothing is kept
 * between calls, so they may be changed at any time, by hand or from the XML record.
 */
#include "vision/framework/preproc/VUnsharpMask.h"

#include "vision/framework/preproc/VByteRaster.h"
#include "vision/segmentation/colour/VColourConvert.h"

#include <opencv2/imgproc.hpp>

namespace TavikVisionLib {

VString VUnsharpMask::inq_component_name() const { return VString("VUnsharpMask"); }

VString VUnsharpMask::inq_component_sub_type() const { return VString("VUnsharpMask"); }

VXmlNode VUnsharpMask::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VUnsharpMask"));
    node.add_property(VString("blur_sigma"), blur_sigma);
    node.add_property(VString("threshold"), threshold);
    node.add_property(VString("amount"), amount);
    node.add_property(VString("only_y_channel"), only_y_channel);
    return node;
}

// Looks up the same four names that write_config_to_xml stores, so a renamed property must change
// in both methods.
bool VUnsharpMask::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("blur_sigma"), blur_sigma);
    node.inq_prop_val(VString("threshold"), threshold);
    node.inq_prop_val(VString("amount"), amount);
    node.inq_prop_val(VString("only_y_channel"), only_y_channel);
    return true;
}

cv::Mat VUnsharpMask::sharpen(const cv::Mat& image) const
{
    cv::Mat blurred;
    // A kernel size of (0, 0) makes OpenCV derive the size from the sigma, so blur_sigma must be
    // above 0.
    cv::GaussianBlur(image, blurred, cv::Size(0, 0), blur_sigma, blur_sigma, cv::BORDER_DEFAULT);
    cv::Mat difference;
    // The absolute difference is needed because a plain 8-bit subtraction would clip negative
    // differences to 0.
    cv::absdiff(image, blurred, difference);
    // The mask has one entry per channel, so one channel of a pixel can be sharpened while another
    // keeps its value.
    const cv::Mat low_contrast = difference < threshold;
    cv::Mat sharpened;
    // This is image + amount * (image - blurred), clipped to 0 to 255. With amount 1, a value of
    // 100 over a blurred 90 becomes 110; over a blurred 97 the difference 3 is below a threshold
    // of 5 and the next step restores 100.
    cv::addWeighted(image, 1.0 + amount, blurred, -amount, 0.0, sharpened);
    image.copyTo(sharpened, low_contrast);
    return sharpened;
}

VArray VUnsharpMask::apply(const VArray& image) const
{
    // A one-layer image is its own luma.
    if (!only_y_channel || image.inq_no_layers() == 1)
        return VByteRaster::to_array(sharpen(VByteRaster::from_array(image)));
    // The conversion holds Y, Cr, Cb in layers 0, 1, 2: the luma is layer 0.
    const VColourConvert colour;
    VArray luma_chroma = colour.convert(image, VColourConvert::rgb_to_ycrcb);
    if (luma_chroma.inq_is_empty())
        return VArray();
    // Cr and Cb stay as converted, so only brightness edges are strengthened.
    luma_chroma.set_layer(0, VArray(sharpen(luma_chroma.inq_layer(0).to_cv_mat_uchar())));
    return colour.convert(luma_chroma, VColourConvert::ycrcb_to_rgb);
}

}  // namespace TavikVisionLib
