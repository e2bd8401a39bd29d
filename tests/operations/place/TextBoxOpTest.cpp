/*
 * Checks the text box operation from its declared parameters to its rendered pixels, its editing
 * behaviour and its saved form. A typical test builds an OperationNet, feeds a picture into a
 * TextBoxOp, sets the text and the four frame corners, renders, and compares the result with a
 * reference picture, another render or the untouched input. Ink positions rather than exact pixels
 * are compared with QPainter, while renders by the operation itself are mostly compared pixel by
 * pixel. How the input is connected matters: set_input on the operation leaves the frame alone,
 * while set_input on the net also refits the frame to the text.
 */
#include "operations/place/TextBoxOp.h"

#include "foundation/files/ZFilePath.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/parameters/MetaParameter.h"
#include "operations/place/TextBoxDocument.h"
#include "operations/place/PlaceOpsRegistration.h"
#include "operations/source/LoadImageOp.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Holds no state between tests, since a test builds its own nets. The two static helpers place a
// text box at an exactly known frame, which the expected numbers in the tests depend on.
class TextBoxOpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp runs before each test in the same process, so both registrations must tolerate
        // being repeated. They come first because the tests find kinds and create operations by
        // type id.
        register_blur_test_kinds();
        register_place_ops();
    }

    // A text box on the picture, connected without the editor's refit so
    // that the test sets the frame itself.
    static TextBoxOp* add_text_box(OperationNet& net, PixelMapOperation* input)
    {
        // The cast relies on the type id: text_box has to be registered with a kind that creates a
        // TextBoxOp, as static_cast does not check it.
        auto* op = static_cast<TextBoxOp*>(net.add_operation(OpTypeIds::text_box, 1, 0, nullptr));
        op->set_input(input, 0, 0);
        return op;
    }

    // Corners 0 (at c0), 1 (width along the angle) and 3 (height across it).
    static void set_frame(OperationNet& net, TextBoxOp* op, QPointF c0, double width, double height, double degrees)
    {
        // With y growing downwards a positive angle turns clockwise on the picture. For c0
        // (250,40), width 200, height 80 and 90 degrees, along is (0,200) and across is (-80,0),
        // so the corners 0 to 3 are (250,40), (250,240), (170,240) and (170,40).
        const double a = degrees * M_PI / 180.0;
        const QPointF along(std::cos(a) * width, std::sin(a) * width);
        const QPointF across(-std::sin(a) * height, std::cos(a) * height);
        net.set_parameter(op->bottom_left_parameter(), c0.x(), c0.y(), false);
        net.set_parameter(op->bottom_right_parameter(), (c0 + along).x(), (c0 + along).y(), false);
        net.set_parameter(op->top_right_parameter(), (c0 + along + across).x(), (c0 + along + across).y(), false);
        net.set_parameter(op->top_left_parameter(), (c0 + across).x(), (c0 + across).y(), false);
    }
};

// Where the ink of a picture lies: its bounds and the centroids of the ink
// in each quadrant of the reference's bounds.
struct Ink {
    // The start values are an inverted, empty range, so that the first ink pixel replaces all four
    // bounds. The bounds are inclusive, and without ink x0 stays above x1 and count stays 0.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    int count = 0;
    // Means something only when find_ink was given a frame. Two Ink values can be compared by
    // quadrant only if they were split by the same frame.
    QPointF quadrant[4];
};

// Scans the whole picture once and leaves the meaning of dark to the caller, so that a QImage and
// a ZGeneralPixelMap go through the same measurement. Without a frame only the bounds and the
// count are useful.
template <typename Dark>
Ink find_ink(int width, int height, Dark dark, const Ink* frame = nullptr)
{
    Ink ink;
    double sx[4] = {}, sy[4] = {};
    int n[4] = {};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!dark(x, y))
                continue;
            ++ink.count;
            ink.x0 = std::min(ink.x0, x);
            ink.y0 = std::min(ink.y0, y);
            ink.x1 = std::max(ink.x1, x);
            ink.y1 = std::max(ink.y1, y);
            if (frame) {
                // Both sides are doubled to compare with the middle of the frame without halves.
                // For bounds 10 to 20, x = 15 gives 30 >= 30 and counts as the high side. The
                // index is 0 for low x and low y, 1 for high x, 2 for high y and 3 for both.
                const int q = (2 * x >= frame->x0 + frame->x1 ? 1 : 0) + (2 * y >= frame->y0 + frame->y1 ? 2 : 0);
                sx[q] += x;
                sy[q] += y;
                ++n[q];
            }
        }
    // A quadrant without ink gets a point far outside the picture instead of a division by zero.
    // If it is empty in both pictures the distance is 0 and they agree; if only one has ink there,
    // the distance is far beyond the tolerance.
    for (int q = 0; q < 4; ++q)
        ink.quadrant[q] = n[q] ? QPointF(sx[q] / n[q], sy[q] / n[q]) : QPointF(-1000, -1000);
    return ink;
}

Ink find_ink(const QImage& image, const Ink* frame = nullptr)
{
    // qGray weights the colour channels, whereas the pixel map overload takes their plain mean.
    // For black, white and grey pixels the two agree.
    return find_ink(image.width(), image.height(), [&](int x, int y) { return qGray(image.pixel(x, y)) < 128; },
                    frame);
}

Ink find_ink(const ZGeneralPixelMap& map, const Ink* frame = nullptr)
{
    // Comparing the sum with 3 * 128 tests the mean of three channels without a division. The
    // limit is on the 8-bit scale, so this overload is for 8-bit maps; 16-bit samples reach 65535.
    return find_ink(
        map.inq_width(), map.inq_height(),
        [&](int x, int y) { return sample(map, x, y, 0) + sample(map, x, y, 1) + sample(map, x, y, 2) < 3 * 128; },
        frame);
}

// Bounds within 2 pixels and every quadrant's ink centroid within 2.5.
bool same_place(const Ink& a, const Ink& b)
{
    // Two blank pictures must not count as a match, or a render that draws nothing could agree
    // with a reference that is blank too.
    if (a.count == 0 || b.count == 0)
        return false;
    if (std::abs(a.x0 - b.x0) > 2 || std::abs(a.y0 - b.y0) > 2 || std::abs(a.x1 - b.x1) > 2 ||
        std::abs(a.y1 - b.y1) > 2)
        return false;
    for (int q = 0; q < 4; ++q)
        if (QLineF(a.quadrant[q], b.quadrant[q]).length() > 2.5)
            return false;
    return true;
}

// The document drawn the plain way: QPainter on a white QImage, through the
// frame's transform and the text's scale.
QImage reference_render(const QString& html, int width, int height, QPointF c0, double frame_width,
                        double frame_height, double degrees)
{
    // The same document class as the operation's is used, so that text handling is shared and the
    // comparison is about where and how the text is placed.
    TextBoxDocument document;
    document.set_text(html);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // QPainter applies the transform set last to the coordinates first: the text is scaled in its
    // own axes, then turned, then moved to c0. Another order would skew the frame or shift its
    // corner.
    painter.translate(c0);
    painter.rotate(degrees);
    // The text fills 0.99 of the frame's width and its full height. With a frame width of 200 and
    // an ideal width of 24 the horizontal scale is 198 / 24 = 8.25. The sizes are read before
    // setTextWidth lays the text out anew.
    painter.scale(0.99 * frame_width / document.inq_ideal_width(), frame_height / document.inq_height());
    // Rounds up to a whole number strictly above the ideal width, 23.4 and 23.0 both giving 24, so
    // that the lines have room and do not wrap.
    document.setTextWidth(std::trunc(document.idealWidth()) + 1.0);
    document.drawContents(&painter);
    return image;
}

std::unique_ptr<ZGeneralPixelMap> white_picture(int width, int height, int type)
{
    // The colour is given in 8-bit values for 16-bit maps as well. Callers release the returned
    // map into add_map_source, giving up ownership there.
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, type);
    map->fill_colour(Z8_Pixel(255, 255, 255, 255), map->inq_rect());
    return map;
}

} // namespace

TEST_F(TextBoxOpTest, KindDeclaresItsParameters)
{
    MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeIds::text_box);
    ASSERT_NE(meta, nullptr);
    auto* kind = dynamic_cast<MetaTextBoxOp*>(meta);
    ASSERT_NE(kind, nullptr);
    // Qt reports the name of the nearest base class when a class lacks its own Q_OBJECT, so this
    // also shows that the kind has its own meta-object.
    EXPECT_STREQ(meta->metaObject()->className(), "MetaTextBoxOp");
    EXPECT_EQ(meta->inq_op_key(), QString("TextBox"));
    EXPECT_EQ(meta->inq_type_id(), 104);
    EXPECT_EQ(meta->inq_secondary_id(), 701);
    EXPECT_EQ(meta->inq_name(), QString("Text Box"));
    EXPECT_EQ(meta->inq_categories(), QStringList{QString("drawing")});
    EXPECT_TRUE(meta->inq_description().isEmpty());
    EXPECT_EQ(meta->inq_n_inputs(), 1);
    EXPECT_EQ(meta->inq_n_outputs(), 1);
    EXPECT_EQ(meta->inq_accepted_input_types(0), 5);
    EXPECT_TRUE(meta->is_listed());
    EXPECT_TRUE(meta->is_reproducible());
    EXPECT_FALSE(meta->passes_effect_mask());

    // The rows follow the parameter index. This order, with Top right before Bottom right, is not
    // the corner numbering of the frame, which goes around the rectangle.
    const struct {
        const char* name;
        const char* help;
    } rows[] = {
        {"Area", "Which area to place_and_merge"},
        {"Opacity", "How much the background can be seen through the second image"},
        {"Bottom left", "The bottom left of the crop_rotate rectangle"},
        {"Top right", "The top right of the crop_rotate rectangle"},
        {"Bottom right", "The bottom right of the crop_rotate rectangle"},
        {"Top left", "The top left of the crop_rotate rectangle"},
        {"Text", "Text to display"},
    };
    // Stops the test on a wrong count. The rows and the index checks below both rely on exactly
    // seven parameters, and an index from 7 on has to give null.
    ASSERT_EQ(meta->inq_n_parameters(), 7);
    for (int i = 0; i < 7; ++i) {
        const MetaParameter* p = meta->inq_parameter(i);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(p->inq_name(), QString(rows[i].name)) << i;
        EXPECT_EQ(p->help, QString(rows[i].help)) << i;
        EXPECT_EQ(p->checks_neutral(), i == 1) << "only Opacity takes part in the no-effect test";
    }
    EXPECT_EQ(meta->inq_parameter(7), nullptr);
    EXPECT_EQ(meta->inq_parameter(100), nullptr);
    EXPECT_EQ(kind->area_meta.inputs, QVector<int32_t>{0}) << "selections of its single input only";
    EXPECT_EQ(kind->opacity_meta.inq_default(), 1.0f);
    EXPECT_EQ(kind->opacity_meta.inq_minimum(), 0.0f);
    EXPECT_EQ(kind->opacity_meta.inq_maximum(), 1.0f);
    // Neutral is 0 although the default is 1: the operation does nothing when the text is fully
    // transparent, while a new text box is fully opaque.
    EXPECT_EQ(kind->opacity_meta.inq_neutral(), 0.0f);
    // Single-precision constants widened, not the nearest doubles.
    const double lo = static_cast<double>(0.475f);
    const double hi = static_cast<double>(0.525f);
    const MetaParameterPoint* corners[4] = {&kind->bottom_left_meta, &kind->top_right_meta, &kind->bottom_right_meta,
                                            &kind->top_left_meta};
    // Listed in the order of corners above. The values are fractions of the input's size, leaving
    // a frame of about 5 percent of the width and height around the middle.
    const double defaults[4][2] = {{lo, lo}, {hi, hi}, {hi, lo}, {lo, hi}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(corners[i]->default_x, defaults[i][0]) << i;
        EXPECT_EQ(corners[i]->default_y, defaults[i][1]) << i;
        EXPECT_TRUE(corners[i]->flag) << "clamp flag " << i;
    }
    // Confirms that the distinction matters: 0.475 has no exact binary form, so the widened float
    // differs from the double and the exact comparisons above would fail with plain double
    // constants.
    EXPECT_NE(lo, 0.475);
    EXPECT_EQ(kind->text_meta.default_text, QString("Text"));
}

// Checks the defaults first without an input, then connects one directly on the operation. That
// turns the fractional corners into pixels but does not refit them to the text.
TEST_F(TextBoxOpTest, NewTextBoxIsASmallSquareInTheMiddle)
{
    OperationNet net("Text", 1);
    auto* source = add_map_source(net, white_picture(200, 100, bgra8).release());
    auto* op = static_cast<TextBoxOp*>(net.add_operation(OpTypeIds::text_box, 1, 0, nullptr));
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->text_parameter()->inq_value(), QString("Text"));
    EXPECT_EQ(op->opacity_parameter()->inq_value(), 1.0f);
    EXPECT_EQ(op->area_parameter()->inq_value(), 0);
    EXPECT_TRUE(op->has_canvas_items());
    EXPECT_FALSE(op->is_limited_to_input());
    op->set_input(source, 0, 0);
    const double lo = static_cast<double>(0.475f);
    const double hi = static_cast<double>(0.525f);
    // For the 200 x 100 picture the corners lie at about x 95 and 105 and y 47.5 and 52.5. Bottom
    // left is the corner with the smaller y. The products repeat the widened floats because
    // QPointF values are expected to match.
    EXPECT_EQ(op->bottom_left_parameter()->inq_value(), QPointF(lo * 200, lo * 100));
    EXPECT_EQ(op->bottom_right_parameter()->inq_value(), QPointF(hi * 200, lo * 100));
    EXPECT_EQ(op->top_right_parameter()->inq_value(), QPointF(hi * 200, hi * 100));
    EXPECT_EQ(op->top_left_parameter()->inq_value(), QPointF(lo * 200, hi * 100));
    // Corner numbering of the frame: counter-clockwise from bottom left.
    EXPECT_EQ(op->inq_corner_parameter(0), op->bottom_left_parameter());
    EXPECT_EQ(op->inq_corner_parameter(1), op->bottom_right_parameter());
    EXPECT_EQ(op->inq_corner_parameter(2), op->top_right_parameter());
    EXPECT_EQ(op->inq_corner_parameter(3), op->top_left_parameter());
    // Compares pointers: an operation's parameter must refer to the very description its kind
    // holds at the same index, not to an equal copy.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(op->inq_parameter(i)->inq_meta_parameter(), op->inq_meta()->inq_parameter(i)) << i;
    EXPECT_EQ(op->inq_parameter(7), nullptr);
}

// Renders the same text through the operation and through QPainter and compares where the ink
// lies. Two angles are used so that a swapped axis or a wrong direction of rotation shows.
TEST_F(TextBoxOpTest, TextLiesWhereQPainterPutsItUprightAndUnmirrored)
{
    const QString html = "Text";
    // Both frames fit into the 400 x 300 picture, so no ink is cut off. The second one covers x
    // 170 to 250 and y 40 to 240, its corner 0 being at high x.
    const struct {
        QPointF c0;
        double degrees;
    } cases[] = {{QPointF(100, 100), 0.0}, {QPointF(250, 40), 90.0}};
    for (const auto& c : cases) {
        OperationNet net("Text", 1);
        auto* source = add_map_source(net, white_picture(400, 300, bgra8).release());
        TextBoxOp* op = add_text_box(net, source);
        net.set_parameter(op->text_parameter(), html);
        set_frame(net, op, c.c0, 200, 80, c.degrees);
        const auto out = render(net, op);
        ASSERT_TRUE(out);
        const QImage reference = reference_render(html, 400, 300, c.c0, 200, 80, c.degrees);
        // Measured twice: the first pass finds the bounds of the reference, the second splits the
        // ink by them. The drawn, mirrored and flipped pictures are split by the same bounds, as
        // their centroids could not be compared otherwise.
        const Ink bounds = find_ink(reference);
        ASSERT_GT(bounds.count, 100);
        const Ink expected = find_ink(reference, &bounds);
        const Ink drawn = find_ink(*out, &bounds);
        EXPECT_TRUE(same_place(drawn, expected))
            << c.degrees << ": ink " << drawn.x0 << "," << drawn.y0 << " - " << drawn.x1 << "," << drawn.y1
            << " where QPainter has " << expected.x0 << "," << expected.y0 << " - " << expected.x1 << ","
            << expected.y1;
        // The comparison tells a mirrored or upside-down text apart.
        const Ink mirrored = find_ink(reference.mirrored(c.degrees == 0.0, c.degrees != 0.0), &bounds);
        const Ink flipped = find_ink(reference.mirrored(c.degrees != 0.0, c.degrees == 0.0), &bounds);
        EXPECT_FALSE(same_place(mirrored, expected));
        EXPECT_FALSE(same_place(flipped, expected));
        EXPECT_EQ(sample(*out, 5, 5, 0), 255) << "outside the text the picture stays";
        EXPECT_EQ(sample(*out, 5, 5, 3), 255);
    }
}

// The text is nothing but an image tag, so any pixel that differs from the input would come from
// the image file. Black on white makes even a faint trace count.
TEST_F(TextBoxOpTest, ImagesFromFilesDrawNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage black(40, 40, QImage::Format_RGB32);
    black.fill(Qt::black);
    const QString png = dir.filePath("black.png");
    ASSERT_TRUE(black.save(png));
    // The file is named once as a file URL and once as a bare path, since the two forms could be
    // resolved in different ways.
    for (const QString& src : {QUrl::fromLocalFile(png).toString(), png}) {
        OperationNet net("Text", 1);
        auto* source = add_map_source(net, white_picture(200, 150, bgra8).release());
        const auto picture = render(net, source);
        ASSERT_TRUE(picture);
        TextBoxOp* op = add_text_box(net, source);
        net.set_parameter(op->text_parameter(), "<img src=\"" + src + "\" width=\"40\" height=\"40\">");
        set_frame(net, op, QPointF(20, 20), 150, 110, 0.0);
        const auto out = render(net, op);
        ASSERT_TRUE(out);
        EXPECT_TRUE(same_pixels(*out, *picture)) << src.toStdString();
    }
}

// Renders one net in a single go and an identical one in overlapping pieces with invalidations
// between them, then demands equal pixels in both bit depths.
TEST_F(TextBoxOpTest, PartialRefreshEqualsAFullRender)
{
    for (int type : {bgra8, bgra16}) {
        auto setup = [&](OperationNet& net) {
            auto* source = add_map_source(net, make_pattern(240, 160, type).release());
            TextBoxOp* op = add_text_box(net, source);
            net.set_parameter(op->text_parameter(), "<b>Text</b> box");
            // At half opacity text blended twice over its own result would come out stronger, so
            // areas requested more than once must start from the input again for the results to
            // match.
            net.set_parameter(op->opacity_parameter(), 0.5f);
            set_frame(net, op, QPointF(30, 40), 180, 70, 20.0);
            return op;
        };
        OperationNet full_net("Full", 1);
        TextBoxOp* full_op = setup(full_net);
        const auto full = render(full_net, full_op);
        ASSERT_TRUE(full);

        OperationNet net("Pieces", 1);
        TextBoxOp* op = setup(net);
        // Requests in pieces across the text, then refreshes of parts of it.
        for (const ZIntRect& r : {ZIntRect(0, 0, 120, 160), ZIntRect(100, 30, 200, 90), ZIntRect(0, 0, 240, 160)})
            ASSERT_TRUE(render_area(net, op, r));
        // The request covers the first invalidated rectangle wholly but the second only for x 40
        // to 200 and y 20 to 80. The rest of it stays stale until the final render, which has to
        // bring it up to date.
        for (const ZIntRect& r : {ZIntRect(60, 50, 140, 100), ZIntRect(0, 0, 240, 80)}) {
            op->invalidate_output(OutputAreaMap(r), -1, -1);
            ASSERT_TRUE(render_area(net, op, ZIntRect(40, 20, 200, 140)));
        }
        const auto pieces = render(net, op);
        ASSERT_TRUE(pieces);
        EXPECT_TRUE(same_pixels(*pieces, *full)) << "type " << type << ", largest difference "
                                                  << max_difference(*pieces, *full, 4);
        // And the text is there, half covering the pattern.
        const auto picture = make_pattern(240, 160, type);
        EXPECT_GT(max_difference(*full, *picture), 0);
        EXPECT_EQ(max_difference(*full, *picture, 4) > 0, true);
    }
}

TEST_F(TextBoxOpTest, SixteenBitRenderAgreesWithEightBitAndKeepsAlpha)
{
    // Index 0 holds the 8-bit run and index 1 the 16-bit run. The bases are the rendered inputs,
    // kept to compare the fourth channel.
    std::unique_ptr<ZGeneralPixelMap> results[2];
    std::unique_ptr<ZGeneralPixelMap> bases[2];
    for (int wide = 0; wide < 2; ++wide) {
        OperationNet net("Text", 1);
        auto picture = white_picture(160, 100, wide ? bgra16 : bgra8);
        auto* source = add_map_source(net, picture.release());
        bases[wide] = render(net, source);
        ASSERT_TRUE(bases[wide]);
        TextBoxOp* op = add_text_box(net, source);
        // The three colour channels of the text differ, so channels swapped in only one of the bit
        // depths would show.
        net.set_parameter(op->text_parameter(), "<span style=\"color:#204080\">Text</span>");
        set_frame(net, op, QPointF(10, 10), 140, 70, 0.0);
        results[wide] = render(net, op);
        ASSERT_TRUE(results[wide]);
    }
    int inked = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 160; ++x) {
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(sample(*results[1], x, y, k), sample(*results[0], x, y, k) * 257, 2 * 257) << x << "," << y;
            // The fourth channel is the base's, also under the text.
            ASSERT_EQ(sample(*results[0], x, y, 3), sample(*bases[0], x, y, 3)) << x << "," << y;
            ASSERT_EQ(sample(*results[1], x, y, 3), sample(*bases[1], x, y, 3)) << x << "," << y;
            inked += sample(*results[0], x, y, 0) < 200;
        }
    // Without enough ink the agreement above would say nothing, as two untouched white pictures
    // agree as well.
    EXPECT_GT(inked, 100);
}

// Uses the text every new box starts with. Opacity 0 has to reproduce the input exactly, and
// raising it to 1 on the same operation has to bring the text back, so a result kept from the
// first render must not be reused.
TEST_F(TextBoxOpTest, OpacityZeroPassesThroughAndGreyGivesNoOutput)
{
    OperationNet net("Text", 1);
    auto* source = add_map_source(net, make_pattern(120, 80, bgra8).release());
    const auto picture = render(net, source);
    ASSERT_TRUE(picture);
    TextBoxOp* op = add_text_box(net, source);
    set_frame(net, op, QPointF(10, 10), 100, 50, 0.0);
    net.set_parameter(op->opacity_parameter(), 0.0f);
    EXPECT_TRUE(op->is_pass_through(0));
    auto out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_TRUE(same_pixels(*out, *picture));
    net.set_parameter(op->opacity_parameter(), 1.0f);
    out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_FALSE(same_pixels(*out, *picture));

    // Half opacity: black text over white gives at darkest half the way.
    auto* white_source = add_map_source(net, white_picture(120, 80, bgra8).release());
    TextBoxOp* half = add_text_box(net, white_source);
    set_frame(net, half, QPointF(10, 10), 100, 50, 0.0);
    net.set_parameter(half->opacity_parameter(), 0.5f);
    out = render(net, half);
    ASSERT_TRUE(out);
    int darkest = 255;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            darkest = std::min(darkest, sample(*out, x, y, 1));
    // Black at opacity 0.5 over 255 gives 127.5. This needs at least one pixel wholly covered by a
    // stroke, which the large frame provides.
    EXPECT_NEAR(darkest, 128, 2);

    // A grey input can be connected, but the operation then offers no output map and refuses to
    // compute a non-empty area.
    auto* grey = add_map_source(net, make_flat(50, 50, grey8, 100).release());
    TextBoxOp* on_grey = add_text_box(net, grey);
    EXPECT_EQ(on_grey->inq_output(0), nullptr);
    EXPECT_FALSE(on_grey->compute_area(0, 0, OutputAreaMap(ZIntRect(0, 0, 50, 50))));
    EXPECT_TRUE(on_grey->compute_area(0, 0, OutputAreaMap(ZIntRect())) || on_grey->inq_output(0) == nullptr);
}

// Text may draw beyond its frame, so the area to redraw is wider than the frame. The test fixes
// that reach in numbers and then checks that a move reports both places.
TEST_F(TextBoxOpTest, MovingTheFrameInvalidatesTheOldAndTheNewReach)
{
    OperationNet net("Text", 1);
    auto* source = add_map_source(net, white_picture(600, 400, bgra8).release());
    TextBoxOp* op = add_text_box(net, source);
    set_frame(net, op, QPointF(100, 100), 100, 50, 0.0);
    // Reach: 1.2 of the width back from the right edge, 1.6 on from the
    // left one, 10 pixels around: x 80 .. 260, y 100 .. 150.
    EXPECT_EQ(op->inq_dirty_rect(), ZIntRect(70, 90, 270, 160));
    ASSERT_TRUE(render(net, op));
    ZIntRect invalidated;
    invalidated.set_empty();
    // Connected after the first render, so that only the move is recorded. It may be announced in
    // several signals, which are gathered into one bounding rectangle; the first replaces the
    // empty one.
    QObject::connect(op, &PixelMapOperation::output_invalidated, [&](int, ZIntRect area) {
        if (invalidated.is_empty())
            invalidated = area;
        else
            invalidated.unite(area);
    });
    // The centre moves from (150,125) to (400,300), which puts the 100 x 50 frame at x 350 to 450
    // and y 275 to 325.
    op->set_centre(QPointF(400, 300));
    // x 330 .. 510, y 275 .. 325, grown by 10.
    EXPECT_EQ(op->inq_dirty_rect(), ZIntRect(320, 265, 520, 335));
    ZIntRect both = ZIntRect(70, 90, 270, 160);
    both.unite(ZIntRect(320, 265, 520, 335));
    ASSERT_FALSE(invalidated.is_empty());
    // A rectangle that does not grow when united with another already contains it. A larger
    // invalidated area is therefore accepted.
    EXPECT_EQ(invalidated.united(both), invalidated) << "both the old and the new reach are redrawn";
    const auto out = render(net, op);
    ASSERT_TRUE(out);
    const Ink ink = find_ink(*out);
    // The old text lay around x 100 to 200 and y 100 to 150, so any remainder of it would pull
    // these lower bounds down.
    EXPECT_GE(ink.x0, 350);
    EXPECT_GE(ink.y0, 275) << "nothing left where the text was";
}

// A longer text has to widen the frame instead of being squeezed into it, with the centre staying
// in place.
TEST_F(TextBoxOpTest, EditingTheTextKeepsItsScale)
{
    OperationNet net("Text", 1);
    auto* source = add_map_source(net, white_picture(800, 600, bgra8).release());
    TextBoxOp* op = add_text_box(net, source);
    set_frame(net, op, QPointF(200, 200), 120, 60, 0.0);
    net.set_parameter(op->text_parameter(), "Text");
    const double iw = op->inq_document().inq_ideal_width();
    const double ih = op->inq_document().inq_height();
    const QPointF centre = op->inq_centre();
    // The scale is taken at the next change: a frame of 120 x 60.
    net.set_parameter(op->text_parameter(), "TextText");
    const double iw2 = op->inq_document().inq_ideal_width();
    // Makes sure that the second text really is much wider; otherwise the width check below could
    // pass without any refit.
    EXPECT_GT(iw2, 1.6 * iw);
    // The scale is frame width per unit of text width. If Text were 24 units wide, 120 / 24 = 5,
    // and a text of 48 units would need a frame of 240. Both texts are one line, so the height
    // stays 60.
    EXPECT_NEAR(op->inq_width(), 120.0 / iw * iw2, 1e-3);
    EXPECT_NEAR(op->inq_height(), 60.0, 1e-3);
    EXPECT_NEAR(op->inq_centre().x(), centre.x(), 1e-3);
    EXPECT_NEAR(op->inq_centre().y(), centre.y(), 1e-3);
    EXPECT_NEAR(op->inq_document().inq_height(), ih, 1e-9);
    // The corner handles now keep the text's proportions.
    EXPECT_EQ(op->inq_aspect_mode(), 2);
    EXPECT_NEAR(op->inq_aspect_width() / op->inq_aspect_height(), op->inq_width() / op->inq_height(), 1e-9);
    // The edit and the refit are one undo step.
    net.undo();
    EXPECT_EQ(op->text_parameter()->inq_value(), QString("Text"));
    EXPECT_NEAR(op->inq_width(), 120.0, 1e-3);
}

// Connects through the net, unlike the tests that use add_text_box, and so gets the refit that
// replaces the small default square.
TEST_F(TextBoxOpTest, ConnectingTheInputFitsTheFrameToTheText)
{
    OperationNet net("Text", 1);
    auto* source = add_map_source(net, white_picture(1000, 800, bgra8).release());
    auto* op = static_cast<TextBoxOp*>(net.add_operation(OpTypeIds::text_box, 1, 0, nullptr));
    ASSERT_TRUE(net.set_input(op, source, 0, 0));
    // Before any frame change the scale is 5: five times the text's natural
    // size, about the middle of the default square.
    EXPECT_NEAR(op->inq_width(), 5.0 * op->inq_document().inq_ideal_width(), 1e-3);
    EXPECT_NEAR(op->inq_height(), 5.0 * op->inq_document().inq_height(), 1e-3);
    EXPECT_NEAR(op->inq_centre().x(), 500.0, 1e-3);
    EXPECT_NEAR(op->inq_centre().y(), 400.0, 1e-3);
    const auto out = render(net, op);
    ASSERT_TRUE(out);
    const Ink ink = find_ink(*out);
    EXPECT_GT(ink.count, 200);
    // The frame is centred on x = 500, so ink on both sides shows that the text is drawn about the
    // centre and not from it.
    EXPECT_LT(ink.x0, 500);
    EXPECT_GT(ink.x1, 500);
}

// The picture comes from a file so that the loaded net can fetch it again by name. The temporary
// directory has to live until the last render for the same reason.
TEST_F(TextBoxOpTest, NetFileKeepsTheTextAndItsFrame)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString photo = dir.filePath("white.png");
    QImage white(320, 240, QImage::Format_RGB32);
    white.fill(Qt::white);
    ASSERT_TRUE(white.save(photo));
    const QString saved = dir.filePath("text.onet");
    const QString html = "<b>Hi</b> there";
    std::unique_ptr<ZGeneralPixelMap> first;
    QPointF centre;
    QSizeF size;
    {
        OperationNet net("Main", 1);
        auto* loader = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
        net.set_parameter(loader->file_name_parameter(), photo);
        auto* op = static_cast<TextBoxOp*>(net.add_operation(OpTypeIds::text_box, 1, 0, nullptr));
        ASSERT_TRUE(net.set_input(op, loader, 0, 0));
        net.set_parameter(op->text_parameter(), html);
        op->set_centre(QPointF(150, 100));
        op->set_angle(0.3);
        // Read back from the operation rather than written as constants, because the size comes
        // from refitting the frame to the font's measurements.
        centre = op->inq_centre();
        size = op->inq_size();
        first = render(net, op);
        ASSERT_TRUE(first);
        EXPECT_GT(find_ink(*first).count, 50);
        save_operation_net(net, ZFilePath(saved));
    }
    OperationNetSet nets = load_operation_net(ZFilePath(saved));
    ASSERT_TRUE(nets.main);
    TextBoxOp* op = nullptr;
    // The pointers of the first net ended with its scope, so the text box is found again by its
    // type id among the loaded operations.
    for (PixelMapOperation* candidate : nets.main->inq_operations())
        if (candidate->inq_type_id() == OpTypeIds::text_box)
            op = static_cast<TextBoxOp*>(candidate);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->text_parameter()->inq_value(), html);
    // The frame after loading is the stored one: the refit that follows the
    // load takes its scale from it.
    EXPECT_NEAR(op->inq_centre().x(), centre.x(), 1e-3);
    EXPECT_NEAR(op->inq_centre().y(), centre.y(), 1e-3);
    EXPECT_NEAR(op->inq_width(), size.width(), 1e-3);
    EXPECT_NEAR(op->inq_height(), size.height(), 1e-3);
    const auto again = render(*nets.main, op);
    ASSERT_TRUE(again);
    // The corners are only required to agree within 1e-3 after loading, so antialiased edges may
    // differ by a step or two.
    EXPECT_LE(max_difference(*again, *first), 2);
}

// Takes each text through typing, saving, loading and drawing. Counting user messages shows when a
// layout happens, because bounding a text during layout sends one.
TEST_F(TextBoxOpTest, HostileTextsLoadWithoutLayoutAndDrawWithinTheBounds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString photo = dir.filePath("white.png");
    QImage white(320, 240, QImage::Format_RGB32);
    white.fill(Qt::white);
    ASSERT_TRUE(white.save(photo));
    const QString table = "<table border=1><tr><td>c";
    const QString table_end = "</td></tr></table>";
    struct Case {
        const char* what;
        QString html;
    };
    // The repeat counts set the load: repeated(n) of both table strings nests n tables, 1 << 21
    // words of five characters make 10,485,760 characters, and 100 rows of 300 cells make 30,000.
    // The cells of that last case are left unclosed.
    const Case cases[] = {
        {"20 nested tables", table.repeated(20) + table_end.repeated(20)},
        {"5000 nested tables", table.repeated(5000) + table_end.repeated(5000)},
        {"10 MB of text", QString("<p>") + QString("word ").repeated(1 << 21) + "</p>"},
        // Lengths beyond Qt's fixed-point layout: a padding or spacing of
        // 10^8 never finished (killed at 600 s).
        {"padding of 10^8", "<table border=1 cellpadding=100000000><tr><td>c</td></tr></table>"},
        {"spacing of 10^8", "<table border=1 cellspacing=100000000><tr><td>c</td></tr></table>"},
        {"margin and indent", "<p style=\"margin-left:100000000px; text-indent:100000000px\">c</p>"
                              "<ul style=\"-qt-list-indent: 100000000\"><li>c</li></ul>"},
        {"font of 10^8 points", "<p><span style=\"font-size:100000000pt\">c</span></p>"},
        {"30,000 cells", "<table border=1>" + ("<tr>" + QString("<td>").repeated(300)).repeated(100) + "</table>"},
        {"a flat table of 100,000 cells", "<table border=1><tr>" + QString("<td>c</td>").repeated(100000) + "</table>"},
    };
    int messages = 0;
    // QOverload picks the one user_message signal with these three arguments. The connection is
    // kept because the lambda refers to a local counter.
    const QMetaObject::Connection counting =
        QObject::connect(&imaging_core, QOverload<QString, bool, QObject*>::of(&ImagingCore::user_message),
                         [&messages](QString, bool, QObject*) { ++messages; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString saved = dir.filePath("hostile.onet");
        {
            OperationNet net("Main", 1);
            auto* loader = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
            net.set_parameter(loader->file_name_parameter(), photo);
            auto* op = static_cast<TextBoxOp*>(net.add_operation(OpTypeIds::text_box, 1, 0, nullptr));
            ASSERT_TRUE(net.set_input(op, loader, 0, 0));
            // Reset after connecting, so that only a message caused by the typed text is counted.
            messages = 0;
            // Typed in: bounded at once, and the user is told.
            net.set_parameter(op->text_parameter(), c.html);
            EXPECT_EQ(messages, 1);
            // Saves the text parameter, which keeps the full text. The bounds apply to the
            // document laid out from it, so the file still holds the oversized text for the load
            // below.
            save_operation_net(net, ZFilePath(saved));
        }
        messages = 0;
        OperationNetSet nets = load_operation_net(ZFilePath(saved));
        ASSERT_TRUE(nets.main);
        TextBoxOp* op = nullptr;
        for (PixelMapOperation* candidate : nets.main->inq_operations())
            if (candidate->inq_type_id() == OpTypeIds::text_box)
                op = static_cast<TextBoxOp*>(candidate);
        ASSERT_NE(op, nullptr);
        // The text is kept as stored, and nothing was laid out while reading
        // (a layout bounds the text and tells the user so).
        EXPECT_EQ(op->text_parameter()->inq_value(), c.html);
        EXPECT_EQ(messages, 0);
        ASSERT_TRUE(render(*nets.main, op));
        EXPECT_EQ(messages, 1) << "drawn bounded, once told";
        // Unbounded, 20 nested tables took about 17 s to load and 5000
        // crashed: what was laid out is within every bound. (The time of the
        // load and the drawing is measured by the Text Box benchmark.)
        const TextBoxDocument& document = op->inq_document();
        EXPECT_LE(document.inq_table_depth(), TextBoxDocument::max_table_depth);
        EXPECT_LE(document.inq_table_cells(), TextBoxDocument::max_table_cells);
        // QTextDocument counts the closing paragraph separator as a character, hence one more than
        // the length allowed for the text.
        EXPECT_LE(document.characterCount(), TextBoxDocument::max_text_length + 1);
        // Drawing again must not repeat the message: the text has not changed since the user was
        // told.
        ASSERT_TRUE(render(*nets.main, op, 1));
        EXPECT_EQ(messages, 1);
    }
    // Ends the connection while the counter still exists, as imaging_core is not local to this
    // test.
    QObject::disconnect(counting);
}

// Moves and turns a rendered text box, then steps back and forth through the undo history,
// requiring exact pixels both ways.
TEST_F(TextBoxOpTest, UndoingAFrameMoveRestoresThePixels)
{
    OperationNet net("Text", 1);
    auto* source = add_map_source(net, make_pattern(300, 200, bgra8).release());
    TextBoxOp* op = add_text_box(net, source);
    net.set_parameter(op->text_parameter(), "<i>Text</i>");
    set_frame(net, op, QPointF(20, 30), 150, 60, 10.0);
    const auto before = render(net, op);
    ASSERT_TRUE(before);
    op->set_centre(QPointF(200, 140));
    op->set_angle(-0.4);
    const auto moved = render(net, op);
    ASSERT_TRUE(moved);
    // Shows that the move changed the picture clearly, so that the equality after undoing is a
    // real restoration.
    EXPECT_GT(max_difference(*moved, *before), 50);
    // Setting the centre and setting the angle are two separate undo steps, so two calls are
    // needed to return to the first frame, and two redos to leave it again.
    net.undo();
    net.undo();
    const auto undone = render(net, op);
    ASSERT_TRUE(undone);
    EXPECT_TRUE(same_pixels(*undone, *before)) << max_difference(*undone, *before, 4);
    net.redo();
    net.redo();
    const auto redone = render(net, op);
    ASSERT_TRUE(redone);
    EXPECT_TRUE(same_pixels(*redone, *moved)) << max_difference(*redone, *moved, 4);
}
