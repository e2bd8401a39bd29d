/*
 * Answers the window's image requests from the asked editor's preset entries and leaves a note of
 * each answered request for whoever draws the previews. The notes form a stack served from its
 * end: requestImage inserts by priority and take_request removes the last. The asked editor and
 * the notes are file-level state under provider_mutex. When the asked editor is replaced or
 * leaves, the notes are emptied too, because they hold bare section pointers.
 */
#include "app/editor/PresetPreviewImageProvider.h"

#include "app/editor/VistelEditor.h"
#include "app/sections/EditorSection.h"
#include "app/sections/PresetEntry.h"
#include "app/shell/ApplicationShell.h"

#include <QMutex>
#include <QMutexLocker>
#include <QQmlEngine>

namespace {

// The program has one provider: its state lives here, so editors register
// with it whether or not a window made one.
QMutex provider_mutex;
VistelEditor* asked_editor = nullptr;
QList<PreviewRequest> requests;

} // namespace

PresetPreviewImageProvider::PresetPreviewImageProvider() : QQuickImageProvider(QQmlImageProviderBase::Image) {}

PresetPreviewImageProvider::~PresetPreviewImageProvider() = default;

QImage PresetPreviewImageProvider::requestImage(const QString& id, QSize* size, const QSize& requested_size)
{
    (void)requested_size;
    QMutexLocker lock(&provider_mutex);
    const int slash = id.indexOf(QLatin1Char('/'));
    if (slash < 0 || !asked_editor)
        return QImage();
    const QString name = id.left(slash);
    QString index_text = id.mid(slash + 1);
    // Cuts the text at the first question mark: "Sky/3?17" gives the name "Sky" and the index text
    // "3".
    index_text.truncate(index_text.indexOf(QLatin1Char('?')) < 0 ? index_text.size()
                                                                  : index_text.indexOf(QLatin1Char('?')));
    if (index_text.isEmpty())
        return QImage();
    EditorSection* section = asked_editor->find_section(name, false);
    if (!section)
        return QImage();
    bool number = false;
    int index = index_text.toInt(&number, 10);
    // Text that is not a number, as in "Sky/abc", asks for preset 0 instead of failing.
    if (!number)
        index = 0;
    PresetEntry* entry = section->inq_preset(index);
    if (!entry)
        return QImage();
    // After the last request of this section that is above the new index,
    // so the section's lower indexes are served first.
    int at = requests.size();
    // The end is served first, so a section's indexes must fall towards it. With 5, 2 recorded for
    // one section, a new 3 steps below the 2 and stops at the 5, giving 5, 3, 2. Another section's
    // request at the end stops the loop at once, so the new one is served next. Repeated requests
    // are kept.
    while (at > 0 && requests[at - 1].section == section && requests[at - 1].index <= index)
        --at;
    requests.insert(at, PreviewRequest{index, section});
    const QImage image = entry->inq_preview();
    if (size)
        *size = image.size();
    return image;
}

PreviewRequest PresetPreviewImageProvider::take_request()
{
    QMutexLocker lock(&provider_mutex);
    return requests.isEmpty() ? PreviewRequest() : requests.takeLast();
}

void PresetPreviewImageProvider::clear_requests()
{
    QMutexLocker lock(&provider_mutex);
    requests.clear();
}

void PresetPreviewImageProvider::set_editor(VistelEditor* editor)
{
    QMutexLocker lock(&provider_mutex);
    asked_editor = editor;
    requests.clear();
}

void PresetPreviewImageProvider::offer_editor(VistelEditor* editor)
{
    QMutexLocker lock(&provider_mutex);
    if (!asked_editor) {
        asked_editor = editor;
        requests.clear();
    }
}

void PresetPreviewImageProvider::editor_gone(VistelEditor* editor)
{
    QMutexLocker lock(&provider_mutex);
    if (asked_editor == editor) {
        asked_editor = nullptr;
        requests.clear();
    }
}

void install_preset_preview_provider()
{
    install_preset_preview_provider(qml_engine);
}

void install_preset_preview_provider(QQmlEngine* engine)
{
    if (engine)
        engine->addImageProvider(QStringLiteral("PresetPreview"), new PresetPreviewImageProvider);
}
