// PixelMapContainer: the holder of every mip level of an operation's image.
// It creates its map only when first needed, hands it out only while it is
// locked, and may lose it to the container manager
// (PixelMapContainerManager.h), which pages the least recently used unlocked
// maps out to temporary files when the bytes in memory pass a limit. The next
// lock brings the map back.
//
// A container is in one of three states: empty (no map, no page file:
// nothing allocated yet, or the map was released), in memory (a map, no
// file) or paged out (a file, no map).
//
// Page file, native byte order: width, height, pixel type and bytes per
// pixel as four int32, then the rows of pixels, width x bytes per pixel
// bytes each, in the map's own row order. It lives in the system's temporary
// folder under a name nobody can guess or take over, and is removed as soon
// as the map is back in memory or the container goes (the last large one of
// a container that went is kept instead, to be written over by the next
// page file: PixelMapSpareFile.h).
//
// A container may also start out paged out, on a page file that its maker
// wrote row by row (PixelMapPageWriter.h): a picture then never needs to be
// in memory as a whole before somebody locks it.
//
// Threads: lock, lock_without_refresh and unlock may be called from any
// thread. The lock count is taken before the map is looked at, and every
// state change happens under the manager's mutex, so a page-out started by a
// failing allocation on another thread never takes a map that a lock has
// handed out.
#pragma once

#include "pixelmaps/containers/PixelMapContainerBase.h"

#include <atomic>
#include <cstdint>
#include <memory>

class ZFilePath;
class ZGeneralPixelMap;
class ZTempFile;

class PixelMapContainer : public PixelMapContainerBase {
public:
    // A 0 x 0 container of pixel type 0.
    PixelMapContainer();
    // No map yet: it is allocated, its pixels not cleared, on the first lock.
    PixelMapContainer(int width, int height, int pixel_type);
    // Adopts map (null: as the default constructor); size and pixel type are
    // the map's. With owns false the map stays the caller's: it is never
    // deleted and never paged out. Maps the container creates itself later
    // (after a release, for instance) are always its own.
    PixelMapContainer(ZGeneralPixelMap* map, bool owns);
    // Starts paged out on a finished page file (the format above) of a map of
    // width x height pixels of the type; the file is the container's from now
    // on, read back on the first lock and removed when no longer needed.
    PixelMapContainer(int width, int height, int pixel_type, std::unique_ptr<ZTempFile> page_file);
    // Deregisters, removes the page file, deletes the map when owned.
    ~PixelMapContainer() override;

    // Steps: discard the map when a discard is pending and no other lock is
    // outstanding; bring the map in (page it in, or allocate it); stamp;
    // count the lock. Page-in failures (ZFileException code 1 or 3) and
    // allocation failures propagate, with the lock not counted.
    ZGeneralPixelMap* lock() override;
    // As lock without the discard step.
    ZGeneralPixelMap* lock_without_refresh() override;
    void unlock() override;

    // Creates a fresh map (uncleared) when none is in memory; a page file is
    // dropped, its pixels are no longer wanted.
    void allocate();
    // Drops the map from memory (deleting it when owned). Refused, as a
    // program error, while the container is locked.
    void release();
    // Brings the map into memory (page-in or allocation) without stamping or
    // locking it.
    void ensure_in_memory();
    // Writes the map to a new page file and frees it. Does nothing unless
    // the container is unlocked and holds a map that it owns and that owns
    // its pixels (paging anything else out would free nothing). A file that
    // cannot be created or written in full throws ZException with the
    // out-of-disk-space text and code 0; the map then stays in memory and no
    // file is left behind.
    void swap_out();
    // Reads the map back from the page file and removes the file. Throws
    // ZFileException with code 1 when the file cannot be opened and code 3
    // when its header does not match this container (width, height, pixel
    // type, bytes per pixel) or its pixels are cut short; the container then
    // stays paged out. Nothing happens when no file is held.
    void swap_in();

    // Copies rows first .. first + n - 1 of the map into rows 0 .. n - 1 of
    // into (of the container's width and pixel type, at least n rows) without
    // bringing a paged-out map in: read from the page file then, else copied
    // from the map in memory. False, into unchanged or partly written, when
    // the rows are not all there (an empty container, rows outside the map,
    // a page file that cannot be read or does not match).
    bool copy_rows(int first, int n, ZGeneralPixelMap& into) const;

    // What the manager counts for the map: 0 without a map, the size of the
    // map object alone when the map does not own its pixels, else the pixel
    // bytes plus the map object.
    int64_t inq_bytes_in_memory() const;
    bool is_unlocked() const { return lock_count.load() == 0; }
    int inq_lock_count() const { return lock_count.load(); }
    bool is_in_memory() const;
    bool is_paged_out() const;
    int64_t inq_access_stamp() const;
    bool is_owning_map() const;
    // The page file, empty when the container is not paged out.
    ZFilePath inq_swap_file_path() const;

    // While positive, lock throws the map in memory away and starts from a
    // fresh one (lock_without_refresh keeps it).
    int inq_discard_count() const;
    void set_discard_count(int count);

private:
    friend class PixelMapContainerManager;

    void register_with_manager();
    ZGeneralPixelMap* lock_map(bool refresh);

    // With the manager's mutex held.
    void bring_in_locked();
    void allocate_locked();
    void release_locked();
    void swap_out_locked();
    void swap_in_locked();
    int64_t inq_bytes_in_memory_locked() const;
    bool can_swap_out_locked() const;
    // The size of the page file of this container's map.
    int64_t page_file_bytes() const;

    std::atomic<int32_t> lock_count{0};
    int32_t discard_count = 0;
    ZGeneralPixelMap* map = nullptr;
    std::unique_ptr<ZTempFile> swap_file;
    int64_t access_stamp = 0;
    bool owns_map = true;
    // Set while this container's own state change is under way (its map being
    // created, read back or written out), so that a page-out the change sets
    // off never picks the container itself.
    bool busy = false;

    // The manager's list.
    bool registered = false;
    PixelMapContainer* previous = nullptr;
    PixelMapContainer* next = nullptr;
};
