// A project taken apart into records and put together: the same bytes back,
// a changed record written anew and read back, damaged framing refused, and
// a record alone in a stream of its own.
#include "tools/project-variants/NetRecords.h"

#include "tests/tools/project-variants/ProjectFixture.h"

#include "foundation/errors/ZException.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using project_variants::join_records;
using project_variants::NetRecords;
using project_variants::split_records;

int operations_read(const QByteArray& bytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("read.kx"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return -2;
    file.close();
    try {
        return load_operation_net(ZFilePath(path)).main->inq_n_operations();
    } catch (const ZException&) {
        return -1;
    }
}

} // namespace

TEST(NetRecordsTest, JoiningTheRecordsGivesTheFileBackAndAChangedRecordIsWrittenAnew)
{
    const QByteArray project = small_project();
    ASSERT_FALSE(project.isEmpty());
    NetRecords records;
    QString error;
    ASSERT_TRUE(split_records(project, records, &error)) << error.toStdString();
    EXPECT_EQ(join_records(records), project);
    // Component table, two operations, their links and the rest.
    ASSERT_GE(records.records.size(), 3u);
    EXPECT_EQ(records.records[1].type, 0x200);
    EXPECT_EQ(records.records[2].type, 0x200);

    // Written anew from the payload, the operations compressed, every record
    // reads as before and the file still opens with both operations.
    NetRecords rewritten = records;
    for (auto& record : rewritten.records)
        record.packet.clear();
    rewritten.records[1].compressed = rewritten.records[2].compressed = true;
    const QByteArray joined = join_records(rewritten);
    NetRecords again;
    ASSERT_TRUE(split_records(joined, again, &error)) << error.toStdString();
    ASSERT_EQ(again.records.size(), records.records.size());
    for (size_t i = 0; i < records.records.size(); ++i) {
        EXPECT_EQ(again.records[i].payload, records.records[i].payload) << i;
        EXPECT_EQ(again.records[i].compressed, rewritten.records[i].compressed) << i;
    }
    EXPECT_EQ(operations_read(joined), 2);
}

TEST(NetRecordsTest, DamagedFramingIsRefused)
{
    const QByteArray project = small_project();
    ASSERT_FALSE(project.isEmpty());
    NetRecords records;
    // A packet whose length runs past the end of the file.
    QByteArray too_long = project.left(10) + QByteArray("\x01\x01\xFF\xFF\xFF\xFF", 6) + QByteArray(32, 'x');
    // A compressed packet whose payload does not inflate.
    QByteArray not_zlib = project.left(10) + QByteArray("\x81\x01\x05\x7F", 4) + QByteArray(4, 'x') +
                          QByteArray(3, '\0');
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {{"shorter than the head", project.left(9)},
                 {"cut inside a packet", project.left(project.size() / 2)},
                 {"no end packet", project.left(project.size() - 7)},
                 {"a length past the end", too_long},
                 {"a payload that does not inflate", not_zlib}};
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(split_records(c.bytes, records, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
}

TEST(NetRecordsTest, ARecordAloneIsAStreamOfItsOperation)
{
    const QByteArray project = small_project();
    NetRecords records;
    ASSERT_TRUE(split_records(project, records, nullptr));
    for (size_t r : {size_t(1), size_t(2)}) {
        const QByteArray alone = project_variants::record_alone(records, r);
        NetRecords read;
        ASSERT_TRUE(split_records(alone, read, nullptr)) << r;
        ASSERT_EQ(read.records.size(), 2u) << r;
        EXPECT_EQ(read.records[1].payload, records.records[r].payload) << r;
        EXPECT_EQ(operations_read(alone), 1) << r;
    }
}
