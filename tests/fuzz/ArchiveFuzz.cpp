// Bytes opened as a results document: the stream's frame, then the web's
// record and everything it holds. A damaged document is a thrown code.
#include "ArchiveTestSupport.h"
#include "Crawl/Web.h"
#include "Foundation/ObjStream.h"
#include "Foundation/PersistentObj.h"
#include "FuzzSupport.h"
#include "Linux/Thread.h"

namespace {

void ClearWeb() {
    CThreadLock guard(g_theWeb.GetMutex());
    g_theWeb.Clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-archive");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring path = fuzzsupport::WriteScratch(data, size, "document.qzrk");
    // The archive reports a damaged document as a thrown code; what it read
    // before the damage is freed with it.
    CObjIStream stream(testsupport::kFileType, testsupport::kCreator);
    try {
        stream.Open(path.c_str(), nullptr);
        stream.ReadObject(&g_theWeb);
        stream.Close();
    } catch (long) {
        stream.FreeCreated();
    }
    ClearWeb();
    return 0;
}
