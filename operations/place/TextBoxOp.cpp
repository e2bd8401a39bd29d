#include "operations/place/TextBoxOp.h"

#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/drawing/DrawingSurface.h"
#include "operations/place/TextBoxDocument.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Stored frames were always measured in single precision; keeping that
// keeps the text of stored edits where it was.
QPointF single(const QPointF& p)
{
    return QPointF(static_cast<float>(p.x()), static_cast<float>(p.y()));
}

double single_distance(const QPointF& a, const QPointF& b)
{
    const float dx = static_cast<float>(a.x()) - static_cast<float>(b.x());
    const float dy = static_cast<float>(a.y()) - static_cast<float>(b.y());
    return static_cast<double>(std::sqrt(dx * dx + dy * dy));
}

// Far-off corners (a damaged file, a slip) must not overflow a rectangle.
int clamped_round(double v)
{
    const double limit = 1 << 29;
    return static_cast<int>(std::clamp(std::nearbyint(v), -limit, limit));
}

} // namespace

MetaTextBoxOp::MetaTextBoxOp()
    : area_meta(QObject::tr("Area"), QObject::tr("Which area to place_and_merge"), 0),
      opacity_meta(QObject::tr("Opacity"), QObject::tr("How much the background can be seen through the second image"),
                   true, 1.0f, 0.0f, 1.0f, 0.0f),
      bottom_left_meta(QObject::tr("Bottom left"), QObject::tr("The bottom left of the crop_rotate rectangle"), true,
                       static_cast<double>(0.475f), static_cast<double>(0.475f)),
      top_right_meta(QObject::tr("Top right"), QObject::tr("The top right of the crop_rotate rectangle"), true,
                     static_cast<double>(0.525f), static_cast<double>(0.525f)),
      bottom_right_meta(QObject::tr("Bottom right"), QObject::tr("The bottom right of the crop_rotate rectangle"), true,
                        static_cast<double>(0.525f), static_cast<double>(0.475f)),
      top_left_meta(QObject::tr("Top left"), QObject::tr("The top left of the crop_rotate rectangle"), true,
                    static_cast<double>(0.475f), static_cast<double>(0.525f)),
      text_meta(QObject::tr("Text"), QObject::tr("Text to display"), QStringLiteral("Text"))
{
}

MetaTextBoxOp::~MetaTextBoxOp() = default;

const MetaParameter* MetaTextBoxOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &area_meta;
    case 1:
        return &opacity_meta;
    case 2:
        return &bottom_left_meta;
    case 3:
        return &top_right_meta;
    case 4:
        return &bottom_right_meta;
    case 5:
        return &top_left_meta;
    case 6:
        return &text_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaTextBoxOp::inq_type_id() const
{
    return OpTypeIds::text_box;
}

QString MetaTextBoxOp::inq_name() const
{
    return QStringLiteral("Text Box");
}

QStringList MetaTextBoxOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::drawing)};
}

PixelMapOperation* MetaTextBoxOp::create_operation()
{
    return new TextBoxOp(this);
}

TextBoxOp::TextBoxOp(MetaTextBoxOp* meta, const QTextDocument* copy)
    : MoveRotateScalePMO(meta),
      area(1, &meta->area_meta, this),
      opacity(1, &meta->opacity_meta, this),
      bottom_left(1, &meta->bottom_left_meta, this),
      top_right(1, &meta->top_right_meta, this),
      bottom_right(1, &meta->bottom_right_meta, this),
      top_left(1, &meta->top_left_meta, this),
      text(1, &meta->text_meta, this),
      document(std::make_unique<TextBoxDocument>(copy))
{
    dirty_rect.set_empty();
    measure_document();
}

TextBoxOp::~TextBoxOp() = default;

Parameter* TextBoxOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &area;
    case 1:
        return &opacity;
    case 2:
        return &bottom_left;
    case 3:
        return &top_right;
    case 4:
        return &bottom_right;
    case 5:
        return &top_left;
    case 6:
        return &text;
    default:
        return nullptr;
    }
}

ParameterPoint* TextBoxOp::inq_corner_parameter(int i)
{
    switch (i) {
    case 0:
        return &bottom_left;
    case 1:
        return &bottom_right;
    case 2:
        return &top_right;
    case 3:
        return &top_left;
    default:
        return nullptr;
    }
}

void TextBoxOp::load_text()
{
    const QString value = text.inq_value();
    ensure_measured(value);
    known_text = value;
    has_known_text = true;
}

void TextBoxOp::ensure_measured(const QString& value)
{
    if (has_document_text && value == document_text)
        return;
    const TextBoxDocument::Bound bound = document->set_text(value);
    document_text = value;
    has_document_text = true;
    measure_document();
    if (bound == TextBoxDocument::Bound::flattened)
        imaging_core.notify_user_message(
            tr("The text box's tables or lists are nested too deeply: the deeper levels are shown flat."), false,
            nullptr);
    else if (bound == TextBoxDocument::Bound::refused)
        imaging_core.notify_user_message(
            tr("The text box's text is too long to show (more than %1 characters).")
                .arg(TextBoxDocument::max_text_length),
            false, nullptr);
    if (scale_pending && value == pending_text) {
        text_scale_x = pending_width / std::max(ideal_width, 1.0);
        text_scale_y = pending_height / std::max(document_height, 1.0);
        scale_pending = false;
    }
}

const TextBoxDocument& TextBoxOp::inq_document()
{
    load_text();
    return *document;
}

void TextBoxOp::measure_document()
{
    ideal_width = document->inq_ideal_width();
    document_height = document->inq_height();
}

void TextBoxOp::create_outputs(int, PixelMapOperation*)
{
    create_colour_output(this);
}

void TextBoxOp::handle_parameter_change(Parameter* parameter)
{
    const bool is_corner =
        parameter == &bottom_left || parameter == &bottom_right || parameter == &top_right || parameter == &top_left;
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (inq_output(0) && in && (is_corner || parameter == &opacity || parameter == &text)) {
        const QPointF a = single(bottom_left.inq_value());
        const QPointF b = single(bottom_right.inq_value());
        const QPointF c = single(top_right.inq_value());
        const QPointF d = single(top_left.inq_value());
        // The reach allowed to the text: along both long edges from a fifth
        // of the width before corner 0 to three fifths beyond corner 1, with
        // room for overhanging glyphs and the resampling around it.
        const QPointF reach[4] = {b + 1.2 * (a - b), b, c + 1.2 * (d - c), d + 1.6 * (c - d)};
        double x0 = reach[0].x(), x1 = x0, y0 = reach[0].y(), y1 = y0;
        for (const QPointF& p : reach) {
            x0 = std::min(x0, p.x());
            x1 = std::max(x1, p.x());
            y0 = std::min(y0, p.y());
            y1 = std::max(y1, p.y());
        }
        ZIntRect fresh(clamped_round(x0) - 10, clamped_round(y0) - 10, clamped_round(x1) + 10, clamped_round(y1) + 10);
        fresh.intersect(in->inq_rect());
        ZIntRect dirty = fresh;
        if (!dirty_rect.is_empty())
            dirty.unite(dirty_rect);
        // A pass-through output is the input's own image: nothing of it is
        // this operation's to invalidate.
        if (!dirty.is_empty() && !is_pass_through(0))
            invalidate_output(OutputAreaMap(dirty), -1, -1);
        dirty_rect = fresh;
        if (scale_pending && parameter != &text) {
            // The frame moved before the text read with it was laid out:
            // the scale is still taken when it is.
            pending_width = single_distance(a, b);
            pending_height = single_distance(a, d);
        } else {
            // The measures of the text before this change.
            if (parameter != &text)
                ensure_measured(text.inq_value());
            else if (scale_pending)
                ensure_measured(pending_text);
            else if (has_known_text)
                ensure_measured(known_text);
            scale_pending = false;
            text_scale_x = single_distance(a, b) / std::max(ideal_width, 1.0);
            text_scale_y = single_distance(a, d) / std::max(document_height, 1.0);
        }
        if (parameter == &text)
            load_text();
    } else if (parameter == &text) {
        // Without a picture to draw on (a net file or an undo record being
        // read, say) the text waits: it is laid out when it is drawn.
        known_text = text.inq_value();
        has_known_text = true;
    }
    MoveRotateScalePMO::handle_parameter_change(parameter);
}

void TextBoxOp::parameter_set_by_user(Parameter* parameter)
{
    if (parameter == &text)
        refit_frame();
}

void TextBoxOp::parameters_loaded(int)
{
    parameters_were_loaded = true;
}

void TextBoxOp::refit_frame()
{
    // A scale still owed to a read is taken first, from the text read.
    if (scale_pending)
        ensure_measured(pending_text);
    load_text();
    const double iw = std::max(ideal_width, 1.0);
    const double ih = std::max(document_height, 1.0);
    const QPointF c0 = single(bottom_left.inq_value());
    const QPointF c2 = single(top_right.inq_value());
    if (parameters_were_loaded) {
        // After a load the stored frame gives the scale.
        text_scale_x = single_distance(c0, bottom_right.inq_value()) / iw;
        text_scale_y = single_distance(c0, top_left.inq_value()) / ih;
        parameters_were_loaded = false;
    }
    const double w = text_scale_x * iw;
    const double h = text_scale_y * ih;
    const float cx = (static_cast<float>(c0.x()) + static_cast<float>(c2.x())) / 2.0f;
    const float cy = (static_cast<float>(c0.y()) + static_cast<float>(c2.y())) / 2.0f;
    set_centre(QPointF(cx, cy));
    set_size(w, h);
    // The corner handles keep the text's proportions; the edge handles
    // change them.
    if (h != 0.0 && w != 0.0)
        set_aspect_ratio(w, h, 2);
}

void TextBoxOp::check_components()
{
    // The document holds a whole HTML document, never the bare value: any
    // non-empty text refits the frame after an input change.
    const QString value = text.inq_value();
    if (value.isEmpty())
        return;
    if (parameters_were_loaded) {
        // Right after a read: compared without laying the text out.
        if (document->inq_html_of(value) == value)
            return;
        update_from_corners(true);
        refit_to_stored_frame();
        return;
    }
    load_text();
    if (document->toHtml() == value)
        return;
    update_from_corners(true);
    refit_frame();
}

void TextBoxOp::refit_to_stored_frame()
{
    // The refit takes its scale from the stored frame, so the frame it
    // makes is the stored one: w = (|c0 - c1| / iw) x iw. Only the scale
    // needs the text's measures; it waits for them.
    const QPointF c0 = single(bottom_left.inq_value());
    const QPointF c2 = single(top_right.inq_value());
    const double w = single_distance(c0, bottom_right.inq_value());
    const double h = single_distance(c0, top_left.inq_value());
    parameters_were_loaded = false;
    scale_pending = true;
    pending_width = w;
    pending_height = h;
    pending_text = text.inq_value();
    known_text = pending_text;
    has_known_text = true;
    const float cx = (static_cast<float>(c0.x()) + static_cast<float>(c2.x())) / 2.0f;
    const float cy = (static_cast<float>(c0.y()) + static_cast<float>(c2.y())) / 2.0f;
    set_centre(QPointF(cx, cy));
    set_size(w, h);
    if (h != 0.0 && w != 0.0)
        set_aspect_ratio(w, h, 2);
}

bool TextBoxOp::compute_area(int level, int, const OutputAreaMap& area)
{
    // Values read from a file or copied without notice reach the document
    // here at the latest.
    load_text();
    const float alpha = opacity.read_value(0);
    const QPointF c0 = single(bottom_left.read_value(0));
    const QPointF c1 = single(bottom_right.read_value(0));
    const QPointF c3 = single(top_left.inq_value());
    std::unique_ptr<TextBoxRaster> raster;
    QPoint corner;
    return paint_over_input(
        this, level, area, true,
        [&](const DrawingPass& pass, QPainter& painter) {
            painter.setOpacity(static_cast<double>(alpha));
            // The surface's top-left pixel in the level.
            corner = QPoint(pass.covered.x0 >> level, pass.covered.y0 >> level);
            const TextBoxPlacement frame = TextBoxPlacement::from_corners(c0, c1, c3, level);
            // Rasterised once for every piece of the request.
            const QRectF held(corner, QSizeF(painter.device()->width(), painter.device()->height()));
            raster = std::make_unique<TextBoxRaster>(*document, frame, held, ideal_width, document_height);
        },
        [&](const DrawingPass&, QPainter& painter, const QRect& piece) {
            if (raster)
                raster->draw(painter, piece.translated(corner), corner);
        });
}
