#pragma once
// Questions about file names and files on disk, and copying and removing
// files. Type tests compare the lower-cased extension only: "scan.tif" is not
// a TIFF here, "scan.tiff" is.

namespace TavikVisionLib {

class VString;

bool VFileExists(const VString& file_name);
bool VFileRemove(const VString& file_name);
// Without overwrite an existing destination is left alone (false).
bool VFileCopy(const VString& source, const VString& destination, bool overwrite);
VString VFileSuffix(const VString& file_name);     // after the last dot of the name
VString VFileBaseName(const VString& file_name);   // the name up to its first dot
VString VFileFileName(const VString& file_name);   // the name without its folder
VString VFileDirectory(const VString& file_name);  // canonical folder and "/"
bool VFileIsImage(const VString& file_name);
bool VFileIsJpeg(const VString& file_name);
bool VFileIsPng(const VString& file_name);
bool VFileIsTiff(const VString& file_name);
bool VFileIsVideo(const VString& file_name);
bool VFileIsXml(const VString& file_name);

}  // namespace TavikVisionLib
