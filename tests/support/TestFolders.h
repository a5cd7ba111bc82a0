// Private folders and a private user environment for tests, a catcher for
// the engine's thrown CError pointers, and the XML libraries' start and stop.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>

#include "Foundation/Error.h"

namespace testsupport {

// A folder made with mkdtemp (mode 0700) under $TMPDIR or /tmp, removed with
// everything in it when the object goes, read-only folders a test made too.
class CTempFolder {
public:
    explicit CTempFolder(const std::string& prefix = "zentrope-test");
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // The path as text, ending in "/".
    std::string Dir() const;
    // A name inside the folder (it may hold "/"), as text and as the engine's
    // wide path.
    std::string File(const std::string& name) const;
    std::wstring WideFile(const std::string& name) const;
    // The names directly inside, hidden ones left out.
    std::set<std::string> Names() const;

private:
    std::filesystem::path m_path;
};

// Where the engine looks for its resources in the private environment.
enum class Resources {
    Private,  // ZENTROPE_RESOURCES names the private "res" folder
    Shipped,  // ZENTROPE_RESOURCES is left alone: the build's own resources
};

// Points HOME, the XDG folders and TMPDIR (and the resources, see above) into
// a private folder beside the test program, once per process, before the
// first preferences object is built; removed at exit. `folders` are made
// inside it too (e.g. "res/Templates/Maps"). Answers that folder; later calls
// answer it without looking at their arguments.
const std::filesystem::path& UsePrivateEnvironment(const char* name,
                                                   std::initializer_list<const char*> folders = {},
                                                   Resources resources = Resources::Private);

// Starts the XML libraries before the first test and stops them after the
// last; call at static-initialisation time:
//   const bool g_xml = testsupport::UseXmlLibrary();
bool UseXmlLibrary();

struct ErrorDeleter {
    void operator()(CError* error) const { CError::Delete(error); }
};
using ErrorPtr = std::unique_ptr<CError, ErrorDeleter>;

// Runs the body and answers the CError it threw, or null.
template <class F>
ErrorPtr CatchError(F&& body) {
    try {
        body();
    } catch (CError* error) {
        return ErrorPtr(error);
    }
    return nullptr;
}

}  // namespace testsupport
