#pragma once
// Files of exact bytes for the record tests: a temporary folder per test,
// whole-file reads and writes, and little-endian byte builders.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

class FileBytesTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(name); }

    static QByteArray bytes_of(const QString& file_name)
    {
        QFile f(file_name);
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray("<missing>");
        return f.readAll();
    }

    static void put_bytes(const QString& file_name, const QByteArray& bytes)
    {
        QFile f(file_name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    QTemporaryDir dir;
};

// Little-endian encodings, independent of the code under test.
inline QByteArray le32(std::initializer_list<int32_t> values)
{
    QByteArray out;
    for (int32_t v : values) {
        uint32_t u = uint32_t(v);
        for (int i = 0; i < 4; ++i)
            out.append(char((u >> (8 * i)) & 0xFF));
    }
    return out;
}

inline QByteArray le64(std::initializer_list<double> values)
{
    QByteArray out;
    for (double v : values) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int i = 0; i < 8; ++i)
            out.append(char((u >> (8 * i)) & 0xFF));
    }
    return out;
}

inline QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
