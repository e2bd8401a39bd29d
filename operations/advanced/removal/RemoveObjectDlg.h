// RemoveObjectDlg: the small tool window "Remove Area Settings" with the
// sliders Contrast, Recolor and Margin of one destination area.
//
// The sliders start from the area's values as the canvas shows them; only
// dragging a handle changes the area, through a request to the operation
// (no undo step). Page steps, the wheel and the keys move a slider without
// changing anything.
//
// Threads: the GUI thread; the records are never touched here.
#pragma once

#include "operations/advanced/removal/RemoveObjectAreaCopy.h"

#include <QWidget>

class QFormLayout;
class QLabel;
class QSlider;
class QVBoxLayout;

class RemoveObjectDlg : public QWidget {
    Q_OBJECT

public:
    // area_index: the area's place in the operation's list, as the requests
    // to gestures name it.
    RemoveObjectDlg(QWidget* parent, const RemoveObjectAreaCopy& area, RemoveObjectGestures* gestures, int area_index);

    struct Form {
        QVBoxLayout* verticalLayout = nullptr;
        QWidget* widget = nullptr;
        QFormLayout* formLayout = nullptr;
        QLabel* label = nullptr;
        QSlider* contrast_slider = nullptr;
        QLabel* label_2 = nullptr;
        QSlider* unrelight_slider = nullptr;
        QLabel* label_3 = nullptr;
        QSlider* edges_slider = nullptr;
    };
    const Form& inq_form() const { return ui; }

private slots:
    void on_contrast_slider_sliderMoved(int new_val);
    void on_unrelight_slider_sliderMoved(int new_val);
    void on_edges_slider_sliderMoved(int new_val);

private:
    void setup_form();
    void send(RemoveObjectSetting which, int new_val);

    Form ui;
    RemoveObjectGestures* gestures;
    int area_index;
};
