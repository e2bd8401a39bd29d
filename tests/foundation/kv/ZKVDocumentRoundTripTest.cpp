// Random ZKVD documents written in the text and the binary form read back
// equal: keys of any bytes, numbers at the extremes of every type, nesting
// to the readers' limit. A document the form cannot carry is refused before
// anything but the header is written; it is never written so that it reads
// back different or not at all.
#include "tests/foundation/support/KVDocumentHelpers.h"

#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVDR.h"
#include "foundation/kv/ZKVData.h"
#include "foundation/kv/ZKVFloat.h"
#include "foundation/kv/ZKVInteger.h"
#include "foundation/kv/ZKVKVD.h"
#include "foundation/kv/ZKVObjectPtr.h"
#include "foundation/kv/ZKVString.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// What a generated document is meant to fit: the text form (keys of
// letters, digits, '_' and interior white space, finite numbers of any size), the
// binary form (keys of any non-zero bytes, numbers in single-precision range
// or not finite, ids that fit its packed integers), or neither on purpose.
enum class Target { text, binary, anything };

class DocumentGenerator {
public:
    explicit DocumentGenerator(uint32_t seed) : random(seed) {}

    std::unique_ptr<ZKVD> document(Target t)
    {
        target = t;
        auto d = std::make_unique<ZKVD>();
        fill(*d, 1);
        // Now and then a chain that reaches the deepest level the readers take.
        if (chance(4)) {
            ZKVD* at = d.get();
            for (int level = 1; level < ZKVDR::max_depth; ++level) {
                auto* inner = new ZKVD();
                if (!at->set(key(), inner).second)
                    break;
                at = inner;
            }
        }
        return d;
    }

private:
    bool chance(int one_in) { return std::uniform_int_distribution<int>(0, one_in - 1)(random) == 0; }
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    ZString key()
    {
        static const char text_bytes[] = "abcxyzABCXYZ0189_";
        std::string k;
        const int length = pick(1, 10);
        for (int i = 0; i < length; ++i) {
            if (target == Target::text)
                k += (i > 0 && i + 1 < length && chance(5)) ? " \t\n\r"[pick(0, 3)]
                                                             : text_bytes[pick(0, int(sizeof text_bytes) - 2)];
            else
                k += char(pick(1, 255));
        }
        return ZString(k.c_str());
    }

    int32_t integer()
    {
        static const int64_t extremes[] = {0,      1,      -1,     127,    128,         -128,       -129,
                                           255,    256,    32767,  32768,  -32768,      -32769,     65535,
                                           65536,  INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1};
        if (chance(2))
            return int32_t(extremes[pick(0, int(std::size(extremes)) - 1)]);
        return int32_t(std::uniform_int_distribution<uint32_t>()(random));
    }

    double number()
    {
        const double finite_extremes[] = {0.0,
                                          -0.0,
                                          FLT_MAX,
                                          -FLT_MAX,
                                          FLT_MIN,
                                          std::numeric_limits<float>::denorm_min(),
                                          DBL_MIN,
                                          std::numeric_limits<double>::denorm_min(),
                                          -std::numeric_limits<double>::denorm_min(),
                                          1e-120,
                                          0.1,
                                          0.001,
                                          999.9999999999999,
                                          1000.0,
                                          123456789.123456789};
        const double large[] = {DBL_MAX, -DBL_MAX, 1e300, 1e39};
        const double not_finite[] = {INFINITY, -INFINITY, NAN};
        switch (pick(0, 5)) {
        case 0:
        case 1:
            return finite_extremes[pick(0, int(std::size(finite_extremes)) - 1)];
        case 2:
            if (target != Target::binary)
                return large[pick(0, int(std::size(large)) - 1)];
            break;
        case 3:
            if (target != Target::text)
                return not_finite[pick(0, int(std::size(not_finite)) - 1)];
            break;
        default:
            break;
        }
        // Any bit pattern; the binary form's documents keep to the
        // single-precision range.
        uint64_t bits = std::uniform_int_distribution<uint64_t>()(random);
        double x;
        std::memcpy(&x, &bits, sizeof x);
        if (!std::isfinite(x) || (target == Target::binary && std::fabs(x) > FLT_MAX))
            x = std::ldexp(double(int32_t(bits)), pick(-180, 90));
        return x;
    }

    ZString text()
    {
        std::string s;
        const int length = pick(0, 20);
        for (int i = 0; i < length; ++i) {
            static const char awkward[] = "\"\\\n\r\t'#{}[];:,$@*";
            s += chance(3) ? awkward[pick(0, int(sizeof awkward) - 2)] : char(pick(1, 255));
        }
        return ZString(s.c_str());
    }

    ZKV* value(const ZString& k, int depth)
    {
        const int count = chance(2) ? 1 : pick(0, 20);
        switch (pick(0, depth < 6 ? 6 : 5)) {
        case 0: {
            std::vector<int32_t> v(static_cast<size_t>(count));
            for (int32_t& x : v)
                x = integer();
            return new ZKVInteger(k, std::move(v), chance(3), pick(0, 2), pick(0, 5));
        }
        case 1: {
            // Characters, zero and the escapes among them.
            std::vector<int32_t> v(static_cast<size_t>(count));
            for (int32_t& x : v)
                x = chance(4) ? integer() : pick(-128, 127);
            return new ZKVInteger(k, std::move(v), false, ZKVInteger::style_char, 0);
        }
        case 2: {
            std::vector<double> v(static_cast<size_t>(count));
            for (double& x : v)
                x = number();
            // Precisions that keep every value exactly: 17 significant
            // digits in the exponent form, and in the fixed form as many
            // digits after the point as the smallest double needs (the
            // automatic mode uses the fixed form from 0.001 only).
            const int mode = pick(0, 2);
            int precision = mode == ZKVFloat::mode_fixed ? pick(341, 400) : pick(20, 60);
            if (chance(5))
                precision = pick(400, 5000);
            return new ZKVFloat(k, std::move(v), mode, precision);
        }
        case 3: {
            ZStringArray strings(count);
            for (int i = 0; i < count; ++i)
                strings[i] = text();
            return new ZKVString(k, strings);
        }
        case 4: {
            std::vector<ZData> blocks(static_cast<size_t>(count));
            for (ZData& b : blocks) {
                const int size = pick(0, 40);
                b.resize(size);
                for (int i = 0; i < size; ++i)
                    b[i] = uint8_t(pick(0, 255));
            }
            return new ZKVData(k, std::move(blocks));
        }
        case 5: {
            int32_t id = integer();
            if (target == Target::binary)
                id = int32_t(uint32_t(id) & 0x3FFFFFFF);
            return new ZKVObjectPtr(k, id);
        }
        default: {
            auto* list = new std::vector<ZKVD*>();
            for (int i = 0; i < std::min(count, 3); ++i) {
                list->push_back(new ZKVD());
                fill(*list->back(), depth + 1);
            }
            return new ZKVKVD(k, list);
        }
        }
    }

    void fill(ZKVD& d, int depth)
    {
        const int entries = pick(0, depth == 1 ? 12 : 4);
        for (int i = 0; i < entries; ++i) {
            ZKV* v = value(key(), depth);
            if (!d.add(v).second)
                delete v;
        }
    }

    std::mt19937 random;
    Target target = Target::anything;
};

bool same_double(double written, double read, bool binary)
{
    if (binary)
        written = double(float(written));
    if (std::isnan(written))
        return std::isnan(read);
    return written == read && std::signbit(written) == std::signbit(read);
}

// Equal as the form promises: integers with the same bits (and signedness in
// the binary form), floating-point values exactly (in the binary form the
// single-precision value), everything else as written.
void expect_read_back(const ZKVD& written, const ZKVD& read, bool binary, const std::string& where)
{
    ASSERT_EQ(written.inq_size(), read.inq_size()) << where;
    auto r = read.begin();
    for (const ZKV* w : written) {
        const ZKV* v = *r++;
        const std::string at = where + "/" + w->inq_key().inq_data();
        ASSERT_EQ(w->inq_key(), v->inq_key()) << at;
        ASSERT_EQ(w->inq_kind(), v->inq_kind()) << at;
        ASSERT_EQ(w->inq_count(), v->inq_count()) << at;
        for (int i = 0; i < w->inq_count(); ++i) {
            switch (w->inq_kind()) {
            case zkv_integer:
                ASSERT_EQ(w->check_integer(0).inq_element(i), v->check_integer(0).inq_element(i)) << at << "[" << i << "]";
                if (binary) {
                    ASSERT_EQ(w->check_integer(0).is_unsigned(), v->check_integer(0).is_unsigned()) << at;
                }
                break;
            case zkv_float:
                ASSERT_TRUE(same_double(w->check_float(0)[i], v->check_float(0)[i], binary))
                    << at << "[" << i << "]: " << w->check_float(0)[i] << " came back as " << v->check_float(0)[i];
                break;
            case zkv_string:
                ASSERT_EQ(w->check_string(0)[i], v->check_string(0)[i]) << at << "[" << i << "]";
                break;
            case zkv_data:
                ASSERT_EQ(w->check_data(0)[i], v->check_data(0)[i]) << at << "[" << i << "]";
                break;
            case zkv_kvd:
                expect_read_back(*w->check_kvd(0)[i], *v->check_kvd(0)[i], binary, at);
                break;
            case zkv_object:
                ASSERT_EQ(w->check_object().inq_id(), v->check_object().inq_id()) << at;
                break;
            }
        }
    }
}

// Writes the document; returns false (and why) when the writer refused it,
// having checked that nothing but the header was written.
bool write_or_refuse(const ZKVD& d, bool binary, ZData& bytes, std::string& why)
{
    ZWMemory out(bytes);
    ZKVDocumentWriter writer(out, binary);
    try {
        writer.write(d);
        return true;
    } catch (const ZKVDException& e) {
        why = e.inq_description().to_qstring().toStdString();
        EXPECT_EQ(bytes.inq_size(), 8) << "refused but partly written: " << why;
        return false;
    }
}

} // namespace

TEST(ZKVDocumentRoundTripTest, RandomDocumentsReadBackEqualInBothForms)
{
    DocumentGenerator generate(20261213);
    int written[2] = {0, 0};
    int refused[2] = {0, 0};
    for (int round = 0; round < 600; ++round) {
        const Target target = round % 3 == 0 ? Target::text : round % 3 == 1 ? Target::binary : Target::anything;
        const auto d = generate.document(target);
        for (bool binary : {false, true}) {
            const std::string where = std::string(binary ? "binary" : "text") + " round " + std::to_string(round);
            ZData bytes;
            std::string why;
            if (!write_or_refuse(*d, binary, bytes, why)) {
                // A document made for this form never needs refusing.
                EXPECT_FALSE((target == Target::text && !binary) || (target == Target::binary && binary))
                    << where << ": " << why;
                ++refused[binary];
                continue;
            }
            ++written[binary];
            std::unique_ptr<ZKVD> back;
            try {
                back = read_document(bytes);
            } catch (const ZKVDRException& e) {
                FAIL() << where << ": written but unreadable: " << e.inq_description().to_qstring().toStdString();
            }
            ASSERT_NE(back, nullptr) << where;
            expect_read_back(*d, *back, binary, where);
            if (HasFatalFailure())
                return;
        }
    }
    // Both outcomes occur for both forms, so neither path went untried.
    for (int form : {0, 1}) {
        EXPECT_GT(written[form], 200) << form;
        EXPECT_GT(refused[form], 20) << form;
    }
}
