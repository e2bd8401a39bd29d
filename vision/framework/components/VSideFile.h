#pragma once
// Side files: the bulk trained data a component keeps beside its XML file.
//
// The writer derives the side file from the XML file's name and records only
// the side file's bare name in its parameter element ("src" and its
// siblings); the reader resolves that name against the folder of the XML
// file being read, so a document and its side files can move together and be
// read from any working directory. A stored name that leaves that folder (an
// absolute path, "..") is refused: a document from elsewhere must not make a
// component read or overwrite files outside its own folder.

namespace TavikVisionLib {

class VString;
class VXmlNode;

// The XML file name with its ".xml" ending replaced by the family's ending
// (".bin", "_dr.bin", ...); a name that does not end in ".xml" gets the
// ending appended, so the side file never takes the XML file's own name.
VString VSideFilePath(const VString& xml_file_name, const VString& ending);

// The XML file of member index of an ensemble saved as xml_file_name:
// "_<index>" goes before the file name's last ".xml" (folders are left
// alone), or at the end of a name without one.
VString VMemberFilePath(const VString& xml_file_name, int index);

// Adds key with the bare file name of side_file_path to the element.
bool VSideFileAddSource(VXmlNode& element, const VString& key, const VString& side_file_path);

// The side file that element names under key, resolved against the folder
// of the document the element was loaded from (the working directory for a
// document built in memory). False without a report when key is missing or
// empty (the family reports that in its own words); false with a report for
// a name that leaves the folder.
bool VSideFileInqSource(const VXmlNode& element, const VString& key, VString& side_file_path);

}  // namespace TavikVisionLib
