// The rich text of a text box and how it reaches the picture.
//
// TextBoxDocument is the laid-out text. The text is HTML the user typed or a
// stored net carried in, so the document loads nothing from outside: image
// and style-sheet names resolve only to the program's own resources
// ("qrc:/..." or ":/..."); any other image becomes a transparent pixel and
// any other style sheet is ignored. Without that a text could read local
// files (and draw them into the picture) or probe paths.
//
// TextBoxRaster draws the document into a frame: the document, scaled to
// the frame, is rendered into a transparent raster whose top-left corner
// sits on frame corner 0 ("Bottom left"), its x axis running towards corner
// 1 and its y axis towards corner 3. Pictures are stored top row first and
// "Bottom" corners have the smaller y, so with the default corners the text
// reads upright. Only the part of the raster that can reach the area being
// painted is rendered, so a frame far larger than the picture costs no more
// than the area. The raster is turned into place pixel by pixel from each
// pixel's position in the mip level, not by a transformed QPainter draw,
// whose samples depend on where a span starts: so a refresh of part of the
// picture gives exactly the pixels of a full render.
//
// The text comes from users and files, and Qt's cost grows steeply with
// nesting: every level of nested tables doubles the layout time, and the
// HTML reader's time grows with the square of any nesting depth. So a text is
// bounded before Qt sees it (bound_text): tables nested deeper than
// max_table_depth, lists deeper than max_list_depth and any element deeper
// than max_element_depth are flattened (the tags of the deeper levels are
// left out, what they hold is kept), a table ends at the row or cell that
// would take the grids of all tables together (rows by the widest row, spans
// counted) beyond max_table_cells and the rest of it is flattened the same
// way, and a text longer than max_text_length is refused (nothing is laid
// out).
// The text as read by Qt is checked once more, before it is laid out: tables
// deeper than the bound there after all, or more cells than max_table_cells,
// leave only the plain text, and lengths beyond max_length are held to it.
//
// Threads: a document is used on the thread that owns its operation's net
// (the editor thread); images are decoded as QImage, never QPixmap.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QTextDocument>
#include <QTransform>

#include <cstdint>

class QPainter;

class TextBoxDocument : public QTextDocument {
public:
    static constexpr int max_table_depth = 8;
    static constexpr int max_list_depth = 16;
    static constexpr int max_element_depth = 128;
    // In UTF-16 units: 1 M characters.
    static constexpr int max_text_length = 1 << 20;
    // Lengths (padding, spacing, margins, borders, widths) in pixels, font
    // sizes in points or pixels, indent levels, and the cells of all tables together:
    // a text beyond them is held to them (the lengths, indents) or keeps its
    // plain text (the cells), as deeper nesting does.
    static constexpr double max_length = 100000.0;
    static constexpr double max_font_size = 1000.0;
    static constexpr int max_indent = 100;
    static constexpr int max_table_cells = 20000;

    // How a text was bounded.
    enum class Bound { within, flattened, refused };
    struct BoundedText {
        QString html;
        Bound bound = Bound::within;
    };
    // The text as it may be given to Qt: unchanged within the bounds,
    // flattened beyond the nesting bounds, empty when too long. Linear in
    // the text's length.
    static BoundedText bound_text(const QString& html);

    // No parent; the default font is the Windows dialog font at 9 points
    // (its stand-in here, see platform/PlatformFonts.h). copy: a document
    // whose font and contents to take over, or null. measured: whether to
    // measure (and so lay out) the contents at once.
    explicit TextBoxDocument(const QTextDocument* copy = nullptr, bool measured = true);
    ~TextBoxDocument() override;

    // Replaces the contents by the HTML, bounded, and measures them.
    Bound set_text(const QString& html);
    // The HTML (toHtml) a document with this one's font makes of the text,
    // bounded; nothing is laid out.
    QString inq_html_of(const QString& html) const;
    // How deep the document's tables are nested (0 without a table).
    int inq_table_depth() const;
    // The cells of all the document's tables together, each table counted
    // as its rows by its columns.
    int64_t inq_table_cells() const;
    // The width the text takes without wrapping, and the document's height
    // at that width (both in document units, margins included).
    double inq_ideal_width() const { return ideal_width; }
    double inq_height() const { return height; }
    // Measures again after the contents changed outside set_text.
    void measure();

    // Whether a resource name is one of the program's own.
    static bool is_own_resource(const QUrl& name);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    double ideal_width = 0.0;
    double height = 0.0;
};

// Where a text box's frame lies at a mip level (pixels of that level).
struct TextBoxPlacement {
    QPointF origin;        // corner 0
    double angle = 0.0;    // degrees, direction from corner 0 to corner 1
    double width = 0.0;    // corner 0 to corner 1
    double height = 0.0;   // corner 0 to corner 3

    // From level-0 corners 0, 1 and 3 at a mip level. The frame size is
    // formed in single precision, as stored edits were always drawn.
    static TextBoxPlacement from_corners(const QPointF& c0, const QPointF& c1, const QPointF& c3, int level);
    // Raster pixels to level pixels.
    QTransform inq_transform() const;
};

class TextBoxRaster {
public:
    // Renders the part of the document's frame raster that can reach
    // `visible` (level pixels). ideal_width and document_height are the
    // document's measures the frame is scaled by. Nothing is rendered for a
    // frame below 2 x 2 pixels or a document without size.
    TextBoxRaster(TextBoxDocument& document, const TextBoxPlacement& placement, const QRectF& visible,
                  double ideal_width, double document_height);

    bool is_empty() const { return image.isNull(); }
    // The raster turned into place over `area` (level pixels), premultiplied
    // ARGB32. Each pixel is sampled bilinearly on its own from its position
    // in the level, so any split of an area into pieces gives the pixels
    // one whole render gives.
    QImage resample(const QRect& area) const;
    // Lays resample(piece) over the painter's surface, whose top-left pixel
    // is `corner` of the level, with the painter's opacity: piece is in
    // level pixels.
    void draw(QPainter& painter, const QRect& piece, const QPoint& corner) const;
    // The raster and where its top-left lies in the frame raster (tests).
    const QImage& inq_image() const { return image; }
    QPoint inq_offset() const { return offset; }

private:
    // The part of area (level pixels) the turned raster can reach.
    QRect reach_of(const QRect& area) const;

    TextBoxPlacement frame;
    QImage image;
    QPoint offset;
};
