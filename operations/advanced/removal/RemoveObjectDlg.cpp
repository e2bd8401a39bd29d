/*
 * Small tool window with three sliders for the settings of one destination area. The constructor
 * builds the form, then places the sliders from the area's copy. From then on data flows one way:
 * dragging a handle calls the slot matched to it by name, and send turns the position into a
 * fraction for the gestures object, together with the area index. The dialog keeps no setting
 * values of its own beyond the slider positions.
 */
#include "operations/advanced/removal/RemoveObjectDlg.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QLabel>
#include <QMetaObject>
#include <QSlider>
#include <QVBoxLayout>

RemoveObjectDlg::RemoveObjectDlg(QWidget* parent, const RemoveObjectAreaCopy& area, RemoveObjectGestures* gestures,
                                 int area_index)
    : QWidget(parent, Qt::Tool), gestures(gestures), area_index(area_index)
{
    // Must come first, since it creates the sliders set below. A brushed area still at its
    // starting values opens with Contrast at 50, Recolor at 60 and Margin at 20.
    setup_form();
    // Products truncated toward zero in single precision; the sliders clamp
    // (Margin stops at 99). setValue emits no sliderMoved, so opening the
    // dialog changes nothing.
    ui.contrast_slider->setValue(static_cast<int>(area.contrast * 100.0f));
    ui.unrelight_slider->setValue(static_cast<int>(area.unrelight * 100.0f));
    ui.edges_slider->setValue(static_cast<int>(area.edges * 100.0f));
}

void RemoveObjectDlg::setup_form()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("RemoveObjectDlgClass"));
    resize(227, 87);
    ui.verticalLayout = new QVBoxLayout(this);
    ui.verticalLayout->setSpacing(0);
    ui.verticalLayout->setContentsMargins(0, 0, 0, 0);
    ui.verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    ui.widget = new QWidget(this);
    ui.widget->setObjectName(QStringLiteral("widget"));
    ui.formLayout = new QFormLayout(ui.widget);
    ui.formLayout->setSpacing(6);
    ui.formLayout->setContentsMargins(11, 11, 11, 11);
    ui.formLayout->setObjectName(QStringLiteral("formLayout"));

    // The label and slider pointers are taken by reference so that the ui fields get filled in.
    // The slider's object name is more than a tag: the slot connection at the end of setup_form
    // depends on it.
    auto make_row = [this](int row, QLabel*& label, const char* label_name, QSlider*& slider, const char* slider_name) {
        label = new QLabel(ui.widget);
        label->setObjectName(QString::fromLatin1(label_name));
        ui.formLayout->setWidget(row, QFormLayout::LabelRole, label);
        slider = new QSlider(ui.widget);
        slider->setObjectName(QString::fromLatin1(slider_name));
        slider->setOrientation(Qt::Horizontal);
        ui.formLayout->setWidget(row, QFormLayout::FieldRole, slider);
    };
    make_row(0, ui.label, "label", ui.contrast_slider, "contrast_slider");
    // Qt's default maximum is 99; 100 lets the handle reach a full 1.0.
    ui.contrast_slider->setMaximum(100);
    make_row(1, ui.label_2, "label_2", ui.unrelight_slider, "unrelight_slider");
    ui.unrelight_slider->setMaximum(100);
    make_row(2, ui.label_3, "label_3", ui.edges_slider, "edges_slider");
    ui.verticalLayout->addWidget(ui.widget);

    setWindowTitle(QCoreApplication::translate("RemoveObjectDlgClass", "Remove Area Settings"));
    ui.label->setText(QCoreApplication::translate("RemoveObjectDlgClass", "Contrast"));
    ui.label_2->setText(QCoreApplication::translate("RemoveObjectDlgClass", "Recolor"));
    ui.label_3->setText(QCoreApplication::translate("RemoveObjectDlgClass", "Margin"));
    // Connects each slot named on_<object name>_<signal> to the child of that name, so it has to
    // run after the sliders exist and are named. Renaming a slider or a slot on one side alone
    // still compiles but loses the connection.
    QMetaObject::connectSlotsByName(this);
}

void RemoveObjectDlg::send(RemoveObjectSetting which, int new_val)
{
    // The float cast keeps the division from being an integer one: 37 is sent as 0.37, not 0.
    // Without a gestures object the move is dropped.
    if (gestures)
        gestures->set_area_setting(area_index, which, static_cast<float>(new_val) / 100.0f);
}

void RemoveObjectDlg::on_contrast_slider_sliderMoved(int new_val)
{
    send(RemoveObjectSetting::contrast, new_val);
}

void RemoveObjectDlg::on_unrelight_slider_sliderMoved(int new_val)
{
    send(RemoveObjectSetting::unrelight, new_val);
}

void RemoveObjectDlg::on_edges_slider_sliderMoved(int new_val)
{
    send(RemoveObjectSetting::edges, new_val);
}
