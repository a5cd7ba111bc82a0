// Any text offered as a protected form value: without the key's own
// encryption nothing may decrypt, whatever the prefix, Base64 or length.
#include <cstdlib>
#include <memory>

#include "Foundation/FormValue.h"
#include "FuzzSupport.h"
#include "Linux/FormKeyStore.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-form-value");
    SetFormKeyStore(std::make_shared<CFileFormKeyStore>(fuzzsupport::ScratchFolder() + "keys"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const UtfString text(data, data + size);
    for (const int scope : {1, 2}) {
        // An authentic value needs the secret key: a forged one decrypting is a
        // broken tag check.
        if (DecryptFormValue(text, scope)) std::abort();
    }
    return 0;
}
