// PixelMapContainer: lazy allocation, locking, paging a map out to its page
// file and back, and the failures of both directions.
#include "tests/pixelmaps/support/PixelMapContainerTestSupport.h"
#include "tests/pixelmaps/support/PixelMapTestSupport.h"

#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>

using namespace pixel_map_container_test;
using pixel_map_test::fill_noise;
using pixel_map_test::same_pixels;

namespace {

// The short-write test compares this whole string with the exception text, so the wording counts
// down to the double spaces after the full stops.
const char* const disk_space_text =
    "Error: out of disk space, unable to complete operation.  Try saving your session (from the "
    "File menu), quit, free some space, then try again";

// Locks, fills with noise and unlocks; returns a copy of the pixels.
std::unique_ptr<ZGeneralPixelMap> fill_container(PixelMapContainer& c, unsigned seed)
{
    // Holding the lock until the copy is made keeps the map from being paged out, and so freed,
    // while it is filled and copied.
    ZGeneralPixelMap* m = c.lock();
    fill_noise(*m, seed);
    std::unique_ptr<ZGeneralPixelMap> copy(new ZGeneralPixelMap(*m));
    c.unlock();
    return copy;
}

// The path is there to read only between a page-out and the next successful lock, which empties
// it. Tests that need it later keep the returned string.
QString page_path(const PixelMapContainer& c)
{
    return c.inq_swap_file_path().to_native_qstring();
}

class PixelMapContainerTest : public ContainerFixture {};

TEST_F(PixelMapContainerTest, LockingTwiceKeepsOneMapAndCountsBoth)
{
    PixelMapContainer c(40, 30, bgra8);
    // Building a container from sizes registers the object alone. The pixels are allocated by the
    // first lock, so nothing is in memory yet.
    EXPECT_FALSE(c.is_in_memory());
    EXPECT_EQ(c.inq_bytes_in_memory(), 0);
    EXPECT_EQ(manager().inq_total_bytes(), baseline_total + container_bytes);

    ZGeneralPixelMap* first = c.lock();
    // Taken between the two locks, so that a second allocation would show up as a difference.
    const int64_t after_first = manager().inq_total_bytes();
    ZGeneralPixelMap* second = c.lock();
    EXPECT_EQ(first, second);
    EXPECT_EQ(c.inq_lock_count(), 2);
    // The manager's clock stands one past the last stamp given out, so a stamp of clock minus one
    // means this container was stamped most recently.
    EXPECT_EQ(c.inq_access_stamp(), manager().inq_clock() - 1);
    // The second lock did not allocate again.
    EXPECT_EQ(manager().inq_total_bytes(), after_first);
    // map_bytes covers the map object as well as its pixels: here 40 * 30 * 4 = 4800 pixel bytes
    // plus sizeof(ZGeneralPixelMap).
    EXPECT_EQ(after_first, baseline_total + container_bytes + map_bytes(40, 30, bgra8));
    EXPECT_EQ(first->inq_width(), 40);
    EXPECT_EQ(first->inq_height(), 30);
    EXPECT_EQ(first->inq_pixel_type(), bgra8);
    EXPECT_TRUE(first->inq_owns_data());

    c.unlock();
    // One of the two locks is still held. Each lock needs its own unlock before the container
    // counts as unlocked.
    EXPECT_FALSE(c.is_unlocked());
    c.unlock();
    EXPECT_TRUE(c.is_unlocked());
    // The last unlock does not free the map; it stays until it is paged out, released or replaced.
    EXPECT_TRUE(c.is_in_memory());
}

TEST_F(PixelMapContainerTest, StampsGrowWithEveryConstructionAndLock)
{
    PixelMapContainer a(4, 4, grey8);
    PixelMapContainer b(4, 4, grey8);
    // Construction stamps too, so b, built second, starts out as the more recent of the two until
    // a is locked.
    EXPECT_LT(a.inq_access_stamp(), b.inq_access_stamp());
    a.lock();
    a.unlock();
    EXPECT_GT(a.inq_access_stamp(), b.inq_access_stamp());
    EXPECT_EQ(a.inq_access_stamp(), manager().inq_clock() - 1);
}

TEST_F(PixelMapContainerTest, DefaultContainerCountsTheMapObjectOnly)
{
    PixelMapContainer c;
    EXPECT_EQ(c.inq_width(), 0);
    EXPECT_EQ(c.inq_height(), 0);
    EXPECT_EQ(c.inq_pixel_type(), 0);
    // A container without a size still gives a real map of 0 by 0, not a null pointer.
    ZGeneralPixelMap* m = c.lock();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->inq_width(), 0);
    EXPECT_EQ(m->inq_height(), 0);
    c.unlock();
    EXPECT_EQ(c.inq_bytes_in_memory(), static_cast<int64_t>(sizeof(ZGeneralPixelMap)));

    // An empty map goes out and comes back like any other.
    c.swap_out();
    // The page file then holds just the header of four 32-bit numbers, 16 bytes, with no rows
    // after it.
    EXPECT_TRUE(c.is_paged_out());
    EXPECT_EQ(QFileInfo(page_path(c)).size(), 16);
    m = c.lock();
    EXPECT_EQ(m->inq_width(), 0);
    c.unlock();
}

TEST_F(PixelMapContainerTest, AdoptedMapIsCountedAtRegistration)
{
    // Passing true below hands the map to the container, so the test must not delete it. The copy
    // is needed because paging out frees the adopted map, and with it the pixels to compare
    // against.
    auto* adopted = new ZGeneralPixelMap(33, 7, grey16);
    fill_noise(*adopted, 9);
    const ZGeneralPixelMap copy(*adopted);
    PixelMapContainer c(adopted, true);
    EXPECT_EQ(c.inq_width(), 33);
    EXPECT_EQ(c.inq_height(), 7);
    EXPECT_EQ(c.inq_pixel_type(), grey16);
    EXPECT_TRUE(c.is_in_memory());
    // Read before any lock: an adopted map is counted from construction on, unlike one that waits
    // for the first lock to be allocated.
    EXPECT_EQ(manager().inq_total_bytes(), baseline_total + container_bytes + map_bytes(33, 7, grey16));
    EXPECT_EQ(c.lock(), adopted);
    c.unlock();

    c.swap_out();
    EXPECT_TRUE(c.is_paged_out());
    // The adopted pointer is dead by now, since this lock returns a new map read from the page
    // file.
    EXPECT_TRUE(same_pixels(*c.lock(), copy));
    c.unlock();
}

TEST_F(PixelMapContainerTest, MapsThatFreeNothingAreNeverPagedOut)
{
    // A view owns no pixels, and a map that stays the caller's would not be
    // freed: writing either out would only lose the link to the real pixels.
    ZGeneralPixelMap parent(20, 20, bgra8);
    // The container owns the view object but not the pixels, which belong to parent. The rectangle
    // excludes its right and bottom edges, so the view is 10 by 10. It counts as the bare object
    // because freeing it would give no pixel memory back.
    PixelMapContainer view_holder(new ZGeneralPixelMap(parent, ZIntRect(2, 3, 12, 13)), true);
    EXPECT_EQ(view_holder.inq_bytes_in_memory(), static_cast<int64_t>(sizeof(ZGeneralPixelMap)));
    view_holder.swap_out();
    EXPECT_TRUE(view_holder.is_in_memory());

    ZGeneralPixelMap lent(8, 8, grey8);
    // With false the map stays the test's. It is declared before the container so that it outlives
    // it.
    PixelMapContainer borrower(&lent, false);
    borrower.swap_out();
    EXPECT_TRUE(borrower.is_in_memory());
    // The return value is the number of bytes freed. Neither container here qualifies, so it is
    // zero and no error is raised.
    EXPECT_EQ(manager().swap_out_least_recent(), 0u);
    EXPECT_EQ(borrower.lock(), &lent);
    borrower.unlock();
}

struct RoundTripCase {
    int width;
    int height;
    int type;
};

class PixelMapContainerRoundTripTest : public ContainerFixture,
                                       public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(PixelMapContainerRoundTripTest, PagedOutMapComesBackByteIdentical)
{
    const RoundTripCase p = GetParam();
    PixelMapContainer c(p.width, p.height, p.type);
    // The seed varies with the pixel type, so the cases do not all use the same noise.
    const auto expected = fill_container(c, 1234u + p.type);
    const int64_t in_memory = manager().inq_total_bytes();
    // The page file stores pixels but not the map object, so the object's size is taken off. A 64
    // by 64 bgra8 map has 16384 pixel bytes and makes a file of 16400.
    const int64_t pixels = map_bytes(p.width, p.height, p.type) - static_cast<int64_t>(sizeof(ZGeneralPixelMap));

    c.swap_out();
    ASSERT_TRUE(c.is_paged_out());
    EXPECT_FALSE(c.is_in_memory());
    EXPECT_EQ(c.inq_bytes_in_memory(), 0);
    // The map object goes along with its pixels, so the total falls by the full map_bytes; the
    // container itself stays counted.
    EXPECT_EQ(manager().inq_total_bytes(), in_memory - map_bytes(p.width, p.height, p.type));
    // Kept now because the lock further down clears the container's path, and the test still has
    // to check that this file is gone.
    const QString path = page_path(c);
    EXPECT_TRUE(path.startsWith(pages.path()));
    EXPECT_EQ(QFileInfo(path).size(), 16 + pixels);

    // The file holds the header and then the rows as they lie in memory.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    int32_t header[4];
    // Copying into an int32 array avoids reading the byte buffer through a pointer of another
    // type, which alignment and aliasing rules may forbid.
    std::memcpy(header, bytes.constData(), sizeof header);
    EXPECT_EQ(header[0], p.width);
    EXPECT_EQ(header[1], p.height);
    EXPECT_EQ(header[2], p.type);
    EXPECT_EQ(header[3], ZGeneralPixelMap::inq_bytes_per_pixel(p.type));
    // One comparison covers the whole picture because its rows lie in one run from inq_data on,
    // and the file keeps them in that order right after the 16 header bytes.
    EXPECT_EQ(std::memcmp(bytes.constData() + 16, expected->inq_data(), static_cast<size_t>(pixels)), 0);

    ZGeneralPixelMap* back = c.lock();
    EXPECT_EQ(back->inq_width(), p.width);
    EXPECT_EQ(back->inq_height(), p.height);
    EXPECT_EQ(back->inq_pixel_type(), p.type);
    EXPECT_TRUE(same_pixels(*back, *expected));
    c.unlock();
    // A successful read back uses the file up: it is deleted and the path emptied, so a later
    // page-out has to write the pixels again.
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(c.inq_swap_file_path().is_empty());
    EXPECT_EQ(manager().inq_total_bytes(), in_memory);
}

// The sizes are not limited to aligned rows: 37 pixels of grey16 make a row of 74 bytes. The last
// case holds 2101 * 1799 * 4 = 15118796 pixel bytes.
INSTANTIATE_TEST_SUITE_P(PixelTypesAndSizes, PixelMapContainerRoundTripTest,
                         ::testing::Values(RoundTripCase{1, 1, grey8}, RoundTripCase{37, 13, grey8},
                                           RoundTripCase{37, 13, grey16}, RoundTripCase{37, 13, packed16},
                                           RoundTripCase{64, 64, bgra8}, RoundTripCase{19, 23, bgra16},
                                           RoundTripCase{19, 23, bgrx8}, RoundTripCase{9, 5, single32},
                                           RoundTripCase{9, 5, single64}, RoundTripCase{7, 3, quad32},
                                           RoundTripCase{7, 3, quad64},
                                           // Large enough to be read back in pieces on several
                                           // threads, the last piece a short one.
                                           RoundTripCase{2101, 1799, bgra8}));

TEST_F(PixelMapContainerTest, DiscardPendingReplacesTheMapOnlyThroughLock)
{
    // A lent map makes the replacement visible: it is never deleted, so a
    // new map cannot reuse its address.
    ZGeneralPixelMap lent(6, 6, grey8);
    PixelMapContainer c(&lent, false);
    // Marks the contents as due to be discarded. The next lock that finds no other lock
    // outstanding swaps in a new map, while lock_without_refresh leaves the old one in place.
    c.set_discard_count(1);

    EXPECT_EQ(c.lock_without_refresh(), &lent);
    // Another lock is outstanding: the map in use must survive this lock.
    EXPECT_EQ(c.lock(), &lent);
    c.unlock();
    c.unlock();

    // Both locks are gone, so the pending discard takes effect here. The new map has the same
    // size, and the container owns it although it did not own the lent one.
    ZGeneralPixelMap* fresh = c.lock();
    EXPECT_NE(fresh, &lent);
    EXPECT_EQ(fresh->inq_width(), 6);
    EXPECT_TRUE(c.is_owning_map());
    c.unlock();
    EXPECT_EQ(c.lock_without_refresh(), fresh);
    c.unlock();
    // One 6 by 6 map is counted, not two: the replacement took the place of the lent map in the
    // total.
    EXPECT_EQ(manager().inq_total_bytes(), baseline_total + container_bytes + map_bytes(6, 6, grey8));
}

TEST_F(PixelMapContainerTest, LockedContainerIsNeverPagedOut)
{
    PixelMapContainer locked(32, 32, bgra8);
    PixelMapContainer idle(32, 32, bgra8);
    // Locked before idle, so it carries the older stamp and would be the first choice if its lock
    // did not protect it.
    locked.lock();
    idle.lock();
    idle.unlock();

    // The locked one was used least recently, yet only the idle one goes.
    EXPECT_EQ(manager().swap_out_least_recent(), static_cast<size_t>(map_bytes(32, 32, bgra8)));
    EXPECT_TRUE(idle.is_paged_out());
    EXPECT_EQ(manager().swap_out_least_recent(), 0u);
    // Asking the container directly is refused in the same quiet way as going through the manager:
    // the map stays and nothing is thrown.
    locked.swap_out();
    EXPECT_TRUE(locked.is_in_memory());
    locked.unlock();
    EXPECT_EQ(manager().swap_out_least_recent(), static_cast<size_t>(map_bytes(32, 32, bgra8)));
    EXPECT_TRUE(locked.is_paged_out());
}

TEST_F(PixelMapContainerTest, EnsureInMemoryNeitherStampsNorLocks)
{
    PixelMapContainer c(10, 10, grey8);
    const auto expected = fill_container(c, 5);
    c.swap_out();
    const int64_t stamp = c.inq_access_stamp();
    // Reads the map back but leaves the stamp alone, so the container does not look more recently
    // used than it was.
    c.ensure_in_memory();
    EXPECT_TRUE(c.is_in_memory());
    EXPECT_TRUE(c.is_unlocked());
    EXPECT_EQ(c.inq_access_stamp(), stamp);
    // Has to come after the stamp check, because lock sets a new stamp.
    EXPECT_TRUE(same_pixels(*c.lock(), *expected));
    c.unlock();

    PixelMapContainer empty(10, 10, grey8);
    // A container that never had a map gets one allocated instead of read.
    empty.ensure_in_memory();
    EXPECT_TRUE(empty.is_in_memory());
}

TEST_F(PixelMapContainerTest, AllocateOverAPagedOutMapDropsItsFile)
{
    PixelMapContainer c(10, 10, grey8);
    fill_container(c, 5);
    c.swap_out();
    const QString path = page_path(c);
    ASSERT_TRUE(QFileInfo::exists(path));
    // Gives the container a map without reading the old pixels back. They are lost, so the page
    // file has no further use and is deleted.
    c.allocate();
    EXPECT_TRUE(c.is_in_memory());
    EXPECT_FALSE(c.is_paged_out());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(manager().inq_total_bytes(), baseline_total + container_bytes + map_bytes(10, 10, grey8));
}

TEST_F(PixelMapContainerTest, ReleaseDropsTheMapButNotWhileLocked)
{
    ErrorCapture errors;
    PixelMapContainer c(10, 10, grey8);
    ZGeneralPixelMap* m = c.lock();
    // Refused because a caller still holds the map. The refusal is reported through the error
    // handler, not thrown, and the pointer m stays valid.
    c.release();
    EXPECT_EQ(errors.reports, 1);
    EXPECT_TRUE(c.is_in_memory());
    EXPECT_EQ(c.lock(), m);
    c.unlock();
    c.unlock();
    c.release();
    EXPECT_FALSE(c.is_in_memory());
    // Unlike a page-out, a release writes no file, so the pixels are gone for good.
    EXPECT_FALSE(c.is_paged_out());
    EXPECT_EQ(manager().inq_total_bytes(), baseline_total + container_bytes);
}

TEST_F(PixelMapContainerTest, UnbalancedUnlockIsReportedAndLeavesTheCountAtZero)
{
    ErrorCapture errors;
    PixelMapContainer c(4, 4, grey8);
    c.unlock();
    EXPECT_EQ(errors.reports, 1);
    EXPECT_TRUE(c.is_unlocked());
    // Shows that the stray unlock did no lasting harm. Had the count gone to -1, this pair would
    // end at -1 again instead of zero.
    c.lock();
    c.unlock();
    c.swap_out();
    EXPECT_TRUE(c.is_paged_out());
}

// Damage done to a page file behind the container's back, and what the next
// lock must say about it.
struct DamageCase {
    // Appears in failure messages and, with its spaces turned into underscores, in the test's
    // name, so it must differ from case to case.
    const char* name;
    int header_field;  // index of the int32 to change, or -1
    // Written over the chosen header field; not used when header_field is -1.
    int32_t value;
    int64_t keep_bytes;  // truncate to this many bytes, or -1
};

class PixelMapContainerDamageTest : public ContainerFixture,
                                    public ::testing::WithParamInterface<DamageCase> {};

TEST_P(PixelMapContainerDamageTest, DamagedPageFileIsReportedAsCorrupt)
{
    const DamageCase d = GetParam();
    PixelMapContainer c(12, 10, bgra8);
    const auto expected = fill_container(c, 77);
    c.swap_out();
    // Taken while paged out, so memory still counted after a failed read would show as a higher
    // total.
    const int64_t paged_out_total = manager().inq_total_bytes();
    const QString path = page_path(c);
    {
        // The inner block closes the file before the first lock, so the damage has left QFile's
        // buffer by the time the container reads it.
        QFile file(path);
        // ReadWrite keeps the existing contents, whereas opening with WriteOnly would empty the
        // file first.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        if (d.header_field >= 0) {
            // Header fields are four bytes each, so field 2, the pixel type, starts at byte 8.
            ASSERT_TRUE(file.seek(4 * d.header_field));
            ASSERT_EQ(file.write(reinterpret_cast<const char*>(&d.value), 4), 4);
        }
        if (d.keep_bytes >= 0) {
            ASSERT_TRUE(file.resize(d.keep_bytes));
        }
    }

    // The second attempt shows that a failed lock leaves the container as it was: it fails again
    // in the same way and keeps the same path.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            c.lock();
            ADD_FAILURE() << d.name << ": no exception";
            c.unlock();
        } catch (const ZFileException& e) {
            EXPECT_EQ(e.inq_code(), 3) << d.name;
            EXPECT_EQ(e.inq_path().to_native_qstring(), path);
            EXPECT_EQ(e.inq_description().to_utf8(),
                      "ZFileException: Corrupt data in file: " + c.inq_swap_file_path().inq_full_path().to_utf8());
        }
        // Still paged out, not locked, nothing counted for the failed read.
        EXPECT_TRUE(c.is_paged_out());
        EXPECT_TRUE(c.is_unlocked());
        EXPECT_EQ(manager().inq_total_bytes(), paged_out_total);
    }
}

// The true header is 12, 10, bgra8, 4, and the first four cases change one field each. A height of
// 9 needs just 360 of the 480 pixel bytes present, so running out of data could not reveal it. The
// last case keeps 495 of 496 bytes.
INSTANTIATE_TEST_SUITE_P(
    Damage, PixelMapContainerDamageTest,
    ::testing::Values(DamageCase{"width", 0, 13, -1}, DamageCase{"height", 1, 9, -1},
                      DamageCase{"pixel type", 2, bgrx8, -1}, DamageCase{"bytes per pixel", 3, 8, -1},
                      DamageCase{"short header", -1, 0, 10}, DamageCase{"empty file", -1, 0, 0},
                      DamageCase{"pixels cut short", -1, 0, 16 + 12 * 10 * 4 - 1}),
    [](const ::testing::TestParamInfo<DamageCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "pixel type"
        // becomes "pixel_type".
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

TEST_F(PixelMapContainerTest, LargePageFileCutShortAnywhereIsReportedAsCorrupt)
{
    // Read back in pieces side by side: a piece that comes up short fails the
    // whole read, whichever piece it is.
    PixelMapContainer c(2101, 1799, bgra8);
    fill_container(c, 5);
    c.swap_out();
    const QString path = page_path(c);
    const int64_t full = 16 + int64_t(2101) * 1799 * 4;
    // The lengths must go down, since one file is cut further each time: 15118811, 7559406, then
    // 116 bytes. In the other order resize would lengthen the file again. It also means a failed
    // lock has to leave the file in place.
    for (const int64_t keep : {full - 1, full / 2, int64_t(16) + 100}) {
        SCOPED_TRACE(keep);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.resize(keep));
        }
        try {
            c.lock();
            ADD_FAILURE() << "no exception";
            c.unlock();
        } catch (const ZFileException& e) {
            EXPECT_EQ(e.inq_code(), 3);
        }
        EXPECT_TRUE(c.is_paged_out());
        EXPECT_TRUE(c.is_unlocked());
    }
}

TEST_F(PixelMapContainerTest, MissingPageFileCannotBeReopened)
{
    PixelMapContainer c(12, 10, grey8);
    fill_container(c, 3);
    c.swap_out();
    const QString path = page_path(c);
    ASSERT_TRUE(QFile::remove(path));
    try {
        c.lock();
        ADD_FAILURE() << "no exception";
        c.unlock();
    } catch (const ZFileException& e) {
        // A file that cannot be opened gives code 1, apart from code 3 for one that opens but
        // holds bad data.
        EXPECT_EQ(e.inq_code(), 1);
        EXPECT_EQ(e.inq_path().to_native_qstring(), path);
        // rfind with position 0 tests whether the text starts with this phrase; what follows the
        // colon is not compared.
        EXPECT_EQ(e.inq_description().to_utf8().rfind("ZFileException: Failed to open file for reading: ", 0), 0u);
    }
    EXPECT_TRUE(c.is_paged_out());
    EXPECT_TRUE(c.is_unlocked());
}

// Writes beyond a small file-size limit fail (SIGXFSZ ignored), as they would
// on a full disk. The limit is lifted before anything is checked, so that
// test output written to files is not cut short.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // By default SIGXFSZ ends the process. It is ignored before the limit is lowered, so that
        // an oversized write returns an error instead.
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_limit);
        rlimit limited = old_limit;
        // Lowering just the soft limit lets lift put it back without special rights, as the hard
        // limit is untouched. The limit holds for the whole process, not for one file.
        limited.rlim_cur = bytes;
        active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // The limit goes back before the signal handler, so no write can meet the low limit with the
    // default action in force. Resetting both members makes a second call, such as the
    // destructor's after an explicit lift, do nothing.
    void lift()
    {
        if (active)
            setrlimit(RLIMIT_FSIZE, &old_limit);
        if (old_handler != SIG_ERR)
            std::signal(SIGXFSZ, old_handler);
        active = false;
        old_handler = SIG_ERR;
    }
    bool is_active() const { return active; }

private:
    rlimit old_limit{};
    void (*old_handler)(int) = SIG_ERR;
    bool active = false;
};

TEST_F(PixelMapContainerTest, ShortWriteReportsOutOfDiskSpaceAndKeepsTheMap)
{
    PixelMapContainer c(64, 64, bgra8);
    const auto expected = fill_container(c, 11);
    const int64_t total = manager().inq_total_bytes();

    std::string direct_text, hook_text;
    // Starting at -1 makes a missing exception visible, because the expected code is 0.
    int direct_code = -1, hook_code = -1;
    bool limited = false;
    {
        // The page file would need 16 + 64 * 64 * 4 = 16400 bytes, so the write fails partway
        // through.
        FileSizeLimit limit(4096);
        limited = limit.is_active();
        try {
            c.swap_out();
        } catch (const ZException& e) {
            direct_text = e.inq_text();
            direct_code = e.inq_code();
        }
        try {
            // The first failure left the map in memory and unlocked, so the manager can pick it
            // again and must pass on the same error.
            manager().swap_out_least_recent();
        } catch (const ZException& e) {
            hook_text = e.inq_text();
            hook_code = e.inq_code();
        }
        limit.lift();
    }
    // Without a working limit both page-outs would succeed, and the checks below would mean
    // nothing.
    ASSERT_TRUE(limited);
    EXPECT_EQ(direct_text, disk_space_text);
    EXPECT_EQ(direct_code, 0);
    EXPECT_EQ(hook_text, disk_space_text);
    EXPECT_EQ(hook_code, 0);
    // The map stays usable, counted and whole; the partial file is gone.
    EXPECT_TRUE(c.is_in_memory());
    EXPECT_FALSE(c.is_paged_out());
    EXPECT_EQ(pages.count(), 0);
    EXPECT_EQ(manager().inq_total_bytes(), total);
    EXPECT_TRUE(same_pixels(*c.lock(), *expected));
    c.unlock();
    // And it pages out once the disk has room again.
    c.swap_out();
    EXPECT_TRUE(c.is_paged_out());
}

TEST_F(PixelMapContainerTest, DestructionRemovesThePageFile)
{
    // Declared outside the block so that the path can still be checked once the container is gone.
    QString path;
    {
        PixelMapContainer c(16, 16, grey8);
        fill_container(c, 1);
        c.swap_out();
        path = page_path(c);
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

} // namespace
