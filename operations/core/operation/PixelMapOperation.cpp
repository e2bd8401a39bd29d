/*
 * Carries the common part of an operation: its port tables, the links between operations, the
 * shared worker threads and the default answers that a kind may override. Each input slot stores a
 * source operation and an output number, and the source's watcher list stores the reverse pair, so
 * the two sides have to change together. Input maps are not stored but looked up through the
 * source on each call. The destructor undoes the links in both directions before it deletes the
 * output maps, and leaves the net last.
 */
#include "operations/core/operation/PixelMapOperation.h"

#include "foundation/system/ZProcessor.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/net/OperationNetLink.h"
#include "operations/core/parameters/ParameterApply.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/core/operation/PixelMapOperationShared.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>
#include <cmath>

namespace {

// The pool is capped like every pool of the program.
constexpr int max_worker_threads = 16;

// One pool serves all operations. Its threads are ended at program exit by the destroyer set last,
// so that function must suit threads made by the creator that filled the pool.
struct WorkerPool {
    std::vector<PMOThread*> threads;
    PixelMapOperation::WorkerFactory create = nullptr;
    PixelMapOperation::WorkerDestroyer destroy = nullptr;

    ~WorkerPool()
    {
        if (destroy)
            for (PMOThread* thread : threads)
                destroy(thread);
    }
};

WorkerPool& worker_pool()
{
    static WorkerPool pool;
    return pool;
}

} // namespace

// ---- Construction and destruction ----------------------------------------------------------

PixelMapOperation::PixelMapOperation(MetaPixelMapOperation* meta_operation)
    : QObject(nullptr), meta(meta_operation)
{
    // Without metadata the operation has no ports. The counts are held at 0 or above because a
    // negative one, cast to size_t below, would ask for a huge vector.
    n_inputs = std::max(meta ? meta->inq_n_inputs() : 0, 0);
    n_outputs = std::max(meta ? meta->inq_n_outputs() : 0, 0);
    // The slots start empty: no map, no source, and -1 as source output. No output map is made
    // here, so inq_output can answer null even for a valid number.
    outputs.assign(static_cast<size_t>(n_outputs), nullptr);
    inputs.assign(static_cast<size_t>(n_inputs), nullptr);
    input_outputs.assign(static_cast<size_t>(n_inputs), -1);
    watchers.assign(static_cast<size_t>(n_outputs), {});
    ensure_worker_pool();
}

PixelMapOperation::~PixelMapOperation()
{
    // Sent while the links and maps are still in place. The derived parts are already destroyed by
    // now, so receivers reach only this base class.
    emit deleted(this);
    pmo_shared::forget_pending_rebuild(this);

    // Readers first, so none of them keeps pointing at maps deleted below.
    for (size_t o = 0; o < watchers.size(); ++o) {
        while (!watchers[o].empty()) {
            // Copied, not referenced, because set_input may change the very list this pair stands
            // in.
            const OutputWatcher front = watchers[o].front();
            front.operation->set_input(nullptr, front.input, 0);
            // A pair that does not mirror the reader's input table would
            // survive set_input; drop it so the loop ends.
            if (!watchers[o].empty() && watchers[o].front() == front)
                watchers[o].erase(watchers[o].begin());
        }
    }

    for (int i = 0; i < static_cast<int>(inputs.size()) && i < n_inputs; ++i) {
        PixelMapOperation* source = inputs[static_cast<size_t>(i)];
        if (!source)
            continue;
        const int k = input_outputs[static_cast<size_t>(i)];
        if (source->is_valid_output(k)) {
            auto& list = source->watchers[static_cast<size_t>(k)];
            // The pair names the input too, so an operation that reads one output through two
            // inputs removes one entry on each pass.
            list.erase(std::remove(list.begin(), list.end(), OutputWatcher{this, i}), list.end());
        }
        emit source->output_watchers_changed();
    }

    for (ZVirtualGeneralPixelMap*& map : outputs) {
        delete map;
        map = nullptr;
    }

    if (net) {
        OperationNetLink* holder = net;
        // Cleared before the call, so inq_net already answers null while the net detaches this
        // operation.
        net = nullptr;
        holder->detach_operation(this);
    }
}

// ---- Worker pool --------------------------------------------------------------------------------

void PixelMapOperation::set_worker_factory(WorkerFactory create, WorkerDestroyer destroy)
{
    worker_pool().create = create;
    worker_pool().destroy = destroy;
}

// Called by each constructor, but fills the pool only once. If no creator is set yet the pool
// stays empty, and the next operation built tries again.
void PixelMapOperation::ensure_worker_pool()
{
    WorkerPool& pool = worker_pool();
    if (!pool.threads.empty() || !pool.create)
        return;
    // One thread per core within 1 to 16: 24 cores give 16 threads, and a reported count of 0
    // still gives one.
    const int n = std::clamp(inq_processor_core_count(), 1, max_worker_threads);
    pool.threads.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        pool.threads.push_back(pool.create());
}

const std::vector<PMOThread*>& PixelMapOperation::inq_worker_pool()
{
    return worker_pool().threads;
}

// ---- Defaults of the virtual layout ------------------------------------------------------------

QString PixelMapOperation::inq_name() const
{
    return meta ? meta->inq_name() : QString();
}

bool PixelMapOperation::is_input_local(int) const
{
    return true;
}

int PixelMapOperation::inq_n_inputs() const
{
    return n_inputs;
}

int PixelMapOperation::inq_n_outputs() const
{
    return n_outputs;
}

ZVirtualGeneralPixelMap* PixelMapOperation::inq_output(int output) const
{
    return is_valid_output(output) ? outputs[static_cast<size_t>(output)] : nullptr;
}

bool PixelMapOperation::makes_selection() const
{
    return false;
}

int PixelMapOperation::inq_selection_component(int) const
{
    return 0;
}

bool PixelMapOperation::is_auxiliary_input(int) const
{
    return false;
}

int PixelMapOperation::inq_n_parameters() const
{
    return meta ? meta->inq_n_parameters() : 0;
}

int PixelMapOperation::inq_max_n_parameters()
{
    return inq_n_parameters();
}

int PixelMapOperation::inq_n_parameter_groups() const
{
    return 0;
}

bool PixelMapOperation::is_parameter_group_active(int) const
{
    return true;
}

// Tells whether any parameter that takes part in the neutral check is away from its neutral value.
// The first such parameter settles the answer.
bool PixelMapOperation::has_effect()
{
    bool found = false;
    for (int i = 0; i < inq_n_parameters(); ++i) {
        Parameter* p = inq_parameter(i);
        if (!p || !p->inq_meta_parameter() || !p->inq_meta_parameter()->checks_neutral())
            continue;
        found = true;
        if (const auto* f = dynamic_cast<const ParameterTyped<float>*>(p)) {
            // Small float differences count as neutral: with neutral 0, a value of 0.005 has no
            // effect and 0.02 has one. Colours are compared exactly.
            if (std::fabs(f->inq_meta()->inq_neutral() - f->inq_value()) > 0.01f)
                return true;
        } else if (const auto* c = dynamic_cast<const ParameterTyped<ZF_Pixel>*>(p)) {
            if (c->inq_value() != c->inq_meta()->inq_neutral())
                return true;
        } else if (const auto* a = dynamic_cast<const ParameterApply*>(p)) {
            if (a->inq_value())
                return true;
        }
    }
    // With no parameter to judge by, the operation counts as having an effect; if some were
    // checked and all were neutral, it has none.
    return !found;
}

void PixelMapOperation::parameter_set_by_user(Parameter*) {}

void PixelMapOperation::update_handles(Parameter*) {}

ParameterComponent* PixelMapOperation::inq_area_parameter()
{
    return nullptr;
}

int PixelMapOperation::inq_n_stored_parameters()
{
    return inq_n_parameters();
}

Parameter* PixelMapOperation::inq_stored_parameter(int index)
{
    return inq_parameter(index);
}

void PixelMapOperation::parameters_loaded(int) {}

// The default stores no extra data and read_data consumes none. An override of one needs a
// matching override of the other, or the reader loses its place in the stream.
bool PixelMapOperation::write_data(ZWStream&)
{
    return true;
}

bool PixelMapOperation::read_data(ZRStream&)
{
    return true;
}

QTransform PixelMapOperation::inq_transform(int, int) const
{
    return QTransform();
}

// Agrees with the identity that inq_transform returns; a kind that overrides one has to keep the
// other in step.
bool PixelMapOperation::has_identity_transform() const
{
    return true;
}

void PixelMapOperation::free_output_memory()
{
    // Only maps that own their component are told to discard levels. The map objects stay in their
    // slots.
    for (ZVirtualGeneralPixelMap* map : outputs)
        if (map && map->is_owning_component())
            map->discard_levels();
}

bool PixelMapOperation::has_canvas_items() const
{
    return false;
}

ZIntRect PixelMapOperation::inq_output_rect(int output) const
{
    const ZVirtualGeneralPixelMap* map = inq_output(output);
    // A missing map or a wrong output number gives a default rectangle, so callers need no null
    // check of their own.
    return map ? ZIntRect(0, 0, map->inq_width(), map->inq_height()) : ZIntRect();
}

void PixelMapOperation::handle_parameter_change(Parameter*) {}

void PixelMapOperation::create_outputs(int, PixelMapOperation*) {}

void PixelMapOperation::check_components() {}

void PixelMapOperation::create_kernel() {}

float PixelMapOperation::inq_level_cost(int)
{
    return 1.0f;
}

void PixelMapOperation::expand_request(ZIntRect&, int, int) {}

bool PixelMapOperation::renders_by_area() const
{
    return true;
}

bool PixelMapOperation::has_same_data(PixelMapOperation*)
{
    return true;
}

int PixelMapOperation::inq_input_level(int, int level)
{
    return level;
}

// ---- Fields -------------------------------------------------------------------------------------

OpTypeId PixelMapOperation::inq_type_id() const
{
    // 0 stands for an operation without metadata; no row of the kind table has that number.
    return meta ? meta->inq_type_id() : 0;
}

ZVirtualGeneralPixelMap* PixelMapOperation::inq_input(int input)
{
    return inq_input_map(input);
}

ZVirtualGeneralPixelMap* PixelMapOperation::inq_input_map(int input) const
{
    if (!is_valid_input(input))
        return nullptr;
    const PixelMapOperation* source = inputs[static_cast<size_t>(input)];
    // Asks the source anew each time, so a map the source has replaced is seen at once. With
    // output 2 stored for this input, the answer is the source's output 2.
    return source ? source->inq_output(input_outputs[static_cast<size_t>(input)]) : nullptr;
}

PixelMapOperation* PixelMapOperation::inq_input_source(int input) const
{
    return is_valid_input(input) ? inputs[static_cast<size_t>(input)] : nullptr;
}

int PixelMapOperation::inq_input_source_output(int input) const
{
    return is_valid_input(input) ? input_outputs[static_cast<size_t>(input)] : -1;
}

const std::vector<OutputWatcher>& PixelMapOperation::inq_watchers(int output) const
{
    // The function returns a reference, so a wrong output number needs an empty list that outlives
    // the call. For a valid one the reference is to the live list; copy it before a loop that
    // rewires inputs.
    static const std::vector<OutputWatcher> none;
    return is_valid_output(output) ? watchers[static_cast<size_t>(output)] : none;
}

OperationNet* PixelMapOperation::inq_net() const
{
    return net ? net->inq_operation_net() : nullptr;
}

// ---- Init script --------------------------------------------------------------------------------

void PixelMapOperation::set_init_script(const QString& text)
{
    init_script = text;
    init_script_taken = false;
}

QString PixelMapOperation::take_init_script()
{
    if (!init_script_taken && !init_script.isEmpty())
        init_script_taken = true;
    return QString();
}
