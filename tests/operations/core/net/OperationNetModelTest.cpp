// A long random edit session on one net, checked against itself: after every
// step the net's state (the rendered bytes of its final operation, its
// structure with every parameter value, effects and components) is recorded
// under the undo index that step produced. The session is then undone to
// the start and redone to the end, and at every index the net must show
// exactly the recorded state again.
//
// Every few steps the net is also written as a net file into memory and
// read back into a fresh net, which must show the same picture and
// structure and write the same bytes again.
//
// The normal run keeps to a few hundred steps; set ORVENNA_SOAK_STEPS to run
// a longer session (ORVENNA_SOAK_SEED picks its seed).
#include "tests/operations/core/support/NetTestKinds.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/net/Effect.h"
#include "operations/core/commands/GroupCommand.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/files/OpNetReader.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/OperationNetGuards.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QCryptographicHash>
#include <QMap>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

// Two states count as equal only when every field matches. The structure names operations by index
// and never by address, because undo may rebuild an operation as another object.
struct NetState {
    // The final operation's pixels, and a digest of every operation's.
    QByteArray render;
    QByteArray all_renders;
    // The net's own fingerprint, compared beside the pixels so that a value left stale by undo
    // shows up even when the picture is right.
    int fingerprint = 0;
    int n_operations = 0;
    QString structure;

    // A field added to the state has to be added here too, and to the list of differences printed
    // at the end of run_session, or it is recorded without being checked.
    bool operator==(const NetState& other) const
    {
        return render == other.render && all_renders == other.all_renders && fingerprint == other.fingerprint && n_operations == other.n_operations
               && structure == other.structure;
    }
};

// Uses the parameter's own file format as a common form, so values of any parameter kind can be
// compared without knowing the kind.
QByteArray parameter_bytes(const Parameter* parameter)
{
    ZData data;
    {
        // The inner block ends the stream before the buffer is read. The returned array makes its
        // own copy of the bytes, since data goes away with this function.
        ZWMemory stream(data);
        parameter->write(stream);
    }
    return QByteArray(reinterpret_cast<const char*>(data.inq_data()), static_cast<int>(data.inq_size()));
}

// The bytes start with the size, for example "64x48:", so maps of 2 by 3 and 3 by 2 pixels with
// the same content still differ. Without a map the result is empty, which no rendered map can
// give, as the size is always written.
QByteArray render_bytes(OperationNet& net, PixelMapOperation* op)
{
    // The locked map has to live until the rows are copied, so it is held in a local and not used
    // as a temporary.
    LockedPixelMap locked = net.render_to_pixel_map(0, op, 0);
    ZGeneralPixelMap* map = locked.inq_map();
    if (!map)
        return {};
    QByteArray bytes;
    bytes.append(QByteArray::number(map->inq_width()) + 'x' + QByteArray::number(map->inq_height()) + ':');
    // Rows are copied one at a time and only as far as the pixels reach, so bytes that may follow
    // a row in memory stay out of the comparison.
    const int row_bytes = map->inq_width() * map->inq_bytes_per_pixel();
    for (int y = 0; y < map->inq_height(); ++y)
        bytes.append(reinterpret_cast<const char*>(map->inq_row(y)), row_bytes);
    return bytes;
}

// Takes in every operation and not just the final one, since a branch that does not feed the final
// operation could be restored wrongly without changing the picture.
QByteArray all_render_digest(OperationNet& net)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (int i = 0; i < net.inq_n_operations(); ++i) {
        const QByteArray bytes = render_bytes(net, net.inq_operation(i));
        // The length in front marks where each operation's bytes begin. Without it the same bytes
        // divided differently among operations would give the same digest. An operation that
        // renders nothing still adds "0;".
        hash.addData(QByteArray::number(bytes.size()) + ';');
        hash.addData(bytes);
    }
    return hash.result();
}

// Writes one line per operation, effect and component. An input written as "2:0" reads output 0 of
// operation 2, and "-" stands for an unconnected input. Line order follows the net's own order, so
// an operation or effect restored at another index counts as a difference.
QString structure_of(const OperationNet& net)
{
    QStringList lines;
    for (int i = 0; i < net.inq_n_operations(); ++i) {
        PixelMapOperation* op = net.inq_operation(i);
        QString line = QStringLiteral("op %1 type %2 at %3,%4 effect %5 in")
                           .arg(i)
                           .arg(op->inq_type_id())
                           .arg(op->inq_location().x)
                           .arg(op->inq_location().y)
                           .arg(net.inq_effect_index(op->inq_effect()));
        for (int k = 0; k < op->inq_max_n_inputs(); ++k) {
            PixelMapOperation* source = op->inq_input_source(k);
            line += source ? QStringLiteral(" %1:%2").arg(net.inq_operation_index(source)).arg(
                                 op->inq_input_source_output(k))
                           : QStringLiteral(" -");
        }
        line += QStringLiteral(" params");
        // Values go in as hex of their serialized bytes, so a change too small to show in printed
        // decimals is still found. An index without a parameter is skipped.
        for (int p = 0; p < op->inq_n_parameters(); ++p)
            if (const Parameter* parameter = op->inq_parameter(p))
                line += QLatin1Char(' ') + QString::fromLatin1(parameter_bytes(parameter).toHex());
        lines << line;
    }
    for (int e = 0; e < net.inq_n_effects(); ++e) {
        const Effect* effect = net.inq_effect(e);
        // No name: an undone deletion gives back the display name only, so
        // an effect deleted while it was custom comes back as "Custom
        // Effect" and keeps that name when undoing further gives it its
        // earlier type again. The commands' own tests cover the names.
        lines << QStringLiteral("effect %1 type %2 in %3 out %4")
                     .arg(e)
                     .arg(effect->inq_type())
                     .arg(net.inq_operation_index(effect->inq_input()))
                     .arg(net.inq_operation_index(effect->inq_output()));
    }
    for (auto it = net.inq_component_names().begin(); it != net.inq_component_names().end(); ++it)
        lines << QStringLiteral("component %1 '%2' flag %3").arg(it.key()).arg(it.value()).arg(
            net.inq_component_flag(it.key()));
    // This has to stay the last line, because structure_without_counter drops the last line to
    // leave the counter out.
    lines << QStringLiteral("next id %1").arg(net.inq_next_component_id());
    return lines.join(QLatin1Char('\n'));
}

// Both the recording and the later check go through this function, so the two sides are always
// gathered in the same way and order.
NetState capture(OperationNet& net)
{
    NetState state;
    state.render = render_bytes(net, net.inq_final_operation());
    state.all_renders = all_render_digest(net);
    state.fingerprint = net.inq_fingerprint();
    state.n_operations = net.inq_n_operations();
    state.structure = structure_of(net);
    return state;
}

// Serves as the input of the round trip and as its measure: the file written from the loaded net
// is compared with these bytes.
QByteArray net_file_bytes(OperationNet& net)
{
    ZData data;
    {
        ZWMemory stream(data);
        OpNetWriter writer(&net, true);
        writer.write_stream(stream);
    }
    return QByteArray(reinterpret_cast<const char*>(data.inq_data()), static_cast<int>(data.inq_size()));
}

// The structure without the id counter: a file keeps the components, not
// the counter, which a removed component may have left higher.
QString structure_without_counter(const OperationNet& net)
{
    QStringList lines = structure_of(net).split(QLatin1Char('\n'));
    lines.removeLast();
    return lines.join(QLatin1Char('\n'));
}

// Writes the net, reads it into a fresh net and compares the two.
// Every operation of the net in exactly the cell its placement names, and
// nothing else in the grid; empty when that holds.
std::string grid_problems(const OperationNet& net)
{
    // Two tests together prove the match. An operation has one placement, so if it stood in two
    // cells, one of them would fail the comparison in the loop. With duplicates excluded, a cell
    // count equal to the operation count leaves no operation outside the grid.
    QString out;
    int cells = 0;
    const PlacementGrid& grid = net.inq_placement_grid();
    // Rows are asked for their own length, so they need not be equally long. Empty cells hold null
    // and are passed over.
    for (int y = 0; y < grid.size(); ++y)
        for (int x = 0; x < grid[y].size(); ++x)
            if (PixelMapOperation* op = grid[y][x]) {
                ++cells;
                // A negative index means that the net does not know the operation, as when a
                // removed one was left behind in its cell.
                if (op->inq_placement() != ZIntPoint(x, y) || net.inq_operation_index(op) < 0)
                    out += QStringLiteral(" cell %1,%2 holds operation %3 placed at %4,%5;")
                               .arg(x)
                               .arg(y)
                               .arg(net.inq_operation_index(op))
                               .arg(op->inq_placement().x)
                               .arg(op->inq_placement().y);
            }
    if (cells != net.inq_n_operations())
        out += QStringLiteral(" %1 cells for %2 operations").arg(cells).arg(net.inq_n_operations());
    return out.toStdString();
}

// A failed ASSERT here returns from this function only, so the caller has to look for failures
// itself before it goes on.
void check_file_round_trip(OperationNet& net, const QString& where)
{
    EXPECT_EQ(grid_problems(net), "") << where.toStdString();
    const QByteArray bytes = net_file_bytes(net);
    // The loaded net starts empty, so whatever it shows afterwards can only have come from the
    // file.
    OperationNet loaded("loaded", 1);
    ZData data(bytes);
    ZRMemory stream(data);
    OpNetReader reader(&loaded, false);
    ASSERT_EQ(reader.read_stream(stream, true), 0) << where.toStdString();
    EXPECT_EQ(structure_without_counter(loaded), structure_without_counter(net)) << where.toStdString();
    // Compares inside EXPECT_TRUE and not with EXPECT_EQ, which would print both pixel arrays on a
    // failure.
    EXPECT_TRUE(render_bytes(loaded, loaded.inq_final_operation()) == render_bytes(net, net.inq_final_operation()))
        << "the loaded net renders other pixels " << where.toStdString();
    EXPECT_EQ(grid_problems(loaded), "") << "loaded " << where.toStdString();
    // Writing the loaded net again also finds values that the file holds but the structure and the
    // picture do not show.
    EXPECT_TRUE(net_file_bytes(loaded) == bytes) << "writing the loaded net gives other bytes " << where.toStdString();
}

// The random edit session. Each step is one user action through the net's
// editing entries; its description goes to the log so that a failure names
// the steps that led to it.
class EditSession {
public:
    // The seed alone fixes the numbers drawn, so a failing session can be run again. Adding,
    // removing or reordering a draw anywhere in the class changes everything that follows for the
    // same seed.
    EditSession(OperationNet& net, uint32_t seed) : net(net), rng(seed) {}

    QStringList log;

    // A step may also do nothing, for instance when the drawn kind of edit finds no fitting
    // operation. The undo index then stays where it is, and run_session records the same state
    // again.
    void run_step()
    {
        // The limits below are cumulative, so the distance between two of them is the weight of an
        // edit. A draw of 35 falls between 32 and 37 and adds a merge, which has 5 chances in 108.
        // Draws from 100 to 107 pass 0 to 7 on to edit_random_effect.
        const int choice = pick(108);
        if (choice >= 100) {
            edit_random_effect(choice - 100);
            return;
        }
        if (choice < 22)
            set_random_parameter();
        else if (choice < 32)
            add_adjust();
        else if (choice < 37)
            add_merge();
        else if (choice < 40)
            add_source();
        else if (choice < 44)
            add_selection();
        else if (choice < 54)
            connect_random();
        else if (choice < 60)
            remove_random_operation();
        else if (choice < 65)
            add_random_effect();
        else if (choice < 69)
            delete_random_effect();
        else if (choice < 74)
            add_random_component();
        else if (choice < 77)
            remove_random_component();
        else if (choice < 84)
            drag_in_group();
        else if (choice < 91)
            several_in_macro();
        else if (choice < 94)
            insert_random_operation();
        else if (choice < 97)
            copy_random_operation();
        else
            move_random_operation();
    }

    // An entry that fails half-way: a few edits inside a macro or a group,
    // then a command whose redo throws. The guard must put the net back.
    void run_failing_step()
    {
        // The two kinds of entry are undone in different ways inside the net, so both get their
        // turn.
        const bool as_group = coin();
        log << QStringLiteral("failing %1 {").arg(as_group ? QStringLiteral("group") : QStringLiteral("macro"));
        try {
            // Only one of the two is set. They are declared inside the try block so that the
            // exception destroys the open one before the handler runs; a guard declared outside
            // would still be open when this method goes on.
            std::unique_ptr<NetGroupGuard> group;
            std::unique_ptr<NetMacroGuard> macro;
            if (as_group)
                group = std::make_unique<NetGroupGuard>(&net, QStringLiteral("Failing"));
            else
                macro = std::make_unique<NetMacroGuard>(&net, QStringLiteral("Failing"));
            const int n = 1 + pick(3);
            // The edits before the failure give the guard something to take back. Some of them
            // open a macro of their own, so nested entries are covered too.
            for (int i = 0; i < n; ++i) {
                switch (pick(3)) {
                case 0:
                    add_adjust();
                    break;
                case 1:
                    connect_random();
                    break;
                default:
                    set_random_parameter();
                    break;
                }
            }
            // In a group the command becomes a child of the open group; without one the parent is
            // null. Its redo throws when the net runs it, and run_session then checks that neither
            // the undo index nor the state has moved.
            net.push_command(new ThrowingCommand(net.inq_open_group()));
        } catch (const std::runtime_error&) {
        }
        log << QStringLiteral("}");
    }

private:
    // Throws before changing anything, so there is nothing for undo to take back.
    class ThrowingCommand : public QUndoCommand {
    public:
        explicit ThrowingCommand(QUndoCommand* parent) : QUndoCommand(parent) {}
        void redo() override { throw std::runtime_error("failing entry"); }
        void undo() override {}
    };

    // Gives a number from 0 to n - 1, or 0 when n is not positive. That 0 is no valid index into
    // an empty list, so callers check for emptiness first. In that case no random number is used
    // up.
    int pick(int n) { return n <= 0 ? 0 : static_cast<int>(rng() % static_cast<uint32_t>(n)); }
    bool coin() { return pick(2) == 0; }

    PixelMapOperation* random_op()
    {
        const int n = net.inq_n_operations();
        return n > 0 ? net.inq_operation(pick(n)) : nullptr;
    }
    // Draws among the operations of one kind, which is what makes the static_cast in the callers
    // valid. A net without that kind gives null, and the callers have to handle it.
    PixelMapOperation* random_op_of(OpTypeId type)
    {
        std::vector<PixelMapOperation*> found;
        for (PixelMapOperation* op : net.inq_operations())
            if (op->inq_type_id() == type)
                found.push_back(op);
        return found.empty() ? nullptr : found[static_cast<size_t>(pick(static_cast<int>(found.size())))];
    }
    // The index is the one at the time of the call. Edits that remove an operation therefore have
    // to build the log line first.
    QString name_of(PixelMapOperation* op) const
    {
        return op ? QStringLiteral("#%1").arg(net.inq_operation_index(op)) : QStringLiteral("none");
    }
    // Gives 0, meaning no component, when there are none and otherwise in one draw out of four, so
    // that areas are also cleared and not only set.
    int random_component_id()
    {
        const QList<int> ids = net.inq_component_names().keys();
        if (ids.isEmpty() || pick(4) == 0)
            return 0;
        return ids.at(pick(ids.size()));
    }

    void add_adjust()
    {
        // The source is drawn before the new operation exists, so the operation cannot be given
        // itself as source. In an empty net it is null and the input stays open.
        PixelMapOperation* source = random_op();
        MacroScope macro(net, QStringLiteral("Add adjust"));
        PixelMapOperation* op = net.add_operation(NetTestIds::adjust, pick(300), pick(300), nullptr);
        if (source)
            net.set_input(op, source, 0, 0);
        log << QStringLiteral("add adjust %1 reading %2").arg(name_of(op), name_of(source));
    }

    void add_merge()
    {
        // Both draws may give the same operation, so a merge that reads one source twice is
        // covered as well.
        PixelMapOperation* a = random_op();
        PixelMapOperation* b = random_op();
        MacroScope macro(net, QStringLiteral("Add merge"));
        auto* op = static_cast<NetTestMergeOp*>(net.add_operation(NetTestIds::merge, 0, 0, nullptr));
        net.set_input(op, a, 0, 0);
        net.set_input(op, b, 1, 0);
        // Gives 0.25, 0.5 or 0.75. These are exact in binary, so the values come through storing
        // and reading unchanged.
        net.set_parameter(op->opacity(), 0.25f * static_cast<float>(1 + pick(3)));
        log << QStringLiteral("add merge %1 of %2 and %3").arg(name_of(op), name_of(a), name_of(b));
    }

    void add_source()
    {
        MacroScope macro(net, QStringLiteral("Add source"));
        auto* op = static_cast<NetTestSourceOp*>(net.add_operation(NetTestIds::source, 0, 0, nullptr));
        net.set_parameter(op->seed(), 2 + pick(50));
        log << QStringLiteral("add source %1").arg(name_of(op));
    }

    void add_selection()
    {
        PixelMapOperation* source = random_op();
        MacroScope macro(net, QStringLiteral("Add selection"));
        auto* op = static_cast<NetTestSelectionOp*>(net.add_operation(NetTestIds::make_selection, 0, 0, nullptr));
        op->follows_name_parameter = false;
        if (source)
            net.set_input(op, source, 0, 0);
        // The log line below reads the id from the operation's parameter, so it has to come after
        // the component has been added.
        net.add_component(QStringLiteral("Selection"), op->id(), true);
        log << QStringLiteral("add selection %1 reading %2 id %3")
                   .arg(name_of(op), name_of(source))
                   .arg(op->id()->inq_value());
    }

    void connect_random()
    {
        PixelMapOperation* consumer = random_op();
        // Operations without inputs, such as sources, are turned away before an input is drawn.
        if (!consumer || consumer->inq_max_n_inputs() == 0)
            return;
        // One time in five the input is disconnected. Otherwise the source is drawn without regard
        // to the consumer, so it may be the consumer itself or something downstream of it.
        PixelMapOperation* source = pick(5) == 0 ? nullptr : random_op();
        const int input = pick(consumer->inq_max_n_inputs());
        // A refused connection is a valid outcome of a random draw, so the result goes to the log
        // and is not asserted.
        const bool changed = net.set_input(consumer, source, input, 0);
        log << QStringLiteral("connect %1 input %2 to %3 -> %4")
                   .arg(name_of(consumer))
                   .arg(input)
                   .arg(name_of(source))
                   .arg(changed);
    }

    void set_random_parameter()
    {
        PixelMapOperation* op = random_op();
        if (!op)
            return;
        // The edit takes place while this log line is built, inside change_parameter. Taking out
        // the log line would take out the edit.
        log << QStringLiteral("parameter of %1: %2").arg(name_of(op), change_parameter(op));
    }

    // One parameter change through the typed entries; the text says which.
    QString change_parameter(PixelMapOperation* op)
    {
        // The type id decides which cast is valid, so a case may only cast to the kind it names.
        // Kinds not listed here, the selection among them, are left unchanged.
        switch (op->inq_type_id()) {
        case NetTestIds::source: {
            const int seed = 1 + pick(60);
            net.set_parameter(static_cast<NetTestSourceOp*>(op)->seed(), seed);
            return QStringLiteral("seed %1").arg(seed);
        }
        case NetTestIds::merge: {
            auto* merge = static_cast<NetTestMergeOp*>(op);
            if (coin()) {
                // Runs from 0 to 1 in steps of an eighth, both ends included.
                const float opacity = 0.125f * static_cast<float>(pick(9));
                net.set_parameter(merge->opacity(), opacity);
                return QStringLiteral("opacity %1").arg(opacity);
            }
            const int id = random_component_id();
            net.set_parameter(merge->area(), id);
            return QStringLiteral("merge area %1").arg(id);
        }
        case NetTestIds::adjust:
            return change_adjust(static_cast<NetTestAdjustOp*>(op));
        default:
            return QStringLiteral("nothing");
        }
    }

    QString change_adjust(NetTestAdjustOp* op)
    {
        // One value for each case: 0 to 7 are written out and 8 goes to the default.
        switch (pick(9)) {
        case 0: {
            // Lies between -50 and 50, so the offset is moved in both directions.
            const int v = pick(101) - 50;
            net.set_parameter(op->offset(), v);
            return QStringLiteral("offset %1").arg(v);
        }
        case 1: {
            // Lies between 0.5 and 2 in steps of a quarter: a draw of 0 gives 0.25 * 2, a draw of
            // 6 gives 0.25 * 8.
            const float v = 0.25f * static_cast<float>(2 + pick(7));
            net.set_parameter(op->gain(), v);
            return QStringLiteral("gain %1").arg(v);
        }
        case 2: {
            const ZF_Pixel v(0.125 * pick(5), 0.125 * pick(5), -0.125 * pick(5), 0);
            net.set_parameter(op->tint(), v);
            return QStringLiteral("tint");
        }
        case 3: {
            const bool v = coin();
            net.set_parameter(op->invert(), v);
            return QStringLiteral("invert %1").arg(v);
        }
        case 4: {
            // True in three draws out of four, so that most adjustments stay in effect and other
            // changes remain visible in the pixels.
            const bool v = pick(4) != 0;
            net.set_parameter(op->apply(), v);
            return QStringLiteral("apply %1").arg(v);
        }
        case 5: {
            const int v = pick(2);
            net.set_parameter(op->mode(), v);
            return QStringLiteral("mode %1").arg(v);
        }
        case 6: {
            const double x = pick(64);
            const double y = pick(48);
            net.set_parameter(op->centre(), x, y, pick(8) == 0);
            return QStringLiteral("centre %1,%2").arg(x).arg(y);
        }
        case 7: {
            const QString v = QStringLiteral("text %1").arg(pick(5));
            net.set_parameter(op->label(), v);
            return QStringLiteral("label '%1'").arg(v);
        }
        default: {
            const int id = random_component_id();
            net.set_parameter(op->area(), id);
            return QStringLiteral("area %1").arg(id);
        }
        }
    }

    void remove_random_operation()
    {
        PixelMapOperation* op = random_op();
        if (!op)
            return;
        // Logged before the removal, since afterwards op can no longer be asked for its index or
        // type.
        log << QStringLiteral("remove %1 (type %2)").arg(name_of(op)).arg(op->inq_type_id());
        net.remove_operation(op);
    }

    void add_random_effect()
    {
        // Input and output are drawn separately, so the effect may have no path between its ends,
        // run backwards or start and end at the same operation. One time in four it is left
        // without an output.
        PixelMapOperation* input = random_op();
        PixelMapOperation* output = pick(4) != 0 ? random_op() : nullptr;
        const int type = pick(10);
        net.add_effect(QStringLiteral("Effect %1").arg(pick(100)), input, output, type);
        log << QStringLiteral("add effect %1 -> %2 type %3").arg(name_of(input), name_of(output)).arg(type);
    }

    void delete_random_effect()
    {
        if (net.inq_n_effects() == 0)
            return;
        const int index = pick(net.inq_n_effects());
        const bool with_operations = coin();
        // Written first because the deletion may throw or fail a check, and the log should then
        // already name it.
        log << QStringLiteral("delete effect %1 with operations %2").arg(index).arg(with_operations);
        net.delete_effect(net.inq_effect(index), with_operations);
    }

    void add_random_component()
    {
        const QString name = QStringLiteral("Area %1").arg(pick(20));
        auto* target = static_cast<NetTestAdjustOp*>(random_op_of(NetTestIds::adjust));
        // Adding a component is tried both inside a macro and on its own; without the macro,
        // MacroScope does nothing and the commands reach the stack as the net pushes them.
        const bool in_macro = coin();
        MacroScope macro(net, QStringLiteral("Component"), in_macro);
        if (target && coin()) {
            net.add_component(name, target->area(), coin());
            log << QStringLiteral("add component '%1' for %2 in macro %3").arg(name, name_of(target)).arg(in_macro);
        } else {
            net.add_component(name, 0, coin());
            log << QStringLiteral("add component '%1' in macro %2").arg(name).arg(in_macro);
        }
    }

    void remove_random_component()
    {
        const int id = random_component_id();
        // 0 stands for no component, so there is nothing to remove.
        if (id == 0)
            return;
        log << QStringLiteral("remove component %1").arg(id);
        net.remove_component(net.inq_component_name(id), id);
    }

    // A slider drag: a group per move, consecutive ones merging.
    void drag_in_group()
    {
        auto* op = static_cast<NetTestAdjustOp*>(random_op_of(NetTestIds::adjust));
        if (!op)
            return;
        const int moves = 1 + pick(3);
        // Moves that merge leave fewer commands than there were moves. This is why run_session
        // reads the index from the stack and does not count the edits.
        for (int m = 0; m < moves; ++m) {
            net.begin_group(QStringLiteral("Drag"));
            net.set_parameter(op->offset(), pick(101) - 50);
            net.end_group();
        }
        log << QStringLiteral("drag offset of %1, %2 moves").arg(name_of(op)).arg(moves);
    }

    void several_in_macro()
    {
        // The edits called below open macros of their own, so this nests them, and the whole step
        // must still come out as one entry on the stack.
        MacroScope macro(net, QStringLiteral("Several"));
        log << QStringLiteral("macro {");
        const int n = 2 + pick(2);
        for (int i = 0; i < n; ++i) {
            switch (pick(4)) {
            case 0:
                add_adjust();
                break;
            case 1:
                connect_random();
                break;
            case 2:
                remove_random_operation();
                break;
            default:
                set_random_parameter();
                break;
            }
        }
        log << QStringLiteral("}");
    }

    void insert_random_operation()
    {
        PixelMapOperation* before = random_op();
        // Checked before the macro is opened, so that a draw that cannot be used leaves no empty
        // macro on the stack.
        if (!before || before->inq_max_n_inputs() == 0)
            return;
        MacroScope macro(net, QStringLiteral("Insert"));
        PixelMapOperation* op = net.add_operation(NetTestIds::adjust, 0, 0, nullptr);
        net.insert_operation(op, before);
        log << QStringLiteral("insert %1 before %2").arg(name_of(op), name_of(before));
    }

    void copy_random_operation()
    {
        PixelMapOperation* op = random_op();
        if (!op)
            return;
        PixelMapOperation* copy = net.copy_operation(op);
        log << QStringLiteral("copy %1 -> %2").arg(name_of(op), name_of(copy));
    }

    void move_random_operation()
    {
        PixelMapOperation* op = random_op();
        if (!op)
            return;
        const int x = pick(500);
        const int y = pick(500);
        net.set_location(op, x, y);
        log << QStringLiteral("move %1 to %2,%3").arg(name_of(op)).arg(x).arg(y);
    }

    Effect* random_effect()
    {
        const int n = net.inq_n_effects();
        return n > 0 ? net.inq_effect(pick(n)) : nullptr;
    }

    // The effect entries that change an effect in place: its ends, owners,
    // type, switch, merging two, fading and masking.
    void edit_random_effect(int which)
    {
        Effect* effect = random_effect();
        if (!effect)
            return;
        // Taken before the edit, because merging can change the effect's index or leave the list
        // shorter.
        const QString name = QStringLiteral("effect %1").arg(net.inq_effect_index(effect));
        switch (which) {
        case 0: {
            const bool is_input = coin();
            // One time in five the end is cleared, which is how effects without an input or output
            // arise for later steps.
            PixelMapOperation* op = pick(5) != 0 ? random_op() : nullptr;
            log << QStringLiteral("set %1 %2 to %3").arg(name, is_input ? "input" : "output", name_of(op));
            net.set_effect_op(is_input, effect, op);
            break;
        }
        case 1: {
            PixelMapOperation* op = random_op();
            if (!op)
                return;
            // Half of the draws take the operation away from whichever effect owns it.
            Effect* owner = coin() ? effect : nullptr;
            log << QStringLiteral("own %1 by %2").arg(name_of(op), owner ? name : QStringLiteral("none"));
            net.set_owning_effect(op, owner);
            break;
        }
        case 2: {
            const int type = pick(10);
            log << QStringLiteral("type of %1 to %2").arg(name).arg(type);
            net.set_effect_type(effect, type);
            break;
        }
        case 3: {
            const bool on = coin();
            log << QStringLiteral("switch %1 %2").arg(name, on ? "on" : "off");
            effect->set_enabled(on);
            break;
        }
        case 4: {
            Effect* other = random_effect();
            // A merge needs two different effects, and the first must have an output. When only
            // one effect exists, random_effect gives the same one again and the step does nothing.
            if (other == effect || !effect->inq_output())
                return;
            log << QStringLiteral("merge %1 with effect %2").arg(name).arg(net.inq_effect_index(other));
            net.merge_effects(effect, other);
            break;
        }
        case 5: {
            // Gives 0, 0.5, 1, 1.5 or 2, so amounts above 1 are tried as well.
            const float amount = static_cast<float>(pick(5)) * 0.5f;
            log << QStringLiteral("fade %1 by %2").arg(name).arg(amount);
            effect->fade(amount);
            break;
        }
        case 6: {
            // Masking needs an operation that makes a selection; until the session has added one,
            // this step does nothing.
            PixelMapOperation* maker = random_op_of(NetTestIds::make_selection);
            if (!maker)
                return;
            log << QStringLiteral("mask %1 with %2").arg(name, name_of(maker));
            effect->mask_with(maker);
            break;
        }
        default: {
            const int id = random_component_id();
            log << QStringLiteral("area of %1 to %2").arg(name).arg(id);
            MacroScope macro(net, QStringLiteral("Area"));
            effect->set_area_component(id);
            break;
        }
        }
    }

    // Opens one of the net's macros around a multi-command step (or none).
    class MacroScope {
    public:
        // With open set to false the member stays null, and neither the constructor nor the
        // destructor touches the net. The constructor writes this->net because the parameter hides
        // the member.
        MacroScope(OperationNet& net, const QString& text, bool open = true) : net(open ? &net : nullptr)
        {
            if (this->net)
                this->net->begin_macro(text);
        }
        // Closing in the destructor keeps begin and end paired when a step returns early or an
        // edit throws.
        ~MacroScope()
        {
            if (net)
                net->end_macro();
        }

    private:
        OperationNet* net;
    };

    // Only referred to, so the net has to outlive the session.
    OperationNet& net;
    std::mt19937 rng;
};

// Accepts a whole decimal number from 1 to 9999999 and gives the fallback for everything else.
// "200" gives 200, while "200x", "0" and "-5" give the fallback. A number too large for long comes
// back from strtol as the largest long and fails the upper limit.
int env_int(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (end && *end == '\0' && value > 0 && value < 10000000) ? static_cast<int>(value) : fallback;
}

QString tail_of(const QStringList& log, int n)
{
    // The start is held at 0 for a log shorter than n: with 3 lines and n of 8 it would be -5.
    // With 20 lines it is 12, which leaves the last 8.
    return log.mid(std::max(0, static_cast<int>(log.size()) - n)).join(QLatin1Char('\n'));
}

void run_session(uint32_t seed, int steps)
{
    // Adds the seed to any failure reported below, which is what is needed to run the same session
    // again.
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    register_net_test_kinds();
    OperationNet net("model", 1);
    // The whole session must stay undoable.
    net.inq_undo_stack()->setUndoLimit(0);

    // A small starting picture: a source and two adjustments.
    auto* source = static_cast<NetTestSourceOp*>(net.add_operation(NetTestIds::source, 0, 0, nullptr));
    // Gives a value from 1 to 97, so different seeds also start from different pictures: seed 11
    // gives 12, seed 777 gives 2. It is set on the parameter directly, which is fine here because
    // the undo stack is cleared before recording starts.
    source->seed()->set_value(static_cast<int>(seed % 97) + 1);
    PixelMapOperation* a = net.add_operation(NetTestIds::adjust, 0, 0, nullptr);
    net.set_input(a, source, 0, 0);
    PixelMapOperation* b = net.add_operation(NetTestIds::adjust, 0, 0, nullptr);
    net.set_input(b, a, 0, 0);
    // Makes the finished starting net the state at index 0, so that undoing to the start stops
    // here and does not take the picture apart.
    net.clear_undo_stack();

    // Keyed by undo index. The map keeps its keys sorted, which the removal of discarded indices
    // below relies on when it asks for the last key.
    QMap<int, NetState> recorded;
    QMap<int, int> step_of_index;
    recorded[0] = capture(net);
    step_of_index[0] = -1;
    // An empty render would make every later comparison of pixels pass without saying anything.
    ASSERT_FALSE(recorded[0].render.isEmpty()) << "the starting net renders";

    EditSession session(net, seed);
    for (int step = 0; step < steps; ++step) {
        // Every tenth step, at 9, 19 and so on, puts a failing entry in front of the normal one.
        // The step before has recorded the current index, so there is a state to compare with.
        if (step % 10 == 9) {
            const int index_before = net.inq_undo_stack()->index();
            session.run_failing_step();
            ASSERT_EQ(net.inq_undo_stack()->index(), index_before) << tail_of(session.log, 8).toStdString();
            // The session never undoes before its end, so a command left above the index could
            // only come from the failed entry.
            ASSERT_FALSE(net.inq_undo_stack()->canRedo()) << "a failed entry must leave nothing to redo";
            const NetState after = capture(net);
            ASSERT_TRUE(after == recorded[index_before])
                << "a failed entry left the net changed\n" << tail_of(session.log, 8).toStdString() << "\nrecorded:\n"
                << recorded[index_before].structure.toStdString() << "\nnow:\n" << after.structure.toStdString();
        }
        session.run_step();
        // After a finished step, change depth, macros and groups must all be closed. One left open
        // would swallow the commands of later steps and make their indices meaningless.
        ASSERT_EQ(net.inq_change_depth(), 0) << tail_of(session.log, 5).toStdString();
        ASSERT_EQ(net.inq_macro_depth(), 0);
        ASSERT_EQ(net.inq_open_group(), nullptr);
        const int index = net.inq_undo_stack()->index();
        recorded[index] = capture(net);
        // Holds the number of log lines after this step and not the step number, since a step may
        // log several lines or none. The failure message cuts the log at this place.
        step_of_index[index] = session.log.size();
        // Indices above the current one were discarded by this step.
        while (!recorded.isEmpty() && recorded.lastKey() > index)
            recorded.remove(recorded.lastKey());
        if (step % 25 == 24) {
            check_file_round_trip(net, QStringLiteral("after step %1\n%2").arg(step).arg(tail_of(session.log, 6)));
            // Looks at the whole test and not just this call, so a failure from an earlier seed
            // also ends the session here.
            if (::testing::Test::HasFailure())
                return;
        }
    }

    const int end_index = net.inq_undo_stack()->index();
    auto check = [&](const char* direction) {
        const int index = net.inq_undo_stack()->index();
        // A step that pushes several commands records only the index after the last one. The
        // indices in between have no state to compare with and count as passed.
        if (!recorded.contains(index))
            return true;
        const NetState now = capture(net);
        const NetState& then = recorded[index];
        if (now == then)
            return true;
        // Names the fields that differ. A difference in the structure alone adds no name, but both
        // structures are printed in full below.
        ADD_FAILURE() << direction << " to index " << index << " (after log line " << step_of_index[index]
                      << ") differs:" << (now.render == then.render ? "" : " render")
                      << (now.all_renders == then.all_renders ? "" : " renders")
                      << (now.fingerprint == then.fingerprint ? "" : " fingerprint")
                      << (now.n_operations == then.n_operations ? "" : " operation count")
                      << "\nrecorded:\n"
                      << then.structure.toStdString() << "\nnow:\n"
                      << now.structure.toStdString() << "\nlast steps:\n"
                      << tail_of(session.log.mid(0, step_of_index[index] + 1), 12).toStdString()
                      << "\nthe steps undone or redone to get there begin with:\n"
                      << session.log.mid(step_of_index[index], 8).join(QLatin1Char('\n')).toStdString();
        return false;
    };

    // Goes back one command at a time and stops at the first difference, since every state further
    // on would most likely differ as well and bury the cause.
    while (net.inq_undo_stack()->index() > 0) {
        net.undo();
        if (!check("undo"))
            return;
    }
    // Redo is checked after everything has been undone, so operations created during the session
    // have to be built anew and still lead to the recorded states.
    while (net.inq_undo_stack()->index() < end_index) {
        net.redo();
        if (!check("redo"))
            return;
    }
}

TEST(OperationNetModelTest, UndoAndRedoOfARandomSessionReproduceEveryState)
{
    // Fixed seeds keep the normal run repeatable. With 200 steps each session has 20 failing
    // entries and 8 file round trips.
    for (uint32_t seed : {11u, 2024u, 777u, 31337u})
        run_session(seed, 200);
}

TEST(OperationNetModelTest, Soak)
{
    const int steps = env_int("ORVENNA_SOAK_STEPS", 0);
    // env_int never accepts 0, so this value can only be the fallback, given when the variable is
    // unset or not a usable number.
    if (steps == 0)
        GTEST_SKIP() << "set ORVENNA_SOAK_STEPS to run a long session";
    run_session(static_cast<uint32_t>(env_int("ORVENNA_SOAK_SEED", 5)), steps);
}

} // namespace
