// Saving and opening a results archive of 100,000 small objects that refer to
// each other: table look-ups, the reserved table and stdio buffering.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Foundation/ObjStream.h"
#include "Foundation/PersistentObj.h"

namespace {

constexpr std::int32_t kFileType = MakeClassId("qzrk");
constexpr std::int32_t kCreator = MakeClassId("Zntr");

class CBenchNode : public CPersistentObj {
public:
    // Read must mirror this order exactly: id, address, size, then the links.
    void Write(CObjOStream& stream) override {
        stream.WriteInt(m_id).WriteUtfString(m_url).WriteInt64(m_size);
        WriteColl(stream, m_links);
    }
    void Read(CObjIStream& stream) override {
        stream.ReadInt(m_id).ReadUtfString(m_url).ReadInt64(m_size);
        std::int32_t count = 0;
        stream.ReadCollCount(count);
        // The stored count sizes the list first, then each slot is filled in the order written.
        m_links.resize(static_cast<std::size_t>(count));
        for (CPersistentObj*& link : m_links) link = stream.ReadObject();
    }
    // Counts the node alone, not the nodes it links to, which would be counted again through their
    // neighbours.
    long CountObjects() override { return 1; }
    PersistentClassId GetClassId() const override { return MakeClassId("BNod"); }
    std::int16_t GetVersion() const override { return 1; }

    std::int32_t m_id = 0;
    UtfString m_url;
    std::int64_t m_size = 0;
    std::vector<CPersistentObj*> m_links;
};

CPersistentClassRegistration<CBenchNode> s_nodeClass;

constexpr int kObjects = 100000;

// Node 0 is the root and lists every node; each node links to its neighbours
// and to a node far away, as pages link to each other.
std::vector<CBenchNode> MakeWeb() {
    // Sized once and never grown, because the links below hold the addresses of the elements.
    std::vector<CBenchNode> nodes(kObjects);
    for (int i = 0; i < kObjects; ++i) {
        CBenchNode& node = nodes[static_cast<std::size_t>(i)];
        node.m_id = i;
        node.m_url = MakeUtf("http://example.test/section/page" + std::to_string(i) + ".html");
        node.m_size = 1000 + i;
        if (i > 0) node.m_links.push_back(&nodes[static_cast<std::size_t>(i - 1)]);
        if (i + 1 < kObjects) node.m_links.push_back(&nodes[static_cast<std::size_t>(i + 1)]);
        // Node 1 links to 7919 and node 20 to 58380, since 158380 wraps at 100000. The largest
        // product, 99999 * 7919, is about 792 million and still fits an int. Node 0 links to
        // itself here.
        node.m_links.push_back(&nodes[static_cast<std::size_t>((i * 7919) % kObjects)]);
    }
    for (int i = 1; i < kObjects; ++i) nodes[0].m_links.push_back(&nodes[static_cast<std::size_t>(i)]);
    // Returning the vector moves or elides it, so the elements stay where they are and the links
    // remain valid. A copy would still point into the old one.
    return nodes;
}

std::wstring BenchPath() {
    // The process id keeps two runs at the same time from writing to one file.
    const std::string path = (std::filesystem::temp_directory_path() / ("archive-bench-" + std::to_string(getpid()) + ".qzrk")).string();
    return std::wstring(path.begin(), path.end());
}

void Save(CBenchNode& root, const std::wstring& path) {
    CObjOStream stream(kFileType, kCreator);
    // The object count passed here matches the nodes reachable from the root, which lists them
    // all.
    stream.Open(path.c_str(), kObjects, nullptr);
    stream.WriteObject(&root);
    stream.Close();
}

void BM_ArchiveSave(benchmark::State& state) {
    // Built once outside the loop, so only the saving is timed.
    std::vector<CBenchNode> nodes = MakeWeb();
    const std::wstring path = BenchPath();
    for (auto _ : state) Save(nodes[0], path);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kObjects);
    std::filesystem::remove(std::filesystem::path(path));
}
BENCHMARK(BM_ArchiveSave)->Unit(benchmark::kMillisecond);

void BM_ArchiveOpen(benchmark::State& state) {
    const std::wstring path = BenchPath();
    {
        // The inner block frees the source nodes before the timing starts, so opening does not run
        // with a second full set in memory.
        std::vector<CBenchNode> nodes = MakeWeb();
        Save(nodes[0], path);
    }
    for (auto _ : state) {
        CObjIStream stream(kFileType, kCreator);
        stream.Open(path.c_str(), nullptr);
        benchmark::DoNotOptimize(stream.ReadObject());
        stream.Close();
        state.PauseTiming();
        // The loaded objects belong to the caller. They are deleted from the stream's flat list,
        // since the links form cycles and following them would reach a node more than once. The
        // clock is stopped meanwhile.
        for (CPersistentObj* object : stream.GetCreatedObjects()) delete object;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kObjects);
    // The file is reopened by every iteration and so is removed only after the last.
    std::filesystem::remove(std::filesystem::path(path));
}
BENCHMARK(BM_ArchiveOpen)->Unit(benchmark::kMillisecond);

}  // namespace
