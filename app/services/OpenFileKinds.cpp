/*
 * Builds the Open dialog's filter strings and asks the RAW converter which extensions it reads.
 * The list from readable_raw_extensions is meant to go into open_name_filters, which normalises
 * it, drops what the fixed kinds already cover and leaves the RAW entry out when nothing remains.
 */
#include "app/services/OpenFileKinds.h"

#include "foundation/errors/ZException.h"
#include "imagefiles/raw/ZRawImport.h"

#include <QCoreApplication>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("OpenFileKinds", text);
}

// "*.jpg *.JPG ..." for the extensions.
QString patterns(const QStringList& extensions)
{
    QStringList list;
    for (const QString& extension : extensions)
        list << QStringLiteral("*.") + extension.toLower() << QStringLiteral("*.") + extension.toUpper();
    // An extension without letters is the same in both cases and would be listed twice.
    list.removeDuplicates();
    return list.join(QLatin1Char(' '));
}

} // namespace

QStringList open_name_filters(const QStringList& raw_extensions)
{
    // As the picture loader tells the kinds apart by their names.
    const QStringList pictures{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe"),
                               QStringLiteral("jfif"), QStringLiteral("tif"), QStringLiteral("tiff"),
                               QStringLiteral("png")};
    const QStringList projects{QStringLiteral("kx")};
    QStringList raw;
    for (const QString& extension : raw_extensions) {
        const QString lower = extension.trimmed().toLower();
        // With " NEF ", "nef" and "TIF" given, only "nef" is added: the second is a repeat and the
        // third is already a picture.
        if (!lower.isEmpty() && !pictures.contains(lower) && !projects.contains(lower) && !raw.contains(lower))
            raw << lower;
    }
    QStringList filters;
    filters << tr("Photos and projects (%1)").arg(patterns(pictures + raw + projects))
            << tr("JPEG, TIFF and PNG pictures (%1)").arg(patterns(pictures));
    if (!raw.isEmpty())
        filters << tr("Camera RAW files (%1)").arg(patterns(raw));
    filters << tr("Projects (%1)").arg(patterns(projects)) << tr("All files (*)");
    return filters;
}

QStringList readable_raw_extensions()
{
    QStringList extensions;
    try {
        ZRawImport raw;
        const char16_t* const* list = raw.inq_extensions();
        // The converter's list ends with a null pointer, and a null list counts as empty.
        // fromUtf16 copies the characters, so the result outlives raw.
        for (; list && *list; ++list)
            extensions << QString::fromUtf16(*list);
    } catch (const ZException&) {
        // No converter: no RAW file opens.
    }
    return extensions;
}
