// A process locale with a decimal comma, as a desktop toolkit sets from the
// environment. One is compiled with localedef into the given private folder
// when the machine has none installed (the "locales" package holds the
// sources), so tests that need one never skip.
#pragma once

#include <filesystem>

namespace testsupport {

// Makes "de_DE.UTF-8" available and sets it for LC_ALL; false when neither an
// installed nor a compiled one can be used. The caller restores "C".
bool UseCommaLocale(const std::filesystem::path& folder);

}  // namespace testsupport
