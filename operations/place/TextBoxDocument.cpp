#include "operations/place/TextBoxDocument.h"

#include "platform/PlatformFonts.h"

#include <QFile>
#include <QFont>
#include <QPainter>
#include <QTextFrame>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Where an own resource lives in the resource system.
QString resource_path(const QUrl& name)
{
    if (name.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) == 0)
        return QLatin1Char(':') + name.path();
    return name.path();
}

// What a refused or missing image becomes: one transparent pixel. A null
// answer would make Qt try the name as a file path itself and, failing
// that, draw its "missing image" icon into the text.
QImage transparent_pixel()
{
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// ---- Bounding the text ----------------------------------------------------------------

bool is_name_char(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

// Elements that never hold anything.
bool is_void_element(const QString& name)
{
    static const char* const names[] = {"area", "base", "br",   "col",   "embed",  "hr",    "img",
                                        "input", "link", "meta", "param", "source", "track", "wbr"};
    for (const char* n : names)
        if (name == QLatin1String(n))
            return true;
    return false;
}

// Elements that a second one of the same name ends (<p>a<p>b), as the
// HTML reader does.
bool closes_its_like(const QString& name)
{
    static const char* const names[] = {"p", "li", "td", "th", "tr", "dt", "dd", "option"};
    for (const char* n : names)
        if (name == QLatin1String(n))
            return true;
    return false;
}

bool is_table(const QString& name)
{
    return name == QLatin1String("table");
}

bool is_list(const QString& name)
{
    return name == QLatin1String("ul") || name == QLatin1String("ol");
}

// Follows the elements a text opens and closes as the HTML reader does
// (a closing tag ends the nearest open element of its name and everything
// inside it; one that matches nothing is ignored) and leaves out the tags
// that would go beyond the bounds. Comments, declarations and quoted
// attribute values are stepped over whole.
class NestingBounder {
public:
    explicit NestingBounder(const QString& text) : in(text) {}

    TextBoxDocument::BoundedText run()
    {
        TextBoxDocument::BoundedText result;
        result.html.reserve(in.size());
        const int n = in.size();
        int copied = 0;
        int i = 0;
        while (i < n) {
            if (in[i] != QLatin1Char('<')) {
                ++i;
                continue;
            }
            if (in.midRef(i, 4) == QLatin1String("<!--")) {
                const int end = in.indexOf(QLatin1String("-->"), i + 4);
                i = end < 0 ? n : end + 3;
                continue;
            }
            if (i + 1 < n && (in[i + 1] == QLatin1Char('!') || in[i + 1] == QLatin1Char('?'))) {
                const int end = in.indexOf(QLatin1Char('>'), i + 2);
                i = end < 0 ? n : end + 1;
                continue;
            }
            const bool closing = i + 1 < n && in[i + 1] == QLatin1Char('/');
            const int name_start = i + 1 + (closing ? 1 : 0);
            int name_end = name_start;
            while (name_end < n && is_name_char(in[name_end]))
                ++name_end;
            if (name_end == name_start) {
                ++i;
                continue;
            }
            const QString name = in.mid(name_start, name_end - name_start).toLower();
            const int tag_end = find_tag_end(name_end);
            const bool self_closing = !closing && tag_end - 2 > name_end && in[tag_end - 2] == QLatin1Char('/');
            bool keep = true;
            if (is_inside_dropped(name)) {
                // The rows, cells and items of a level left out go with it:
                // on their own the reader would make tables and lists of
                // them again.
                keep = false;
                if (closing && is_table(name))
                    --dropped_tables;
                else if (closing && is_list(name))
                    --dropped_lists;
                else if (!closing && is_table(name))
                    ++dropped_tables;
                else if (!closing && is_list(name))
                    ++dropped_lists;
            } else if (closing) {
                close(name);
            } else if (!is_void_element(name) && !self_closing) {
                keep = open(name, name_end, tag_end);
            }
            if (!keep) {
                result.html += in.midRef(copied, i - copied);
                // A table out of cells ends where it is full; what follows of
                // it is left out as a level beyond the bounds.
                if (table_ended)
                    result.html += QLatin1String("</table>");
                table_ended = false;
                copied = tag_end;
                result.bound = TextBoxDocument::Bound::flattened;
            }
            i = tag_end;
        }
        result.html += in.midRef(copied);
        return result;
    }

private:
    struct Element {
        QString name;
        bool table;
        bool list;
    };

    // The grid of a table the reader will lay out: its rows by its widest
    // row, spans counted in full, one cell at least. Rows are counted as they
    // open (and a cell outside any row opens one), and a row's width starts
    // with the columns that cells spanning down from rows above take, so the
    // count is never below the reader's.
    struct TableCells {
        int64_t rows = 0;
        int64_t widest = 0;
        int64_t row_width = 0;
        // Rows that reach further down through their cells' row spans.
        int64_t reached_rows = 0;
        bool in_row = false;
        // Cells spanning down: the first row after each, and its columns.
        std::vector<std::pair<int64_t, int64_t>> spans;

        int64_t cells() const { return std::max({rows, reached_rows, int64_t(1)}) * std::max(widest, int64_t(1)); }
        // The columns that spans from rows above take in the row.
        int64_t carried_into(int64_t row) const
        {
            int64_t columns = 0;
            for (const auto& span : spans)
                if (span.first > row)
                    columns += span.second;
            return columns;
        }
    };

    // Just past the '>' that ends the tag whose name ends at `from`.
    int find_tag_end(int from) const
    {
        const int n = in.size();
        QChar quote;
        for (int k = from; k < n; ++k) {
            const QChar c = in[k];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('>')) {
                return k + 1;
            }
        }
        return n;
    }

    // Whether the tag belongs to a table or list level left out.
    bool is_inside_dropped(const QString& name) const
    {
        static const char* const table_parts[] = {"table", "tr", "td", "th", "thead", "tbody", "tfoot", "caption",
                                                  "col", "colgroup"};
        if (dropped_tables > 0)
            for (const char* part : table_parts)
                if (name == QLatin1String(part))
                    return true;
        return dropped_lists > 0 && (is_list(name) || name == QLatin1String("li"));
    }

    // The value of a span attribute (colspan, rowspan) in the tag between
    // from and to: 1 when absent, held to 2^20 (beyond any bound). Only the
    // tag is searched, so the cost is the tag's length.
    int64_t span_of(const QString& attribute, int from, int to) const
    {
        const QStringRef tag = in.midRef(from, to - from);
        const int n = tag.size();
        for (int at = 0; (at = tag.indexOf(attribute, at, Qt::CaseInsensitive)) >= 0;) {
            const bool starts_a_name = at == 0 || !is_name_char(tag[at - 1]);
            int k = at + attribute.size();
            at = k;
            if (!starts_a_name || (k < n && is_name_char(tag[k])))
                continue;
            while (k < n && tag[k].isSpace())
                ++k;
            if (k >= n || tag[k] != QLatin1Char('='))
                continue;
            ++k;
            while (k < n && (tag[k].isSpace() || tag[k] == QLatin1Char('"') || tag[k] == QLatin1Char('\'')))
                ++k;
            int64_t value = 0;
            for (; k < n && tag[k].isDigit() && value < (int64_t(1) << 20); ++k)
                value = value * 10 + tag[k].digitValue();
            return std::clamp<int64_t>(value, 1, int64_t(1) << 20);
        }
        return 1;
    }

    bool is_cell(const QString& name) const { return name == QLatin1String("td") || name == QLatin1String("th"); }
    bool is_row(const QString& name) const { return name == QLatin1String("tr"); }

    // False when a new table, or a row or cell of the innermost open one,
    // would take the cells of all tables together beyond max_table_cells.
    // The spans a row carries are summed once per row; there are never more
    // of them than the row's width, which the bound holds.
    bool fits_in_table(const QString& name, int from, int to)
    {
        if (is_table(name))
            return cells_of_tables + TableCells().cells() <= TextBoxDocument::max_table_cells;
        if (table_cells.empty() || !(is_cell(name) || is_row(name)))
            return true;
        TableCells& table = table_cells.back();
        const bool new_row = is_row(name) || !table.in_row;
        int64_t rows = table.rows;
        int64_t row_width = table.row_width;
        if (new_row) {
            rows += 1;
            row_width = table.carried_into(rows - 1);
        }
        int64_t widest = std::max(table.widest, row_width);
        int64_t reached_rows = table.reached_rows;
        int64_t column_span = 1;
        int64_t row_span = 1;
        if (is_cell(name)) {
            column_span = span_of(QStringLiteral("colspan"), from, to);
            row_span = span_of(QStringLiteral("rowspan"), from, to);
            row_width += column_span;
            widest = std::max(widest, row_width);
            reached_rows = std::max(reached_rows, rows - 1 + row_span);
        }
        const int64_t cells =
            std::max({rows, reached_rows, int64_t(1)}) * std::max(widest, int64_t(1));
        const int64_t others = cells_of_tables - table.cells();
        if (others + cells > TextBoxDocument::max_table_cells)
            return false;
        if (new_row) {
            const int64_t row = rows - 1;
            table.spans.erase(std::remove_if(table.spans.begin(), table.spans.end(),
                                             [row](const std::pair<int64_t, int64_t>& span) { return span.first <= row; }),
                              table.spans.end());
            table.in_row = true;
        }
        if (row_span > 1)
            table.spans.emplace_back(rows - 1 + row_span, column_span);
        table.rows = rows;
        table.row_width = row_width;
        table.widest = widest;
        table.reached_rows = reached_rows;
        cells_of_tables = others + cells;
        return true;
    }

    // False when the element goes beyond a bound: its tag is left out.
    // from and to: the rest of its tag after the name.
    bool open(const QString& name, int from, int to)
    {
        if (closes_its_like(name) && !open_elements.empty() && open_elements.back().name == name)
            pop();
        const bool table = is_table(name);
        const bool list = is_list(name);
        if ((table && tables >= TextBoxDocument::max_table_depth) || (list && lists >= TextBoxDocument::max_list_depth)) {
            dropped_tables += table ? 1 : 0;
            dropped_lists += list ? 1 : 0;
            return false;
        }
        if (static_cast<int>(open_elements.size()) >= TextBoxDocument::max_element_depth)
            return false;
        if (!fits_in_table(name, from, to)) {
            // The rest of the table (or all of a new one) is left out like a
            // table nested too deep; an open table is ended first.
            ++dropped_tables;
            if (!table) {
                close(QStringLiteral("table"));
                table_ended = true;
            }
            return false;
        }
        open_elements.push_back({name, table, list});
        tables += table ? 1 : 0;
        lists += list ? 1 : 0;
        if (table) {
            table_cells.emplace_back();
            cells_of_tables += table_cells.back().cells();
        }
        return true;
    }

    void close(const QString& name)
    {
        for (size_t k = open_elements.size(); k-- > 0;) {
            if (open_elements[k].name != name)
                continue;
            while (open_elements.size() > k)
                pop();
            return;
        }
    }

    void pop()
    {
        // A closed table keeps its cells in the count; only its entry goes.
        if (open_elements.back().table)
            table_cells.pop_back();
        else if (is_row(open_elements.back().name) && !table_cells.empty())
            table_cells.back().in_row = false;
        tables -= open_elements.back().table ? 1 : 0;
        lists -= open_elements.back().list ? 1 : 0;
        open_elements.pop_back();
    }

    const QString& in;
    std::vector<Element> open_elements;
    int tables = 0;
    int lists = 0;
    // Table and list levels left out and not yet closed.
    int dropped_tables = 0;
    int dropped_lists = 0;
    // The open tables, innermost last, and the cells of all tables so far.
    std::vector<TableCells> table_cells;
    int64_t cells_of_tables = 0;
    // The tag just left out ended the innermost table.
    bool table_ended = false;
};

int table_depth_of(const QTextFrame* root)
{
    // Walked with a list of its own: the frames of a damaged text may be
    // nested deeper than the stack allows.
    int deepest = 0;
    std::vector<std::pair<const QTextFrame*, int>> pending{{root, 0}};
    while (!pending.empty()) {
        const auto [frame, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const QTextFrame* child : frame->childFrames())
            pending.emplace_back(child, depth + (qobject_cast<const QTextTable*>(child) ? 1 : 0));
    }
    return deepest;
}

// Holds every length the layout takes to max_length (Qt's fixed-point
// layout ends at 2^25 pixels and a padding of 10^8 never finished) and every
// indent to max_indent levels; true when anything changed. NaN becomes 0.
bool bound_lengths(QTextDocument& doc)
{
    bool changed = false;
    const double limit = TextBoxDocument::max_length;
    auto fit = [&](QTextFormat& format, int property) {
        if (!format.hasProperty(property))
            return;
        const QVariant value = format.property(property);
        if (value.userType() == qMetaTypeId<QTextLength>()) {
            const QTextLength length = value.value<QTextLength>();
            if (length.type() == QTextLength::FixedLength && !(std::abs(length.rawValue()) <= limit)) {
                const double v = std::isnan(length.rawValue()) ? 0.0 : std::clamp(length.rawValue(), -limit, limit);
                format.setProperty(property, QTextLength(QTextLength::FixedLength, v));
                changed = true;
            }
            return;
        }
        const double v = format.doubleProperty(property);
        if (!(std::abs(v) <= limit)) {
            format.setProperty(property, std::isnan(v) ? 0.0 : std::clamp(v, -limit, limit));
            changed = true;
        }
    };
    static const int frame_lengths[] = {QTextFormat::FrameBorder,        QTextFormat::FrameMargin,
                                        QTextFormat::FramePadding,       QTextFormat::FrameWidth,
                                        QTextFormat::FrameHeight,        QTextFormat::FrameTopMargin,
                                        QTextFormat::FrameBottomMargin,  QTextFormat::FrameLeftMargin,
                                        QTextFormat::FrameRightMargin,   QTextFormat::TableCellSpacing,
                                        QTextFormat::TableCellPadding};
    static const int cell_lengths[] = {QTextFormat::TableCellTopPadding, QTextFormat::TableCellBottomPadding,
                                       QTextFormat::TableCellLeftPadding, QTextFormat::TableCellRightPadding};
    static const int block_lengths[] = {QTextFormat::BlockTopMargin,  QTextFormat::BlockBottomMargin,
                                        QTextFormat::BlockLeftMargin, QTextFormat::BlockRightMargin,
                                        QTextFormat::TextIndent,      QTextFormat::LineHeight};
    static const int char_lengths[] = {QTextFormat::FontLetterSpacing, QTextFormat::FontWordSpacing,
                                       QTextFormat::ImageWidth, QTextFormat::ImageHeight};

    std::vector<QTextFrame*> frames{doc.rootFrame()};
    while (!frames.empty()) {
        QTextFrame* frame = frames.back();
        frames.pop_back();
        const auto children = frame->childFrames();
        frames.insert(frames.end(), children.begin(), children.end());
        QTextFrameFormat format = frame->frameFormat();
        const bool before = changed;
        for (int property : frame_lengths)
            fit(format, property);
        if (format.hasProperty(QTextFormat::TableColumnWidthConstraints)) {
            QVector<QTextLength> widths = format.toTableFormat().columnWidthConstraints();
            for (QTextLength& w : widths)
                if (w.type() == QTextLength::FixedLength && !(std::abs(w.rawValue()) <= limit)) {
                    w = QTextLength(QTextLength::FixedLength, std::isnan(w.rawValue()) ? 0.0 : limit);
                    changed = true;
                }
            format.setProperty(QTextFormat::TableColumnWidthConstraints, widths);
        }
        if (changed != before)
            frame->setFrameFormat(format);
        if (auto* table = qobject_cast<QTextTable*>(frame))
            for (int r = 0; r < table->rows(); ++r)
                for (int c = 0; c < table->columns(); ++c) {
                    QTextTableCell cell = table->cellAt(r, c);
                    if (!cell.isValid() || cell.row() != r || cell.column() != c)
                        continue;
                    QTextCharFormat cell_format = cell.format();
                    const bool cell_before = changed;
                    for (int property : cell_lengths)
                        fit(cell_format, property);
                    if (changed != cell_before)
                        cell.setFormat(cell_format);
                }
    }
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        bool block_changed = false;
        const bool before = changed;
        for (int property : block_lengths)
            fit(format, property);
        if (format.indent() > TextBoxDocument::max_indent) {
            format.setIndent(TextBoxDocument::max_indent);
            changed = true;
        }
        block_changed = changed != before;
        if (block_changed)
            QTextCursor(block).setBlockFormat(format);
        if (QTextList* list = block.textList()) {
            QTextListFormat list_format = list->format();
            if (list_format.indent() > TextBoxDocument::max_indent) {
                list_format.setIndent(TextBoxDocument::max_indent);
                list->setFormat(list_format);
                changed = true;
            }
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat char_format = fragment.charFormat();
            const bool fragment_before = changed;
            for (int property : char_lengths)
                fit(char_format, property);
            // Fonts: each glyph is drawn whole, so their size has a bound
            // of its own.
            if (char_format.hasProperty(QTextFormat::FontPointSize) &&
                !(char_format.doubleProperty(QTextFormat::FontPointSize) <= TextBoxDocument::max_font_size)) {
                char_format.setProperty(QTextFormat::FontPointSize, TextBoxDocument::max_font_size);
                changed = true;
            }
            if (char_format.hasProperty(QTextFormat::FontPixelSize) &&
                char_format.intProperty(QTextFormat::FontPixelSize) > int(TextBoxDocument::max_font_size)) {
                char_format.setProperty(QTextFormat::FontPixelSize, int(TextBoxDocument::max_font_size));
                changed = true;
            }
            if (changed != fragment_before) {
                QTextCursor cursor(&doc);
                cursor.setPosition(fragment.position());
                cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
                cursor.setCharFormat(char_format);
            }
        }
    }
    return changed;
}

// The cells of every table together.
int64_t cell_count_of(const QTextFrame* root)
{
    int64_t cells = 0;
    std::vector<const QTextFrame*> pending{root};
    while (!pending.empty()) {
        const QTextFrame* frame = pending.back();
        pending.pop_back();
        if (const auto* table = qobject_cast<const QTextTable*>(frame))
            cells += int64_t(table->rows()) * table->columns();
        for (const QTextFrame* child : frame->childFrames())
            pending.push_back(child);
    }
    return cells;
}

} // namespace

TextBoxDocument::BoundedText TextBoxDocument::bound_text(const QString& html)
{
    if (html.size() > max_text_length)
        return {QString(), Bound::refused};
    return NestingBounder(html).run();
}

TextBoxDocument::TextBoxDocument(const QTextDocument* copy, bool measured) : QTextDocument(nullptr)
{
    platform::install_font_substitutes();
    if (copy) {
        setDefaultFont(copy->defaultFont());
        setHtml(copy->toHtml());
    } else {
        setDefaultFont(QFont(platform::dialog_font_family(), 9));
    }
    if (measured)
        measure();
}

TextBoxDocument::~TextBoxDocument() = default;

TextBoxDocument::Bound TextBoxDocument::set_text(const QString& html)
{
    BoundedText bounded = bound_text(html);
    // Read first into a document that has never been laid out (a document
    // that has been lays out again as soon as its contents change), so that
    // tables the bounding missed are found before any layout.
    if (bounded.bound != Bound::refused) {
        TextBoxDocument read(nullptr, false);
        read.setDefaultFont(defaultFont());
        read.setHtml(bounded.html);
        if (table_depth_of(read.rootFrame()) > max_table_depth || cell_count_of(read.rootFrame()) > max_table_cells) {
            setPlainText(read.toPlainText());
            measure();
            return Bound::flattened;
        }
        if (bound_lengths(read)) {
            setHtml(read.toHtml());
            measure();
            return Bound::flattened;
        }
    }
    setHtml(bounded.html);
    measure();
    return bounded.bound;
}

QString TextBoxDocument::inq_html_of(const QString& html) const
{
    TextBoxDocument read(nullptr, false);
    read.setDefaultFont(defaultFont());
    read.setHtml(bound_text(html).html);
    return read.toHtml();
}

int TextBoxDocument::inq_table_depth() const
{
    return table_depth_of(rootFrame());
}

int64_t TextBoxDocument::inq_table_cells() const
{
    return cell_count_of(rootFrame());
}

void TextBoxDocument::measure()
{
    ideal_width = idealWidth();
    height = size().height();
}

bool TextBoxDocument::is_own_resource(const QUrl& name)
{
    if (name.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) == 0)
        return true;
    return name.scheme().isEmpty() && name.host().isEmpty() && name.path().startsWith(QLatin1String(":/"));
}

QVariant TextBoxDocument::loadResource(int type, const QUrl& name)
{
    QVariant result;
    if (is_own_resource(name)) {
        QFile file(resource_path(name));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            if (type == ImageResource) {
                QImage image;
                if (image.loadFromData(bytes))
                    result = image;
            } else if (type == StyleSheetResource) {
                result = QString::fromUtf8(bytes);
            } else {
                result = bytes;
            }
        }
    }
    if (result.isNull() && type == ImageResource)
        result = transparent_pixel();
    if (!result.isNull())
        addResource(type, name, result);
    return result;
}

TextBoxPlacement TextBoxPlacement::from_corners(const QPointF& c0, const QPointF& c1, const QPointF& c3, int level)
{
    const double u = std::ldexp(1.0, level);
    auto distance = [](const QPointF& a, const QPointF& b) {
        const float dx = static_cast<float>(a.x()) - static_cast<float>(b.x());
        const float dy = static_cast<float>(a.y()) - static_cast<float>(b.y());
        return static_cast<double>(std::sqrt(dx * dx + dy * dy));
    };
    TextBoxPlacement p;
    p.width = distance(c0, c1) / u;
    p.height = distance(c0, c3) / u;
    p.angle = std::atan2(c1.y() / u - c0.y() / u, c1.x() / u - c0.x() / u) * 180.0 / M_PI;
    p.origin = QPointF(c0.x() / u, c0.y() / u);
    return p;
}

QTransform TextBoxPlacement::inq_transform() const
{
    QTransform t;
    t.translate(origin.x(), origin.y());
    t.rotate(angle);
    return t;
}

TextBoxRaster::TextBoxRaster(TextBoxDocument& document, const TextBoxPlacement& placement, const QRectF& visible,
                             double ideal_width, double document_height)
    : frame(placement)
{
    if (!(frame.width >= 2.0 && frame.height >= 2.0) || !(ideal_width > 0.0) || !(document_height > 0.0))
        return;
    // The raster pixels that can reach the visible area, with a margin for
    // the bilinear sampling; the whole raster is ceil(W) x ceil(H).
    const QRectF whole(0.0, 0.0, std::ceil(frame.width), std::ceil(frame.height));
    bool invertible = false;
    const QTransform inverse = frame.inq_transform().inverted(&invertible);
    if (!invertible)
        return;
    const QRectF reach = inverse.mapRect(visible).adjusted(-2.0, -2.0, 2.0, 2.0).intersected(whole);
    if (reach.isEmpty())
        return;
    const QRect part = reach.toAlignedRect().intersected(whole.toAlignedRect());
    if (part.isEmpty())
        return;
    image = QImage(part.size(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return;
    image.fill(Qt::transparent);
    offset = part.topLeft();

    // The 0.99 keeps the last glyph clear of the frame's right edge.
    const double sx = 0.99 * frame.width / ideal_width;
    const double sy = frame.height / document_height;
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.translate(-offset.x(), -offset.y());
    painter.scale(sx, sy);
    // One pixel beyond the ideal width so that no line wraps.
    document.setTextWidth(std::trunc(document.idealWidth()) + 1.0);
    const QRectF in_document(part.x() / sx, part.y() / sy, part.width() / sx, part.height() / sy);
    document.drawContents(&painter, in_document);
    document.setTextWidth(-1.0);
}

QRect TextBoxRaster::reach_of(const QRect& area) const
{
    if (image.isNull())
        return QRect();
    const QRectF raster_rect(offset, image.size());
    return frame.inq_transform().mapRect(raster_rect).toAlignedRect().adjusted(-1, -1, 1, 1).intersected(area);
}

QImage TextBoxRaster::resample(const QRect& area) const
{
    QImage out(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    out.fill(Qt::transparent);
    const QRect reach = reach_of(area);
    if (reach.isEmpty())
        return out;
    const double radians = frame.angle * M_PI / 180.0;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    const int w = image.width();
    const int h = image.height();
    const double ox = offset.x() + 0.5;
    const double oy = offset.y() + 0.5;
    auto texel = [&](int x, int y) -> uint32_t {
        if (static_cast<unsigned>(x) >= static_cast<unsigned>(w) || static_cast<unsigned>(y) >= static_cast<unsigned>(h))
            return 0;
        return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
    };
    for (int y = reach.top(); y <= reach.bottom(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y - area.top()));
        const double gy = y + 0.5 - frame.origin.y();
        // The columns whose samples can fall inside the raster: where both
        // raster coordinates lie within (-1, size), widened by two pixels.
        // Each pixel is still tested on its own below.
        double lo = reach.left();
        double hi = reach.right();
        auto narrow = [&](double a, double b, double limit) {
            // a x' + b in (-1, limit) for x' = x + 0.5 - origin.x
            if (std::fabs(a) < 1e-9) {
                if (!(b > -1.0 - 1e-3 && b < limit + 1e-3))
                    hi = lo - 1.0;
                return;
            }
            double x_first = (-1.0 - b) / a + frame.origin.x() - 0.5;
            double x_last = (limit - b) / a + frame.origin.x() - 0.5;
            if (x_first > x_last)
                std::swap(x_first, x_last);
            lo = std::max(lo, std::floor(x_first) - 2.0);
            hi = std::min(hi, std::ceil(x_last) + 2.0);
        };
        narrow(c, s * gy - ox, w);
        narrow(-s, c * gy - oy, h);
        for (int x = static_cast<int>(lo); x <= static_cast<int>(hi); ++x) {
            const double gx = x + 0.5 - frame.origin.x();
            // Back through the rotation into the raster, relative to the
            // centres of its pixels.
            const double rx = c * gx + s * gy - ox;
            const double ry = -s * gx + c * gy - oy;
            if (!(rx > -1.0 && ry > -1.0 && rx < w && ry < h))
                continue;
            const double fx0 = std::floor(rx);
            const double fy0 = std::floor(ry);
            const int x0 = static_cast<int>(fx0);
            const int y0 = static_cast<int>(fy0);
            const uint32_t t00 = texel(x0, y0);
            const uint32_t t01 = texel(x0 + 1, y0);
            const uint32_t t10 = texel(x0, y0 + 1);
            const uint32_t t11 = texel(x0 + 1, y0 + 1);
            // Most of a text raster is empty.
            if ((t00 | t01 | t10 | t11) == 0)
                continue;
            // Weights in 1/256, from the pixel's own position only.
            const uint32_t ax = static_cast<uint32_t>((rx - fx0) * 256.0);
            const uint32_t ay = static_cast<uint32_t>((ry - fy0) * 256.0);
            const uint32_t w00 = (256 - ax) * (256 - ay);
            const uint32_t w01 = ax * (256 - ay);
            const uint32_t w10 = (256 - ax) * ay;
            const uint32_t w11 = ax * ay;
            uint32_t pixel = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const uint32_t v = (((t00 >> shift) & 0xff) * w00 + ((t01 >> shift) & 0xff) * w01 +
                                    ((t10 >> shift) & 0xff) * w10 + ((t11 >> shift) & 0xff) * w11 + 32768) >>
                                   16;
                pixel |= v << shift;
            }
            row[x - area.left()] = pixel;
        }
    }
    return out;
}

void TextBoxRaster::draw(QPainter& painter, const QRect& piece, const QPoint& corner) const
{
    if (image.isNull())
        return;
    // Only the part the text can reach is resampled and blended.
    const QRect reach = reach_of(piece);
    if (reach.isEmpty())
        return;
    const QImage overlay = resample(reach);
    painter.save();
    painter.resetTransform();
    painter.drawImage(reach.topLeft() - corner, overlay);
    painter.restore();
}
