/*
 * Builds a preferences object in layers: built-in defaults, folders worked out from the
 * environment, then the stored values, which must land on top of the defaults. Objects share one
 * temporary folder per process, guarded by a lock, made by the first loading object and removed by
 * Shutdown or at normal process exit. An atomic pointer names the current global object; a
 * global-role object takes that place before it is built and hands it back when it goes. The free
 * functions answer questions about the platform and need no preferences object.
 */
#include "Prefs/Prefs.h"

#include <fontconfig/fontconfig.h>
#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "Foundation/RazIzazuza.h"
#include "Foundation/HostInterface.h"
#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"
#include "Linux/BrowserControl.h"
#include "Linux/NativePath.h"
#include "Linux/WinCompat.h"

namespace {

// ---- Environment and folders ---------------------------------------------------------

NarrowString HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    // A service started without HOME still has an account.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system names no limit, hence the fixed size as a fallback.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the account has no entry and leaves found null, so both tests
    // are needed.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
        return found->pw_dir;
    }
    return NarrowString();
}

// An XDG base folder: the variable when it holds an absolute path, otherwise
// the home folder + fallback (the base-directory rule for unset, empty and
// relative values). No trailing "/".
NarrowString XdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    NarrowString folder = (value && value[0] == '/') ? NarrowString(value) : HomeFolder() + fallback;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // "/srv/data//" has become "/srv/data" here, while a bare "/" is kept because the loop stops
    // at one character.
    return folder;
}

bool IsFolder(const NarrowString& path) {
    struct stat info{};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes the folder and its missing parents; failures are left to later use.
void MakeFolders(const NarrowString& folder) {
    // The search starts at 1 to skip the leading slash: "/a/b/c" makes "/a" and "/a/b" here and
    // "/a/b/c" after the loop. A folder that already exists just makes mkdir fail, which is
    // ignored.
    for (std::size_t at = folder.find('/', 1); at != NarrowString::npos; at = folder.find('/', at + 1)) {
        mkdir(folder.substr(0, at).c_str(), 0700);
    }
    mkdir(folder.c_str(), 0700);
}

// Makes the last level only, so the parent must exist already. A path that cannot be converted to
// native form is skipped silently.
void MakeFolder(const WideString& folder) {
    try {
        mkdir(ToNativePath(folder).c_str(), 0700);
    } catch (const std::range_error&) {
    }
}

NarrowString WithSlash(NarrowString folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

NarrowString AppDataFolder() {
    return GetLibraryDir().empty() ? NarrowString() : ToNativePath(GetLibraryDir()) + "/zentrope/";
}

// ---- The process's temporary folder --------------------------------------------------

// One folder per process, made once by the first object that loads and shared
// by every object after it; gone for good after Shutdown.
void RemoveFolderTree(const NarrowString& folder);

// m_lock guards the other fields while the process runs. m_made and m_removed each go from false
// to true once, and m_owner holds the id of the process that called mkdtemp.
struct CProcessTempFolder {
    // A process that ends without shutting the engine down (a test program,
    // a run that returns early) still takes its folder with it; a forked
    // child leaves its parent's alone.
    ~CProcessTempFolder() {
        if (m_made && !m_removed && m_owner == ::getpid()) {
            try {
                RemoveFolderTree(ToNativePath(m_path));
            } catch (const std::range_error&) {
            }
        }
    }
    std::mutex m_lock;
    WideString m_path;
    pid_t m_owner = 0;
    bool m_made = false;
    bool m_removed = false;
};

// Built on first use and destroyed at normal exit, which is when the destructor's clean-up runs.
CProcessTempFolder& TempFolder() {
    static CProcessTempFolder folder;
    return folder;
}

// With create false this only reports the folder another object made, or an empty path when there
// is none yet. Once m_removed is set, no call makes a folder again.
WideString ProcessTempDir(bool create) {
    CProcessTempFolder& state = TempFolder();
    std::lock_guard<std::mutex> guard(state.m_lock);
    if (create && !state.m_removed) {
        if (!state.m_made) {
            // mkdtemp gives a fresh folder of mode 0700 that no one else can
            // have planted, unlike a name made from the process id alone.
            NarrowString pattern;
            try {
                pattern = ToNativePath(GetTempDir()) +
                          FormatString("Zentrope%d-XXXXXX", GetCurrentProcessId());
            } catch (const std::range_error&) {
                // m_made is still false here, so a later loading object tries again.
                return state.m_path;
            }
            try {
                // Runs only when this process is about to make its own folder, so the sweep is not
                // repeated for later objects. A failure here does not stop the folder from being
                // made.
                RemoveStaleTempFolders(ToNativePath(GetTempDir()));
            } catch (const std::range_error&) {
            }
            // mkdtemp writes the chosen name over the six X characters, so it needs a writable,
            // zero-terminated copy.
            std::vector<char> buffer(pattern.begin(), pattern.end());
            buffer.push_back('\0');
            if (mkdtemp(buffer.data())) {
                state.m_path = FromNativePath(NarrowString(buffer.data()) + "/");
                state.m_owner = ::getpid();
                state.m_made = true;
            }
        }
        // Repeated on each creating call, which restores "res/" if something deleted it in the
        // meantime.
        if (state.m_made) MakeFolder(state.m_path + L"res/");
    }
    return state.m_path;
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*) {
    ::remove(path);
    // Zero keeps nftw walking, so one entry that cannot be removed does not save the others.
    return 0;
}

// FTW_DEPTH visits the contents before the folder itself, which matters because a folder can be
// removed only once it is empty. The 16 limits how many folders nftw holds open at once.
void RemoveFolderTree(const NarrowString& folder) {
    NarrowString native = folder;
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    // Everything the run left, hidden files included; links are not followed.
    nftw(native.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void RemoveProcessTempDir() {
    CProcessTempFolder& state = TempFolder();
    std::lock_guard<std::mutex> guard(state.m_lock);
    if (state.m_made && !state.m_removed) {
        try {
            RemoveFolderTree(ToNativePath(state.m_path));
        } catch (const std::range_error&) {
        }
    }
    // Set even when no folder was ever made, so that an object built after shut-down does not
    // create one that nobody would expect.
    state.m_removed = true;
}

// ---- The global role -----------------------------------------------------------------

std::atomic<CPrefs*> g_globalPrefs{nullptr};

struct CFcPatternFree {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using FcPatternOwner = std::unique_ptr<FcPattern, CFcPatternFree>;

// fontconfig wants the configuration's substitutions and then its defaults applied before
// FcFontMatch. Every failure on the way falls back to the generic name.
WideString FindUserFontName() {
    FcPatternOwner pattern(FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif")));
    if (!pattern) return L"sans-serif";
    if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return L"sans-serif";
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    FcPatternOwner match(FcFontMatch(nullptr, pattern.get(), &result));
    FcChar8* family = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch ||
        !family || !*family) {
        return L"sans-serif";
    }
    // family points into the match pattern and must not be freed; the text is converted before
    // match goes out of scope.
    return Utf8CharsToWide(reinterpret_cast<const char*>(family));
}

}  // namespace

// Checks run from cheap to costly: the form of the name, then the process, then the folder itself.
// An entry that fails one of them is left alone.
void RemoveStaleTempFolders(const NarrowString& tempDir) {
    DIR* dir = ::opendir(tempDir.c_str());
    if (!dir) return;
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, &::closedir);
    NarrowString base = tempDir;
    if (!base.empty() && base.back() != '/') base += '/';
    while (const dirent* entry = ::readdir(dir)) {
        // "Zentrope<pid>-XXXXXX", exactly as mkdtemp makes it.
        const NarrowString name = entry->d_name;
        if (name.rfind("Zentrope", 0) != 0) continue;
        const std::size_t dash = name.find('-', 8);
        // 8 is the length of "Zentrope", and 7 is the dash plus six characters.
        // "Zentrope123-AbCdEf" has its dash at 11 and a length of 18, which is 11 + 7; a dash at 8
        // would mean no process id.
        if (dash == NarrowString::npos || dash == 8 || name.size() != dash + 7) continue;
        if (name.find_first_not_of("0123456789", 8) != dash) continue;
        // Nine digits reach at most 999999999, so stol cannot throw and the value fits a 32-bit
        // pid_t.
        if (dash - 8 > 9) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name.substr(8, dash - 8)));
        // kill treats 0 as the caller's own process group, so it must not get through to the next
        // test.
        if (pid <= 0 || pid == ::getpid()) continue;
        // Signal 0 delivers nothing and only tests for existence. ESRCH alone proves that the
        // process is gone; EPERM, for example, means it runs under another user.
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // still running, or not ours to judge
        const NarrowString path = base + name;
        struct stat info = {};
        // lstat describes a link itself rather than its target, so a link with a matching name
        // fails the folder test.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        // The mask 07777 includes the set-id and sticky bits, so a folder with any of them set is
        // not taken for one made by mkdtemp.
        if (info.st_uid != ::getuid() || (info.st_mode & 07777) != 0700) continue;
        RemoveFolderTree(path);
    }
}

// ---- Platform facts --------------------------------------------------------------------

WideString GetLibraryDir() {
    return FromNativePath(XdgFolder("XDG_DATA_HOME", "/.local/share"));
}

WideString GetTempDir() {
    const char* value = std::getenv("TMPDIR");
    NarrowString folder = (value && value[0] == '/') ? NarrowString(value) : NarrowString(P_tmpdir);
    return FromNativePath(WithSlash(folder));
}

WideString GetUserName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_name) {
        return WideString();
    }
    return Utf8CharsToWide(found->pw_name);
}

WideString GetOsVersionText() {
    utsname names{};
    if (uname(&names) != 0) return WideString();
    return Utf8CharsToWide(names.sysname) + L" " + Utf8CharsToWide(names.release);
}

WideString GetUserFontName() {
    // Matching loads the whole font configuration; once per process is enough.
    static const WideString name = FindUserFontName();
    return name;
}

// Candidates are tried in the order they are added: the variable, the folder beside the program,
// the build's folder. One that is missing or cannot be converted gives way to the next.
WideString GetAppResourcesDir() {
    std::vector<NarrowString> candidates;
    const char* variable = std::getenv("ZENTROPE_RESOURCES");
    if (variable && *variable) candidates.emplace_back(variable);
    std::vector<char> exe(PATH_MAX + 1, '\0');
    const ssize_t length = readlink("/proc/self/exe", exe.data(), PATH_MAX);
    if (length > 0) {
        // readlink does not terminate the text, so the string is built from the returned length.
        NarrowString program(exe.data(), static_cast<std::size_t>(length));
        const std::size_t slash = program.rfind('/');
        if (slash != NarrowString::npos) {
            // "/opt/z/bin/tool" gives "/opt/z/bin/../share/zentrope", which realpath below turns
            // into "/opt/z/share/zentrope".
            candidates.push_back(program.substr(0, slash) + "/../share/zentrope");
        }
    }
    candidates.emplace_back(ZEN_RESOURCES_DIR);
    for (const NarrowString& candidate : candidates) {
        if (!IsFolder(candidate)) continue;
        // Given a null buffer, realpath allocates the result with malloc, hence free as the
        // deleter. If it fails, the candidate is used as it stands.
        std::unique_ptr<char, decltype(&std::free)> real(realpath(candidate.c_str(), nullptr), &std::free);
        try {
            return FromNativePath(WithSlash(real ? NarrowString(real.get()) : candidate));
        } catch (const std::range_error&) {
        }
    }
    return WideString();
}

bool OsAllowsDownloadWorkers() {
    return true;
}

// ---- CPrefs -----------------------------------------------------------------------------

CPrefs::CPrefs(const char* siteUrl, bool load, EPrefsRole role)
    : CPrefs(reinterpret_cast<const unsigned char*>(siteUrl), load, role) {}

CPrefs::CPrefs(const unsigned char* siteUrl, bool load, EPrefsRole role) : m_role(role) {
    if (IsGlobal()) {
        // Loading asks the map styles about the template list of "the global
        // preferences": that must be this object already.
        m_previousGlobal = g_globalPrefs.exchange(this);
    }
    try {
        Construct(siteUrl, load);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the global pointer has to be
        // put back here.
        if (IsGlobal()) {
            CPrefs* self = this;
            g_globalPrefs.compare_exchange_strong(self, m_previousGlobal);
        }
        throw;
    }
}

CPrefs::~CPrefs() {
    if (IsGlobal()) {
        CPrefs* self = this;
        // The swap happens only while this object is still the current global one.
        // compare_exchange_strong overwrites its first argument on failure, which is why it gets a
        // local copy of this.
        g_globalPrefs.compare_exchange_strong(self, m_previousGlobal);
    }
    m_mapStyle.reset();
}

// Code that runs during this construction must use GetGlobal instead: entering the function again
// while its static is being initialised is undefined behaviour.
CPrefs& CPrefs::Global() {
    static CPrefs global("", true, kPrefsGlobalRole);
    return global;
}

CPrefs* CPrefs::GetGlobal() {
    return g_globalPrefs.load();
}

void CPrefs::Construct(const unsigned char* siteUrl, bool load) {
    RegisterHtml5Instance();
    m_prefsSiteUrl.m_value = siteUrl ? UtfString(siteUrl) : UtfString();
    SetDefaults();

    // The root ends in a slash when a folder was found, so the names below are simply appended.
    m_rootDir = GetAppResourcesDir();
    m_resDir = m_rootDir + L"Graphics/";
    m_helpDir = m_rootDir + L"Help/";
    m_templateDir = m_rootDir + L"Templates/";
    m_mapTemplateDir = m_templateDir + L"Maps/";
    m_reportTemplateDir = m_templateDir + L"Reports/";
    m_importsDir = m_rootDir + L"Imports/";
    m_exportTemplateDir = m_rootDir + L"Exports/Reports/";

    // Takes the default style number, so it must follow SetDefaults.
    if (IsGlobal()) m_mapStyle.reset(CErrMapStyle::Create(static_cast<long>(m_style.m_value), nullptr));

    m_schemaLocation = 1;
    m_rulesLocation = 1;
    m_appSchemaDir = m_rootDir + L"Schemas/";
    m_appRulesDir = m_rootDir + L"Rules/";
    m_appRuleSetFile = m_appRulesDir + L"current.ruleset";
    m_appDictionaryDir = m_rootDir + L"Dictionaries/";

    // Throw-away objects (load clear) leave the disk alone.
    m_dataDir = load ? GetAppDataDir() : FromNativePath(AppDataFolder());
    m_userSchemaDir = m_dataDir + L"Schemas/";
    if (load) MakeFolder(m_userSchemaDir);
    m_userRulesDir = m_dataDir + L"Rules/";
    if (load) MakeFolder(m_userRulesDir);
    m_userRuleSetFile = m_userRulesDir + L"current.ruleset";
    m_replayFile = m_dataDir + L"replay.xml";

    // An object built with load clear gets the shared folder if one exists and an empty path
    // otherwise.
    m_tmpDir = ProcessTempDir(load);
    m_tmpResourceDir = m_tmpDir.empty() ? WideString() : m_tmpDir + L"res/";

    m_updatesPage = m_helpDir + L"App/updates.htm";
    m_welcomePage = m_helpDir + L"App/welcome.htm";
    m_homePage.m_value = L"file://" + m_welcomePage;

    ScanTemplates(m_xslTemplates, m_mapTemplateDir, L"*.xsl*");
    ScanTemplates(m_xslExportTemplates, m_exportTemplateDir, L"*.xsl*");

    if (!m_prefsSiteUrl.m_value.empty()) {
        WideString site = UtfCharsToWide(m_prefsSiteUrl.m_value.c_str());
        for (wchar_t& c : site) {
            if (c == L'/' || c == L'\\' || c == L':') c = L'_';
        }
        // Addresses that agree in their first 255 characters end up with the same path.
        if (site.size() > 255) site.resize(255);
        m_siteStorePath = L"/Sites/" + site;
    }

    if (load) {
        CBrowserControl::OnPrefsInit();
        if (HostCanReadPrefsStore()) {
            // Comes after the defaults and folders are set, so that stored values replace them and
            // not the other way round.
            Load();
        } else {
            SetDefaultAcceptTypes();
        }
    }

    m_appMode = 0;
    m_downloadWorkers = 4 * (OsAllowsDownloadWorkers() ? 1 : 0);
    // Counted after Load, so it adds to the stored total; it reaches the store only with a later
    // Save.
    m_timesRun.m_value += 1;
}

// Members not mentioned here keep the value they were declared with.
void CPrefs::SetDefaults() {
    m_pageTimeout.m_value = 180000;
    m_pageDelay.m_value = 100;
    m_style.m_value = 1;
    m_crawlDepth.m_value = kPrefsUnlimited;
    m_useAreaTags.m_value = 1;
    m_useJavaScript.m_value = 1;
    m_runJavaScript.m_value = 1;
    m_runActiveX.m_value = 1;
    m_useREP.m_value = 1;
    m_newPageDays.m_value = 14;
    m_asyncCalls.m_value = 1;
    m_offscreenThumbs.m_value = 1;
    m_toolPaths.Add(L"");
    m_toolPaths.Add(L"");
    m_htmlExtension.m_value = L".htm";
    m_reportLanguage.m_value = L"en";
    m_spellingLanguage.m_value = L"en-us";
    m_spellingOptions.m_value = 0x1F;
    m_mapFontName.m_value = L"Arial";
    m_mapFontName.m_value = GetUserFontName();
    m_mapFontSize.m_value = 8;
    m_mapBackColor.m_value = 0xFFFFFF;
    static constexpr std::uint32_t kDefaultParts[CPrefsColors::kPartCount] = {0x999999, 0x666666,
                                                                             0x333333, 0xFFFFFF};
    // Every custom colour starts with the same four parts.
    for (std::size_t colour = 0; colour < CPrefsColors::kColorCount; ++colour) {
        for (std::size_t part = 0; part < CPrefsColors::kPartCount; ++part) {
            m_customColors.At(colour, part) = kDefaultParts[part];
        }
    }
    m_treeViewText.m_value = 2;
    m_minReadingAge.m_value = 100;
    m_maxExternalPageCount.m_value = kPrefsUnlimited;
    m_maxPageCount.m_value = 16072;
    m_maxLinkCount.m_value = kPrefsUnlimitedLinks;
    m_maxIssueCount.m_value = 20;
    m_maxLocationCount.m_value = 5;
    m_limitLinksOut.m_value = kPrefsUnlimited;
    m_userAgentString.m_value = L"Custom User Agent";
    m_webView.m_value = 2;
    m_freeUnusedLibs.m_value = 1;
    m_useContentSniffing.m_value = 1;
    m_parseHtml5.m_value = 1;
    m_cancelPopups.m_value = 1;
    m_deleteMapXml.m_value = 1;
    m_thumbWidth.m_value = 60;
    m_thumbHeight.m_value = 44;
}

WideString CPrefs::GetAppDataDir() {
    const NarrowString folder = AppDataFolder();
    // Dropping the final slash lets MakeFolders make the last folder once, after its parents.
    if (!folder.empty()) MakeFolders(folder.substr(0, folder.size() - 1));
    return FromNativePath(folder);
}

// The pointer refers to a member of this object, so it is valid only until that string changes or
// the object dies.
const wchar_t* CPrefs::GetRuleSetFile(int kind) const {
    switch (kind) {
        // Both arms are members of the same type, so the conditional yields the member itself. An
        // arm of another type would create a temporary, and the returned pointer would dangle.
        case 0: return (m_rulesLocation == 2 ? m_userRuleSetFile : m_appRuleSetFile).c_str();
        case 1: return m_appRuleSetFile.c_str();
        case 2: return m_userRuleSetFile.c_str();
        default: return nullptr;
    }
}

const wchar_t* CPrefs::GetRulesDir(int kind) const {
    switch (kind) {
        case 0: return (m_rulesLocation == 2 ? m_userRulesDir : m_appRulesDir).c_str();
        case 1: return m_appRulesDir.c_str();
        case 2: return m_userRulesDir.c_str();
        default: return nullptr;
    }
}

const wchar_t* CPrefs::GetSchemaDir(int kind) const {
    switch (kind) {
        case 0: return (m_schemaLocation == 2 ? m_userSchemaDir : m_appSchemaDir).c_str();
        case 1: return m_appSchemaDir.c_str();
        case 2: return m_userSchemaDir.c_str();
        default: return nullptr;
    }
}

const wchar_t* CPrefs::GetDictionaryDir(int kind) const {
    switch (kind) {
        case 0:
        case 1: return m_appDictionaryDir.c_str();
        case 2: return m_dataDir.c_str();
        default: return nullptr;
    }
}

void CPrefs::LoadJunkWords() {
    m_junkWords = GetResourceString(50008);
}

void CPrefs::Shutdown() {
    // Emptied before Save, so the store is written without them and the next start finds nothing
    // to resume.
    m_restartSiteFile.m_value.clear();
    m_restartStateFile.m_value.clear();
    m_restartUrl.m_value.clear();
    if (HostCanWritePrefsStore()) Save();
    // An empty store path marks an object without a site address; a site's own object leaves the
    // shared folder to the others.
    if (m_siteStorePath.empty()) RemoveProcessTempDir();
}
