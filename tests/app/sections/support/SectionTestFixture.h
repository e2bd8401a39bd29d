// What the section tests share: every kind registered, the source tree's
// data folder (the Recolor styles), no GUI thread (changes go straight to
// their nets, as on the editor thread) and a recording editor interface;
// sections an editor let go of are deleted before the test's nets go.
#pragma once

#include "app/item/GuiThread.h"
#include "foundation/files/ZFilePath.h"
#include "registration/AllOpsRegistration.h"
#include "tests/app/support/RecordingNetEditor.h"
#include "tests/support/SourceFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

class SectionTestFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_all_ops();
        saved_gui = gui_thread.load();
        gui_thread = nullptr;
        saved_data = inq_data_directory();
        set_data_directory(ZFilePath(inq_source_path("/data"), true));
    }
    void TearDown() override
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        gui_thread = saved_gui;
        set_data_directory(saved_data);
    }

    QThread* saved_gui = nullptr;
    ZFilePath saved_data;
    RecordingNetEditor editor;
};
