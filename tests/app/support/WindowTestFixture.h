// The program's window for tests: the real main.qml in a QQuickView with the
// image item's editor thread running. Software Qt Quick, on the offscreen
// platform or on xcb under a virtual X server. When ORVENNA_WINDOW_ARTEFACTS
// names a folder, every test saves its window there as it ends.
#pragma once

#include <gtest/gtest.h>

#include <QQuickView>
#include <QVariant>

#include <memory>

class QmlVistelItem;
class ZGeneralPixelMap;
struct ZIntRect;

// A copy of the view the item shows once it stands refined (not the
// original, no refinement pending), with its mip level and its rectangle
// in picture pixels; false while there is none.
bool take_refined_view(QmlVistelItem* item, std::unique_ptr<ZGeneralPixelMap>& shown, int& level, ZIntRect& rect);
// The mean colourfulness of a view (largest minus smallest channel of each
// pixel), -1 for an empty one: a photo in colour, a greyed one near 0.
double view_colourfulness(const ZGeneralPixelMap& view);

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A function of main.qml's root, called as the window's own controls
    // call it.
    QVariant call(const char* function, const QVariant& argument = QVariant());
    QObject* find(const char* object_name) const;
    // A copy of the view once it shows the result refined, with its level
    // and its rectangle (level-0 pixels); null while it does not.
    std::unique_ptr<ZGeneralPixelMap> refined_view(int& level, ZIntRect& rect) const;

    std::unique_ptr<QQuickView> view;
    QmlVistelItem* item = nullptr;
};
