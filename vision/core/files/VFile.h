#pragma once
// VFile: the vision library's typed file. One object opens one file either as
// a binary record file or as a text file; every trained model, dictionary and
// side file of the library is a plain sequence of the records below, read back
// in the order in which they were written (no header, no tags, no padding).
//
// Modes: 0 binary read, 1 binary write (a new file that replaces the target
// only when it is closed after every write went through, so a failed write
// leaves the previous file in place), 2 binary append (in place; writes are
// those of mode 1), 3 text write (replaced on close as mode 1), 4 text read.
// Text modes are UTF-8 with "\n" line ends.
//
// Binary records are little-endian whatever the host: 32-bit integers, IEEE
// doubles, bools as 32-bit 0 or 1, containers as a signed 32-bit count then
// the elements, VString as a 32-bit length then its Latin-1 bytes. Counts and
// lengths read from a file are outside input: a count that the bytes left in
// the file cannot hold is a failed read, never an allocation, and a failed
// read leaves its target as it was.
//
// Reads and writes are buffered here, so writing many small records costs
// little more than one block write. Nothing throws; failures are reported
// through VError and answered with false.

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

class QFileDevice;
class QTextStream;

namespace TavikVisionLib {

class VArray;
class VArrayInt;
class ContourVec;
class VContour;
class VCharCompressedArray;
class VCubicSpline1D;
class VCubicSplineCurve1D;
class VCubicSplineCurve2D;
class VImage;
class VLineSegment2D;
class LineSegment2DVec;
class VPartition;
class VPoint2D;
class VPoint2DVec;
class VProbModelCat;
class VProbModelGauss;
class VProbModelMVarGauss;
class VProbModelMVarGaussSMW;
class VRect;
class VString;

class VFile {
public:
    VFile();
    // Opens at once; ask inq_is_open for the outcome.
    VFile(const VString& file_name, int mode);
    ~VFile();
    VFile(const VFile&) = delete;
    VFile& operator=(const VFile&) = delete;

    bool open(const VString& file_name, int mode);
    // Files this thread failed to write so far: opens for writing that
    // failed, closes that could not put a file in place, and written files
    // discarded. A writer of several files (a model with side files and
    // members) compares the count before and after to learn that one of
    // them was lost.
    static int64_t inq_write_failures_on_this_thread();
    // Puts a written file in place; false when it could not be (the previous
    // file then stays). Harmless when nothing is open.
    bool close();
    // Closes without putting a written file in place: the target stays as it
    // was (a file opened for appending keeps what reached it).
    void discard();
    bool inq_is_open() const;
    int inq_mode() const { return mode; }
    int64_t inq_position();
    bool seek(int position);
    // Bytes between the reading position and the end of the file (0 when
    // nothing is open for reading); readers bound counts from files by it.
    int64_t inq_bytes_left();

    // Raw blocks: element_size x count bytes as they are.
    bool read(void* buffer, unsigned element_size, unsigned count);
    bool write(const void* buffer, unsigned element_size, unsigned count);

    bool read(char& value);
    bool read(int& value);
    bool read(unsigned int& value);
    bool read(double& value);
    bool read(bool& value);
    bool read(VString& value);
    bool read(VPoint2D& value);
    bool read(VRect& value);
    bool read(VArray& value);
    bool read(VArrayInt& value);
    bool read(VImage& value);
    bool read(VCharCompressedArray& value);
    bool read(VPoint2DVec& value);
    bool read(std::list<double>& value);
    bool read(std::vector<int>& value);
    bool read(std::vector<unsigned int>& value);
    bool read(std::vector<double>& value);
    bool read(std::vector<VArray>& value);
    bool read(std::vector<VImage>& value);
    bool read(std::vector<VPoint2D>& value);
    bool read(std::vector<VRect>& value);
    bool read(std::vector<VString>& value);
    bool read(std::vector<std::vector<VArray>>& value);
    bool read(std::vector<std::vector<VPoint2D>>& value);
    // Segments are their two point records; length and direction follow.
    bool read(VLineSegment2D& value);
    bool read(std::vector<VLineSegment2D>& value);
    bool read(LineSegment2DVec& value);
    bool read(std::vector<std::vector<VLineSegment2D>>& value);
    bool read(std::vector<LineSegment2DVec>& value);
    bool read(VContour& value);
    bool read(std::vector<VContour>& value);
    // A list is appended to what it holds; see ContourVec::read.
    bool read(ContourVec& value);
    bool read(std::vector<ContourVec>& value);
    // The curve and partition records; false when any part failed.
    bool read(VCubicSpline1D& value);
    bool read(VCubicSplineCurve1D& value);
    bool read(VCubicSplineCurve2D& value);
    bool read(VPartition& value);
    // The probability models (VFileProbModels.cpp): a Gaussian as its mean
    // and variance, a categorical model as its probability array, the
    // multivariate models in their own file forms, vectors of Gaussians as
    // a count and the Gaussians. A failed read leaves the model as it was.
    bool read(VProbModelGauss& value);
    bool read(VProbModelCat& value);
    bool read(VProbModelMVarGauss& value);
    bool read(VProbModelMVarGaussSMW& value);
    bool read(std::vector<VProbModelMVarGauss>& value);
    // The arrays in their float form.
    bool read_float(std::vector<VArray>& value);

    bool write(char value);
    bool write(int value);
    bool write(unsigned int value);
    bool write(double value);
    bool write(bool value);
    bool write(const VString& value);
    bool write(const VPoint2D& value);
    bool write(const VRect& value);
    bool write(const VArray& value);
    bool write(const VArrayInt& value);
    bool write(const VImage& value);
    bool write(const VCharCompressedArray& value);
    bool write(const VPoint2DVec& value);
    bool write(const std::list<double>& value);
    bool write(const std::vector<int>& value);
    bool write(const std::vector<unsigned int>& value);
    bool write(const std::vector<double>& value);
    bool write(const std::vector<VArray>& value);
    bool write(const std::vector<VImage>& value);
    bool write(const std::vector<VPoint2D>& value);
    bool write(const std::vector<VRect>& value);
    bool write(const std::vector<VString>& value);
    bool write(const std::vector<std::vector<VArray>>& value);
    bool write(const std::vector<std::vector<VPoint2D>>& value);
    bool write(const VLineSegment2D& value);
    bool write(const std::vector<VLineSegment2D>& value);
    bool write(const LineSegment2DVec& value);
    bool write(const std::vector<std::vector<VLineSegment2D>>& value);
    bool write(const std::vector<LineSegment2DVec>& value);
    bool write(const VContour& value);
    bool write(const std::vector<VContour>& value);
    bool write(const ContourVec& value);
    bool write(const std::vector<ContourVec>& value);
    bool write(const VCubicSpline1D& value);
    bool write(const VCubicSplineCurve1D& value);
    bool write(const VCubicSplineCurve2D& value);
    bool write(const VPartition& value);
    bool write(const VProbModelGauss& value);
    bool write(const VProbModelCat& value);
    bool write(const VProbModelMVarGauss& value);
    bool write(const VProbModelMVarGaussSMW& value);
    bool write(const std::vector<VProbModelMVarGauss>& value);
    bool write_float(const std::vector<VArray>& value);

private:
    bool check_read();
    bool check_write();
    bool read_bytes(void* buffer, int64_t n);
    bool write_bytes(const void* buffer, int64_t n);
    bool flush_write_buffer();
    bool device_write(const void* source, int64_t n);
    bool is_binary_write_mode() const { return mode == 1 || mode == 2; }
    // The common case of small records, without the checks a full buffer or
    // an unopened file need: false when the slow path must run.
    bool take_buffered(void* destination, int64_t n);
    bool put_buffered(const void* source, int64_t n);

    std::unique_ptr<QFileDevice> device;
    std::unique_ptr<QTextStream> text;
    int mode = 0;
    // Set when the device replaces its target on close (modes 1 and 3).
    bool replaces_target = false;
    // Set when the device refused bytes: the file is then not complete, and
    // closing must not put it in place of the target.
    bool write_failed = false;
    // Write-mode bytes not yet given to the device; read-mode bytes taken
    // from it and not yet handed out (from buffer_pos on).
    std::vector<char> buffer;
    int64_t buffer_pos = 0;
    int64_t buffer_end = 0;
};

}  // namespace TavikVisionLib
