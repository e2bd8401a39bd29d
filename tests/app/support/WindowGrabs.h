// Pictures of the window for a person to look at: when the window tests
// keep artefacts (ORVENNA_WINDOW_ARTEFACTS names a folder), the window as it
// stands, once at 1920 x 1080 and once at 1280 x 800. Nothing is checked
// here; the tests check what a test can see.
#pragma once

#include <QString>

#include <functional>

class QQuickView;

// Saves <artefacts>/<name>.1920.png and <name>.1280.png; before each grab
// the window takes that size and ready() is waited for (at most 10 s),
// the window's events going meanwhile. The window keeps 1280 x 800 after.
// False when artefacts are kept and a picture could not be saved.
bool save_window_grabs(QQuickView* view, const QString& name, const std::function<bool()>& ready = nullptr);
