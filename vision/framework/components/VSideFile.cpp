// Side files: names stored bare, resolved inside the XML file's folder.
#include "vision/framework/components/VSideFile.h"

#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VString.h"

#include <QDir>
#include <QFileInfo>

namespace TavikVisionLib {

VString VSideFilePath(const VString& xml_file_name, const VString& ending)
{
    QString name = xml_file_name.to_q_string();
    // The ending is matched in any letter case: with ".bin", both "a/face.xml" and "a/face.XML"
    // give "a/face.bin", while "a/face" gets there by appending alone.
    if (name.endsWith(".xml", Qt::CaseInsensitive))
        name.chop(4);
    return VString(name + ending.to_q_string());
}

VString VMemberFilePath(const VString& xml_file_name, int index)
{
    QString name = xml_file_name.to_q_string();
    const int folder_end = name.lastIndexOf('/') + 1;
    const int at = name.lastIndexOf(".xml");
    const QString insert = QString("_%1").arg(index);
    // A ".xml" inside a folder name lies before folder_end and is passed over, as is the -1 of no
    // match: index 2 turns "a/face.xml" into "a/face_2.xml" and "set.xml/face" into
    // "set.xml/face_2".
    if (at >= folder_end)
        name.insert(at, insert);
    else
        name += insert;
    return VString(name);
}

bool VSideFileAddSource(VXmlNode& element, const VString& key, const VString& side_file_path)
{
    return element.add_property(key, VString(QFileInfo(side_file_path.to_q_string()).fileName()));
}

bool VSideFileInqSource(const VXmlNode& element, const VString& key, VString& side_file_path)
{
    VString stored;
    if (!element.inq_prop_val(key, stored))
        return false;
    const QString name = stored.to_q_string();
    // Cleaning first folds inner steps, so "sub/../../x.bin" shows up as "../x.bin" and is
    // refused, while "sub/../x.bin" becomes "x.bin" and stays in the folder.
    const QString clean = QDir::cleanPath(name);
    if (QDir::isAbsolutePath(name) || clean == "." || clean == ".." || clean.startsWith("../")) {
        VError(VString("VSideFile::inq_source -- the side file ") + stored +
               VString(" lies outside the folder of its XML file\n"));
        return false;
    }
    const QString folder = element.inq_folder();
    side_file_path = VString(folder.isEmpty() ? clean : folder + "/" + clean);
    return true;
}

}  // namespace TavikVisionLib
