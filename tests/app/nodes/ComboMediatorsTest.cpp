#include "app/nodes/FileSwitchMediator.h"
#include "app/nodes/SelectionMediator.h"

#include "app/item/GuiThread.h"
#include "app/nodes/ComboNodes.h"
#include "operations/merge/MergeOp.h"
#include "operations/source/LoadImageOp.h"
#include "registration/AllOpsRegistration.h"
#include "tests/operations/core/support/RecordingNetEditor.h"
#include "tests/operations/core/support/NetTestKinds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <thread>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// A picture source (the base), an image loader (the file branch) feeding
// a consumer, and a merge whose opacity switches the replacement; the
// mediator's folder is a temporary one.
class FileSwitchMediatorTest : public testing::Test {
protected:
    void SetUp() override
    {
        gui_thread = QThread::currentThread();
        register_all_ops();
        base = static_cast<NetTestSourceOp*>(net.add_operation(&source_meta, 0, 0, nullptr));
        base->set_size(8, 8);
        loader = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
        consumer = static_cast<NetTestAdjustOp*>(net.add_operation(&adjust_meta, 0, 0, nullptr));
        second = static_cast<NetTestAdjustOp*>(net.add_operation(&adjust_meta, 0, 0, nullptr));
        base_holder = static_cast<NetTestAdjustOp*>(net.add_operation(&adjust_meta, 0, 0, nullptr));
        file_holder = static_cast<NetTestAdjustOp*>(net.add_operation(&adjust_meta, 0, 0, nullptr));
        switcher = static_cast<MergeOp*>(net.add_operation(OpTypeIds::merge, 0, 0, nullptr));
        ASSERT_TRUE(loader && switcher);
        net.set_input(consumer, loader, 0, 0);
        net.set_input(second, loader, 0, 0);
        net.set_parameter(base_holder->area(), 3);
        net.set_parameter(file_holder->area(), 4);
        net.clear_undo_stack();
    }

    void make_files(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            QFile file(folder.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }

    // Set up as the Sky section does: jpg files, then tif files, a second
    // switched input, the two holders and one component parameter.
    std::unique_ptr<FileSwitchMediator> make()
    {
        auto mediator = std::make_unique<FileSwitchMediator>(&editor);
        mediator->set_up(base, loader, loader, 0, consumer, switcher,
                         ZFilePath(folder.path() + QStringLiteral("/*.jpg")));
        mediator->add_files(ZFilePath(folder.path() + QStringLiteral("/*.tif")));
        mediator->add_switched_input(second, 0, loader, 0);
        mediator->set_components(base_holder->area(), file_holder->area());
        mediator->add_component_parameter(consumer->area());
        return mediator;
    }

    float opacity() const { return switcher->opacity_parameter()->inq_value(); }
    QString file() const { return QDir::cleanPath(loader->file_name_parameter()->inq_value()); }

    QTemporaryDir folder;
    MetaNetTestSourceOp source_meta;
    MetaNetTestAdjustOp adjust_meta;
    OperationNet net{"switch-test", 1};
    NetTestSourceOp* base = nullptr;
    LoadImageOp* loader = nullptr;
    NetTestAdjustOp* consumer = nullptr;
    NetTestAdjustOp* second = nullptr;
    NetTestAdjustOp* base_holder = nullptr;
    NetTestAdjustOp* file_holder = nullptr;
    MergeOp* switcher = nullptr;
    RecordingNetEditor editor;
};

TEST_F(FileSwitchMediatorTest, AnEmptyFolderOffersOriginalAndNone)
{
    auto mediator = make();
    EXPECT_EQ(mediator->inq_values(), (QStringList{"Original", "None"}));
    EXPECT_EQ(mediator->inq_off_value(), 0);
    // The pattern handed out is a copy.
    ZFilePath pattern = mediator->inq_pattern();
    pattern.set_name(ZWideString(QStringLiteral("x.png")));
    EXPECT_EQ(mediator->inq_pattern().inq_name().to_qstring(), QStringLiteral("*.jpg"));
}

TEST_F(FileSwitchMediatorTest, PicksRewireTheInputsAndSwitchTheOpacity)
{
    make_files({"b.jpg", "a.jpg", "c.tif"});
    auto mediator = make();
    ASSERT_EQ(mediator->inq_values(), (QStringList{"Original", "None", "a", "b", "c"}));

    // A file listed by "*.tif" loads as that .tif file.
    mediator->set_cur_value(4);
    EXPECT_EQ(file(), QDir::cleanPath(folder.filePath(QStringLiteral("c.tif"))));
    EXPECT_EQ(opacity(), 1.0f);
    EXPECT_EQ(consumer->inq_input_source(0), loader);
    EXPECT_EQ(consumer->area()->inq_value(), 4);
    EXPECT_EQ(mediator->inq_cur_value(), 4);
    // "None" leaves the inputs and the file.
    mediator->set_cur_value(1);
    EXPECT_EQ(opacity(), 0.0f);
    EXPECT_EQ(file(), QDir::cleanPath(folder.filePath(QStringLiteral("c.tif"))));
    EXPECT_EQ(consumer->inq_input_source(0), loader);
    EXPECT_EQ(mediator->inq_cur_value(), 1);
    // "Original": both consumers read the base; it reads so at opacity 0 too.
    mediator->set_cur_value(0);
    EXPECT_EQ(consumer->inq_input_source(0), base);
    EXPECT_EQ(second->inq_input_source(0), base);
    EXPECT_EQ(consumer->area()->inq_value(), 3);
    EXPECT_EQ(opacity(), 1.0f);
    net.set_parameter(switcher->opacity_parameter(), 0.0f);
    EXPECT_EQ(mediator->inq_cur_value(), 0);
    // A file again: opacity back to 1, inputs rewired.
    mediator->set_cur_value(2);
    EXPECT_EQ(opacity(), 1.0f);
    EXPECT_EQ(second->inq_input_source(0), loader);
    EXPECT_EQ(mediator->inq_cur_value(), 2);
    // Out of range: nothing.
    const int steps = net.inq_undo_stack()->count();
    mediator->set_cur_value(5);
    mediator->set_cur_value(-1);
    EXPECT_EQ(net.inq_undo_stack()->count(), steps);
    // Each pick was one undo step.
    net.undo();
    EXPECT_EQ(consumer->inq_input_source(0), base);
    EXPECT_EQ(opacity(), 0.0f);
}

TEST_F(FileSwitchMediatorTest, AGuiThreadPickIsOneQueuedMacroAndTheComboHearsOfIt)
{
    make_files({"a.jpg"});
    editor.request_thread = QThread::currentThread();
    auto mediator = make();
    MediatedComboNode combo(nullptr, &editor, QStringLiteral("Clouds"), 1, 0, mediator.get());
    EXPECT_EQ(combo.inq_n_values(), 3);
    EXPECT_EQ(combo.inq_off_value(), 0);
    int changed = 0;
    QVector<int> called;
    QObject::connect(&combo, &ComboNode::cur_value_changed, [&] { ++changed; });
    QObject::connect(&combo, &MediatedComboNode::set_value_called, [&](int i) { called << i; });
    combo.set_cur_value(2);
    EXPECT_EQ(called, QVector<int>{2});
    // The combo's macro holds the mediator's, so that what a section does
    // on hearing of the pick joins it.
    ASSERT_EQ(editor.log.size(), 9);
    EXPECT_EQ(editor.log[1], QStringLiteral("begin macro"));
    EXPECT_EQ(editor.log[7], QStringLiteral("end macro"));
    EXPECT_EQ(editor.log.first(), QStringLiteral("begin macro"));
    EXPECT_EQ(editor.log.last(), QStringLiteral("end macro"));
    EXPECT_EQ(opacity(), 1.0f);
    EXPECT_EQ(combo.inq_cur_value(), -1);
    editor.run_requests();
    EXPECT_EQ(net.inq_undo_stack()->count(), 1);
    EXPECT_GT(changed, 0);
    EXPECT_EQ(combo.inq_cur_value(), 2);
    EXPECT_EQ(file(), QDir::cleanPath(folder.filePath(QStringLiteral("a.jpg"))));
}

// The switch's parameters tell the mediator of changes by direct calls from
// the thread that made them; mediators going on the GUI thread meanwhile,
// as when a section closes, are not read once gone.
TEST_F(FileSwitchMediatorTest, MediatorsDestroyedWhileTheNetChangesTheSwitchAreLeftAlone)
{
    make_files({"a.jpg", "b.jpg"});
    net.set_input(consumer, base, 0, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread editor_thread([&] {
        while (!stop.load()) {
            emit switcher->opacity_parameter()->parameter_changed();
            emit loader->file_name_parameter()->parameter_changed();
            changes.fetch_add(1);
        }
    });
    int made = 0;
    for (int i = 0; i < 400; ++i) {
        auto mediator = make();
        ++made;
        // Let the other thread's calls reach this one before it goes.
        const int seen = changes.load();
        while (changes.load() < seen + 2)
            std::this_thread::yield();
        EXPECT_EQ(mediator->inq_cur_value(), 0);
        mediator.reset();
        QCoreApplication::processEvents();
    }
    stop = true;
    editor_thread.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(made, 400);
    EXPECT_GE(changes.load(), 2 * made);
}

// Three selections behind the operation: "Sky", and two the net made for
// itself (their names hold the net's name), one of them a depth map.
class SelectionMediatorTest : public testing::Test {
protected:
    void SetUp() override
    {
        gui_thread = QThread::currentThread();
        source = static_cast<NetTestSourceOp*>(net.add_operation(&source_meta, 0, 0, nullptr));
        source->set_size(8, 8);
        PixelMapOperation* last = source;
        const QStringList names{QStringLiteral("Sky"), QStringLiteral("Orvenna Depth map"),
                                QStringLiteral("Orvenna internal")};
        for (int i = 0; i < 3; ++i) {
            auto* selection = static_cast<NetTestSelectionOp*>(net.add_operation(&selection_meta, 0, 0, nullptr));
            net.set_input(selection, last, 0, 0);
            net.add_component(names[i], 5 + i, false);
            net.set_parameter(selection->id(), 5 + i);
            last = selection;
        }
        consumer = static_cast<NetTestAdjustOp*>(net.add_operation(&adjust_meta, 0, 0, nullptr));
        net.set_input(consumer, last, 0, 0);
        lone = static_cast<NetTestAdjustOp*>(net.add_operation(&adjust_meta, 0, 0, nullptr));
    }

    MetaNetTestSourceOp source_meta;
    MetaNetTestSelectionOp selection_meta;
    MetaNetTestAdjustOp adjust_meta;
    OperationNet net{"Orvenna", 1};
    NetTestSourceOp* source = nullptr;
    NetTestAdjustOp* consumer = nullptr;
    NetTestAdjustOp* lone = nullptr;
    RecordingNetEditor editor;
};

TEST_F(SelectionMediatorTest, HidesTheNetsOwnSelectionsUnlessAKeywordNamesThem)
{
    SelectionMediator style(&editor, QStringLiteral("Nothing"));
    style.set_parameter(consumer->area());
    EXPECT_EQ(style.inq_values(), (QStringList{"Nothing", "Sky"}));
    SelectionMediator distance(&editor, QStringLiteral("Whole Picture"));
    distance.set_parameter(consumer->area());
    distance.add_keyword(QStringLiteral("Depth"));
    EXPECT_EQ(distance.inq_values(), (QStringList{"Whole Picture", "Sky", "Depth"}));
    EXPECT_EQ(distance.inq_candidates(), (QList<int>{5, 6}));

    EXPECT_EQ(distance.inq_cur_value(), 0);
    distance.set_cur_value(2);
    EXPECT_EQ(consumer->area()->inq_value(), 6);
    EXPECT_EQ(distance.inq_cur_value(), 2);
    // A component no longer offered reads as entry 0.
    EXPECT_EQ(style.inq_cur_value(), 0);
    // A pick beyond the candidates changes nothing.
    style.set_cur_value(2);
    EXPECT_EQ(consumer->area()->inq_value(), 6);
    style.set_cur_value(0);
    EXPECT_EQ(consumer->area()->inq_value(), 0);
    // No source: the label alone.
    SelectionMediator unwired(&editor, QStringLiteral("Nothing"));
    unwired.set_parameter(lone->area());
    EXPECT_EQ(unwired.inq_values(), QStringList{"Nothing"});
}

TEST_F(SelectionMediatorTest, TheGuiThreadReadsWhatTheEditorThreadPublished)
{
    SelectionMediator style(&editor, QStringLiteral("Nothing"));
    style.set_parameter(consumer->area());
    editor.request_thread = QThread::currentThread();
    int changed = 0;
    QObject::connect(&style, &ComboMediator::cur_value_changed, [&] { ++changed; });
    style.set_cur_value(1);
    EXPECT_EQ(editor.log, QStringList{"component Area 5"});
    EXPECT_EQ(style.inq_cur_value(), 0);
    editor.run_requests();
    EXPECT_EQ(consumer->area()->inq_value(), 5);
    EXPECT_EQ(style.inq_cur_value(), 1);
    EXPECT_EQ(changed, 1);
    // Nothing new: nothing announced.
    editor.run_requests();
    EXPECT_EQ(changed, 1);
    // Beyond what was offered: no request.
    style.set_cur_value(2);
    EXPECT_EQ(editor.log.size(), 1);
}

// Another photo opened (or a section removed) deletes the net behind a
// mediator that its section keeps for a while: the editor thread's next
// cycle finds the operation gone and offers the label alone, reading
// nothing of the deleted net.
TEST_F(SelectionMediatorTest, ACycleAfterItsNetWasDeletedOffersTheLabelAlone)
{
    auto other = std::make_unique<OperationNet>("Orvenna", 2);
    auto* picture = static_cast<NetTestSourceOp*>(other->add_operation(&source_meta, 0, 0, nullptr));
    picture->set_size(8, 8);
    auto* selection = static_cast<NetTestSelectionOp*>(other->add_operation(&selection_meta, 0, 0, nullptr));
    other->set_input(selection, picture, 0, 0);
    other->add_component(QStringLiteral("Water"), 9, false);
    other->set_parameter(selection->id(), 9);
    auto* reader = static_cast<NetTestAdjustOp*>(other->add_operation(&adjust_meta, 0, 0, nullptr));
    other->set_input(reader, selection, 0, 0);

    SelectionMediator style(&editor, QStringLiteral("Nothing"));
    style.set_parameter(reader->area());
    EXPECT_EQ(style.inq_values(), (QStringList{"Nothing", "Water"}));
    other.reset();
    editor.run_requests();
    EXPECT_EQ(style.inq_values(), QStringList{"Nothing"});
    EXPECT_EQ(style.inq_cur_value(), 0);
}

// Sections go (another photo opened) while the editor thread ends its
// cycles and calls every mediator of the net: a mediator destroyed just as
// a cycle's call to it starts must not be read, nor sent news, once it is
// gone. The overlap is a matter of timing: the sanitized build reports a
// mediator read after it went.
TEST_F(SelectionMediatorTest, MediatorsDestroyedWhileTheEditorThreadEndsItsCyclesAreLeftAlone)
{
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::thread editor_thread([&] {
        while (!stop.load()) {
            emit editor.signaler.process_queue_emptied();
            cycles.fetch_add(1);
        }
    });
    int made = 0;
    for (int i = 0; i < 400; ++i) {
        auto style = std::make_unique<SelectionMediator>(&editor, QStringLiteral("Nothing"));
        ++made;
        // Let the editor thread's cycles reach this one before it goes.
        const int seen = cycles.load();
        while (cycles.load() < seen + 2)
            std::this_thread::yield();
        style.reset();
        QCoreApplication::processEvents();
    }
    stop = true;
    editor_thread.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(made, 400);
    EXPECT_GE(cycles.load(), 2 * made);
}


// The editor thread builds a section's chooser, then the combo node that
// connects to it; the GUI thread (this one) hears of the chooser only once
// that cycle has ended, and of every later change at the end of the cycle
// that made it, reading the candidates and the entry then current.
TEST_F(SelectionMediatorTest, TheGuiThreadHearsOfAChooserOnlyOnceTheCycleThatBuiltItHasEnded)
{
    editor.request_thread = QThread::currentThread();
    auto on_editor_thread = [](const std::function<void()>& work) { std::thread(work).join(); };
    std::unique_ptr<SelectionMediator> style;
    std::unique_ptr<MediatedComboNode> combo;
    on_editor_thread([&] {
        style = std::make_unique<SelectionMediator>(&editor, QStringLiteral("Nothing"));
        style->set_parameter(consumer->area());
    });
    ASSERT_EQ(style->thread(), QThread::currentThread());
    int mediator_news = 0;
    QObject::connect(style.get(), &ComboMediator::cur_value_changed, [&] { ++mediator_news; });
    // Its combo node is not made yet: nothing of the chooser is delivered.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(mediator_news, 0);
    EXPECT_EQ(style->inq_values(), (QStringList{"Nothing", "Sky"}));

    on_editor_thread([&] {
        combo = std::make_unique<MediatedComboNode>(nullptr, &editor, QStringLiteral("Exclude"), 6, 0, style.get());
        emit editor.signaler.process_queue_emptied();
    });
    int combo_news = 0;
    QObject::connect(combo.get(), &ComboNode::cur_value_changed, [&] { ++combo_news; });
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(combo_news, 1);
    EXPECT_EQ(combo->inq_n_values(), 2);
    EXPECT_EQ(combo->inq_cur_value(), 0);

    // The net changed on the editor thread: told when its cycle ends.
    on_editor_thread([&] { net.set_parameter(consumer->area(), 5); });
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(combo_news, 1);
    EXPECT_EQ(combo->inq_cur_value(), 0);
    on_editor_thread([&] { emit editor.signaler.process_queue_emptied(); });
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(combo_news, 2);
    EXPECT_EQ(combo->inq_cur_value(), 1);
    EXPECT_EQ(mediator_news, 2);
}

// The editor thread builds a section's chooser and then its combo node,
// which connects to the chooser; the GUI thread runs its events meanwhile.
// News of the chooser that the GUI thread delivered while the connection
// was being made went through it half made (a crash in Qt's signal
// delivery). The overlap is a matter of timing.
TEST_F(SelectionMediatorTest, ChoosersBuiltOnTheEditorThreadWhileTheGuiThreadRunsItsEventsAreSafe)
{
    std::mutex built_mutex;
    std::vector<std::pair<SelectionMediator*, MediatedComboNode*>> built;
    std::atomic<bool> done{false};
    constexpr int n = 2000;
    std::thread editor_thread([&] {
        for (int i = 0; i < n; ++i) {
            auto* mediator = new SelectionMediator(&editor, QStringLiteral("Nothing"));
            mediator->set_parameter(consumer->area());
            auto* combo = new MediatedComboNode(nullptr, &editor, QStringLiteral("Exclude"), 6, 0, mediator);
            emit editor.signaler.process_queue_emptied();
            std::lock_guard<std::mutex> lock(built_mutex);
            built.emplace_back(mediator, combo);
        }
        done = true;
    });
    int deleted = 0;
    for (;;) {
        const bool finished = done.load();
        QCoreApplication::processEvents();
        std::vector<std::pair<SelectionMediator*, MediatedComboNode*>> taken;
        {
            std::lock_guard<std::mutex> lock(built_mutex);
            taken.swap(built);
        }
        for (auto& pair : taken) {
            delete pair.first;
            delete pair.second;
            ++deleted;
        }
        if (finished && taken.empty())
            break;
    }
    editor_thread.join();
    EXPECT_EQ(deleted, n);
}

} // namespace
