// libFuzzer target for the VFile record readers. The input is a file of
// records; its first byte picks the order in which record kinds are read
// from the rest, so every reader meets every kind of damage. Whatever the
// bytes, each read ends in true or false; a crash, sanitizer report,
// allocation beyond the limits or timeout is a fault. A read that fails must
// leave its target as it was, and a record that reads must write back to the
// bytes it came from; arrays and images that read hold as many elements as
// their sizes say. The same bytes are then read as the big-endian stream
// form of arrays, point lists and texts.
#include "FuzzCheck.h"
#include "FuzzScratch.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "vision/core/array/VArray.h"
#include "vision/core/array/VArrayInt.h"
#include "vision/core/files/VFile.h"
#include "vision/core/image/VImage.h"
#include "vision/core/text/VString.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/point/VPoint2DVec.h"
#include "vision/geometry/rect/VRect.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <vector>

using namespace TavikVisionLib;

namespace {

using fuzz_support::check;
using fuzz_support::quiet;

// A value that reads holds as many elements as its sizes say, and a buffer
// for them.
void check_shape(const VArray& a)
{
    int64_t n = 1;
    for (int slot = 0; slot < 5; ++slot)
        n *= a.inq_slot_size(slot);
    check(n == a.inq_count() && (n == 0 || a.inq_data_ptr() != nullptr));
    // Without elements, the rows, columns or layers say so too.
    check(n > 0 || int64_t(a.inq_no_rows()) * a.inq_no_cols() * a.inq_no_layers() == 0);
}

void check_shape(const VArrayInt& a)
{
    const int64_t n = int64_t(a.inq_no_rows()) * a.inq_no_cols() * a.inq_no_layers();
    check(n == a.inq_no_elements() && (n == 0 || a.inq_data_ptr() != nullptr));
}

void check_shape(const VImage& image)
{
    const int64_t n = int64_t(image.inq_no_rows()) * image.inq_no_cols() * image.inq_no_layers();
    check(n == image.inq_count() && (n == 0 || image.inq_data_ptr() != nullptr));
}

template <typename T>
void check_shapes(const std::vector<T>& values)
{
    for (const T& v : values)
        check_shape(v);
}

QString scratch(const char* what)
{
    return fuzz_scratch::path("vfile_fuzz", what);
}

QByteArray bytes_of(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Written back, a record that read is as long as the bytes it came from.
template <typename T>
void check_rewritten_length(const T& value, int64_t start, int64_t end)
{
    const QString out = scratch("record");
    {
        VFile w(VString(out), 1);
        check(w.write(value));
    }
    check(bytes_of(out).size() == end - start);
}

// Reads one record of kind k; a refused read must keep the sentinel target.
void read_one(VFile& f, int k)
{
    switch (k % 13) {
    case 0: {
        VArray a = VArray::ones_array(1, 2, 1);
        const int64_t start = f.inq_position();
        if (!f.read(a)) {
            check(a == VArray::ones_array(1, 2, 1));
            break;
        }
        check_shape(a);
        check_rewritten_length(a, start, f.inq_position());
        break;
    }
    case 1: {
        VArray a = VArray::ones_array(1, 1, 1);
        if (!a.read_float(f))
            check(a == VArray::ones_array(1, 1, 1));
        check_shape(a);
        break;
    }
    case 2: {
        VArrayInt a = VArrayInt::ones_array(2, 1);
        const int64_t start = f.inq_position();
        if (!f.read(a)) {
            check(a == VArrayInt::ones_array(2, 1));
            break;
        }
        check_shape(a);
        check_rewritten_length(a, start, f.inq_position());
        break;
    }
    case 3: {
        VString s("sentinel");
        if (!f.read(s))
            check(s == VString("sentinel"));
        break;
    }
    case 4: {
        std::vector<VArray> v(1);
        if (!f.read(v))
            check(v.size() == 1);
        check_shapes(v);
        break;
    }
    case 5: {
        std::vector<VArray> v(1);
        if (!f.read_float(v))
            check(v.size() == 1);
        check_shapes(v);
        break;
    }
    case 6: {
        VPoint2DVec v;
        f.read(v);
        break;
    }
    case 7: {
        std::list<double> v;
        f.read(v);
        break;
    }
    case 8: {
        std::vector<VString> v;
        f.read(v);
        break;
    }
    case 9: {
        std::vector<std::vector<VPoint2D>> v;
        f.read(v);
        break;
    }
    case 10: {
        VRect r;
        if (f.read(r))
            check(r.width >= 0.0 && r.height >= 0.0);
        break;
    }
    case 11: {
        VImage image(1, 2);
        const int64_t start = f.inq_position();
        if (f.read(image)) {
            check_shape(image);
            check_rewritten_length(image, start, f.inq_position());
        } else {
            check(image == VImage(1, 2));
        }
        std::vector<VImage> images;
        f.read(images);
        check_shapes(images);
        break;
    }
    default: {
        std::vector<int> v;
        std::vector<double> d;
        std::vector<std::vector<VArray>> nested;
        f.read(v);
        f.read(d);
        f.read(nested);
        for (const std::vector<VArray>& v : nested)
            check_shapes(v);
        break;
    }
    }
}

// The stream forms, in the order the first byte picks. An array that reads
// writes back to as many bytes as it took.
void read_stream_forms(const uint8_t* data, size_t size, int order)
{
    const ZData bytes(data, static_cast<int>(size));
    ZRMemory stream(bytes);
    for (int i = 0; i < 6 && stream.is_good() && stream.inq_consumed() < int32_t(size); ++i) {
        switch ((order + i) % 3) {
        case 0: {
            const int32_t start = stream.inq_consumed();
            VArray a;
            if (a.read(stream)) {
                check_shape(a);
                ZData out;
                ZWMemory w(out);
                a.write(w);
                check(out.inq_size() == stream.inq_consumed() - start);
            }
            break;
        }
        case 1: {
            VPoint2DVec points;
            points.read(stream);
            break;
        }
        default: {
            VString text;
            text.read(stream);
            break;
        }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool installed = (qInstallMessageHandler(&quiet), true);
    (void)installed;
    if (size < 1)
        return 0;
    const QString name = scratch("input");
    {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        f.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    VFile f(VString(name), 0);
    if (!f.inq_is_open())
        return 0;
    const int order = data[0];
    for (int i = 0; i < 8 && f.inq_bytes_left() > 0; ++i)
        read_one(f, order + i * (order / 13 + 1));
    read_stream_forms(data + 1, size - 1, order);
    return 0;
}
