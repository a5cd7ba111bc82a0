// Scan-settings text read into a rule set that holds the settings rules, and
// into the global preferences.
#include <filesystem>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"

namespace {

// Loads the fixture's rules on the first call and returns the same set afterwards. The const
// covers only the pointer, so LoadSettings can still change the set, and nothing here resets it
// between inputs.
CRuleSet& SettingsRules() {
    static const std::unique_ptr<CRuleSet> s_set = [] {
        auto set = std::make_unique<CRuleSet>();
        const std::filesystem::path file =
            std::filesystem::path(ZEN_FIXTURES_DIR) / "rules/settings/settings.rules.xml";
        set->LoadRuleFile(Utf8ToWide(file.string()).c_str());
        return set;
    }();
    return *s_set;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-scan-settings");
    CPrefs::Global();
    // Loading the rules now keeps that work out of the first input and outside RunGuarded, so a
    // CError from the fixture is not swallowed.
    SettingsRules();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzzsupport::RunGuarded([&] { SettingsRules().LoadSettings(text); });
    return 0;
}
