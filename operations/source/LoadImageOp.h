// Load image: the source operation at the root of every net. It has no
// inputs and one output, the colour picture read from the file its one
// parameter names: camera RAW files are first converted to a temporary TIFF
// (deleted again after the load), the file is read at the depth the net asks
// for, grey becomes colour, the EXIF orientation is applied while the rows
// are still in reader order, the colour profile is converted as the display
// settings say, and the rows are turned over once so that stored row 0 holds
// the top of the picture. The pixels are kept in net files, so a net file
// still opens when the photo is gone.
//
// Failures never show a window: every message goes to the notification hub
// (ImagingCore), so a load may run on any thread.
#pragma once

#include "operations/core/operation/ImageLoaderLink.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterString.h"
#include "operations/core/parameters/ParameterImageFilename.h"

#include <functional>
#include <memory>

class PixelMapContainer;
class ZFilePath;
class ZICC;
class ZImageMetaData;
class ZImageRWError;
class ZImageWriter;

class MetaLoadImageOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaLoadImageOp();

    int inq_n_parameters() const override { return 1; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 0; }
    int32_t inq_accepted_input_types(int input) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 28; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool is_reproducible() const override { return false; }
    bool is_listed() const override { return false; }
    PixelMapOperation* create_operation() override;

    MetaParameterString file_name_meta;
};

class LoadImageOp : public PixelMapOperation, public ImageLoaderLink {
    Q_OBJECT

public:
    explicit LoadImageOp(MetaLoadImageOp* meta);
    ~LoadImageOp() override;

    ZVirtualGeneralPixelMap* inq_output(int output) const override;
    Parameter* inq_parameter(int index) override;
    int inq_n_stored_parameters() override { return 2; }
    Parameter* inq_stored_parameter(int index) override;
    bool write_data(ZWStream& stream) override;
    bool read_data(ZRStream& stream) override;
    ZIntRect inq_output_rect(int output) const override;
    void handle_parameter_change(Parameter* parameter) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    // ImageLoaderLink.
    ParameterString* inq_file_name_parameter() override { return &file_name; }
    void reload_if_pending() override;
    // Readies output 0 for a full-quality output (saving): reloads at the
    // depth for output without the display conversion when they differ.
    // A read that the progress sink stops keeps the picture output 0 has.
    void refresh_image() override;

    // Reads the file into output 0. Depth code 0: 8-bit channels, 1: 16-bit,
    // any other: the file's own depth. While a progress sink is set (a
    // render's computation, an output's refresh) a cancel it asks for stops
    // the read between strips of rows: output 0 then stays as it was and
    // is_read_stopped tells.
    void load(int depth_code, bool for_output = false);
    // The last load was stopped by a cancel.
    bool is_read_stopped() const { return read_stopped; }
    // load at the depth the net asks for display.
    void reload();
    // Output 0 is absent or not at the depth the net asks for display.
    bool needs_reload();
    std::shared_ptr<ZICC> inq_icc() const;
    // Hands the source's resolution, profile, EXIF and IPTC data to a writer.
    static void copy_metadata_to(const LoadImageOp* op, ZImageWriter& writer);
    // The user's text for an image-file error, ending with the file's path.
    static QString image_error_text(const ZImageRWError& error);
    // The user's text when a file taken for a camera RAW file (any name
    // that is not JPEG, TIFF or PNG) could not be converted, from the RAW
    // import's code: the picture kinds that no reader opens (HEIC, WebP,
    // ...) are named as such. Names the file, never a class or a code.
    static QString raw_failure_text(const QString& name, int code);
    // What the user is told when the named file to load is not there. A
    // loader without a name has no picture chosen and tells nothing.
    static QString missing_file_text(const QString& name);

    std::shared_ptr<ZImageMetaData> inq_metadata() const { return image_metadata; }
    int inq_source_depth() const { return source_depth; }
    bool is_reload_pending() const { return reload_pending; }
    void set_omit_image_data(bool omit) { omit_image_data = omit; }
    // Whether pictures are read a strip at a time into a paged-out
    // full-size level (the default, where the file's layout and orientation
    // allow) or whole.
    void set_reads_in_strips(bool on) { reads_in_strips = on; }
    // A loader of shipped data (clouds, textures, shadows) takes a relative
    // file name as a name inside the program's data folder, so the project
    // keeps that name rather than the path of one install.
    void set_names_in_data_folder(bool on) { names_in_data_folder = on; }
    ParameterImageFilename* file_name_parameter() { return &file_name; }
    // Asked while a camera RAW file is converted (the converter's wait):
    // true ends the conversion, and the load goes on as after a failed one.
    void set_cancel_check(std::function<bool()> check) { cancel_check = std::move(check); }

private:
    // The output's depth code (0 or 1), -1 without an output.
    int inq_output_depth() const;
    void load_missing_file(const QString& name, int depth_code, bool for_output);
    void install(ZGeneralPixelMap* map);
    void install_container(PixelMapContainer* container);
    // The profile conversion the display settings ask for the picture of
    // image_metadata: true with both profiles set when there is one. The
    // metadata takes the standard profile of its EXIF colour space when it
    // has no profile of its own. Loading the working profile may throw.
    bool colour_conversion(bool for_output, std::shared_ptr<ZICC>& source, std::shared_ptr<ZICC>& target);
    // The strip read: the full-size level at the depth code's depth, paged
    // out, with image_metadata and source_depth set; null (nothing changed)
    // when the picture must be read whole instead. png: the name says PNG
    // (no EXIF is read); from_raw: a converted RAW file, whose orientation
    // is applied already. Read errors are thrown as the whole read throws
    // them.
    PixelMapContainer* read_in_strips(const ZFilePath& path, bool png, bool from_raw, int depth_code, int hint_width,
                                      int hint_height, bool for_output);
    void message(const QString& text) const;
    // The file the name stands for (see set_names_in_data_folder).
    QString path_of(const QString& name) const;

    ParameterImageFilename file_name;
    int source_depth = 2;
    bool loading = false;
    bool reload_pending = false;
    bool omit_image_data = false;
    bool reads_in_strips = true;
    // The name whose last load gave no pixels: requests for the output do
    // not read it again (and repeat the message) until the name changes or a
    // reload is asked for.
    QString failed_name;
    bool has_failed_name = false;
    bool names_in_data_folder = false;
    std::shared_ptr<ZImageMetaData> image_metadata;
    std::function<bool()> cancel_check;
    // The pixels of output 0 went through a profile conversion when read.
    bool profile_converted = false;
    bool read_stopped = false;
};
