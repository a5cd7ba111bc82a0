/*
 * Gives tests folders of their own and process-wide set-up. CTempFolder owns one folder for the
 * life of the object, while UsePrivateEnvironment makes one tree per process and points the home,
 * XDG and temporary folder variables into it. Because that changes TMPDIR, a CTempFolder made
 * later lies inside the private tree.
 */
#include "TestFolders.h"

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "Linux/NativePath.h"
#include "Linux/XmlDoc.h"

namespace fs = std::filesystem;

namespace testsupport {

CTempFolder::CTempFolder(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is passed over in favour of /tmp.
    fs::path base = (tmp && *tmp == '/') ? fs::path(tmp) : fs::path("/tmp");
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a private folder under " + base.string());
    // Symbolic links are resolved, so paths built from m_path match those that the system reports.
    m_path = fs::canonical(pattern);
}

CTempFolder::~CTempFolder() {
    std::error_code ignored;
    // A folder a test made read-only must not keep the tree.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
    // Each folder is opened up before the iterator steps into it. Symbolic links are left out,
    // because changing permissions through one would alter its target outside the tree. The error
    // codes keep the destructor from throwing.
    for (auto it = fs::recursive_directory_iterator(m_path, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(m_path, ignored);
}

std::string CTempFolder::Dir() const { return m_path.string() + "/"; }

std::string CTempFolder::File(const std::string& name) const { return Dir() + name; }

std::wstring CTempFolder::WideFile(const std::string& name) const { return FromNativePath(File(name)); }

std::set<std::string> CTempFolder::Names() const {
    std::set<std::string> names;
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_path, ignored)) {
        std::string name = entry.path().filename().string();
        // Hidden entries are left out, and a folder that cannot be read gives an empty set.
        if (name[0] != '.') names.insert(std::move(name));
    }
    return names;
}

namespace {

// Makes its tree beside the running executable and removes it when the static object is destroyed
// at process exit.
struct CPrivateEnvironment {
    fs::path m_root;

    CPrivateEnvironment(const char* name, std::initializer_list<const char*> folders, Resources resources) {
        const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
        std::string pattern = (exeDir / (std::string(name) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) std::abort();
        m_root = fs::canonical(pattern);
        std::vector<const char*> made = {"home", "data", "config", "cache", "tmp"};
        if (resources == Resources::Private) made.push_back("res");
        made.insert(made.end(), folders.begin(), folders.end());
        for (const char* sub : made) fs::create_directories(m_root / sub);
        setenv("HOME", (m_root / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
        setenv("TMPDIR", (m_root / "tmp").c_str(), 1);
        if (resources == Resources::Private) setenv("ZENTROPE_RESOURCES", (m_root / "res").c_str(), 1);
    }
    ~CPrivateEnvironment() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
};

class CXmlLibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override { InitXmlLibrary(); }
    void TearDown() override { TermXmlLibrary(); }
};

}  // namespace

const fs::path& UsePrivateEnvironment(const char* name, std::initializer_list<const char*> folders,
                                      Resources resources) {
    // Built on the first call only: later calls get the same root, and their arguments have no
    // effect.
    static CPrivateEnvironment environment(name, folders, resources);
    return environment.m_root;
}

// The static makes repeated calls register the environment once. It must be called before
// RUN_ALL_TESTS, and returning a value lets the initializer of a global variable do that.
bool UseXmlLibrary() {
    // gtest owns and deletes the environment.
    static ::testing::Environment* const environment =
        ::testing::AddGlobalTestEnvironment(new CXmlLibraryEnvironment);
    return environment != nullptr;
}

}  // namespace testsupport
