#include "operations/place/TextBoxDocument.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

// A white picture with the document drawn at (0, 0), unscaled.
QImage draw_on_white(TextBoxDocument& document, int width = 200, int height = 120)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    document.drawContents(&painter);
    return image;
}

// Pixels darker than mid grey.
int count_ink(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qGray(image.pixel(x, y)) < 128;
    return n;
}

int count_not_white(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xffffff) != 0xffffff;
    return n;
}

int count_reddish(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += qRed(p) > qGreen(p) + 100;
        }
    return n;
}

// Runs f on a thread other than the GUI thread, as the editor thread does.
template <typename F>
void on_worker_thread(F f)
{
    std::thread worker(f);
    worker.join();
}

// The deepest nesting of the element in an HTML text, counting its opening
// and closing tags as they come.
int nesting_of(const QString& html, const QString& element)
{
    int depth = 0;
    int deepest = 0;
    const QRegularExpression tag("<(/?)" + element + "[\\s>]", QRegularExpression::CaseInsensitiveOption);
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        depth += it.next().capturedRef(1).isEmpty() ? 1 : -1;
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

// n levels of open, each holding the letter c, then n levels of close.
QString nested(int n, const QString& open, const QString& close)
{
    return open.repeated(n) + close.repeated(n);
}

} // namespace

TEST(TextBoxDocument, DeepNestingIsFlattenedToTheBoundsAndKeepsItsText)
{
    using Bound = TextBoxDocument::Bound;
    const QString table = "<table border=1><tr><td>c";
    const QString table_end = "</td></tr></table>";
    struct Case {
        const char* what;
        QString html;
        int levels;
        Bound bound;
        int table_depth;
    };
    const Case cases[] = {
        {"8 nested tables", nested(8, table, table_end), 8, Bound::within, 8},
        {"20 nested tables", nested(20, table, table_end), 20, Bound::flattened, 8},
        {"5000 nested tables", nested(5000, table, table_end), 5000, Bound::flattened, 8},
        // Ends of tables that the HTML reader does not take for ends.
        {"ends hidden in comments", nested(20, table + "<!-- " + table_end + " -->", table_end), 20, Bound::flattened,
         8},
        {"ends inside attribute values", nested(20, "<table title=\"" + table_end + "\"><tr><td>c", table_end), 20,
         Bound::flattened, 8},
        {"unclosed tables", table.repeated(300), 300, Bound::flattened, 8},
        {"16 nested lists", nested(16, "<ul><li>c", "</li></ul>"), 16, Bound::within, 0},
        {"5000 nested lists", nested(5000, "<ol><li>c", "</li></ol>"), 5000, Bound::flattened, 0},
        {"20000 nested bold spans", nested(20000, "<b>c", "</b>"), 20000, Bound::flattened, 0},
        {"1000 paragraphs never closed", QString("<p>c").repeated(1000), 1000, Bound::within, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TextBoxDocument::BoundedText bounded = TextBoxDocument::bound_text(c.html);
        EXPECT_EQ(bounded.bound, c.bound);
        if (c.bound == Bound::within) {
            EXPECT_EQ(bounded.html, c.html) << "a text within the bounds is left as it is";
        }
        // Unbounded, 20 nested tables took about 17 s and 5000 crashed: what
        // Qt is given is held to the bounds (the nesting checked here, the
        // depth Qt read below), and so is its work.
        EXPECT_LE(nesting_of(bounded.html, "table"), TextBoxDocument::max_table_depth);
        EXPECT_LE(nesting_of(bounded.html, "ul") + nesting_of(bounded.html, "ol"), TextBoxDocument::max_list_depth);
        TextBoxDocument document;
        EXPECT_EQ(document.set_text(c.html), c.bound);
        EXPECT_EQ(document.inq_table_depth(), c.table_depth);
        // Flattening leaves tags out, never text.
        EXPECT_EQ(document.toPlainText().count(QLatin1Char('c')), c.levels);
        EXPECT_GT(document.inq_ideal_width(), 0.0);
    }
}

TEST(TextBoxDocument, TextBeyondTheLengthBoundIsRefusedAndLaysOutNothing)
{
    using Bound = TextBoxDocument::Bound;
    const int limit = TextBoxDocument::max_text_length;
    EXPECT_EQ(TextBoxDocument::bound_text(QString(limit, QLatin1Char('a'))).bound, Bound::within);
    const TextBoxDocument::BoundedText over = TextBoxDocument::bound_text(QString(limit + 1, QLatin1Char('a')));
    EXPECT_EQ(over.bound, Bound::refused);
    EXPECT_TRUE(over.html.isEmpty());

    TextBoxDocument document;
    document.set_text("<b>before</b>");
    // 10 MB of text, as a damaged or hostile net file may carry.
    EXPECT_EQ(document.set_text(QString("<p>") + QString("word ").repeated(1 << 20) + "</p>"), Bound::refused);
    EXPECT_TRUE(document.toPlainText().isEmpty()) << "nothing of the old or the refused text is shown";
    // Nothing is left to lay out: one empty block.
    EXPECT_EQ(document.blockCount(), 1);
    EXPECT_EQ(document.characterCount(), 1);
}

TEST(TextBoxDocument, TablesEndAtTheCellBoundBeforeQtReadsThem)
{
    using Bound = TextBoxDocument::Bound;
    const int limit = TextBoxDocument::max_table_cells;
    const QString table = "<table border=1>";
    const QString end = "</table>";
    const auto cells = [](int n) { return QString("<td>c</td>").repeated(n); };
    const auto rows = [](int n, const QString& row) { return ("<tr>" + row + "</tr>").repeated(n); };
    struct Case {
        const char* what;
        QString html;
        Bound bound;
        int64_t cells;  // what Qt lays out; -1: the bound, less one inner table at most
        int letters;    // every c is kept
    };
    const Case cases[] = {
        {"one row at the bound", table + rows(1, cells(limit)) + end, Bound::within, limit, limit},
        {"one row of one cell more", table + rows(1, cells(limit + 1)) + end, Bound::flattened, limit, limit + 1},
        // Unbounded, a flat table of 100,000 cells took 16.7 s and 171 MB to draw.
        {"one row of 100,000 cells", table + rows(1, cells(100000)) + end, Bound::flattened, limit, 100000},
        {"100 rows of 100", table + rows(100, cells(100)) + end, Bound::within, 100 * 100, 100 * 100},
        {"400 rows of 100", table + rows(400, cells(100)) + end, Bound::flattened, 200 * 100, 400 * 100},
        // A grid is its rows by its widest row: 299 rows of one cell under
        // a row of 300 would make 90,000 cells; 66 rows of 300 fit.
        {"one wide row over narrow ones", table + rows(1, cells(300)) + rows(299, cells(1)) + end, Bound::flattened,
         66 * 300, 300 + 299},
        {"a column span of 10^6",
         table + "<tr><td>c</td><td colspan=\"1000000\">c</td></tr>" + rows(1, cells(1)) + end, Bound::flattened, 1,
         3},
        {"a row span of 10^6", table + "<tr><td>c</td><td rowspan=1000000>c</td></tr>" + rows(1, cells(1)) + end,
         Bound::flattened, 1, 3},
        // The cell spanning three rows pushes the cells of the two rows
        // below to its right: 3 rows of 200 columns.
        {"spans within the bound", table + "<tr><td colspan=100 rowspan=3>c</td></tr>" + rows(2, cells(100)) + end,
         Bound::within, 3 * 200, 1 + 2 * 100},
        // Cells pushed right by spans from above count at their place:
        // 100 rows of 100 would fit, but each row's spanning cells push
        // the next row's out to 200 columns.
        {"rows pushed right by spans", table + rows(100, QString("<td rowspan=2>c</td>").repeated(100)) + end,
         Bound::flattened, -1, 100 * 100},
        // The bound is for all tables together: 200 tables of 100 fit.
        {"many small tables", (table + rows(10, cells(10)) + end).repeated(300), Bound::flattened, limit, 30000},
        {"a table in every cell",
         table + rows(100, cells(10).replace("c", table + rows(1, cells(30)) + end)) + end, Bound::flattened, -1,
         30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TextBoxDocument::BoundedText bounded = TextBoxDocument::bound_text(c.html);
        EXPECT_EQ(bounded.bound, c.bound);
        // Qt is given no more cells than the bound, counted by their tags.
        EXPECT_LE(bounded.html.count("<td"), limit);
        TextBoxDocument document;
        EXPECT_EQ(document.set_text(c.html), c.bound);
        if (c.cells >= 0) {
            EXPECT_EQ(document.inq_table_cells(), c.cells);
        } else {
            EXPECT_LE(document.inq_table_cells(), limit);
            EXPECT_GT(document.inq_table_cells(), limit - 31);
        }
        // Still tables, not the plain text the check after reading leaves.
        EXPECT_GE(document.inq_table_depth(), 1);
        // Flattening leaves tags out, never text.
        EXPECT_EQ(document.toPlainText().count(QLatin1Char('c')), c.letters);
    }
}

TEST(TextBoxDocument, OnlyTheProgramsOwnResourcesCount)
{
    const struct {
        const char* name;
        bool own;
    } cases[] = {
        {"qrc:/images/a.png", true},
        {"QRC:/images/a.png", true},
        {":/images/a.png", true},
        {"file:///tmp/a.png", false},
        {"/tmp/a.png", false},
        {"a.png", false},
        {"../a.png", false},
        {"http://example.invalid/a.png", false},
        {"data:image/png;base64,AAAA", false},
        {"//host/:/a.png", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextBoxDocument::is_own_resource(QUrl(QString::fromLatin1(c.name))), c.own) << c.name;
}

TEST(TextBoxDocument, FilesNamedInTheTextAreNeverRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage black(40, 40, QImage::Format_RGB32);
    black.fill(Qt::black);
    const QString png = dir.filePath("black.png");
    ASSERT_TRUE(black.save(png));
    QFile css(dir.filePath("red.css"));
    ASSERT_TRUE(css.open(QIODevice::WriteOnly));
    css.write("body { color: #ff0000; }");
    css.close();

    const QString file_url = QUrl::fromLocalFile(png).toString();
    const QString images[] = {
        "<img src=\"" + file_url + "\">",
        "<img src=\"" + png + "\">",
        "<img src=\"black.png\">",
        "<img src=\"" + file_url + "\" width=\"60\" height=\"60\">",
    };
    auto check = [&] {
        for (const QString& html : images) {
            TextBoxDocument document;
            document.setBaseUrl(QUrl::fromLocalFile(dir.path() + "/"));
            document.set_text(html);
            EXPECT_EQ(count_not_white(draw_on_white(document)), 0) << html.toStdString();
        }
        TextBoxDocument styled;
        styled.setBaseUrl(QUrl::fromLocalFile(dir.path() + "/"));
        styled.set_text("<html><head><link rel=\"stylesheet\" href=\"" +
                        QUrl::fromLocalFile(css.fileName()).toString() +
                        "\"></head><body><b>WWWW</b></body></html>");
        const QImage drawn = draw_on_white(styled);
        EXPECT_GT(count_ink(drawn), 20) << "the text itself is drawn";
        EXPECT_EQ(count_reddish(drawn), 0) << "the style sheet is not read";
    };
    // Images are fetched differently on the GUI thread and elsewhere.
    check();
    on_worker_thread(check);
}

TEST(TextBoxDocument, OwnResourcesLoad)
{
    // An icon of Qt's own resource bundle, linked into every Qt program.
    const QString icon = "qrc:/qt-project.org/styles/commonstyle/images/file-16.png";
    ASSERT_TRUE(QFile::exists(icon.mid(3)));
    auto check = [&] {
        TextBoxDocument document;
        document.set_text("<img src=\"" + icon + "\" width=\"64\" height=\"64\">");
        EXPECT_GT(count_not_white(draw_on_white(document)), 500);
    };
    check();
    on_worker_thread(check);
}

TEST(TextBoxDocument, DefaultFontIsTheDialogFontAtNinePoints)
{
    TextBoxDocument document;
    EXPECT_EQ(document.defaultFont().pointSize(), 9);
    EXPECT_EQ(document.defaultFont().family(), QString("MS Shell Dlg 2"));
    document.set_text("Text");
    EXPECT_GT(document.inq_ideal_width(), 10.0);
    EXPECT_GT(document.inq_height(), 5.0);
    const double one_word = document.inq_ideal_width();
    document.set_text("Text Text");
    EXPECT_GT(document.inq_ideal_width(), 1.5 * one_word);

    TextBoxDocument copy(&document);
    EXPECT_EQ(copy.toPlainText(), QString("Text Text"));
    EXPECT_DOUBLE_EQ(copy.inq_ideal_width(), document.inq_ideal_width());
}

TEST(TextBoxRaster, AnySplitOfAnAreaGivesTheSamePixels)
{
    TextBoxDocument document;
    document.set_text("<b>Text</b> in a box");
    for (double angle : {0.0, 30.0, 90.0, 200.0}) {
        TextBoxPlacement frame;
        frame.origin = QPointF(150.3, 20.7);
        frame.angle = angle;
        frame.width = 180.0;
        frame.height = 60.0;
        const QRect everything(0, -100, 400, 340);
        const QRect piece(120, 30, 70, 50);
        const TextBoxRaster whole(document, frame, everything, document.inq_ideal_width(), document.inq_height());
        const TextBoxRaster part(document, frame, piece, document.inq_ideal_width(), document.inq_height());
        ASSERT_FALSE(whole.is_empty());
        ASSERT_FALSE(part.is_empty());
        EXPECT_LT(part.inq_image().width() * part.inq_image().height(),
                  whole.inq_image().width() * whole.inq_image().height());
        const QImage all = whole.resample(everything);
        EXPECT_GT(count_ink(all), 0) << angle;
        const QImage from_whole = whole.resample(piece);
        EXPECT_EQ(from_whole, all.copy(piece.translated(-everything.topLeft()))) << angle;
        EXPECT_EQ(part.resample(piece), from_whole) << angle;
        // Drawn onto a surface whose corner lies elsewhere in the level.
        QImage a(200, 150, QImage::Format_RGB32);
        a.fill(Qt::white);
        QImage b = a;
        {
            QPainter pa(&a);
            pa.setOpacity(0.5);
            whole.draw(pa, piece, QPoint(100, 0));
            QPainter pb(&b);
            pb.setOpacity(0.5);
            pb.drawImage(QPoint(20, 30), from_whole);
        }
        EXPECT_EQ(a, b) << angle;
    }
}

TEST(TextBoxRaster, FramesBelowTwoPixelsOrFarAwayDrawNothing)
{
    TextBoxDocument document;
    document.set_text("Text");
    TextBoxPlacement frame;
    frame.width = 1.5;
    frame.height = 40.0;
    EXPECT_TRUE(TextBoxRaster(document, frame, QRectF(0, 0, 100, 100), document.inq_ideal_width(),
                              document.inq_height())
                    .is_empty());
    frame.width = 40.0;
    frame.height = 1.9;
    EXPECT_TRUE(TextBoxRaster(document, frame, QRectF(0, 0, 100, 100), document.inq_ideal_width(),
                              document.inq_height())
                    .is_empty());
    // A frame far larger than the area renders only what reaches the area.
    frame.origin = QPointF(-1e6, -1e6);
    frame.width = 4e6;
    frame.height = 3e6;
    const TextBoxRaster huge(document, frame, QRectF(0, 0, 100, 100), document.inq_ideal_width(),
                             document.inq_height());
    EXPECT_LE(huge.inq_image().width(), 105);
    EXPECT_LE(huge.inq_image().height(), 105);
    frame.origin = QPointF(5000, 5000);
    frame.width = 100.0;
    frame.height = 100.0;
    EXPECT_TRUE(TextBoxRaster(document, frame, QRectF(0, 0, 100, 100), document.inq_ideal_width(),
                              document.inq_height())
                    .is_empty());
}

TEST(TextBoxPlacement, FromCornersAtALevel)
{
    // Corners at level 0; level 1 halves everything.
    const TextBoxPlacement p =
        TextBoxPlacement::from_corners(QPointF(100, 200), QPointF(100, 300), QPointF(50, 200), 1);
    EXPECT_NEAR(p.angle, 90.0, 1e-9);
    EXPECT_NEAR(p.width, 50.0, 1e-5);
    EXPECT_NEAR(p.height, 25.0, 1e-5);
    EXPECT_EQ(p.origin, QPointF(50, 100));
    // The raster's x axis runs towards corner 1, its y axis towards corner 3.
    const QTransform t = p.inq_transform();
    EXPECT_NEAR(t.map(QPointF(50, 0)).x(), 50.0, 1e-9);
    EXPECT_NEAR(t.map(QPointF(50, 0)).y(), 150.0, 1e-9);
    EXPECT_NEAR(t.map(QPointF(0, 25)).x(), 25.0, 1e-9);
    EXPECT_NEAR(t.map(QPointF(0, 25)).y(), 100.0, 1e-9);
}
