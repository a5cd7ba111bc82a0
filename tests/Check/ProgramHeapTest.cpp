// The heap ZentropeCmd runs on: annotation nodes come from a heap of the
// writing thread's own, and libxml2 frees them from any thread.
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Check/DomProp.h"
#include "Check/ProgramHeap.h"

namespace {

#ifdef ZEN_MIMALLOC

// Fills libxml2 documents with attributes through CDomPropWriter, then checks which mimalloc heap
// holds the nodes and that the values survive when documents are freed on other threads. A
// document passes from NewDoc to the writer, and Value reads single attributes back as strings.
// ConfigureProgramHeap runs once before the first test of the suite, so the documents here are
// created and freed under one allocator setup. Without ZEN_MIMALLOC only a skipped test is built.
struct DocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// A document with a dictionary, as checked pages have, and its root.
Doc NewDoc() {
    Doc doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    // Set before the root is made, so that the root's name is taken from the dictionary. The
    // document owns it from here: xmlFreeDoc releases it along with the nodes.
    doc->dict = xmlDictCreate();
    xmlDocSetRootElement(doc.get(), xmlNewDocNode(doc.get(), nullptr, reinterpret_cast<const xmlChar*>("doc"), nullptr));
    return doc;
}

std::string Value(xmlNodePtr node, const std::string& name) {
    // xmlGetProp returns a copy the caller must free, or null for a missing attribute; "(none)"
    // keeps a missing attribute apart from an empty one.
    xmlChar* text = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name.c_str()));
    std::string value = text ? reinterpret_cast<const char*>(text) : "(none)";
    xmlFree(text);
    return value;
}

// Writes `count` numbered annotations onto the root.
void Annotate(xmlDocPtr doc, int count) {
    CDomPropWriter writer(xmlDocGetRootElement(doc));
    for (int i = 0; i < count; ++i)
        writer.Set(("qvx-n" + std::to_string(i)).c_str(), ("value " + std::to_string(i * 7)).c_str());
}

class ProgramHeapTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ConfigureProgramHeap(); }
};

TEST_F(ProgramHeapTest, AnnotationNodesComeFromTheirOwnHeap) {
    // A precondition: if malloc did not come from mimalloc, the "not owned by the default heap"
    // checks below would hold for the wrong reason.
    void* ordinary = std::malloc(sizeof(xmlAttr));
    ASSERT_TRUE(mi_heap_check_owned(mi_heap_get_default(), ordinary)) << "the test runs on mimalloc";
    std::free(ordinary);

    Doc doc = NewDoc();
    const xmlNodePtr root = xmlDocGetRootElement(doc.get());
    CDomPropWriter writer(root);
    writer.Set("qvx-line", "12");
    writer.Set("qvx-detail", "a value longer than the dictionary's");
    int seen = 0;
    for (xmlAttrPtr attr = root->properties; attr; attr = attr->next, ++seen) {
        SCOPED_TRACE(reinterpret_cast<const char*>(attr->name));
        ASSERT_NE(attr->children, nullptr);
        for (const void* node : {static_cast<const void*>(attr), static_cast<const void*>(attr->children)}) {
            // Read the two checks together: the node lies in mimalloc's memory, yet not in this
            // thread's default heap, so another heap holds it.
            EXPECT_TRUE(mi_is_in_heap_region(node));
            EXPECT_FALSE(mi_heap_check_owned(mi_heap_get_default(), node));
        }
    }
    // Guards against a loop that ran over too few attributes and so checked nothing.
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(Value(root, "qvx-line"), "12");
    EXPECT_EQ(Value(root, "qvx-detail"), "a value longer than the dictionary's");
}

// A page's DOM may be freed by another thread than the one that wrote it, and
// the writer's heap is reused for the next page.
TEST_F(ProgramHeapTest, NodesAreFreedFromAnyThreadAndTheirBlocksReused) {
    constexpr int kCount = 20000;
    std::vector<Doc> written(2);
    std::thread writer([&] {
        // Both documents are written by a thread that has ended before anything is read or freed,
        // so their nodes must outlive it.
        for (Doc& doc : written) {
            doc = NewDoc();
            Annotate(doc.get(), kCount);
        }
    });
    writer.join();

    Doc here = NewDoc();
    Annotate(here.get(), kCount);
    for (const Doc& doc : written) {
        const xmlNodePtr root = xmlDocGetRootElement(doc.get());
        EXPECT_EQ(Value(root, "qvx-n0"), "value 0");
        EXPECT_EQ(Value(root, "qvx-n" + std::to_string(kCount - 1)), "value " + std::to_string((kCount - 1) * 7));
    }
    // Frees cross threads both ways: a document of the ended thread goes here, and one written
    // here goes on a new thread.
    written[0].reset();
    std::thread([&] { here.reset(); }).join();

    // Each round frees its document at the end of the body, so the next one allocates after that
    // free. Slot 4321 holds 4321 * 7 = 30247.
    for (int round = 0; round < 3; ++round) {
        Doc again = NewDoc();
        Annotate(again.get(), kCount);
        const xmlNodePtr root = xmlDocGetRootElement(again.get());
        EXPECT_EQ(Value(root, "qvx-n4321"), "value 30247");
    }
    // This document stayed alive through all the rounds; a block wrongly reused would show up as a
    // changed value.
    EXPECT_EQ(Value(xmlDocGetRootElement(written[1].get()), "qvx-n4321"), "value 30247");
}

#else

TEST(ProgramHeapTest, NeedsMimalloc) { GTEST_SKIP() << "built without mimalloc: the program keeps libxml2's allocator"; }

#endif

}  // namespace
