// PMOInternal: the pixel kernel of an operation. An operation that computes
// pixels owns at most one kernel and deletes it through the virtual
// destructor. Each kind writes a class named after it with the suffix
// Internal (its parameters, set by the operation before a run) and a class
// template with the suffix InternalTyped holding the pixel loops, which the
// operation's create_kernel instantiates for 8-bit or 16-bit channels by the
// depth code of input 0 (PMOChannelTraits.h has the helpers).
//
// A kernel computes one band of rows of every output per call. The operation
// framework (PixelMapOperation::run_kernel) cuts what the outputs are missing
// into bands, one per worker thread (or finer ones that free threads claim,
// for kernels whose pixels do not depend on the cut), locks the containers
// and calls apply_to_region on the worker threads, or apply_to_region_unthreaded in the
// calling thread when the kernel says it is not multithreaded.
//
// Geometry of one call, all in pixels of the mip level being computed:
// - input_rects[i]: the part of input i's locked map that the band reads, in
//   that map's own pixels. For a local input it has the band's size and lies
//   where the band's pixels come from; kernels with a margin read around it
//   (the framework only runs bands whose margin lies inside the input). A
//   whole input (mode KIM_SOME_WHOLE) gets its full width and the band's
//   share of its rows.
// - output_position: where the band starts in every output map; the band is
//   as wide and as high as input_rects[0] (input 0 is never a whole input).
// - level_position: where the band starts in the whole image at the level,
//   for kernels whose result depends on the position in the picture.
//
// Threads: the same kernel object is called from every worker thread at once,
// each call on its own band and with its own thread index (0 .. pool size -
// 1). Kernel parameters are set before a run and only read during it; a kernel
// that needs scratch memory keeps one buffer per thread index.
#pragma once

class PixelMapContainerBase;
class ZGeneralPixelMap;
struct ZIntPoint;
struct ZIntRect;

class PMOInternal {
public:
    PMOInternal() = default;
    virtual ~PMOInternal();

    PMOInternal(const PMOInternal&) = delete;
    PMOInternal& operator=(const PMOInternal&) = delete;

    // Computes the band of every output from the locked maps. May throw: the
    // run then counts as failed and the operation's outputs are discarded.
    virtual void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                 ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                                 const ZIntPoint& level_position, int thread_index);

    // The same in the calling thread, for kernels that are not multithreaded:
    // the kernel gets the containers and locks what it needs itself. The
    // result is not used by the framework.
    virtual bool apply_to_region_unthreaded(PixelMapContainerBase* const* input_containers,
                                            const ZIntRect* input_rects,
                                            PixelMapContainerBase* const* output_containers,
                                            const ZIntPoint& output_position, const ZIntPoint& level_position);

    // False runs the kernel once per missing rectangle in the calling thread
    // (apply_to_region_unthreaded) instead of on the worker pool.
    virtual bool is_multithreaded() const;

    // True when the pixels of a band do not depend on where the bands are
    // cut (nothing is carried along from row to row or restarted per band):
    // the framework then cuts finer bands, claimed one at a time by
    // whichever thread is free. A kernel that restarts something at each
    // band keeps the default: one band per thread, as many bands as the
    // pool has threads, each claimed whole by whichever thread is free.
    virtual bool is_cut_independent() const;

    // The band's rectangle in the output maps: output_position with the size
    // of the band's rectangle of input 0.
    static ZIntRect inq_output_band(const ZIntRect* input_rects, const ZIntPoint& output_position);
};
