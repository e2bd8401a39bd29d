// VFile: opening and closing, buffered raw reads and writes, and the records
// of scalars, texts, points, rectangles and containers.
#include "vision/core/files/VFile.h"

#include "vision/core/array/VArray.h"
#include "vision/core/array/VArrayInt.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VByteOrder.h"
#include "vision/core/image/VCharCompressedArray.h"
#include "vision/core/image/VImage.h"
#include "vision/core/text/VString.h"
#include "vision/geometry/contour/ContourVec.h"
#include "vision/geometry/curve/VCubicSplineCurve2D.h"
#include "vision/geometry/partition/VPartition.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/point/VPoint2DVec.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/segment/VLineSegment2D.h"

#include "platform/PlatformFiles.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <cstring>

namespace TavikVisionLib {

namespace {

// Large enough that a record-by-record file costs about what one block write
// does, small enough to be nothing beside the arrays written through it.
constexpr int64_t buffer_capacity = 64 * 1024;

// Shared by the containers and the texts, whose byte count is tested the same way.
void report_count_too_large()
{
    VError("VFile::read -- the count in the file is negative or exceeds the bytes left\n");
}

// A container count read from the file; each element needs at least
// min_bytes, so a count the rest of the file cannot hold is refused before
// anything is allocated for it.
bool read_count(VFile& file, int64_t min_bytes, int& count)
{
    int n = 0;
    if (!file.read(n))
        return false;
    // The product is formed in 64 bits so that a huge count cannot overflow past the test. With
    // 100 bytes left and records of at least 24, a count of 4 passes and 5 (120 bytes) is refused.
    // Outside mode 0 inq_bytes_left is 0, so any count above zero is refused there.
    if (n < 0 || int64_t(n) * min_bytes > file.inq_bytes_left()) {
        report_count_too_large();
        return false;
    }
    count = n;
    return true;
}

// Containers of records: the target is replaced only when every element
// arrived.
template <typename Container>
bool read_records(VFile& file, Container& target, int64_t min_bytes)
{
    // On failure the target is untouched, but the file position is not put back: the caller cannot
    // simply try another read from the same place.
    int count = 0;
    if (!read_count(file, min_bytes, count))
        return false;
    Container result;
    for (int i = 0; i < count; ++i) {
        // A fresh element for each record, so nothing from the previous one can carry over.
        typename Container::value_type element;
        if (!file.read(element))
            return false;
        result.push_back(std::move(element));
    }
    target = std::move(result);
    return true;
}

// The counterpart of read_records: a 32-bit count, then each element through its own write
// overload. A failure part way leaves the earlier elements written, and the caller has to give up
// the file.
template <typename Container>
bool write_records(VFile& file, const Container& source)
{
    if (!file.write(int(source.size())))
        return false;
    for (const auto& element : source)
        if (!file.write(element))
            return false;
    return true;
}

// Vectors of plain numbers go as one block each way.
template <typename T>
bool read_numbers(VFile& file, std::vector<T>& target)
{
    int count = 0;
    if (!read_count(file, int64_t(sizeof(T)), count))
        return false;
    // The count has already been tested against the bytes left, so this allocation is no larger
    // than what the file can fill.
    std::vector<T> result(static_cast<size_t>(count));
    if (count > 0 && !file.read(result.data(), sizeof(T), unsigned(count)))
        return false;
    // Converted in place, which v_from_little_endian allows; on a little-endian host it changes
    // nothing.
    v_from_little_endian(result.data(), result.data(), count, int(sizeof(T)));
    target = std::move(result);
    return true;
}

// Gives the same bytes as writing the count and then each number singly, but hands the numbers
// over as one block.
template <typename T>
bool write_numbers(VFile& file, const std::vector<T>& source)
{
    if (!file.write(int(source.size())))
        return false;
    if (source.empty())
        return true;
    if (v_host_is_little_endian)
        return file.write(source.data(), sizeof(T), unsigned(source.size()));
    // The source is const and stays in host order, so a big-endian host needs a reversed copy.
    std::vector<T> swapped(source.size());
    v_to_little_endian(swapped.data(), source.data(), int64_t(source.size()), int(sizeof(T)));
    return file.write(swapped.data(), sizeof(T), unsigned(swapped.size()));
}

template <typename T>
bool read_scalar(VFile& file, T& value)
{
    // The bytes land here first, so value keeps its old content when the read fails.
    unsigned char bytes[sizeof(T)];
    if (!file.read(bytes, sizeof(T), 1))
        return false;
    v_from_little_endian(&value, bytes, 1, int(sizeof(T)));
    return true;
}

template <typename T>
bool write_scalar(VFile& file, T value)
{
    // The value is encoded in a local array of its exact size, so no byte order of the host
    // reaches the file.
    unsigned char bytes[sizeof(T)];
    v_to_little_endian(bytes, &value, 1, int(sizeof(T)));
    return file.write(bytes, sizeof(T), 1);
}

// Files to read are opened without waiting and must be regular files: a
// named pipe with no writer or a device would otherwise hold the reader for
// ever.
bool open_device(QFileDevice& device, const QString& name, QIODevice::OpenMode flags)
{
    // The virtual call lets QSaveFile open its temporary file; the descriptor route below is for
    // reading alone.
    if (flags & QIODevice::WriteOnly)
        return device.open(flags);
    const int fd = platform::open_file_for_reading(QFile::encodeName(name).toStdString());
    if (fd == platform::invalid_file)
        return false;
    // The cast holds because open makes a QSaveFile just for modes 1 and 3, and those have
    // returned above.
    auto& file = static_cast<QFile&>(device);
    // With AutoCloseHandle the QFile takes over the descriptor and closes it later; if this open
    // fails, the descriptor is still ours to close.
    if (file.open(fd, flags, QFileDevice::AutoCloseHandle))
        return true;
    platform::close_file(fd);
    return false;
}

}  // namespace

namespace {

// Raised by a failed open for writing, a failed close and a discard. It is not reset here, so a
// caller detects trouble by comparing the value before and after its work.
thread_local int64_t write_failures = 0;

}  // namespace

int64_t VFile::inq_write_failures_on_this_thread() { return write_failures; }

VFile::VFile() = default;

// The result of open is not available from a constructor; inq_is_open tells whether it worked.
VFile::VFile(const VString& file_name, int mode) { open(file_name, mode); }

// Closing commits a file being written, so code that gives up half way must call discard first or
// the incomplete file replaces the target. A failure here shows up in the report and in the
// failure count.
VFile::~VFile() { close(); }

bool VFile::open(const VString& file_name, int new_mode)
{
    // The previous file is finished first; if that fails, it is reported and counted there and
    // does not stop the new open.
    close();
    const QString name = file_name.to_q_string();
    QIODevice::OpenMode flags;
    // Modes 0, 1 and 2 read, replace and append raw bytes; 3 and 4 write and read text. Any other
    // value leaves the flags at NotOpen, so the device is created but not opened and the call
    // fails.
    switch (new_mode) {
    case 0: flags = QIODevice::ReadOnly; break;
    case 1: flags = QIODevice::WriteOnly; break;
    case 2: flags = QIODevice::WriteOnly | QIODevice::Append; break;
    case 3: flags = QIODevice::WriteOnly | QIODevice::Text; break;
    case 4: flags = QIODevice::ReadOnly | QIODevice::Text; break;
    default: break;
    }
    // Writing a new file beside the target and renaming it on close keeps the
    // previous file whole until the new one is complete.
    replaces_target = new_mode == 1 || new_mode == 3;
    if (replaces_target)
        device = std::make_unique<QSaveFile>(name);
    else
        device = std::make_unique<QFile>(name);
    if (flags != QIODevice::NotOpen) {
        mode = new_mode;
        if (open_device(*device, name, flags) && (mode == 3 || mode == 4)) {
            // Text files are UTF-8 whatever the locale, unlike the texts inside binary records,
            // which are Latin-1.
            text = std::make_unique<QTextStream>(device.get());
            text->setCodec("UTF-8");
        }
    }
    buffer_pos = buffer_end = 0;
    write_failed = false;
    // After a failure the unopened device is kept. The checks before each read and write then end
    // at isOpen, and close finds nothing to commit.
    if (device->isOpen())
        return true;
    // A failed open for reading loses no data and is not counted.
    if (new_mode >= 1 && new_mode <= 3)
        ++write_failures;
    VError(VString("VFile::open -- Could not open file: ") + file_name + VString("\n"));
    return false;
}

bool VFile::close()
{
    if (!device)
        return true;
    // The stream holds text of its own, so it must be flushed before the device is committed. This
    // is also where failures of earlier text writes come to light, since those writes do not check
    // the stream.
    if (text && mode == 3) {
        text->flush();
        if (text->status() != QTextStream::Ok)
            write_failed = true;
    }
    // The stream points to the device, so it has to go before the device does.
    text.reset();
    bool written = true;
    if (device->isOpen() && is_binary_write_mode())
        written = flush_write_buffer();
    // An earlier failed write spoils the whole file even if the last flush worked.
    written = written && !write_failed;
    if (replaces_target) {
        auto* save_file = static_cast<QSaveFile*>(device.get());
        // A device that did not open was already reported and counted by open, so it is passed
        // over here.
        if (save_file->isOpen()) {
            // Cancelling makes the commit below fail, so the incomplete content is dropped, the
            // old target stays as it was and the failure is reported in one place.
            if (!written)
                save_file->cancelWriting();
            // The commit closes the temporary file and renames it over the target; until it
            // succeeds the target has its previous content.
            if (!save_file->commit()) {
                VError(VString("VFile::close -- could not write file: ") + VString(device->fileName()) +
                       VString("\n"));
                written = false;
            }
        }
    } else {
        // Modes that work on the file itself. An append that failed cannot be undone: what reached
        // the file stays there.
        if (!written)
            VError(VString("VFile::close -- could not write file: ") + VString(device->fileName()) +
                   VString("\n"));
        device->close();
    }
    if (!written)
        ++write_failures;
    device.reset();
    // Emptying the buffer gives back its memory and also makes put_buffered refuse until the next
    // file has passed check_write once.
    buffer.clear();
    buffer.shrink_to_fit();
    buffer_pos = buffer_end = 0;
    return written;
}

// Gives up the file without a report. In modes 1 and 3 the target keeps its earlier content; in
// mode 2 the bytes still in the buffer are dropped, while those already handed to the device stay.
void VFile::discard()
{
    if (!device)
        return;
    text.reset();
    // Counted as a failure because the content the caller set out to write is not there.
    if (device->isOpen() && mode >= 1 && mode <= 3)
        ++write_failures;
    if (replaces_target) {
        auto* save_file = static_cast<QSaveFile*>(device.get());
        // After cancelWriting the commit does not rename; it closes and removes the temporary
        // file.
        save_file->cancelWriting();
        save_file->commit();
    } else {
        device->close();
    }
    device.reset();
    buffer.clear();
    buffer_pos = buffer_end = 0;
}

bool VFile::inq_is_open() const { return device && device->isOpen(); }

int64_t VFile::inq_position()
{
    if (!device) {
        VError("VFile::write - file is not open");
        return 0;
    }
    // When writing, the device lags behind by the pending bytes. When reading it is ahead by the
    // bytes not yet taken: after the first fill of 65536 bytes and a read of 4, the result is
    // 65536 - 65532 = 4.
    if (is_binary_write_mode())
        return device->pos() + buffer_end;
    return device->pos() - (buffer_end - buffer_pos);
}

bool VFile::seek(int position)
{
    if (!device) {
        VError("VFile::write - file is not open");
        return false;
    }
    if (text)
        text->flush();
    // Pending bytes belong at the old position, so they go out before the device moves. A failure
    // here is remembered in write_failed and reported by close.
    if (is_binary_write_mode())
        flush_write_buffer();
    // Bytes read ahead belong to the old position and must not be served after the move.
    buffer_pos = buffer_end = 0;
    device->seek(int64_t(position));
    return true;
}

int64_t VFile::inq_bytes_left()
{
    // Zero outside mode 0, which also makes the count tests refuse data in those modes.
    if (!device || !device->isOpen() || mode != 0)
        return 0;
    return std::max<int64_t>(0, device->size() - inq_position());
}

bool VFile::check_read()
{
    if (!device) {
        VError("VFile::read - file is not open\n");
        return false;
    }
    if (mode != 0) {
        VError("VFile::read - file is not in read mode\n");
        return false;
    }
    // A device that failed to open was reported by open, so this refusal is silent.
    return device->isOpen();
}

bool VFile::check_write()
{
    if (!device) {
        VError("VFile::write - file is not open\n");
        return false;
    }
    if (!is_binary_write_mode())
        VError("VFile::write - file is not in write mode\n");
    // A device opened for reading refuses the bytes; asking it would only add
    // Qt's own warning to the report above.
    return device->isOpen() && device->isWritable();
}

bool VFile::read_bytes(void* destination, int64_t n)
{
    // Reading nothing succeeds even at the end of the file.
    if (n == 0)
        return true;
    auto* out = static_cast<char*>(destination);
    int64_t available = buffer_end - buffer_pos;
    if (n <= available) {
        std::memcpy(out, buffer.data() + buffer_pos, size_t(n));
        buffer_pos += n;
        return true;
    }
    // The remainder of the buffer is handed out first, then the rest comes from the device: with
    // 10 bytes buffered and 30 wanted, 10 are copied here and 20 after the refill.
    if (available > 0)
        std::memcpy(out, buffer.data() + buffer_pos, size_t(available));
    out += available;
    n -= available;
    buffer_pos = buffer_end = 0;
    // A large request goes straight into the caller's memory and saves a copy through the buffer.
    // The buffer is empty at this point, so the device stands exactly at the next byte.
    if (n >= buffer_capacity)
        return device->read(out, n) == n;
    // The buffer is allocated at the first small read, so files read in large blocks do without
    // it.
    if (int64_t(buffer.size()) < buffer_capacity)
        buffer.resize(size_t(buffer_capacity));
    int64_t got = device->read(buffer.data(), buffer_capacity);
    if (got <= 0)
        return false;
    buffer_end = got;
    int64_t taken = std::min(n, got);
    std::memcpy(out, buffer.data(), size_t(taken));
    buffer_pos = taken;
    // At the end of the file the destination may be partly filled and those bytes are used up, yet
    // the result is false.
    return taken == n;
}

bool VFile::flush_write_buffer()
{
    if (buffer_end == 0)
        return true;
    int64_t pending = buffer_end;
    // Cleared before the write, so a block that failed is not sent a second time by close;
    // write_failed keeps the failure until then.
    buffer_end = 0;
    if (device->write(buffer.data(), pending) == pending)
        return true;
    write_failed = true;
    return false;
}

bool VFile::device_write(const void* source, int64_t n)
{
    if (device->write(static_cast<const char*>(source), n) == n)
        return true;
    // Remembered for close, so a caller may ignore the single results and test close alone.
    write_failed = true;
    return false;
}

bool VFile::write_bytes(const void* source, int64_t n)
{
    if (!is_binary_write_mode()) {
        // Mode 3: the bytes go between the texts written so far and later.
        if (text)
            text->flush();
        return device_write(source, n);
    }
    // Pending bytes leave before a block that does not fit beside them, which keeps the file in
    // order. With 10 bytes pending, a block of 65536 makes 65546 and forces the flush; with none
    // pending there is nothing to overtake.
    if (buffer_end + n > buffer_capacity && !flush_write_buffer())
        return false;
    if (n >= buffer_capacity)
        return device_write(source, n);
    // Growing the buffer to full size is what opens the short cut of put_buffered for the writes
    // that follow.
    if (int64_t(buffer.size()) < buffer_capacity)
        buffer.resize(size_t(buffer_capacity));
    std::memcpy(buffer.data() + buffer_end, source, size_t(n));
    buffer_end += n;
    return true;
}

// The short cut for small reads: it serves the whole request or takes nothing, and on false read
// goes the checked way.
inline bool VFile::take_buffered(void* destination, int64_t n)
{
    // Bytes are only buffered after a checked read in mode 0.
    if (mode != 0 || buffer_end - buffer_pos < n || !device)
        return false;
    std::memcpy(destination, buffer.data() + buffer_pos, size_t(n));
    buffer_pos += n;
    return true;
}

// The counterpart for small writes. A full-size buffer proves that check_write has passed for this
// file, since close and discard empty it.
inline bool VFile::put_buffered(const void* source, int64_t n)
{
    // The buffer only reaches its full size after a checked write in a
    // binary write mode.
    if (!is_binary_write_mode() || int64_t(buffer.size()) < buffer_capacity || buffer_end + n > buffer_capacity ||
        !device)
        return false;
    std::memcpy(buffer.data() + buffer_end, source, size_t(n));
    buffer_end += n;
    return true;
}

bool VFile::read(void* buffer_out, unsigned element_size, unsigned count)
{
    // The sizes are widened before multiplying, so large blocks do not wrap at 32 bits.
    if (take_buffered(buffer_out, int64_t(element_size) * int64_t(count)))
        return true;
    if (!check_read())
        return false;
    return read_bytes(buffer_out, int64_t(element_size) * int64_t(count));
}

bool VFile::write(const void* source, unsigned element_size, unsigned count)
{
    if (put_buffered(source, int64_t(element_size) * int64_t(count)))
        return true;
    if (!check_write())
        return false;
    return write_bytes(source, int64_t(element_size) * int64_t(count));
}

bool VFile::read(char& value) { return read(&value, 1, 1); }
bool VFile::read(int& value) { return read_scalar(*this, value); }
bool VFile::read(unsigned int& value) { return read_scalar(*this, value); }
bool VFile::read(double& value) { return read_scalar(*this, value); }

// Stored as a 32-bit integer like any int; every nonzero value reads as true, while write produces
// 0 or 1.
bool VFile::read(bool& value)
{
    int n = 0;
    if (!read(n))
        return false;
    value = n != 0;
    return true;
}

bool VFile::write(char value) { return write(&value, 1, 1); }
bool VFile::write(int value) { return write_scalar(*this, value); }
bool VFile::write(unsigned int value) { return write_scalar(*this, value); }
bool VFile::write(double value) { return write_scalar(*this, value); }
bool VFile::write(bool value) { return write(int(value ? 1 : 0)); }

bool VFile::read(VString& value)
{
    if (!device) {
        VError("VFile::read - file is not open\n");
        return false;
    }
    if (mode == 4) {
        // In text mode a text is one line without its line end. False here is the normal end of
        // the file and is not reported.
        if (!text || text->atEnd())
            return false;
        value = VString(text->readLine());
        return true;
    }
    if (mode != 0) {
        VError("VFile::read - file is not in read mode\n");
        return false;
    }
    int n = 0;
    if (!read(n))
        return false;
    // One byte per character, so the count can be compared with the bytes left directly.
    if (n < 0 || n > inq_bytes_left()) {
        report_count_too_large();
        return false;
    }
    // All n bytes are consumed, but the text ends at the first zero byte among them.
    QByteArray bytes(n, '\0');
    if (n > 0 && !read(bytes.data(), 1, unsigned(n)))
        return false;
    // Written as Latin-1, one byte per unit, so read the same way.
    value = VString(QString::fromLatin1(bytes.constData(), int(qstrnlen(bytes.constData(), uint(n)))));
    return true;
}

bool VFile::write(const VString& value)
{
    if (!device) {
        VError("VFile::write - file is not open");
        return false;
    }
    if (mode == 3) {
        // No line end is added; a caller that will read line by line in mode 4 must write it as
        // part of the text.
        if (text)
            *text << value.to_q_string();
        return true;
    }
    if (!is_binary_write_mode()) {
        VError("VFile::write - file is not in write mode");
        return false;
    }
    // One byte per UTF-16 unit, so the count below is also the text's length. Characters outside
    // Latin-1 do not survive the round trip.
    const QByteArray bytes = value.to_q_string().toLatin1();
    if (!write(int(bytes.size())))
        return false;
    // An empty text is just its count of 0.
    return bytes.isEmpty() || write(bytes.constData(), 1, unsigned(bytes.size()));
}

bool VFile::read(VPoint2D& value)
{
    // One 20-byte record: x, y, then the flag as a 32-bit integer.
    unsigned char record[20];
    // The record is read whole before any field is set, so a short file leaves the point as it
    // was.
    if (!read(record, 20, 1))
        return false;
    int flag = 0;
    v_from_little_endian(&value.x, record, 1, 8);
    v_from_little_endian(&value.y, record + 8, 1, 8);
    v_from_little_endian(&flag, record + 16, 1, 4);
    value.set_flag = flag != 0;
    return true;
}

bool VFile::write(const VPoint2D& value)
{
    // Built field by field at offsets 0, 8 and 16, so padding inside the class does not reach the
    // file.
    unsigned char record[20];
    const int flag = value.set_flag ? 1 : 0;
    v_to_little_endian(record, &value.x, 1, 8);
    v_to_little_endian(record + 8, &value.y, 1, 8);
    v_to_little_endian(record + 16, &flag, 1, 4);
    return write(record, 20, 1);
}

bool VFile::read(VRect& value)
{
    // Five doubles, 40 bytes, in the order of the matching write: centre x and y, width, height,
    // angle. The rectangle is set once all of them have arrived.
    double v[5];
    for (double& d : v)
        if (!read(d))
            return false;
    value.set(VPoint2D(v[0], v[1]), v[2], v[3], v[4]);
    return true;
}

bool VFile::write(const VRect& value)
{
    return write(value.centre.x) && write(value.centre.y) && write(value.width) && write(value.height) &&
           write(value.angle);
}

// The larger classes know their own records; these overloads let the container templates reach
// them through the same read and write names.
bool VFile::read(VArray& value) { return value.read(*this); }
bool VFile::write(const VArray& value) { return value.write(*this); }
bool VFile::read(VArrayInt& value) { return value.read(*this); }
bool VFile::write(const VArrayInt& value) { return value.write(*this); }
bool VFile::read(VImage& value) { return value.read(*this); }
bool VFile::write(const VImage& value) { return value.write(*this); }
bool VFile::read(VCharCompressedArray& value) { return value.read(*this); }
bool VFile::write(const VCharCompressedArray& value) { return value.write(*this); }

bool VFile::read(VPoint2DVec& value)
{
    // The cast selects the overload for a plain vector of points; without it the call would pick
    // this function again and recurse without end.
    return read(static_cast<std::vector<VPoint2D>&>(value));
}

bool VFile::write(const VPoint2DVec& value)
{
    return write(static_cast<const std::vector<VPoint2D>&>(value));
}

// The last argument is the smallest size of one element in the file. It may be too low, which
// merely weakens the test on the count, but a value above the true minimum would refuse valid
// files.
bool VFile::read(std::list<double>& value) { return read_records(*this, value, 8); }
bool VFile::read(std::vector<int>& value) { return read_numbers(*this, value); }
bool VFile::read(std::vector<unsigned int>& value) { return read_numbers(*this, value); }
bool VFile::read(std::vector<double>& value) { return read_numbers(*this, value); }
// The smallest records: an empty array is 24 bytes, an empty list or text 4.
bool VFile::read(std::vector<VArray>& value) { return read_records(*this, value, 24); }
bool VFile::read(std::vector<VImage>& value) { return read_records(*this, value, 16); }
bool VFile::read(std::vector<VPoint2D>& value) { return read_records(*this, value, 20); }
bool VFile::read(std::vector<VRect>& value) { return read_records(*this, value, 40); }
bool VFile::read(std::vector<VString>& value) { return read_records(*this, value, 4); }
// The inner lists are read by the overloads above, each with its own count and its own test
// against the bytes left.
bool VFile::read(std::vector<std::vector<VArray>>& value) { return read_records(*this, value, 4); }
bool VFile::read(std::vector<std::vector<VPoint2D>>& value) { return read_records(*this, value, 4); }

bool VFile::read(VLineSegment2D& value)
{
    // Both end points are read before the segment is set; at 20 bytes each they make the 40 used
    // as the minimum for lists of segments.
    VPoint2D p1, p2;
    if (!read(p1) || !read(p2))
        return false;
    value.set(p1, p2);
    return true;
}

bool VFile::write(const VLineSegment2D& value) { return write(value.point_1) && write(value.point_2); }

bool VFile::read(std::vector<VLineSegment2D>& value) { return read_records(*this, value, 40); }
bool VFile::write(const std::vector<VLineSegment2D>& value) { return write_records(*this, value); }
// The record is the same as that of a plain vector of segments, so either type can read what the
// other wrote.
bool VFile::read(LineSegment2DVec& value) { return read(value.segments); }
bool VFile::write(const LineSegment2DVec& value) { return write(value.segments); }
bool VFile::read(std::vector<std::vector<VLineSegment2D>>& value) { return read_records(*this, value, 4); }
bool VFile::write(const std::vector<std::vector<VLineSegment2D>>& value) { return write_records(*this, value); }
bool VFile::read(std::vector<LineSegment2DVec>& value) { return read_records(*this, value, 4); }
bool VFile::write(const std::vector<LineSegment2DVec>& value) { return write_records(*this, value); }
bool VFile::read(VContour& value) { return value.read(*this); }
bool VFile::write(const VContour& value) { return value.write(*this); }
// A contour is at least its empty point list and its flag.
bool VFile::read(std::vector<VContour>& value) { return read_records(*this, value, 8); }
bool VFile::write(const std::vector<VContour>& value) { return write_records(*this, value); }
bool VFile::read(ContourVec& value) { return value.read(*this); }
bool VFile::write(const ContourVec& value) { return value.write(*this); }
// A list is at least its count.
bool VFile::read(std::vector<ContourVec>& value) { return read_records(*this, value, 4); }
bool VFile::write(const std::vector<ContourVec>& value) { return write_records(*this, value); }

// The curves and the partition keep their formats in their own classes, like the arrays and images
// above.
bool VFile::read(VCubicSpline1D& value) { return value.read_from_file(*this); }
bool VFile::write(const VCubicSpline1D& value) { return value.write_to_file(*this); }
bool VFile::read(VCubicSplineCurve1D& value) { return value.read_from_file(*this); }
bool VFile::write(const VCubicSplineCurve1D& value) { return value.write_to_file(*this); }
bool VFile::read(VCubicSplineCurve2D& value) { return value.read_from_file(*this); }
bool VFile::write(const VCubicSplineCurve2D& value) { return value.write_to_file(*this); }
bool VFile::read(VPartition& value) { return value.read_from_file(*this); }
bool VFile::write(const VPartition& value) { return value.write_to_file(*this); }

// Works as read_records does, but calls read_float on each array, which the template cannot
// choose. It must be paired with write_float, since nothing in the count tells the two forms
// apart.
bool VFile::read_float(std::vector<VArray>& value)
{
    int count = 0;
    if (!read_count(*this, 24, count))
        return false;
    std::vector<VArray> result;
    for (int i = 0; i < count; ++i) {
        VArray a;
        if (!a.read_float(*this))
            return false;
        result.push_back(std::move(a));
    }
    // Replaced once all arrays have arrived, so a failure leaves value as it was.
    value = std::move(result);
    return true;
}

// Each writer must use the same helper as its reader above: the count comes first in both, and the
// elements follow in container order.
bool VFile::write(const std::list<double>& value) { return write_records(*this, value); }
bool VFile::write(const std::vector<int>& value) { return write_numbers(*this, value); }
bool VFile::write(const std::vector<unsigned int>& value) { return write_numbers(*this, value); }
bool VFile::write(const std::vector<double>& value) { return write_numbers(*this, value); }
bool VFile::write(const std::vector<VArray>& value) { return write_records(*this, value); }
bool VFile::write(const std::vector<VImage>& value) { return write_records(*this, value); }
bool VFile::write(const std::vector<VPoint2D>& value) { return write_records(*this, value); }
bool VFile::write(const std::vector<VRect>& value) { return write_records(*this, value); }
bool VFile::write(const std::vector<VString>& value) { return write_records(*this, value); }
bool VFile::write(const std::vector<std::vector<VArray>>& value) { return write_records(*this, value); }
bool VFile::write(const std::vector<std::vector<VPoint2D>>& value) { return write_records(*this, value); }

// The same count as the ordinary list of arrays, then the write_float form of each; the reader has
// to know which form it is given.
bool VFile::write_float(const std::vector<VArray>& value)
{
    if (!write(int(value.size())))
        return false;
    for (const VArray& a : value)
        if (!a.write_float(*this))
            return false;
    return true;
}

}  // namespace TavikVisionLib
