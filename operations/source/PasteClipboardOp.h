// Paste clipboard: a source operation whose image is the picture the
// clipboard holds when the operation first needs it. The picture then belongs
// to the net: it is kept in net files and undo snapshots, and a later change
// of the clipboard does not change it. The clipboard is read through the
// installed ClipboardImageSource, never directly.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"

class QImage;

class MetaPasteClipboardOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 0; }
    int32_t inq_accepted_input_types(int input) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 30; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool is_reproducible() const override { return false; }
    bool holds_user_content() const override { return true; }
    bool is_listed() const override { return false; }
    PixelMapOperation* create_operation() override;
};

class PasteClipboardOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit PasteClipboardOp(MetaPasteClipboardOp* meta);
    ~PasteClipboardOp() override;

    ZVirtualGeneralPixelMap* inq_output(int output) const override;
    Parameter* inq_parameter(int index) override;
    bool write_data(ZWStream& stream) override;
    // A record without a picture leaves the operation as it is (the
    // clipboard is asked again when the output is needed).
    bool read_data(ZRStream& stream) override;
    ZIntRect inq_output_rect(int output) const override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    // Takes the clipboard's picture as output 0; nothing when it holds none.
    void paste_from_clipboard();
    // The same with a given picture: image scan line y becomes stored row y,
    // alpha opaque.
    void paste_image(const QImage& image);
};
