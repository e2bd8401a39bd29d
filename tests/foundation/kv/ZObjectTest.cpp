// Object graphs: ids and references written by the graph writer, objects
// created on demand by the graph reader through the class registry, and the
// registry itself.
#include "tests/foundation/support/KVTestHelpers.h"
#include "tests/foundation/support/ZTextPrinters.h"

#include "foundation/streams/ZData.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/kv/ZKVClassRegistry.h"
#include "foundation/kv/ZKVD.h"
#include "foundation/kv/ZKVDException.h"
#include "foundation/kv/ZKVDRException.h"
#include "foundation/kv/ZKVGraphReader.h"
#include "foundation/kv/ZKVGraphWriter.h"
#include "foundation/kv/ZKVKVD.h"
#include "foundation/kv/ZKVObjectPtr.h"
#include "foundation/kv/ZKVString.h"
#include "foundation/math/ZMatrix.h"
#include "foundation/kv/ZObject.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWFile.h"
#include "foundation/streams/ZWMemory.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A node of a graph: a number and up to two references. It records itself
// in the reader, so references back to it resolve to the same object.
class GraphNode : public ZObject {
public:
    explicit GraphNode(int value) : value(value) {}
    // The base constructor records this half-built node under id before the body resolves any
    // reference. A reference back to the same id therefore finds this address instead of starting
    // another build, which is what lets cycles close. Resolving first and recording later would
    // recurse without end on a cyclic graph.
    GraphNode(const ZKVD& d, ZKVGraphReader* reader, int id) : ZObject(reader, id), value(d.get_int("value"))
    {
        // A missing key leaves the pointer null, matching to_kvd, which writes a reference only
        // when it is set. The cast is unchecked, so the entry referred to has to be a GraphNode.
        if (d.contains("left"))
            left = static_cast<GraphNode*>(reader->resolve(d.find("left")));
        if (d.contains("right"))
            right = static_cast<GraphNode*>(reader->resolve(d.find("right")));
    }
    const char* inq_class_name() const override { return "GraphNode"; }
    // Adds to the dictionary made by the base class and hands it to the caller, who owns it.
    // References go through the writer, which assigns or reuses the target's id, so a neighbour
    // appears as an id and is never nested here. The class name is not added here either: the
    // inline root below is written without one.
    ZKVD* to_kvd(ZKVGraphWriter* writer) const override
    {
        ZKVD* d = ZObject::to_kvd(writer);
        d->set("value", value);
        if (left)
            d->add(writer->make_reference("left", left));
        if (right)
            d->add(writer->make_reference("right", right));
        return d;
    }

    int value;
    // Plain, non-owning pointers. In a shared or cyclic graph several nodes point at the same
    // target, so an owning pointer would delete it more than once; the tests delete each node
    // themselves.
    GraphNode* left = nullptr;
    GraphNode* right = nullptr;
};

// Does not record itself: every resolve builds a new one.
class PlainLink : public ZObject {
public:
    // The id is ignored and the default base constructor runs, so the reader has nothing to find
    // when the same id comes up again. Each next is built inside the constructor of the link
    // before it, so the depth of calls grows with the length of the chain.
    PlainLink(const ZKVD& d, ZKVGraphReader* reader, int) : next(nullptr)
    {
        if (d.contains("next"))
            next.reset(static_cast<PlainLink*>(reader->resolve(d.find("next"))));
    }
    const char* inq_class_name() const override { return "PlainLink"; }

    // Owning is possible here because every resolve yields a fresh object, so two links never
    // share a target. Deleting the head deletes the whole chain.
    std::unique_ptr<PlainLink> next;
};

// Records itself, then fails.
class FailingNode : public ZObject {
public:
    // The entry has no such key, so get_int throws after the base constructor has recorded the
    // object. Construction never completes, and the recorded address is dead once the exception
    // leaves.
    FailingNode(const ZKVD& d, ZKVGraphReader* reader, int id) : ZObject(reader, id) { d.get_int("missing"); }
};

// Ties the classname found in a document to the factory that builds the object. The registry hands
// out the address of this very object, as the registry test checks, so it needs to live as long as
// lookups can happen.
const ZKVClassRegistration node_registration("GraphNode", "ZObject",
                                             [](const ZKVD& d, ZKVGraphReader* r, int id) -> ZObject* {
                                                 return new GraphNode(d, r, id);
                                             });
const ZKVClassRegistration link_registration("PlainLink", "ZObject",
                                             [](const ZKVD& d, ZKVGraphReader* r, int id) -> ZObject* {
                                                 return new PlainLink(d, r, id);
                                             });
const ZKVClassRegistration failing_registration("FailingNode", "ZObject",
                                                [](const ZKVD& d, ZKVGraphReader* r, int id) -> ZObject* {
                                                    return new FailingNode(d, r, id);
                                                });
// A registered name without a factory: create() returns null for it instead of calling through the
// null pointer.
const ZKVClassRegistration null_registration("NullFactory", "ZObject", nullptr);

// Writes root and everything reachable from it, as text or binary, and returns the bytes. A null
// root is allowed and gives a document whose root reads back as null.
ZData write_graph(const ZObject* root, bool binary)
{
    ZData bytes;
    ZWMemory out(bytes);
    ZKVGraphWriter writer(out, binary);
    writer.write_root_reference(root);
    return bytes;
}

} // namespace

TEST(ZObjectTest, BaseObject)
{
    const ZObject o;
    EXPECT_STREQ(o.inq_class_name(), "ZObject");
    // A null writer is enough because the base class has no references to number.
    std::unique_ptr<ZKVD> d(o.to_kvd(nullptr));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->is_empty());
}

TEST(ZObjectTest, SelfReferenceWritesOneEntry)
{
    GraphNode node(5);
    node.left = &node;
    const ZData bytes = write_graph(&node, false);
    // The root takes id 1, and its left reference meets the same node again and repeats @1, so
    // there is one entry. Keys come out sorted: left stands before value although to_kvd sets
    // value first.
    EXPECT_EQ(as_text(bytes), "ZKVD:A0\n{\n1: {\nclassname: \"GraphNode\";\nleft: @1;\nvalue: 5;\n}\nroot: @1;\n}\n");

    ZKVGraphReader reader(bytes);
    auto* back = static_cast<GraphNode*>(reader.root_object());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->value, 5);
    EXPECT_EQ(back->left, back);  // the cycle closes on the recorded object
    // The id is already recorded, so asking again returns the same object rather than building a
    // second one.
    EXPECT_EQ(reader.root_object(), back);
    // The reader does not delete what it has built; the caller does, and only once although two
    // pointers lead to the node.
    delete back;
}

TEST(ZObjectTest, SharedObjectsKeepOneIdAndCyclesSurvive)
{
    for (bool binary : {false, true}) {
        GraphNode a(1), b(2), shared(3);
        a.left = &b;
        a.right = &shared;
        b.left = &shared;
        b.right = &a;  // back to the root
        const ZData bytes = write_graph(&a, binary);

        ZKVGraphReader reader(bytes);
        auto* ra = static_cast<GraphNode*>(reader.root_object());
        ASSERT_NE(ra, nullptr);
        GraphNode* rb = ra->left;
        ASSERT_NE(rb, nullptr);
        EXPECT_EQ(rb->value, 2);
        // Compares addresses, not values: both paths to the shared node have to end at one object.
        EXPECT_EQ(ra->right, rb->left);
        EXPECT_EQ(ra->right->value, 3);
        EXPECT_EQ(rb->right, ra);
        // Three objects exist, and each is deleted once. rb->left is the same object as ra->right,
        // so it is not deleted again, and ra goes last because its right pointer is read first.
        delete ra->right;
        delete rb;
        delete ra;
    }

    // The ids themselves: one entry for the shared object, equal references.
    GraphNode shared(3);
    GraphNode root(1);
    root.left = &shared;
    root.right = &shared;
    const std::string text = as_text(write_graph(&root, false));
    // root takes id 1 and shared takes id 2 through left. The right reference finds it already
    // known and repeats @2, so no entry 3 is written.
    EXPECT_NE(text.find("left: @2;\nright: @2;"), std::string::npos) << text;
    EXPECT_NE(text.find("\n2: {"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n3: {"), std::string::npos) << text;
}

TEST(ZObjectTest, DocumentLayoutOfIds)
{
    // Ids sort as texts in the document: 1, 10, 2, ..., then "root".
    std::vector<std::unique_ptr<GraphNode>> chain;
    // Eleven nodes are enough to reach ids with two digits: the node with value 0 gets id 1 and
    // the one with value 9 gets id 10, which sorts before 2.
    for (int i = 0; i < 11; ++i)
        chain.push_back(std::make_unique<GraphNode>(i));
    // Stops one short, so the last node keeps a null left and ends the chain.
    for (int i = 0; i + 1 < 11; ++i)
        chain[i]->left = chain[i + 1].get();
    const std::string text = as_text(write_graph(chain[0].get(), false));
    const size_t at1 = text.find("\n1: {");
    const size_t at10 = text.find("\n10: {");
    const size_t at2 = text.find("\n2: {");
    const size_t root = text.find("\nroot: @1;");
    ASSERT_NE(at1, std::string::npos);
    EXPECT_LT(at1, at10);
    EXPECT_LT(at10, at2);
    EXPECT_LT(at2, root);

    ZKVGraphReader reader(write_graph(chain[0].get(), true));
    GraphNode* n = static_cast<GraphNode*>(reader.root_object());
    int seen = 0;
    while (n != nullptr) {
        EXPECT_EQ(n->value, seen++);
        // Read before the delete, since the pointer lives in the node being freed.
        GraphNode* next = n->left;
        delete n;
        n = next;
    }
    EXPECT_EQ(seen, 11);
}

TEST(ZObjectTest, NullRootAndInlineRoot)
{
    ZKVGraphReader null_reader(write_graph(nullptr, false));
    // A null root is written as a reference with id 0, which resolves to null and not to an error.
    EXPECT_EQ(null_reader.root_value().check_object().inq_id(), 0);
    EXPECT_EQ(null_reader.root_object(), nullptr);

    GraphNode node(9);
    ZData bytes;
    {
        // The block ends the writer and its stream before the bytes are looked at.
        ZWMemory out(bytes);
        ZKVGraphWriter writer(out, false);
        writer.write_root_inline(&node);
    }
    // Written inline, the node's dictionary stands under root itself, with neither id nor
    // classname. It can be read as a dictionary, but root_object() refuses it because root is not
    // a reference.
    EXPECT_EQ(as_text(bytes), "ZKVD:A0\n{\nroot: {\nvalue: 9;\n}\n}\n");
    ZKVGraphReader reader(bytes);
    EXPECT_EQ(reader.root_dictionary()->get_int("value"), 9);
    EXPECT_EQ(kvd_error([&] { reader.root_object(); }),
              "Error with KVD key 'root': Invalid key type for referenced object");
}

TEST(ZObjectTest, ReaderErrors)
{
    // Entry 7 exists but holds a number instead of a dictionary, so it does not count as an
    // object.
    const ZData not_indexed("ZKVD:A0\n{\n7: 1;\nroot: @7;\n}\n");
    ZKVGraphReader reader(not_indexed);
    EXPECT_EQ(kvd_error([&] { reader.root_object(); }), "Error with KVD key 'root': Unknown object ID '7'");

    // Two faults in one document: no root key, and a class nobody registered. The reader is still
    // constructed; each error appears only when the object is asked for.
    const ZData unknown_class("ZKVD:A0\n{\n1: { classname: \"Nope\"; }\nptr: @1;\n}\n");
    ZKVGraphReader unknown(unknown_class);
    EXPECT_EQ(kvd_error([&] { unknown.root_object(); }), "Error with KVD key 'root': Key not found.");
    // The message names the key of the reference, ptr, and not the entry it points to.
    EXPECT_EQ(kvd_error([&] { unknown.resolve(ZKVObjectPtr("ptr", 1)); }),
              "Error with KVD key 'ptr': Unknown class: 'Nope'");
    EXPECT_EQ(kvd_error([&] { unknown.resolve(ZKVString("x", ZString("1"))); }),
              "Error with KVD key 'root': Invalid key type for referenced object");
    // A negative id resolves to null without an error, as id 0 does.
    EXPECT_EQ(unknown.resolve(ZKVObjectPtr("ptr", -3)), nullptr);

    const ZData no_classname("ZKVD:A0\n{\n1: { a: 1; }\nroot: @1;\n}\n");
    ZKVGraphReader missing(no_classname);
    EXPECT_EQ(kvd_error([&] { missing.root_object(); }), "Error with KVD key 'classname': Key not found.");

    const ZData null_factory("ZKVD:A0\n{\n1: { classname: \"NullFactory\"; }\nroot: @1;\n}\n");
    ZKVGraphReader nulls(null_factory);
    // The class is known, so a factory that yields nothing gives a null object and no exception.
    EXPECT_EQ(nulls.root_object(), nullptr);

    // First key in key order wins when two keys read as the same id.
    const ZData twice("ZKVD:A0\n{\n01: { classname: \"GraphNode\"; value: 1; }\n"
                      "1: { classname: \"GraphNode\"; value: 2; }\nroot: @1;\n}\n");
    // The keys 01 and 1 both read as id 1. As text 01 sorts first, so the entry with value 1 is
    // kept.
    ZKVGraphReader first(twice);
    std::unique_ptr<ZObject> object(first.root_object());
    EXPECT_EQ(static_cast<GraphNode*>(object.get())->value, 1);

    // This failure and the next come from the constructor, before any object is requested.
    EXPECT_EQ(kvd_error([] { ZKVGraphReader(ZData("ZKVD:A0\n[1]")); }), "Error with KVD key 'root': Empty KVD");
    EXPECT_THROW(ZKVGraphReader(ZData("garbage!")), ZKVDRException);
}

TEST(ZObjectTest, DamagedGraphsDoNotRecurseForever)
{
    // A class that does not record itself, referring to itself.
    const ZData self("ZKVD:A0\n{\n1: { classname: \"PlainLink\"; next: @1; }\nroot: @1;\n}\n");
    ZKVGraphReader reader(self);
    EXPECT_THROW(reader.root_object(), ZKVDException);

    // A long chain of non-recording links is refused beyond the depth limit
    // instead of exhausting the stack.
    std::string text = "ZKVD:A0\n{\n";
    // Entry i refers to i + 1 and no id repeats, so a check for cycles alone would not stop this;
    // only the depth can.
    for (int i = 1; i <= 5000; ++i)
        text += std::to_string(i) + ": { classname: \"PlainLink\"; next: @" + std::to_string(i + 1) + "; }\n";
    text += "5001: { classname: \"PlainLink\"; }\nroot: @1;\n}\n";
    ZKVGraphReader chain{ZData(text.c_str())};
    EXPECT_THROW(chain.root_object(), ZKVDException);

    // A short one is fine.
    ZKVGraphReader short_chain(
        ZData("ZKVD:A0\n{\n1: { classname: \"PlainLink\"; next: @2; }\n2: { classname: \"PlainLink\"; }\n"
              "root: @1;\n}\n"));
    // Owning the head is enough, as its next owns the second link.
    std::unique_ptr<ZObject> head(short_chain.root_object());
    ASSERT_NE(head, nullptr);
    EXPECT_NE(static_cast<PlainLink*>(head.get())->next, nullptr);
}

TEST(ZObjectTest, FailedConstructionLeavesNoRecordedObject)
{
    const ZData failing("ZKVD:A0\n{\n1: { classname: \"FailingNode\"; }\nroot: @1;\n}\n");
    ZKVGraphReader reader(failing);
    EXPECT_THROW(reader.root_object(), ZKVDException);
    // The object that recorded itself is gone; a second try must build anew
    // (and fail the same way) rather than hand out its address.
    EXPECT_THROW(reader.root_object(), ZKVDException);
}

TEST(ZObjectTest, MatrixIsRegistered)
{
    ZMatrix m(2, 3);
    // Row 1, column 2 is the last element of a 2 by 3 matrix, so swapped rows and columns would
    // show after reading.
    m.inq_element(1, 2) = 4.5;
    const ZData bytes = write_graph(&m, true);
    ZKVGraphReader reader(bytes);
    std::unique_ptr<ZObject> object(reader.root_object());
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->inq_class_name(), "ZMatrix");
    // A checked cast, so the test proves the type the registry built and not just the name it
    // reports.
    auto* back = dynamic_cast<ZMatrix*>(object.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->inq_n_rows(), 2);
    EXPECT_EQ(back->inq_value(1, 2), 4.5);
}

TEST(ZObjectTest, ReadsFromAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ZFilePath path(dir.filePath("graph.kvd"));
    GraphNode node(77);
    {
        ZWFile file;
        file.open(path);
        ZKVGraphWriter writer(file, false);
        writer.write_root_reference(&node);
        // The file is closed before the reader opens the same path.
        file.close(true);
    }
    ZKVGraphReader reader(path);
    std::unique_ptr<ZObject> back(reader.root_object());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(static_cast<GraphNode*>(back.get())->value, 77);

    EXPECT_ANY_THROW(ZKVGraphReader(ZFilePath(dir.filePath("missing.kvd"))));
}

TEST(ZKVClassRegistryTest, FirstRegistrationWinsAndLookupsMiss)
{
    auto factory = [](const ZKVD&, ZKVGraphReader*, int) -> ZObject* { return nullptr; };
    // The name is already taken by node_registration. The lookup still has to return that first
    // object with its base ZObject, not this one with Other.
    static const ZKVClassRegistration again("GraphNode", "Other", factory);
    const ZKVClassRegistration* found = ZKVClassRegistry::instance().find("GraphNode");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &node_registration);
    EXPECT_EQ(found->inq_base_class_name(), "ZObject");
    EXPECT_EQ(ZKVClassRegistry::instance().find("NoSuchClass"), nullptr);
    EXPECT_EQ(null_registration.create(ZKVD(), nullptr, 1), nullptr);
}

TEST(ZKVClassRegistryTest, ConcurrentRegistration)
{
    // Registrations from several threads at once (as static objects of
    // libraries may be built): every one is found afterwards. They live for
    // the rest of the process, as registrations do.
    auto factory = [](const ZKVD&, ZKVGraphReader*, int) -> ZObject* { return nullptr; };
    const int threads = 8;
    // The name combines thread and index, for example Concurrent3_17, so all 8 * 200 = 1600 names
    // differ and none is lost to an earlier registration.
    const int per_thread = 200;
    // Guards the vector only. Registering and looking up happen before the lock is taken, so the
    // threads really do meet inside the registry.
    static std::mutex kept_mutex;
    static std::vector<std::unique_ptr<ZKVClassRegistration>> kept;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, factory] {
            for (int i = 0; i < per_thread; ++i) {
                const std::string name = "Concurrent" + std::to_string(t) + "_" + std::to_string(i);
                auto registration = std::make_unique<ZKVClassRegistration>(name.c_str(), "ZObject", factory);
                // The result is ignored; the call mixes lookups with registrations still running
                // in other threads.
                ZKVClassRegistry::instance().find(ZString(name.c_str()));
                std::lock_guard<std::mutex> lock(kept_mutex);
                kept.push_back(std::move(registration));
            }
        });
    // Every thread has to finish before the checks, or a name could be looked up before it is
    // registered.
    for (auto& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < per_thread; ++i) {
            const std::string name = "Concurrent" + std::to_string(t) + "_" + std::to_string(i);
            const ZKVClassRegistration* r = ZKVClassRegistry::instance().find(ZString(name.c_str()));
            ASSERT_NE(r, nullptr) << name;
            EXPECT_EQ(r->inq_class_name(), name.c_str());
        }
}
