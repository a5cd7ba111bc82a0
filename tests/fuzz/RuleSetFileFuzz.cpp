// The framed main rule file: signature, then the packed rules.
#include <string>

#include "FuzzSupport.h"
#include "Prefs/RuleSet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-rule-set-file");
    return 0;
}

// Each input gets a new CRuleSet, so no rules carry over from one to the next; a CError from
// opening the file is freed and counts as a normal end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring path = fuzzsupport::WriteScratch(data, size, "fuzz.rules");
    fuzzsupport::RunGuarded([&] {
        CRuleSet set;
        std::string version;
        set.OpenRuleFile(path.c_str(), version);
    });
    return 0;
}
