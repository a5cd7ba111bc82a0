// Throughput of the write callback in text mode, and of small loopback
// transfers with and without the shared connections.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "Foundation/StringPool.h"
#include "Foundation/TextConvert.h"
#include "Linux/CurlTransfer.h"
#include "Linux/TransferCallbacks.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"

namespace {

void OnWriteTextMode(benchmark::State& state) {
    constexpr std::size_t kBlock = 16 * 1024;
    constexpr std::size_t kTotal = 8 * 1024 * 1024;
    std::string block;
    while (block.size() < kBlock) block += "<p class=\"x\">Some text of a page,\r\nwith lines\n and more.</p>\n";
    block.resize(kBlock);
    FILE* sink = std::fopen("/dev/null", "wb");
    for (auto _ : state) {
        TransferState transfer;
        transfer.m_hash = HashInit();
        transfer.m_headers.SetContentType(MakeUtf("text/html"), kContentTypeFromResponse);
        transfer.m_output = sink;
        // As every transfer with a copy has: the body cap is counted.
        transfer.m_outputLimit = kTransferBodyCap;
        for (std::size_t done = 0; done < kTotal; done += kBlock) {
            benchmark::DoNotOptimize(CBrowserControl::OnWrite(block.data(), 1, block.size(), &transfer));
        }
        FinishTransferWrite(transfer);
        benchmark::DoNotOptimize(transfer.m_hash);
    }
    std::fclose(sink);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kTotal));
}
BENCHMARK(OnWriteTextMode)->Unit(benchmark::kMillisecond);

// Arg 0: the share's connections are reused; 1: the server closes each one,
// so every transfer opens a fresh connection.
void SmallLoopbackTransfers(benchmark::State& state) {
    fetchtest::PrepareProcess();
    CMinimalBrowserControl control;
    control.Init();
    loopback::CLoopbackServer server;
    loopback::Reply reply = loopback::Reply::Text("text/html", "<html><body><p>small page</p></body></html>\n");
    if (state.range(0) != 0) reply.m_headers.emplace_back("Connection", "close");
    server.Serve("/small", reply);
    CTestPage page(server.HttpUrl("/small"));
    constexpr int kTransfers = 200;
    for (auto _ : state) {
        for (int i = 0; i < kTransfers; ++i) benchmark::DoNotOptimize(control.DownloadPage(page.Get()).GetStatus());
    }
    std::remove(WideToUtf8(control.GetLocalFile(page.Get(), kLocalFileCopy)).c_str());
    control.Term();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kTransfers);
    state.SetLabel(state.range(0) ? "fresh connections" : "shared connections");
}
BENCHMARK(SmallLoopbackTransfers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
