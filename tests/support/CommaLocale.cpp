/*
 * Sets a German locale for the process, using an installed one if there is one and otherwise
 * compiling it into the given folder.
 */
#include "CommaLocale.h"

#include <clocale>
#include <cstdlib>
#include <string>

namespace testsupport {

bool UseCommaLocale(const std::filesystem::path& folder) {
    static const char* const kName = "de_DE.UTF-8";
    if (std::setlocale(LC_ALL, kName)) return true;
    std::filesystem::create_directories(folder);
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (folder / kName).string() + "' >/dev/null 2>&1";
    // localedef can exit with an error status after mere warnings, so it has failed only if it
    // left no output either.
    if (std::system(command.c_str()) != 0 && !std::filesystem::exists(folder / kName)) return false;
    // glibc looks in LOCPATH during setlocale, so this must come before the second try. It stays
    // set afterwards.
    setenv("LOCPATH", folder.c_str(), 1);
    return std::setlocale(LC_ALL, kName) != nullptr;
}

}  // namespace testsupport
