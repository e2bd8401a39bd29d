// Base64 of bytes and texts: alphabet, padding, 76-character lines and the
// compact form used inside file names and command lines.
#include "foundation/text/ZBase64.h"
#include "foundation/streams/ZData.h"
#include "foundation/text/ZString.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string text(const ZString& s)
{
    return s.inq_data() ? std::string(s.inq_data()) : std::string();
}

TEST(ZBase64Test, PaddingAndAlphabet)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"a", "YQ=="},     {"ab", "YWI="},
        {"abc", "YWJj"},  {"abcd", "YWJjZA=="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(text(base64_encode(ZString(plain))), encoded) << plain;
        EXPECT_EQ(base64_encode(QString::fromLatin1(plain)), QString::fromLatin1(encoded));
    }
    EXPECT_TRUE(base64_encode(ZString()).is_empty());

    // Every one of the 64 characters, and the high bits of each byte.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 64; ++i)
        bytes.push_back(static_cast<uint8_t>(i << 2));
    std::string all;
    const std::string reference = QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<int>(bytes.size()))
                                      .toBase64()
                                      .toStdString();
    EXPECT_EQ(text(base64_encode(ZData(bytes.data(), static_cast<int>(bytes.size())))).substr(0, 76),
              reference.substr(0, 76));
}

TEST(ZBase64Test, LinesOf76Characters)
{
    std::vector<uint8_t> bytes(58);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);

    const std::string one_line = text(base64_encode(bytes.data(), 57));
    EXPECT_EQ(one_line.size(), 76u);
    EXPECT_EQ(one_line.find('\r'), std::string::npos);

    const std::string two_lines = text(base64_encode(bytes.data(), 58));
    ASSERT_EQ(two_lines.size(), 76u + 2 + 4);
    EXPECT_EQ(two_lines.substr(0, 76), one_line);
    EXPECT_EQ(two_lines.substr(76, 2), "\r\n");
    EXPECT_EQ(two_lines.substr(78, 2 + 2).back(), '=');

    // A long input: every line 76 characters, no break at the end, and the
    // same characters as Qt's encoder once the breaks are gone.
    std::vector<uint8_t> big(1000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>((i * 131) ^ (i >> 3));
    const std::string encoded = text(base64_encode(big.data(), big.size()));
    std::string joined;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = encoded.find("\r\n", start);
        const std::string line = encoded.substr(start, end - start);
        joined += line;
        if (end == std::string::npos) {
            EXPECT_LE(line.size(), 76u);
            EXPECT_FALSE(line.empty());
            break;
        }
        EXPECT_EQ(line.size(), 76u);
        start = end + 2;
    }
    EXPECT_EQ(joined,
              QByteArray(reinterpret_cast<const char*>(big.data()), static_cast<int>(big.size()))
                  .toBase64()
                  .toStdString());
}

TEST(ZBase64Test, CompactFormHasNoBreaksAndNoSlash)
{
    // 0xFF 0xFF 0xFF encodes as "////".
    const char slashes[] = "\xFF\xFF\xFF?";
    EXPECT_EQ(text(base64_encode(ZString(slashes))), "////Pw==");
    EXPECT_EQ(text(base64_encode_compact(ZString(slashes))), "----Pw==");

    std::string long_text(300, '\xFB');
    const std::string compact = text(base64_encode_compact(ZString(long_text.c_str())));
    EXPECT_EQ(compact.size(), 400u);
    EXPECT_EQ(compact.find('\r'), std::string::npos);
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    EXPECT_EQ(compact.find('/'), std::string::npos);
    EXPECT_NE(compact.find('-'), std::string::npos);
    EXPECT_NE(compact.find('+'), std::string::npos);

    const QString q = base64_encode_compact(QString::fromLatin1(long_text.data(), 300));
    EXPECT_EQ(q.indexOf(QLatin1Char('\r')), -1);
    EXPECT_EQ(q.indexOf(QLatin1Char('/')), -1);
}

TEST(ZBase64Test, QStringPathsAreEncodedAsUtf8)
{
    // A path with characters outside Latin-1 must reach the other program intact.
    const QString path = QString::fromUtf8("/home/ana/Fotos/\xE5\xB1\xB1 \xC3\xA9t\xC3\xA9.cr2");
    const QString encoded = base64_encode(path);
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(encoded.toLatin1())), path);
    // The same bytes as the narrow form of the UTF-8 text.
    EXPECT_EQ(encoded.toStdString(), text(base64_encode(ZString(path.toUtf8().constData()))));
}

} // namespace
