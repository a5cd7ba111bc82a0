// Bytes read as the replay file, then saved again with every scope-1 value
// re-protected: the reader, the value decryption and the writer.
#include <memory>

#include "Fetch/Replayer.h"
#include "FuzzSupport.h"
#include "Linux/FormKeyStore.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-replay");
    SetFormKeyStore(std::make_shared<CFileFormKeyStore>(fuzzsupport::ScratchFolder() + "keys"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring path = fuzzsupport::WriteScratch(data, size, "replay.xml");
    fuzzsupport::RunGuarded([&path] {
        CReplayer replayer;
        replayer.Load(path);
        std::string saved = fuzzsupport::ScratchFolder() + "saved.xml";
        replayer.Save(std::wstring(saved.begin(), saved.end()), 2);
    });
    return 0;
}
