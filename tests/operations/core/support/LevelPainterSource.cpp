/*
 * Paints the pixels of a picture, and of an optional selection, by asking callbacks for each value
 * at the level being computed. add_level_painter creates the operation through a meta object that
 * is registered on first use, attaches it to the net and then builds its output. From there
 * compute_area takes the picture's bounds and the selection areas of a request and passes each
 * through paint. Coarse levels are painted directly by the callbacks, not averaged from finer
 * pixels.
 */
#include "tests/operations/core/support/LevelPainterSource.h"

#include "operations/core/kernels/HeldMap.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace {

constexpr OpTypeId level_painter_id = 9221;

class MetaLevelPainterOp : public MetaPixelMapOperation {
public:
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return level_painter_id; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Level painter"); }
    QStringList inq_categories() const override { return {QString()}; }
    PixelMapOperation* create_operation() override;
};

class LevelPainterOp : public PixelMapOperation {
public:
    explicit LevelPainterOp(MetaPixelMapOperation* meta) : PixelMapOperation(meta) {}
    Parameter* inq_parameter(int) override { return nullptr; }

    // The callbacks are stored before the output exists. An id of 0 leaves the picture without a
    // selection, and the layer callback is then not called.
    void make_output(int width, int height, LevelPixel image, int id, LevelPixel layer)
    {
        picture = std::move(image);
        selection = std::move(layer);
        auto* out = new ZVirtualGeneralPixelMap(width, height, 4, 0, 0);
        if (id != 0)
            out->insert_selection(std::make_shared<ZVirtualGeneralPixelMapComponent>(
                                      width, height, 1, 0, 6, ZVirtualGeneralPixelMapComponent::derive_always),
                                  id);
        set_output(0, out);
    }

    bool compute_area(int level, int, const OutputAreaMap& area) override
    {
        ZVirtualGeneralPixelMap* out = inq_output(0);
        if (!out)
            return false;
        bool done = paint(*out->inq_component(), area.inq_bounds(), level, picture);
        // An area naming a selection this output lacks is skipped and does not count as a failure.
        // paint stands left of && so that it still runs after an earlier part failed; the other
        // order would skip it.
        for (const auto& entry : area.inq_selection_areas())
            if (ZVirtualGeneralPixelMapComponent* layer = out->inq_selection(entry.first))
                done = paint(*layer, entry.second, level, selection) && done;
        return done;
    }

private:
    static bool paint(ZVirtualGeneralPixelMapComponent& component, ZIntRect r, int level, const LevelPixel& f)
    {
        r.intersect(component.inq_rect());
        if (r.is_empty())
            return true;
        component.expand_rect_to_level(r, level);
        ZIntRect parts[5];
        ZIntRect covered;
        HeldMap view(component.request_area(r, level, component.inq_rect(), parts, covered), false);
        if (!view.map)
            return false;
        // covered is in level-0 coordinates while the loops count pixels of the held view. At
        // level 2, a covered.x0 of 64 gives x0 = 16, so column 3 asks the callback for x = (16 +
        // 3) << 2 = 76.
        const int x0 = covered.x0 >> level, y0 = covered.y0 >> level;
        const int channels = view.map->inq_n_channels_of_map();
        for (int y = 0; y < view.map->inq_height(); ++y) {
            uint8_t* row = view.map->inq_row(y);
            for (int x = 0; x < view.map->inq_width(); ++x)
                for (int k = 0; k < channels; ++k)
                    row[x * channels + k] = static_cast<uint8_t>(
                        std::clamp(f ? f((x0 + x) << level, (y0 + y) << level, level, k) : 0, 0, 255));
        }
        return true;
    }

    LevelPixel picture;
    LevelPixel selection;
};

PixelMapOperation* MetaLevelPainterOp::create_operation()
{
    return new LevelPainterOp(this);
}

MetaLevelPainterOp* level_painter_meta()
{
    // The static local runs the registration once, however many painters are added; later calls
    // share this meta object.
    static MetaLevelPainterOp* meta = [] {
        auto* m = new MetaLevelPainterOp;
        OpRegistry::instance().register_op(m);
        return m;
    }();
    return meta;
}

}  // namespace

PixelMapOperation* add_level_painter(OperationNet& net, int width, int height, LevelPixel picture, int selection_id,
                                     LevelPixel selection)
{
    // The downcast holds because create_operation of this meta class returns a LevelPainterOp.
    auto* op = static_cast<LevelPainterOp*>(level_painter_meta()->create_operation());
    op->set_net(&net, -1);
    op->make_output(width, height, std::move(picture), selection_id, std::move(selection));
    return op;
}
