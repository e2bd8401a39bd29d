// PresetPreviewImageProvider: the image provider "PresetPreview" of the
// window. An id is a section's display name, "/", and the index of a preset
// in that section's list (a "?..." after it, which the window adds to make
// the engine ask again, is ignored). The answer is the preview stored in the
// preset entry, whatever size is asked, at once; the request is recorded
// and the editor thread takes the recorded requests one at a time to draw
// the previews asked for, the section asked for last first and within a
// section the lower indexes first.
//
// One provider serves the program; the editor it asks is the window's open
// editor, which the window names when it takes an editor over; an editor
// made while none is asked is asked until then. An editor made beside the
// open one (an opening that may still fail, a project read elsewhere)
// never takes the previews away. An editor leaves as it goes, under the
// provider's mutex, so no request reaches a destroyed editor. Lock order: the provider's mutex
// before the editor's section mutex.
#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

class EditorSection;
class QQmlEngine;
class VistelEditor;

struct PreviewRequest {
    int index = 0;
    EditorSection* section = nullptr;
};

class PresetPreviewImageProvider : public QQuickImageProvider {
public:
    PresetPreviewImageProvider();
    ~PresetPreviewImageProvider() override;

    // Null for an id without both parts, an unknown section or an index
    // outside its list; otherwise the entry's preview, and the request is
    // recorded.
    QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override;

    // The request to serve next (index 0 and a null section when none).
    static PreviewRequest take_request();
    // Drops every recorded request (the sections they name are going).
    static void clear_requests();
    // The editor asked from now on; an editor that goes calls
    // editor_gone, which forgets it when it is the one asked.
    static void set_editor(VistelEditor* editor);
    // The same, only while no editor is asked (every editor offers itself
    // when it is made).
    static void offer_editor(VistelEditor* editor);
    static void editor_gone(VistelEditor* editor);
};

// Adds the provider to the window's engine (qml_engine) as "PresetPreview";
// the engine owns it.
void install_preset_preview_provider();
// The same for another engine (a window made by a test).
void install_preset_preview_provider(QQmlEngine* engine);
