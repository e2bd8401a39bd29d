// libFuzzer target for the side file of the cross-correlation template
// descriptor. The input is read as a side file into a trained descriptor.
// A refused file must leave the descriptor as it was; a file that reads must
// give templates inside their stored regions, one descriptor value per
// template for a region of the read size, survive mirroring twice, and write
// back to a file that reads again to the same templates.
#include "FuzzCheck.h"
#include "FuzzScratch.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"
#include "vision/descriptors/region/VRegionDescriptorCrossCorr.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace TavikVisionLib;

namespace {

using fuzz_support::check;
using fuzz_support::quiet;

// A small trained descriptor, the same for every input.
VRegionDescriptorCrossCorr sentinel()
{
    VArray region(10, 12);
    for (int i = 0; i < region.inq_count(); ++i)
        region.set(i, double((i * 37) % 251));
    VRegionDescriptorCrossCorr d;
    d.set_no_features(5);
    d.set_random_seed(1);
    d.train(std::vector<VArray>{region});
    return d;
}

bool same_templates(const VRegionDescriptorCrossCorr& a, const VRegionDescriptorCrossCorr& b)
{
    if (a.inq_templates().size() != b.inq_templates().size() || a.inq_template_images() != b.inq_template_images() ||
        a.inq_stored_images().size() != b.inq_stored_images().size())
        return false;
    for (size_t i = 0; i < a.inq_templates().size(); ++i) {
        const VRect& p = a.inq_templates()[i];
        const VRect& q = b.inq_templates()[i];
        if (p.centre.x != q.centre.x || p.centre.y != q.centre.y || p.width != q.width || p.height != q.height)
            return false;
    }
    return true;
}

void check_read(VRegionDescriptorCrossCorr& d)
{
    const int rows = d.inq_input_height(), cols = d.inq_input_width();
    check(int(d.inq_templates().size()) == d.inq_descriptor_length());
    check(d.inq_template_images().size() == d.inq_templates().size());
    for (size_t i = 0; i < d.inq_templates().size(); ++i) {
        const VRect& r = d.inq_templates()[i];
        check(d.inq_template_images()[i] < d.inq_stored_images().size());
        check(r.inq_min_x() >= 0.0 && r.inq_min_y() >= 0.0 && r.inq_max_x() <= cols && r.inq_max_y() <= rows);
    }
    int64_t values = 0;
    for (const VArray& image : d.inq_stored_images()) {
        check(image.inq_no_rows() == rows && image.inq_no_cols() == cols);
        values += image.inq_count();
    }
    check(values <= VRegionDescriptorCrossCorr::max_stored_values);
    if (rows > 0 && cols > 0 && int64_t(rows) * cols <= (int64_t(1) << 22)) {
        d.set_maximise_radius(2);
        check(d.compute(VArray(rows, cols)).inq_count() == d.inq_descriptor_length());
    }
    if (!d.inq_stored_images().empty()) {
        const std::vector<VRect> rects = d.inq_templates();
        d.flip_x();
        d.flip_x();
        for (size_t i = 0; i < rects.size(); ++i)
            check(d.inq_templates()[i].centre.x == rects[i].centre.x);
    }
    // Written back and read again (while two copies stay small).
    if (values > (int64_t(1) << 22))
        return;
    const QString model = fuzz_scratch::path("crosscorr_fuzz", "model.xml");
    const QString side = fuzz_scratch::path("crosscorr_fuzz", "model_CC.bin");
    VXmlDoc doc;
    d.write_params_to_xml(&doc, VString(model));
    VRegionDescriptorCrossCorr again;
    check(again.load(VString(side)));
    check(same_templates(again, d));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool installed = (qInstallMessageHandler(&quiet), true);
    (void)installed;
    const QString name = fuzz_scratch::path("crosscorr_fuzz", "input.bin");
    {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    static const VRegionDescriptorCrossCorr reference = sentinel();
    VRegionDescriptorCrossCorr d = reference;
    if (!d.load(VString(name))) {
        check(same_templates(d, reference) && d.inq_descriptor_length() == reference.inq_descriptor_length() &&
              d.inq_input_width() == reference.inq_input_width());
        return 0;
    }
    check_read(d);
    return 0;
}
