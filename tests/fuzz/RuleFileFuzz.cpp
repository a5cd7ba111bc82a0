// A plain rule file read into a fresh rule set.
#include "FuzzSupport.h"
#include "Prefs/RuleSet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-rule-file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring path = fuzzsupport::WriteScratch(data, size, "fuzz.rules.xml");
    fuzzsupport::RunGuarded([&] {
        CRuleSet set;
        set.LoadRuleFile(path.c_str());
    });
    return 0;
}
