/*
 * Supplies the recolouring tests with a registered operation kind, a small synthetic style file
 * and a round trip of a net through memory. The style is computed from plain formulas, so its
 * content is the same on each run and needs no data file. The round trip writes one net into a
 * byte buffer and reads the buffer into a second net, so a test can compare the two operations.
 */
#include "tests/operations/recolour/support/RecolourTestSupport.h"

#include "foundation/files/ZFilePath.h"
#include "operations/recolour/RecolourOpsRegistration.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/files/OpNetReader.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"
#include "operations/recolour/SwatchModel.h"
#include "operations/recolour/SwatchOp.h"

#include <cmath>
#include <mutex>

void register_recolour_test_kind()
{
    static std::once_flag once;
    // Registration runs once per process, so each fixture can call this without caring about order
    // or threads.
    std::call_once(once, [] { register_swatch_op(); });
}

bool write_test_style(const QString& path, int n_sliders)
{
    SwatchModel model;
    const int n = 128;
    const int k = 2;
    ZShortVector raw(3 * n);
    ZVector mean(3 * n);
    ZMatrix basis(3 * n, k);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            // The remainder keeps the ramp within 0 to 255: i = 100 and c = 2 give 280, which
            // wraps to 24.
            const int v = (i * 2 + c * 40) % 256;
            raw[3 * i + c] = static_cast<int16_t>(v);
            mean[3 * i + c] = v;
            basis.inq_element(3 * i + c, 0) = c == 2 ? 20.0 : -10.0;  // warmer
            basis.inq_element(3 * i + c, 1) = 15.0 * std::sin(i * 0.1 + c);
        }
    model.add_style(raw, mean, basis);
    for (int s = 0; s < n_sliders; ++s) {
        std::unique_ptr<SwatchModelSlider> slider;
        if (s % 2 == 0) {
            auto target = std::make_unique<SwatchModelSliderTarget>(&model);
            SwatchModelSliderTarget::Target t;
            t.centre = ZVector(k);
            // Target sliders have even s, so their centres run 2, 0, -2, 1, -1 and repeat from s =
            // 10.
            t.centre[0] = 2.0 - s % 5;
            t.centre[1] = 1.0;
            t.projection = ZMatrix(k, k);
            t.projection.set_identity();
            // With the identity both ways, projecting and going back leave the coordinates
            // unchanged.
            t.back = t.projection;
            target->limit = 0.5;
            target->targets.push_back(t);
            slider = std::move(target);
        } else {
            slider = std::make_unique<SwatchModelSliderAverage>(&model);
        }
        slider->set_name(ZWideString(QStringLiteral("Slider %1").arg(s)));
        // The move hands the slider to the model, so its name and targets have to be set before
        // this.
        model.add_slider(std::move(slider));
    }
    return model.write(ZFilePath(path), false);
}

SwatchOp* reload_net(OperationNet& net, OperationNet& loaded, bool compress)
{
    // The inner block destroys the writer and its stream before the bytes are read.
    ZData bytes;
    {
        ZWMemory out(bytes);
        OpNetWriter writer(&net, compress);
        writer.write_stream(out);
    }
    ZRMemory in(bytes);
    OpNetReader reader(&loaded, false);
    reader.read_stream(in, true);
    SwatchOp* again = nullptr;
    // The search runs to the end, so with several such operations the last one is returned.
    for (int i = 0; i < loaded.inq_n_operations(); ++i)
        if (auto* s = dynamic_cast<SwatchOp*>(loaded.inq_operation(i)))
            again = s;
    return again;
}
