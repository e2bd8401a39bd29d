#pragma once
// Documents for the XML tests: texts written to files in a temporary folder
// and loaded, and saved documents read back as bytes.
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/text/VString.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class XmlTestFiles : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }

    // A document loaded from the given text (asserting that it parses).
    std::unique_ptr<TavikVisionLib::VXmlDoc> load_text(const QByteArray& text, const QString& name = "doc.xml")
    {
        put_bytes(path(name), text);
        auto doc = std::make_unique<TavikVisionLib::VXmlDoc>();
        EXPECT_TRUE(doc->load(TavikVisionLib::VString(path(name))));
        return doc;
    }

    // The bytes a built node saves to, as the only element of a document.
    QByteArray saved_bytes(const TavikVisionLib::VXmlNode& node, const QString& name = "saved.xml")
    {
        TavikVisionLib::VXmlDoc doc;
        doc.add_root(node);
        EXPECT_TRUE(doc.save(TavikVisionLib::VString(path(name))));
        return bytes_of(path(name));
    }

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
