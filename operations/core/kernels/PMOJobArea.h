// PMOJobArea: the work of one kernel run, cut into jobs for the worker pool.
//
// PixelMapOperation::run_kernel fills in what the operation knows (the
// containers of its inputs and their valid rectangles, the output containers
// and the rectangles output 0 is missing), then the job area cuts every
// missing rectangle into one band of rows per worker thread, copies the base
// image where a mode-1 kernel cannot run, locks the containers, runs the bands
// on the pool (or the kernel in the calling thread when it is not
// multithreaded) and unlocks again. It knows nothing of operations, so it can
// be driven on its own with plain containers.
//
// Capacities are fixed so a run makes no heap allocation: 16 bands (the cap
// of every worker pool, worker_count_cap), 5 missing rectangles, 256 inputs
// and 256 outputs (a combined selection reads up to 255 layers and the
// picture). The object is large (about 430 KB) and lives on the stack of the
// run that uses it.
//
// Coordinates: covered, missing and output_area are level-0 pixels; job
// rectangles and positions are pixels of the level (see PMOInternal.h).
//
// Threads: used by one thread (the editor thread), one run at a time; the
// pool is shared process-wide without a lock, so runs must never overlap.
#pragma once

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "foundation/system/ZProcessor.h"

#include <atomic>
#include <exception>

class PMOInternal;
class PMOThread;
class PixelMapContainerBase;
class ZGeneralPixelMap;

// How the inputs of a kernel limit what it can compute.
enum KernelInputMode : int {
    // Every input is read around the place of the output pixel; each input's
    // valid area limits the computable area.
    KIM_ALL_LOCAL = 0,
    // Input 0 is the base: where a later input is not valid the outputs are a
    // copy of input 0, and the kernel runs only where all inputs are valid.
    KIM_COPY_BASE = 1,
    // As KIM_ALL_LOCAL, except that inputs flagged whole are read as a whole
    // and do not limit the area.
    KIM_SOME_WHOLE = 2
};

class PMOJobArea {
public:
    static constexpr int max_bands = worker_count_cap;
    static constexpr int max_rects = 5;
    static constexpr int max_ports = 256;
    // One band's jobs: per missing rectangle, the rectangle each input reads.
    using JobTable = ZIntRect[max_rects][max_ports];

    enum class Outcome {
        // No band was run: every band of every rectangle was empty.
        nothing_run,
        // Every band ran to its end.
        done,
        // A container gave no pixel map when locked; no kernel ran.
        no_map,
        // A job threw; inq_failure holds the first exception (lowest band).
        failed
    };

    // Counts beyond the capacities are refused by fits(); the caller checks.
    PMOJobArea(int n_inputs, int n_outputs, int level, int mode, const bool* whole_inputs);
    PMOJobArea(const PMOJobArea&) = delete;
    PMOJobArea& operator=(const PMOJobArea&) = delete;

    static bool fits(int n_inputs, int n_outputs)
    {
        return n_inputs >= 0 && n_outputs >= 0 && n_inputs <= max_ports && n_outputs <= max_ports;
    }

    // How many of the pool's threads a run over `pixels` pixels uses. Small
    // runs keep every band on the calling thread, since waking the pool
    // costs more than it saves there: below serial_pixel_limit pixels when
    // the kind's work on one thread is predicted (time_per_pixel_ms, the
    // measured wall time per pixel of a parallel run, times the pool size)
    // to stay under serial_time_limit_ms; while nothing was measured, below
    // unmeasured_pixel_limit. The bands are cut the same either way,
    // so the result does not depend on it. The prediction is pessimistic
    // for small areas (they stay in the cache), hence the generous time.
    static constexpr long long serial_pixel_limit = 512 * 512;
    static constexpr long long unmeasured_pixel_limit = 64 * 64;
    static constexpr double serial_time_limit_ms = 2.0;
    static int inq_run_threads(long long pixels, double time_per_pixel_ms, int pool_size);

    // Filled by the caller before cut_into_bands.
    ZIntRect covered[max_ports];
    PixelMapContainerBase* input_containers[max_ports] = {};
    PixelMapContainerBase* output_containers[max_ports] = {};
    ZIntRect missing[max_rects];
    // The rectangle output 0's container covers (every output container is
    // requested over it).
    ZIntRect output_area;

    // Cuts each missing rectangle into n_bands bands (1 .. max_bands); in
    // mode KIM_COPY_BASE first copies input 0 into the outputs wherever a
    // later input is not valid, locking and unlocking the containers for it.
    // True when at least one rectangle was left to compute. Copy failures
    // propagate (the containers are unlocked first).
    bool cut_into_bands(int n_bands);

    // Runs the bands made by cut_into_bands: in the calling thread through
    // apply_to_region_unthreaded when the kernel is not multithreaded
    // (exceptions propagate), otherwise on threads[0 .. n_bands - 1] with the
    // containers locked for the duration. On more than one thread the
    // threads (the caller's included) claim the work one piece at a time
    // until none is left, and threads not yet awake by then are not waited
    // for, so a worker the system does not schedule holds up nothing it has
    // not claimed. A cut-independent kernel has every band cut into
    // pieces_per_band pieces and gets the claiming thread's index; any
    // other kernel gets each band whole, as it was cut, with the band's
    // index as in a fixed run (its result does not depend on which thread
    // runs it). Containers are unlocked on every way out; nothing is
    // discarded here (the operation does that).
    Outcome run(PMOInternal* kernel, PMOThread* const* threads, int n_threads);

    // Pieces of a band in a claimed run: a thread that got no processor
    // holds up a quarter of its band at most.
    static constexpr int pieces_per_band = 4;

    // Claims pieces of the current claimed run and computes them, with the
    // maps and the kernel the run locked and handed to the threads, until
    // none is left; what a worker of a claimed run does. Exceptions
    // propagate (the piece they came from stays uncomputed).
    void run_claimed_pieces(PMOInternal* kernel, int thread_index);
    // Piece p of band t in missing rectangle k: the rows of every input's
    // job rectangle cut into pieces_per_band parts as bands are cut (for
    // local inputs the same rows of each), written to rects (n_inputs
    // entries, at least one), with the piece's two positions.
    void inq_piece(int t, int k, int p, ZIntRect* rects, ZIntPoint& output_position,
                   ZIntPoint& level_position) const;

    std::exception_ptr inq_failure() const { return failure; }
    // Set by cut_into_bands when input 0 or an output gave no map for a
    // mode-1 copy: part of the missing area was skipped without being copied.
    bool is_map_missing() const { return map_missing; }
    int inq_n_bands() const { return n_bands; }
    // Entries exist for bands below inq_n_bands() and inputs of the run (input
    // 0 always).
    const ZIntRect& inq_job_rect(int band, int rect, int input) const { return job_rects[band][rect][input]; }
    const ZIntPoint& inq_output_position(int band, int rect) const { return output_positions[band][rect]; }
    const ZIntPoint& inq_level_position(int band, int rect) const { return level_positions[band][rect]; }

private:
    bool is_whole(int input) const
    {
        return mode == KIM_SOME_WHOLE && whole_inputs && whole_inputs[input];
    }
    // Mode KIM_COPY_BASE: copies input 0 into the outputs over the parts of
    // cur that some later input does not cover, and trims cur to what every
    // input covers.
    void copy_base_outside_inputs(ZIntRect& cur);
    void cut_rect(int k, const ZIntRect& cur);
    Outcome run_unthreaded(PMOInternal* kernel);
    Outcome run_fixed(PMOInternal* kernel, PMOThread* const* threads, int n);
    Outcome run_claimed(PMOInternal* kernel, PMOThread* const* threads, int n);
    bool band_has_work(int band) const;

    int n_inputs;
    int n_outputs;
    int level;
    int mode;
    const bool* whole_inputs;
    int n_bands = 0;
    bool map_missing = false;

    // The jobs of every band. Left unwritten on construction (it is most of
    // the object, and clearing it cost more than a small run's pixels):
    // cut_into_bands writes every entry a run reads, [t][k][0] of every band
    // and rectangle and [t][k][i] of every input where a rectangle is cut.
    union BandJobs {
        BandJobs() {}
        JobTable band[max_bands];
    };
    BandJobs jobs;
    JobTable* const job_rects = jobs.band;
    ZIntPoint output_positions[max_bands][max_rects];
    ZIntPoint level_positions[max_bands][max_rects];
    // The claimed run's pieces per band (pieces_per_band, or 1 for whole
    // bands) and its next piece: band index * pieces + piece.
    int claimed_pieces = pieces_per_band;
    std::atomic<int> next_piece{0};
    ZGeneralPixelMap* input_maps[max_ports] = {};
    ZGeneralPixelMap* output_maps[max_ports] = {};
    std::exception_ptr failure;
};
