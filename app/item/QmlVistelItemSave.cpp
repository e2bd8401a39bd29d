// Saving the user's work through the image item: the project (".kx") and the
// exported picture (JPEG or TIFF). The invokables refuse names that cannot
// be written at once and queue one request; the editor thread carries it out
// and ends every request, however it went, with work_done. A failure there is
// the user's message (the native path and the writer's reason), never the
// loop's "please restart": the editor is sound after a failed save.
#include "app/item/QmlVistelItem.h"

#include "app/editor/FailureReason.h"
#include "foundation/errors/ZException.h"
#include "operations/core/operation/RenderProgress.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <QDir>
#include <QMutexLocker>

#include <algorithm>
#include <exception>
#include <new>

// The progress sink of an export: the render's progress goes to the window
// (the write that follows is its last tenth) and the cancel flag stops it.
class QmlVistelItem::WorkWatch : public RenderProgress {
public:
    explicit WorkWatch(QmlVistelItem* item) : item(item) {}
    bool is_cancel_requested() override { return item->cancel_requested.load(); }
    void set_progress(double fraction) override
    {
        const double shown = 0.9 * std::max(0.0, std::min(fraction, 1.0));
        if (shown - last >= 0.01) {
            last = shown;
            emit item->work_progress(shown);
        }
    }

private:
    QmlVistelItem* item;
    double last = 0.0;
};

namespace {

// The busy indicator runs while the object lives.
struct BusyScope {
    QmlVistelItem* item;
    explicit BusyScope(QmlVistelItem* item) : item(item) { emit item->start_busy(); }
    ~BusyScope() { emit item->end_busy(); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

// What the user reads when the editor thread's save failed.
QString failure_text(const QString& what, const QString& path)
{
    return QmlVistelItem::tr("%1 %2:\n").arg(what, QDir::toNativeSeparators(path));
}

template <typename F>
QString run_for_message(const QString& what, const QString& path, F&& work)
{
    try {
        work();
        return QString();
    } catch (const SaveRefused& e) {
        return QString::fromUtf8(e.what());
    } catch (const ZException& e) {
        log_failure(QStringLiteral("%1 %2").arg(what, QDir::toNativeSeparators(path)), e);
        return failure_text(what, path) + write_failure_reason(e, path);
    } catch (const std::bad_alloc&) {
        return failure_text(what, path) + QmlVistelItem::tr("There is not enough memory.");
    } catch (const std::exception& e) {
        return failure_text(what, path) + QString::fromLocal8Bit(e.what());
    }
}

} // namespace

QString QmlVistelItem::inq_file_path()
{
    QMutexLocker lock(&queue_mutex);
    return open_file;
}

QString QmlVistelItem::inq_loading_file()
{
    return loading_file;
}

void QmlVistelItem::queue_work(int type, const QString& file, const QString& problem, int word0, int word1)
{
    if (!problem.isEmpty()) {
        emit work_done(false, problem);
        return;
    }
    cancel_requested = false;
    EditorRequest request = make_request(type);
    request.text = file;
    request.set_int_word(0, word0);
    request.set_int_word(1, word1);
    enqueue_editor_request(request);
}

void QmlVistelItem::export_image(QString path, int jpeg_quality, int bits)
{
    guarded([&] {
        const QString file = local_path(path);
        queue_work(ER_EXPORT_IMAGE, file, VistelEditor::export_name_problem(file), jpeg_quality, bits);
    });
}

void QmlVistelItem::save_project(QString path)
{
    guarded([&] {
        const QString file = local_path(path);
        queue_work(ER_SAVE_PROJECT, file, VistelEditor::project_name_problem(file), 0, 0);
    });
}

void QmlVistelItem::cancel_work()
{
    cancel_requested = true;
}

void QmlVistelItem::update_modified()
{
    const bool now = editor && editor->is_modified();
    if (modified.exchange(now) != now)
        emit modified_changed();
}

void QmlVistelItem::retake_source()
{
    if (!editor)
        return;
    ZVirtualGeneralPixelMapComponentPtr picture = editor->inq_source_component();
    {
        QMutexLocker display(&display_mutex);
        if (picture == source)
            return;
        source = picture;
        source_level = picture ? picture->inq_level_container_ptr(0) : nullptr;
        source_dirty = true;
        view_dirty = true;
    }
    emit request_update();
}

void QmlVistelItem::save_project_sequence(const EditorRequest& request)
{
    const BusyScope busy(this);

    const QString path = request.text;
    emit work_progress(0.0);
    const QString message = run_for_message(tr("The project could not be saved as"), path, [&] {
        if (!editor)
            throw SaveRefused(tr("There is no photo to save."));
        editor->save_op_net(path);
    });
    const bool ok = message.isEmpty();
    if (ok) {
        {
            QMutexLocker lock(&queue_mutex);
            open_file = path;
        }
        emit file_path_changed();
        emit work_progress(1.0);
    }
    update_modified();
    emit work_done(ok, message);
}

void QmlVistelItem::export_sequence(const EditorRequest& request)
{
    const BusyScope busy(this);

    const QString path = request.text;
    WorkWatch watch(this);
    bool written = false;
    emit work_progress(0.0);
    QString message = run_for_message(tr("The picture could not be exported to"), path, [&] {
        if (!editor)
            throw SaveRefused(tr("There is no photo to export."));
        written = editor->export_image(path, int(request.int_word(0)), int(request.int_word(1)), &watch, false);
    });
    if (message.isEmpty() && !written)
        message = tr("The export to %1 was cancelled; nothing was written.").arg(QDir::toNativeSeparators(path));
    if (written)
        emit work_progress(1.0);
    // Told before the photo is read back for the display, which may take a
    // while: the file is complete (or not) already.
    emit work_done(written, message);
    // The loader may have read the photo again for the export: the display
    // goes back to its own reading, and the window lets go of the pixels it
    // replaced.
    const QString after = run_for_message(tr("The photo could not be shown again after exporting to"), path, [&] {
        if (editor)
            editor->reload_after_export();
        retake_source();
    });
    if (!after.isEmpty())
        emit error(after);
}
