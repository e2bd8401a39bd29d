// The status table and the two checks of an effect: the structural one, and
// the probe that renders the effect's output with and without its input.
#include "operations/core/net/EffectStatus.h"

#include "operations/core/net/Effect.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "pixelmaps/containers/PixelMapContainerBase.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QPointer>

#include <atomic>
#include <deque>
#include <memory>
#include <set>

namespace {

// Constant-initialised, so it is 0 before any dynamic initialisation runs.
std::atomic<int32_t> next_status_id{0};

} // namespace

struct EffectStatus::Table {
    // Members are constructed in declaration order: this order is the ids.
    EffectStatus unknown{TableEntryTag{}, QStringLiteral("unknown"),
                         QStringLiteral("The status of the effect is unknown."), false};
    EffectStatus ok{TableEntryTag{}, QStringLiteral("ok"),
                    QStringLiteral("There is a non-trivial path from effect input to effect output."), true};
    EffectStatus empty_effect{TableEntryTag{}, QStringLiteral("empty_effect"),
                              QStringLiteral("The input and output are the same operation."), false};
    EffectStatus trivial{TableEntryTag{}, QStringLiteral("trivial"), QStringLiteral("The effect does not change the input."),
                         true};
    EffectStatus no_path{TableEntryTag{}, QStringLiteral("no_path"),
                         QStringLiteral("There is no path from effect input to effect output."), true};
    EffectStatus no_input{TableEntryTag{}, QStringLiteral("no_input"), QStringLiteral("The effect input is unspecified."),
                          false};
    EffectStatus no_output{TableEntryTag{}, QStringLiteral("no_output"),
                           QStringLiteral("The effect output is unspecified."), false};
    EffectStatus neither_ops{TableEntryTag{}, QStringLiteral("neither_ops"),
                             QStringLiteral("The effect input and effect output are both unspecified."), false};
    EffectStatus no_effect{TableEntryTag{}, QStringLiteral("no_effect"), QStringLiteral("The effect is null."), false};
    EffectStatus no_image_output{TableEntryTag{}, QStringLiteral("no_image_output"),
                                 QStringLiteral("The effect does not output an image."), false};
    EffectStatus wrong_image_type{TableEntryTag{}, QStringLiteral("wrong_image_type"),
                                  QStringLiteral("The effect must have a four-channel output image."), false};
    EffectStatus output_unaffect_by_input{
        TableEntryTag{}, QStringLiteral("output_unaffect_by_input"),
        QStringLiteral("The effect must change the input image, not completely replace it."), false};

    const EffectStatus* entries[n_table_statuses] = {&unknown,     &ok,        &empty_effect, &trivial,
                                                     &no_path,     &no_input,  &no_output,    &neither_ops,
                                                     &no_effect,   &no_image_output, &wrong_image_type,
                                                     &output_unaffect_by_input};
};

EffectStatus::EffectStatus(TableEntryTag, const QString& key, const QString& message, bool flag)
    : key(key), message(message), flag(flag), id(next_status_id.fetch_add(1))
{
}

EffectStatus::EffectStatus(const QString& key, const QString& message, bool flag)
    : key(key), message(message), flag(flag), id(0)
{
    // The table takes its ids first even when this runs before it is built.
    table();
    id = next_status_id.fetch_add(1);
}

const EffectStatus::Table& EffectStatus::table()
{
    static const Table built;
    return built;
}

const EffectStatus& EffectStatus::unknown() { return table().unknown; }
const EffectStatus& EffectStatus::ok() { return table().ok; }
const EffectStatus& EffectStatus::empty_effect() { return table().empty_effect; }
const EffectStatus& EffectStatus::trivial() { return table().trivial; }
const EffectStatus& EffectStatus::no_path() { return table().no_path; }
const EffectStatus& EffectStatus::no_input() { return table().no_input; }
const EffectStatus& EffectStatus::no_output() { return table().no_output; }
const EffectStatus& EffectStatus::neither_ops() { return table().neither_ops; }
const EffectStatus& EffectStatus::no_effect() { return table().no_effect; }
const EffectStatus& EffectStatus::no_image_output() { return table().no_image_output; }
const EffectStatus& EffectStatus::wrong_image_type() { return table().wrong_image_type; }
const EffectStatus& EffectStatus::output_unaffect_by_input() { return table().output_unaffect_by_input; }

const EffectStatus* EffectStatus::find(int id)
{
    for (const EffectStatus* s : table().entries)
        if (s->id == id)
            return s;
    return nullptr;
}

namespace {

// Builds the table during static initialisation, before main.
[[maybe_unused]] const EffectStatus& table_built_at_start = EffectStatus::unknown();

// A copy of output 0 of op rendered whole at the probe level; null when
// nothing could be rendered.
std::unique_ptr<ZGeneralPixelMap> render_probe(PixelMapOperation* op)
{
    constexpr int probe_level = 3;
    PixelMapContainerBase* container = op->render_output(0, probe_level, nullptr);
    if (!container)
        return nullptr;
    struct Unlock {
        PixelMapContainerBase* c;
        ~Unlock() { c->unlock(); }
    };
    ZGeneralPixelMap* map = container->lock();
    Unlock unlock{container};
    return map ? std::make_unique<ZGeneralPixelMap>(*map) : nullptr;
}

// Puts the input's saved levels back however the probe ends.
class SavedLevels {
public:
    explicit SavedLevels(PixelMapOperation* op) : op(op), levels(op->save_output_levels()) {}
    ~SavedLevels()
    {
        try {
            restore();
        } catch (...) {
            // Already unwinding, or the caller's restore threw: the levels
            // were handed over either way.
        }
    }
    SavedLevels(const SavedLevels&) = delete;
    SavedLevels& operator=(const SavedLevels&) = delete;

    void restore()
    {
        if (restored)
            return;
        restored = true;
        if (op) {
            op->restore_output_levels(levels);
        } else {
            for (ZGeneralPixelMap* m : levels)
                delete m;
        }
    }

private:
    QPointer<PixelMapOperation> op;
    QList<ZGeneralPixelMap*> levels;
    bool restored = false;
};

} // namespace

const EffectStatus& Effect::inq_basic_status(const Effect* effect)
{
    if (!effect)
        return EffectStatus::no_effect();
    PixelMapOperation* in = effect->inq_input();
    PixelMapOperation* out = effect->inq_output();
    if (!in)
        return out ? EffectStatus::no_input() : EffectStatus::neither_ops();
    if (!out)
        return EffectStatus::no_output();
    if (in == out)
        return EffectStatus::empty_effect();
    const ZVirtualGeneralPixelMap* image = out->inq_output(0);
    if (!image)
        return EffectStatus::no_image_output();
    if (image->inq_n_channels() != 4)
        return EffectStatus::wrong_image_type();

    // Breadth first back from the output. Whether a non-dummy operation is
    // taken before the input does not depend on how often an operation
    // reached along several paths is queued, so each is queued once: the
    // search stays linear where queueing per path could grow exponentially
    // with the number of branch-and-join points.
    std::deque<PixelMapOperation*> queue{out};
    std::set<PixelMapOperation*> queued{out};
    int n_real = 0;
    while (!queue.empty()) {
        PixelMapOperation* op = queue.front();
        queue.pop_front();
        if (op == in)
            return n_real > 0 ? EffectStatus::ok() : EffectStatus::trivial();
        if (op->inq_type_id() != OpTypeIds::dummy)
            ++n_real;
        for (int j = 0; j < op->inq_max_n_inputs(); ++j) {
            PixelMapOperation* source = op->inq_input_source(j);
            if (source && queued.insert(source).second)
                queue.push_back(source);
        }
    }
    return EffectStatus::no_path();
}

const EffectStatus& Effect::inq_status(const Effect* effect)
{
    const EffectStatus& basic = inq_basic_status(effect);
    if (basic != EffectStatus::ok())
        return basic;
    PixelMapOperation* in = effect->inq_input();
    PixelMapOperation* out = effect->inq_output();

    // An output that cannot be rendered delivers no image to look at.
    std::unique_ptr<ZGeneralPixelMap> with_input = render_probe(out);
    if (!with_input)
        return EffectStatus::no_image_output();

    std::unique_ptr<ZGeneralPixelMap> without_input;
    {
        SavedLevels saved(in);
        without_input = render_probe(out);
        saved.restore();
    }
    // Rendered with its input but not without it: the output depends on it.
    if (!without_input)
        return EffectStatus::ok();
    return with_input->is_similar(*without_input, 8) ? EffectStatus::output_unaffect_by_input() : EffectStatus::ok();
}
