// Text Box documents given hostile texts: the time to bound the text, let Qt
// read and lay it out, and draw it, for the texts a damaged or hostile net
// file may carry (deep nesting, long texts, huge tables). The tests hold the
// work to its bounds (nesting, cells, length); how long that work takes on
// this machine is measured here.
#include "operations/place/TextBoxDocument.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdlib>
#include <memory>

namespace {

// Qt lays text out only with a GUI application; the benchmarks run without
// a display.
void ensure_gui_application()
{
    static std::unique_ptr<QGuiApplication> app;
    if (QGuiApplication::instance())
        return;
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "operations_core_bench";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QGuiApplication>(argc, argv);
}

QString hostile_text(int which)
{
    const QString table = "<table border=1><tr><td>c";
    const QString table_end = "</td></tr></table>";
    switch (which) {
    case 0:
        return table.repeated(20) + table_end.repeated(20);
    case 1:
        return table.repeated(5000) + table_end.repeated(5000);
    case 2:
        return QString("<p>") + QString("word ").repeated(1 << 21) + "</p>";
    case 3:
        return "<table border=1>" + ("<tr>" + QString("<td>").repeated(300)).repeated(100) + "</table>";
    default:
        return "<table border=1><tr>" + QString("<td>c</td>").repeated(100000) + "</table>";
    }
}

const char* const text_names[] = {"20 nested tables", "5000 nested tables", "10 MB of text", "30,000 cells",
                                  "a flat table of 100,000 cells"};

// Bounding, reading and laying out one hostile text, then drawing it into a
// picture of 1000 x 1000.
void BM_TextBox_HostileTextSetAndDrawn(benchmark::State& state)
{
    ensure_gui_application();
    const QString html = hostile_text(int(state.range(0)));
    state.SetLabel(text_names[state.range(0)]);
    QImage image(1000, 1000, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        TextBoxDocument document;
        document.set_text(html);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        document.drawContents(&painter, QRectF(0, 0, 1000, 1000));
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_TextBox_HostileTextSetAndDrawn)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Only the bounding of the text, before Qt sees it: linear in its length.
void BM_TextBox_BoundText(benchmark::State& state)
{
    const QString html = hostile_text(int(state.range(0)));
    state.SetLabel(text_names[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(TextBoxDocument::bound_text(html).html.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * html.size() * 2);
}
BENCHMARK(BM_TextBox_BoundText)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

} // namespace
