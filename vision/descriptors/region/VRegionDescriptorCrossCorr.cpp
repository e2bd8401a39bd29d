/*
 * Scores a region against learned rectangles by normalised cross-correlation, and learns, saves
 * and restores those rectangles. Three members belong together: entry i of templates is a
 * rectangle in the stored region that entry i of template_images names. train draws them and load
 * reads them from a side file; both work on local copies and replace the members only once nothing
 * can be refused any more. compute needs one of the two to have run, checks the image size against
 * the stored regions, and then lets best_correlation read raw pixels without further bounds checks
 * on the stored side.
 */
#include "vision/descriptors/region/VRegionDescriptorCrossCorr.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace TavikVisionLib {

namespace {

// Both sizes of the second image equal to those of the first, layers too.
bool is_same_shape(const VArray& a, const VArray& b)
{
    return a.inq_no_rows() == b.inq_no_rows() && a.inq_no_cols() == b.inq_no_cols() &&
           a.inq_no_layers() == b.inq_no_layers() && a.inq_count() == b.inq_count();
}

// The product of the factors (sizes, not negative), or -1 once it passes
// limit.
int64_t capped_product(int64_t limit, std::initializer_list<int> factors)
{
    // The limit is tested after each factor, so with a limit of 2^24 the next int factor cannot
    // overflow 64 bits. A later factor of 0 does not rescue a product that has already passed the
    // limit.
    int64_t product = 1;
    for (const int f : factors) {
        product *= f;
        if (product > limit)
            return -1;
    }
    return product;
}

// Infinity equals its own floor, so the finiteness test is what rejects it.
bool is_whole(double v) { return std::isfinite(v) && v == std::floor(v); }

bool refuse(const char* why)
{
    VError(VString("VRegionDescriptorCrossCorr::load -- damaged side file: ") + VString(why) + VString("\n"));
    return false;
}

}  // namespace

VRegionDescriptorCrossCorr::VRegionDescriptorCrossCorr() { fixed_size = true; }

// Nothing is checked here; train refuses a minimum of 0 or a maximum below its minimum.
void VRegionDescriptorCrossCorr::set_template_sizes(unsigned int min_w, unsigned int max_w, unsigned int min_h,
                                                    unsigned int max_h)
{
    min_width = min_w;
    max_width = max_w;
    min_height = min_h;
    max_height = max_h;
}

bool VRegionDescriptorCrossCorr::define_opt_parameters()
{
    parameters.clear();
    no_parameters = 0;
    // The order is a contract with SetOptParameters, which reads the values back by index, and the
    // number of rows matches inq_no_opt_parameters. The minimum sizes end at 7 and the maximum
    // sizes start at 9, so no combination breaks the min <= max rule of train.
    const struct {
        const char* name;
        double min, max, step;
    } grids[] = {{"no_features", 500, 5000, 500}, {"min_width", 3, 7, 2},   {"min_height", 3, 7, 2},
                 {"max_width", 9, 25, 4},        {"max_height", 9, 25, 4}, {"maximise_radius", 0, 5, 1}};
    for (const auto& g : grids) {
        VOptParam p;
        p.set_range_random_start(VString(g.name), g.min, g.max, g.step);
        add_parameter(p);
    }
    return true;
}

bool VRegionDescriptorCrossCorr::SetOptParameters()
{
    // With fewer than six parameters defined the current settings stay, and the call still returns
    // true.
    if (parameters.size() >= 6) {
        parameters[0].inq_value(no_features);
        parameters[1].inq_value(min_width);
        parameters[2].inq_value(min_height);
        parameters[3].inq_value(max_width);
        parameters[4].inq_value(max_height);
        parameters[5].inq_value(maximise_radius);
    }
    return true;
}

VXmlNode VRegionDescriptorCrossCorr::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VRegionDescriptorCrossCorr"));
    node.add_property("min_width", min_width);
    node.add_property("max_width", max_width);
    node.add_property("min_height", min_height);
    node.add_property("max_height", max_height);
    node.add_property("no_features", no_features);
    node.add_property("maximise_radius", maximise_radius);
    // The cast wraps a negative seed: -1 is written as 4294967295.
    node.add_property("random_seed", unsigned(random_seed));
    node.add_property("half_rectify_flag", half_rectify_flag);
    return node;
}

bool VRegionDescriptorCrossCorr::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("min_width", min_width);
    node.inq_prop_val("max_width", max_width);
    node.inq_prop_val("min_height", min_height);
    node.inq_prop_val("max_height", max_height);
    node.inq_prop_val("no_features", no_features);
    node.inq_prop_val("maximise_radius", maximise_radius);
    node.inq_prop_val("half_rectify_flag", half_rectify_flag);
    return true;
}

VXmlNode VRegionDescriptorCrossCorr::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    VXmlNode node(destination, VString("VRegionDescriptorCrossCorrParams"));
    const VString side = VSideFilePath(file_name, VString("_CC.bin"));
    VSideFileAddSource(node, "filename", side);
    if (!write_side_file(side))
        VError(VString("VRegionDescriptorCrossCorr::write_params_to_xml -- cannot write ") + side + VString("\n"));
    return node;
}

bool VRegionDescriptorCrossCorr::read_params_from_xml(const VXmlNode& node)
{
    VString stored;
    // This lookup only tests that a name is present and not empty; the path that load opens comes
    // from VSideFileInqSource below.
    if (!node.inq_prop_val("filename", stored) || stored.inq_length() == 0) {
        VError("VRegionDescriptorCrossCorr::read_params_from_xml -- no side file is named\n");
        return false;
    }
    VString side;
    if (!VSideFileInqSource(node, "filename", side))
        return false;
    return load(side);
}

bool VRegionDescriptorCrossCorr::write_side_file(const VString& side_file) const
{
    VFile file(side_file, 1);
    if (!file.inq_is_open())
        return false;
    const VArray none;
    // With no stored regions the empty array supplies the sizes, and the layer count is written as
    // an explicit 0, so an untrained descriptor still gives a well-formed header.
    const VArray& first = stored_images.empty() ? none : stored_images.front();
    bool ok = file.write(first.inq_no_rows()) && file.write(first.inq_no_cols()) &&
              file.write(stored_images.empty() ? 0 : first.inq_no_layers()) && file.write(int(stored_images.size())) &&
              file.write(int(templates.size()));
    for (const VRect& r : templates)
        ok = ok && file.write(r.centre.x) && file.write(r.centre.y) && file.write(r.width) && file.write(r.height) &&
             file.write(r.angle);
    ok = ok && file.write(template_images);
    // Pixels are written in float form, so a double value that single precision cannot hold comes
    // back slightly changed after load.
    for (size_t i = 0; i < templates.size() && ok; ++i)
        ok = stored_images[template_images[i]].inq_data_in_rect(templates[i]).write_float(file);
    // A failing close counts as a failed write too; after a failed record the close is skipped and
    // the file goes straight to discard.
    if (!ok || !file.close()) {
        file.discard();
        return false;
    }
    return true;
}

bool VRegionDescriptorCrossCorr::read_side_file(VFile& file, std::vector<VRect>& rects,
                                                std::vector<unsigned int>& indices, std::vector<VArray>& images) const
{
    int rows = 0, cols = 0, layers = 0, count = 0, no_templates = 0;
    if (!file.read(rows) || !file.read(cols) || !file.read(layers) || !file.read(count))
        return refuse("the sizes are cut short");
    // Zero sizes are accepted only together with a region count of 0, which is what
    // write_side_file produces for an untrained descriptor.
    if (rows < 0 || cols < 0 || layers < 0 || count < 0 || (count > 0 && (rows == 0 || cols == 0 || layers == 0)))
        return refuse("the sizes are not valid");
    // Must come before the allocation of images below, because these numbers are not yet backed by
    // any data. 4096 regions of 64 x 64 x 1 make exactly 2^24 values and pass; one more region is
    // refused.
    if (count > max_stored_regions || capped_product(max_stored_values, {rows, cols, layers, count}) < 0)
        return refuse("the stored regions are too large");
    constexpr int64_t template_bytes = 5 * sizeof(double);
    // Each template takes 40 bytes, so 1000 templates need 40000 bytes still in the file. Testing
    // this first bounds the allocation of rects and is why the reads in the loop below go without
    // a check of their own.
    if (!file.read(no_templates) || no_templates < 0 || no_templates * template_bytes > file.inq_bytes_left())
        return refuse("the template count does not fit the file");
    rects.assign(size_t(no_templates), VRect());
    for (VRect& r : rects) {
        double v[5];
        for (double& x : v)
            file.read(x);
        // The file holds centres, so an odd width gives a half-pixel centre: centre 5.5 and width
        // 5 give a left edge of 3, covering columns 3 to 7.
        const double w = v[2], h = v[3], x0 = v[0] - w / 2.0, y0 = v[1] - h / 2.0;
        // Templates are upright whole-pixel rectangles inside the regions.
        if (!is_whole(w) || !is_whole(h) || !is_whole(x0) || !is_whole(y0) || v[4] != 0.0 || w < 1.0 || h < 1.0 ||
            x0 < 0.0 || y0 < 0.0 || x0 + w > cols || y0 + h > rows)
            return refuse("a template lies outside the stored regions");
        r.set_from_top_left(VPoint2D(x0, y0), w, h, 0.0);
    }
    std::vector<int> stored_indices;
    if (!file.read(stored_indices) || stored_indices.size() != rects.size())
        return refuse("the template indices do not match the templates");
    // compute and write_side_file index stored_images with these values unchecked, so the range
    // has to be settled here. With a count of 0 any template at all is refused.
    for (const int index : stored_indices)
        if (index < 0 || index >= count)
            return refuse("a template names no stored region");
    images.assign(size_t(count), VArray(rows, cols, layers));
    for (size_t i = 0; i < rects.size(); ++i) {
        VArray patch;
        if (!patch.read_float(file))
            return refuse("the template pixels are cut short");
        const VRect& r = rects[i];
        // Compared before the copy, so that set_sub_array gets exactly as many pixels as the
        // rectangle covers.
        if (patch.inq_no_rows() != int(r.height) || patch.inq_no_cols() != int(r.width) ||
            patch.inq_no_layers() != layers || patch.inq_count() != int64_t(r.height * r.width) * layers)
            return refuse("the template pixels do not match their rectangle");
        images[size_t(stored_indices[i])].set_sub_array(r, patch);
    }
    if (file.inq_bytes_left() != 0)
        return refuse("unexpected bytes after the templates");
    indices.assign(stored_indices.begin(), stored_indices.end());
    return true;
}

bool VRegionDescriptorCrossCorr::load(const VString& file_name)
{
    if (!QFileInfo(file_name.to_q_string()).isFile()) {
        VError("VRegionDescriptorCrossCorr::load -- file does not exist\n");
        return false;
    }
    VFile file(file_name, 0);
    if (!file.inq_is_open()) {
        VError(VString("VRegionDescriptorCrossCorr::load -- cannot open ") + file_name + VString("\n"));
        return false;
    }
    std::vector<VRect> rects;
    std::vector<unsigned int> indices;
    std::vector<VArray> images;
    const bool ok = read_side_file(file, rects, indices, images);
    // Closed before the result is looked at, so both outcomes release the file.
    file.close();
    if (!ok)
        return false;
    templates = std::move(rects);
    template_images = std::move(indices);
    stored_images = std::move(images);
    // The descriptor length is reported from no_features, so it has to follow the number of
    // templates loaded and not the configured value.
    no_features = unsigned(templates.size());
    // Without stored regions the region size becomes 0 x 0, and compute then refuses every image
    // that has pixels.
    input_width = stored_images.empty() ? 0 : stored_images.front().inq_no_cols();
    input_height = stored_images.empty() ? 0 : stored_images.front().inq_no_rows();
    return true;
}

bool VRegionDescriptorCrossCorr::train(const std::vector<VArray>& images)
{
    if (images.empty() || images.front().inq_count() == 0) {
        VError("VRegionDescriptorCrossCorr::train -- no data supplied");
        return false;
    }
    const VArray& first = images.front();
    const int W = first.inq_no_cols(), H = first.inq_no_rows(), R = maximise_radius;
    // One shape for all is required because best_correlation steps through a stored region with
    // the row length of the image being scored.
    for (const VArray& image : images)
        if (!is_same_shape(image, first)) {
            VError("VRegionDescriptorCrossCorr::train -- the training images differ in size\n");
            return false;
        }
    // The number of images is tested first, so the cast to int in the product cannot overflow.
    if (images.size() > size_t(max_stored_regions) ||
        capped_product(max_stored_values, {H, W, first.inq_no_layers(), int(images.size())}) < 0) {
        VError("VRegionDescriptorCrossCorr::train -- the training images are too large to keep\n");
        return false;
    }
    if (min_width < 1 || min_height < 1 || max_width < min_width || max_height < min_height) {
        VError("VRegionDescriptorCrossCorr::train -- the template sizes are not valid\n");
        return false;
    }
    // The smallest template plus a margin of R on both sides must fit: R = 3 and min_width = 7
    // need at least 13 columns. The maximum sizes need not fit, as the draws below cut them to the
    // room available.
    if (R < 0 || 2 * int64_t(R) + min_width > W || 2 * int64_t(R) + min_height > H) {
        VError("VRegionDescriptorCrossCorr::train -- the images leave no room for the templates\n");
        return false;
    }
    // Every refusal lies above this line, so a rejected call leaves the random generator alone. A
    // return added between here and the second VRandSeed call would skip that call.
    if (random_seed != 0)
        VRandSeed(unsigned(random_seed));
    std::vector<VRect> rects(no_features);
    std::vector<unsigned int> indices(no_features);
    const int last_image = int(images.size()) - 1;
    const int64_t mw = min_width, mh = min_height;
    // The draws run image, top, left, bottom, right; with a fixed seed, reordering them gives
    // other templates. For W = 24, R = 3 and widths 3 to 7, the left edge is drawn with bounds 3
    // and 18. A left edge of 10 gives bounds 13 and 17 for the right edge, while 18 leaves only
    // 21. Keeping R pixels free on each side means every shift tried with this radius stays inside
    // the region.
    for (unsigned int i = 0; i < no_features; ++i) {
        indices[i] = unsigned(VRandInt(0, last_image));
        const int y0 = VRandInt(R, int(H - R - mh));
        const int x0 = VRandInt(R, int(W - mw - R));
        // The sum is formed in 64 bits because max_height is unsigned and may be larger than an
        // int can hold.
        const int y1 = VRandInt(int(y0 + mh), int(std::min<int64_t>(H - R, y0 + int64_t(max_height))));
        const int x1 = VRandInt(int(x0 + mw), int(std::min<int64_t>(W - R, x0 + int64_t(max_width))));
        rects[i].set_from_top_left(VPoint2D(x0, y0), x1 - x0, y1 - y0, 0.0);
    }
    if (random_seed != 0)
        VRandSeed();
    templates = std::move(rects);
    template_images = std::move(indices);
    stored_images = images;
    input_width = W;
    input_height = H;
    return true;
}

// Tries (2R + 1)^2 shifts, 121 for a radius of 5, and sums over the whole rectangle for each. The
// image must have the rows and columns of the stored region, which compute ensures.
double VRegionDescriptorCrossCorr::best_correlation(const VArray& image, const VRect& rect, const VArray& stored) const
{
    const VPoint2D corner = rect.inq_top_left();
    const int x0 = int(corner.x), y0 = int(corner.y), w = int(rect.width), h = int(rect.height);
    const int rows = image.inq_no_rows(), cols = image.inq_no_cols(), R = maximise_radius;
    const double n = double(w) * h;
    const double* t0 = stored.inq_data_ptr() + (int64_t(y0) * cols + x0);
    double st = 0.0, stt = 0.0;
    for (int r = 0; r < h; ++r) {
        const double* t = t0 + int64_t(r) * cols;
        for (int c = 0; c < w; ++c) {
            st += t[c];
            stt += t[c] * t[c];
        }
    }
    // This is n squared times the variance. The covariance below carries the same factor, so it
    // cancels: template 1, 2, 3 and window 2, 4, 6 give 6, 24 and 12, and 12 / sqrt(144) = 1.
    double var_t = n * stt - st * st;
    // The negated test also catches NaN and a small negative value from rounding. The floor keeps
    // the later division away from zero.
    if (!(var_t > 0.0))
        var_t = 1e-20;
    // Stays the result only if no shift is tried. With a radius of 0 or more the unshifted
    // rectangle is a candidate, as templates lie inside the region.
    double best = -1e10;
    for (int dx = -R; dx <= R; ++dx)
        for (int dy = -R; dy <= R; ++dy) {
            const int wx = x0 + dx, wy = y0 + dy;
            // A shift that would leave the region is not a candidate.
            if (wx < 0 || wy < 0 || wx + w > cols || wy + h > rows)
                continue;
            double sv = 0.0, svv = 0.0, stv = 0.0;
            for (int r = 0; r < h; ++r) {
                const double* t = t0 + int64_t(r) * cols;
                const double* v = image.inq_data_ptr() + (int64_t(wy + r) * cols + wx);
                for (int c = 0; c < w; ++c) {
                    sv += v[c];
                    svv += v[c] * v[c];
                    stv += t[c] * v[c];
                }
            }
            double var_v = n * svv - sv * sv;
            if (!(var_v > 0.0))
                var_v = 1e-20;
            double cov = n * stv - st * sv;
            // With half rectification an opposite pattern scores close to 0 instead of negative.
            // When all three terms fall to 1e-20, a flat template over a flat window scores about
            // 1; a flat template over a varied window scores about 0.
            if (cov == 0.0 || (half_rectify_flag && !(cov > 0.0)))
                cov = 1e-20;
            // Rounding and the floors above can push the ratio past 1, hence the clamp.
            const double ncc = std::clamp(cov / std::sqrt(var_v * var_t), -1.0, 1.0);
            best = std::max(best, ncc);
        }
    return best;
}

VArray VRegionDescriptorCrossCorr::compute(const VArray& image)
{
    if (image.inq_count() == 0) {
        VError("VRegionDescriptorCrossCorr::compute -- the input image is empty\n");
        return VArray();
    }
    const int cols = image.inq_no_cols(), rows = image.inq_no_rows();
    // The stored regions are read with the image's row length, so they must
    // have its size as well (a region size set since training may differ).
    const bool stored_differ = !stored_images.empty() && (stored_images.front().inq_no_cols() != cols ||
                                                          stored_images.front().inq_no_rows() != rows);
    if (cols != input_width || rows != input_height || stored_differ) {
        VError("VRegionDescriptorCrossCorr::compute -- input image does not match learned image region size\n");
        return VArray();
    }
    // Row i belongs to template i, so the order of templates fixes the meaning of the descriptor.
    VArray result(int(templates.size()), 1);
    for (size_t i = 0; i < templates.size(); ++i)
        result.set(int(i), best_correlation(image, templates[i], stored_images[template_images[i]]));
    return result;
}

void VRegionDescriptorCrossCorr::flip_x()
{
    if (stored_images.empty()) {
        VError("VRegionDescriptorCrossCorr::flip_x -- cannot be flipped as no images present\n");
        return;
    }
    // One width serves all templates because the stored regions share one size. Pixels and
    // rectangles have to be mirrored together: in a region 24 wide, the pixels of columns 3 to 7
    // move to columns 16 to 20.
    const double W = stored_images.front().inq_no_cols();
    for (VArray& image : stored_images)
        image.flip_x();
    for (VRect& r : templates)
        r.flip_horizontally(W);
}

}  // namespace TavikVisionLib
