// MIME type records: parsed from any bytes; an essence, when there is one,
// parses back to itself.
#include <cstdlib>

#include "Fetch/MimeType.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-mime");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MimeTypeRecord record = ParseMimeTypeRecord(data, size);
    const UtfString essence = GetMimeTypeEssence(record);
    IsMimeTypeInGroup(record, MimeTypeGroup::Xml);
    IsMimeTypeInGroup(record, MimeTypeGroup::AudioOrVideo);
    if (essence.empty()) return 0;
    if (GetMimeTypeEssence(ParseMimeTypeRecord(essence)) != essence) std::abort();
    return 0;
}
