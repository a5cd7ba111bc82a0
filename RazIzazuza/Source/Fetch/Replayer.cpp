/*
 * Keeps one recorded form or login per page URL and submits it again during a crawl. Each entry is
 * held as XML text in a map guarded by m_lock; Load fills the map, Record and the editing methods
 * change it and mark it modified, and Term saves it if so. ReplayPage merges a recorded form with
 * the page's current hidden inputs, adds the result as a link out of the page, then downloads and
 * checks it. ApplyFirstLogin passes a stored login to the browser control. Both work on copies, so
 * m_lock is not held during parsing or network work.
 */
#include "Fetch/Replayer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Fetch/HiddenInputs.h"
#include "Foundation/DateTime.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/Escape.h"
#include "Foundation/FileUtil.h"
#include "Foundation/FormValue.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/BrowserControl.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Prefs.h"
#include "Check/Validator.h"

CReplayer g_theReplayer;

namespace {

constexpr const char* kLoginMethod = "WWW-Authenticate";
constexpr int kRecordScope = 1;

// A stored file may hold any id: the largest one is given again rather than
// overflowing.
std::int64_t IdAfter(std::int64_t id) { return id < std::numeric_limits<std::int64_t>::max() ? id + 1 : id; }

UtfString Escaped(const UtfString& text) {
    return XmlEscape(text.c_str(), kXmlEscapeUtf8);
}

// Form fields as sent ("a=1&b=2"): by name, the last of a repeated name kept;
// pieces without '=' skipped.
std::map<UtfString, UtfString> SplitFields(const NarrowString& text) {
    std::map<UtfString, UtfString> fields;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == NarrowString::npos) end = text.size();
        const NarrowString piece = text.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        if (equals != NarrowString::npos) fields[MakeUtf(piece.substr(0, equals))] = MakeUtf(piece.substr(equals + 1));
        // For "a=1&b=2" start goes 0, 4, 8; 8 is past the size of 7 and ends the loop. Setting end
        // to the size beforehand matters, since npos + 1 would wrap to 0 and loop forever.
        start = end + 1;
    }
    return fields;
}

// Blank as '+', ASCII letters as they are, every other byte "%XX".
UtfString EncodeFormValue(const UtfString& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    UtfString out;
    for (unsigned char c : value) {
        if (c == ' ') {
            out += '+';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            out += c;
        } else {
            out += '%';
            out += static_cast<unsigned char>(kHex[c >> 4]);
            out += static_cast<unsigned char>(kHex[c & 15]);
        }
    }
    return out;
}

bool IsBlockedLink(const CLink* link) {
    // A missing link counts as blocked, so callers need no null test of their own.
    if (!link) return true;
    CThreadLock guard(g_theWeb.GetMutex());
    return link->GetLocality() == kLocalityRobotsBlocked || link->GetLocality() == kLocalityPrefsBlocked;
}

// Copies the URL while the web mutex is held, so the caller can use it after the lock is gone. A
// page without its own link gives an empty text.
NarrowString PageUrl(const CPage* page) {
    CThreadLock guard(g_theWeb.GetMutex());
    const CLink* own = page->GetOwnLink();
    return own ? own->GetUrlText() : NarrowString();
}

// A field's value: plain, or unprotected with its scope; nothing when the
// protection does not open.
std::optional<UtfString> FieldValue(const CXmlElement& field) {
    UtfString value;
    field.GetAttribute(L"value", value);
    std::int64_t scope = 0;
    field.GetAttributeLong(L"encrypt", scope);
    // A missing encrypt attribute leaves scope at 0, so such a value is returned as plain text.
    if (scope != 1 && scope != 2) return value;
    return DecryptFormValue(value, static_cast<int>(scope));
}

UtfString RootXml(const CXmlDoc& doc) {
    UtfString text;
    doc.GetXml(text);
    return text;
}

// Writes the whole text to a fresh file beside the path and renames it there.
int WriteReplacing(const NarrowString& path, const UtfString& text) {
    // The temporary file sits in the same folder because rename can replace a file in one step
    // only within one file system. mkstemp fills in the X's in place, so temp afterwards holds the
    // real name.
    NarrowString temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return errno;
    int error = 0;
    std::size_t written = 0;
    while (written < text.size() && error == 0) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // An interrupted write is tried again, and a short write continues from the new offset. A
        // write of zero bytes counts as EIO, or the loop could spin without progress.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : EIO;
        else written += static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fchmod(fd, 0600) != 0) error = errno;
    // The data is forced to disk before the rename; otherwise a crash could leave the final name
    // on a file whose contents were never written.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // The descriptor is closed on the error path too, but a close error does not hide an earlier
    // one.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temp.c_str());
    return error;
}

}  // namespace

// ---- Start-up and the replay file --------------------------------------------------------

void CReplayer::Init() {
    // Start-up without preferences has no replay file to read.
    const CPrefs* prefs = CPrefs::GetGlobal();
    const WideString path = prefs ? prefs->m_replayFile : WideString();
    if (!path.empty() && FileExists(path.c_str())) Load(path);
}

void CReplayer::Term() {
    // An unmodified map leaves the replay file untouched.
    if (!IsModified()) return;
    const WideString path = CPrefs::Global().m_replayFile;
    if (!Save(path, 1)) {
        CWriteError error(path.c_str(), kErrInternal, __FILE__, __LINE__);
        CError::ReportError(&error, kHostMessageError);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_modified = false;
}

// The lock is held for the whole parse, so other threads never see a half-filled map. When two
// elements have the same URL, the later one replaces the earlier.
void CReplayer::Load(const WideString& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nextId = 1;
    m_replays.clear();
    try {
        CXmlDoc doc;
        doc.LoadDoc(path);
        // These nodes go before the entries are read, because each entry keeps its element's full
        // text and would otherwise carry them into the next Save.
        doc.DeleteNodes(L"/replays/replay/form/postdata");
        CXmlNodeList replays(doc, L"/replays/replay");
        for (long i = 0; i < replays.GetCount(); ++i) {
            const CXmlElement replay(replays.GetItem(i));
            UtfString url;
            replay.GetAttribute(L"url", url);
            std::int64_t id = 0;
            replay.GetAttributeLong(L"id", id);
            const UtfString method = replay.GetUtfText(L"form/@method", UtfString());
            // The login mark is worked out once here, so ApplyFirstLogin can pass over ordinary
            // forms without parsing them.
            m_replays[url] = Entry{replay.GetXml(), method == MakeUtf(kLoginMethod) ? 1 : 0};
            // The next id ends up one above the largest in the file: ids 4 and 9 take it from 1 to
            // 5 and then to 10.
            m_nextId = std::max(m_nextId, IdAfter(id));
        }
    } catch (CError* error) {
        g_theLog.Log(kLogError, "CReplayer::Load failed %lx\n", static_cast<long>(error->GetCode()));
        CError::Delete(error);
    }
}

// Builds the complete text in memory before any file is touched, so an XML or protection error
// cannot damage the existing file. Work is done on a copy of the map, which keeps m_lock free
// during decryption and disk access; the scope change of mode 2 therefore reaches the file but not
// the entries in memory.
bool CReplayer::Save(const WideString& path, int mode) {
    std::map<UtfString, Entry> replays;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        replays = m_replays;
    }
    UtfString text = MakeUtf("<replays>\n");
    try {
        for (const auto& [url, entry] : replays) {
            if (mode != 2) {
                text += entry.text + MakeUtf("\n");
                continue;
            }
            CXmlDoc doc;
            doc.LoadXML(entry.text);
            CXmlNodeList inputs(doc, L"/replay/form/input");
            for (long i = 0; i < inputs.GetCount(); ++i) {
                const CXmlElement input(inputs.GetItem(i));
                UtfString value;
                std::int64_t scope = 0;
                // Inputs without a value, without an encrypt attribute or with a scope other than
                // 1 are written as they stand.
                if (!input.GetAttribute(L"value", value) || !input.GetAttributeLong(L"encrypt", scope) || scope != 1) {
                    continue;
                }
                const std::optional<UtfString> plain = DecryptFormValue(value, 1);
                if (!plain) {
                    g_theLog.Log(kLogError, "CReplayer::Save: a field of %hs does not open, left as it is\n",
                                 UtfAsString(url).c_str());
                    // One field that cannot be opened does not stop the save; it keeps both its
                    // old value and its old scope.
                    continue;
                }
                input.SetUtfAttribute(L"value", EncryptFormValue(*plain, 2));
                // Value and scope must change together, since FieldValue picks the decryption by
                // this attribute.
                input.SetAttributeLong(L"encrypt", 2);
            }
            text += RootXml(doc) + MakeUtf("\n");
        }
    } catch (CError* error) {
        g_theLog.Log(kLogError, "CReplayer::Save %ls failed %lx\n", path.c_str(), static_cast<long>(error->GetCode()));
        CError::Delete(error);
        return false;
    }
    text += MakeUtf("</replays>\n");
    if (const int error = WriteReplacing(WideToUtf8(path), text)) {
        g_theLog.Log(kLogError, "CFileHandle::fopen %ls failed %d\n", path.c_str(), error);
        return false;
    }
    return true;
}

// ---- Recording and editing ---------------------------------------------------------------

void CReplayer::Record(const WideString& pageUrl, const UtfString& action, const char* method,
                       const NarrowString& fields) {
    const UtfString url = WideToUtf(pageUrl);
    std::lock_guard<std::mutex> guard(m_lock);
    const std::int64_t id = m_nextId;
    UtfString text = MakeUtf("<replay enabled='1' url='") + Escaped(url) + MakeUtf("' id='" + std::to_string(id)) +
                     MakeUtf("' date='") + FormatIsoDate(GetCurrentFileTime()) + MakeUtf("'>\n");
    text += MakeUtf("<form method='") + MakeUtf(method) + MakeUtf("' action='") + Escaped(action) + MakeUtf("'>\n");
    for (const auto& [name, value] : SplitFields(fields)) {
        text += MakeUtf("<input name='") + Escaped(name) + MakeUtf("' encrypt='1' value='") +
                Escaped(EncryptFormValue(value, kRecordScope)) + MakeUtf("' />\n");
    }
    text += MakeUtf("</form>\n</replay>\n");
    // The entry is never a login here, as the callers pass only POST or GET. A login stored under
    // the same URL is replaced.
    m_replays[url] = Entry{text, 0};
    m_nextId = IdAfter(id);
    m_modified = true;
}

void CReplayer::RecordPost(const WideString& pageUrl, const WideString& actionUrl, const NarrowString& body) {
    Record(pageUrl, WideToUtf(actionUrl), "POST", body);
}

// The action keeps the full request URL while the text after '?' is also split into fields:
// "/s?a=1" records the field a with the value 1. Without a '?' the form has no inputs.
void CReplayer::RecordGet(const WideString& pageUrl, const WideString& requestUrl) {
    const NarrowString request = WideToUtf8(requestUrl);
    const std::size_t query = request.find('?');
    Record(pageUrl, MakeUtf(request), "GET", query == NarrowString::npos ? NarrowString() : request.substr(query + 1));
}

// Answers false for an unknown URL, a missing enabled attribute and an entry that does not parse.
bool CReplayer::IsEnabled(const WideString& pageUrl) {
    const std::optional<UtfString> text = GetEntryText(WideToUtf(pageUrl));
    if (!text) return false;
    try {
        CXmlDoc doc;
        doc.LoadXML(*text);
        return CXmlElement(doc).GetLong(L"/replay/@enabled", 0) != 0;
    } catch (CError* error) {
        g_theLog.Log(kLogError, "IsActionEnabled failed %lx\n", static_cast<long>(error->GetCode()));
        CError::Delete(error);
        return false;
    }
}

void CReplayer::SetEnabled(const WideString& pageUrl, bool enabled) {
    const UtfString url = WideToUtf(pageUrl);
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_replays.find(url);
    if (found == m_replays.end()) return;
    try {
        CXmlDoc doc;
        doc.LoadXML(found->second.text);
        doc.SetAttributeLong(L"/replay", L"enabled", enabled ? 1 : 0);
        // The stored text is replaced only after parsing and editing succeeded; on an error the
        // entry and the modified flag stay unchanged.
        found->second.text = RootXml(doc);
        m_modified = true;
    } catch (CError* error) {
        g_theLog.Log(kLogError, "CReplayer::SetEnabled failed %lx\n", static_cast<long>(error->GetCode()));
        CError::Delete(error);
    }
}

void CReplayer::Delete(const WideString& pageUrl) {
    std::lock_guard<std::mutex> guard(m_lock);
    // erase answers 0 for an unknown URL, which then causes no needless save.
    if (m_replays.erase(WideToUtf(pageUrl)) != 0) m_modified = true;
}

bool CReplayer::IsModified() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_modified;
}

std::int64_t CReplayer::GetNextId() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nextId;
}

// Returns a copy made under the lock, so callers may parse it while another thread edits or
// deletes the entry.
std::optional<UtfString> CReplayer::GetEntryText(const UtfString& pageUrl) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_replays.find(pageUrl);
    if (found == m_replays.end()) return std::nullopt;
    return found->second.text;
}

// ---- Replaying ------------------------------------------------------------------------------

void CReplayer::Replay(CPage* page, CValidator* validator) {
    g_theReplayer.ReplayPage(page, validator);
}

void CReplayer::ApplyLogin() {
    g_theReplayer.ApplyFirstLogin();
}

// Works in three stages: it builds the form data from the entry and the page, adds the target page
// under the web mutex, then downloads and checks that page. Nothing is submitted for a page that
// is blocked, outside the start site, without an entry or with a disabled one.
void CReplayer::ReplayPage(CPage* page, CValidator* validator) {
    if (!page || IsBlockedLink(page->GetOwnLink()) || page->GetSite() != g_theWeb.GetStartSite()) return;
    const NarrowString pageUrl = PageUrl(page);
    const std::optional<UtfString> text = GetEntryText(MakeUtf(pageUrl));
    if (!text) return;
    const std::optional<FormFieldList> hidden = GetPageHiddenInputs(page, validator);
    // No list at all means the inputs could not be obtained and ends the replay; an empty list is
    // fine and leaves just the recorded fields.
    if (!hidden) return;

    NarrowString method;
    NarrowString action;
    UtfString data;
    try {
        CXmlDoc doc;
        doc.LoadXML(*text);
        if (CXmlElement(doc).GetLong(L"/replay/@enabled", 0) == 0) return;
        method = UtfAsString(CXmlElement(doc).GetUtfText(L"/replay/form/@method", UtfString()));
        action = UtfAsString(CXmlElement(doc).GetUtfText(L"/replay/form/@action", UtfString()));
        if (action.empty()) action = pageUrl;
        if (method.empty()) method = "GET";
        if (method == "POST") {
            // The suffix sets the link's text apart from the plain action address: "/login" with
            // id 7 becomes "/login#!replay(7)". A GET needs none, as its query is already part of
            // the URL.
            action += "#!replay(" + UtfAsString(CXmlElement(doc).GetUtfText(L"/replay/@id", UtfString())) + ")";
        }

        std::map<UtfString, UtfString> fields;
        // Hidden inputs are encoded here because recorded fields are already stored in their sent
        // form; both can then share one map and be joined unchanged.
        for (const auto& [name, value] : *hidden) fields[EncodeFormValue(name)] = EncodeFormValue(value);
        CXmlNodeList recorded(doc, L"/replay/form/input");
        for (long i = 0; i < recorded.GetCount(); ++i) {
            const CXmlElement input(recorded.GetItem(i));
            UtfString name;
            input.GetAttribute(L"name", name);
            // A value the page supplies now takes precedence over the recorded one, which may be
            // out of date. The test comes before FieldValue, so a recorded value that is not
            // needed does not have to open.
            if (fields.count(name) != 0) continue;
            const std::optional<UtfString> value = FieldValue(input);
            if (!value) {
                g_theLog.Log(kLogError, "CReplayer::Replay: field %hs of page %hs does not open, not replayed\n",
                             UtfAsString(name).c_str(), pageUrl.c_str());
                // One unreadable field gives up the whole replay rather than submitting an
                // incomplete form.
                return;
            }
            fields[name] = *value;
        }
        // The map sorts by name, so fields are sent in that order and not in page order: b=2 and
        // a=1 give "a=1&b=2".
        for (const auto& [name, value] : fields) {
            if (!data.empty()) data += '&';
            data += name + MakeUtf("=") + value;
        }
    } catch (CError* error) {
        g_theLog.Log(kLogError, "GetEncodedFormData failed %lx\n", static_cast<long>(error->GetCode()));
        CError::Delete(error);
        return;
    }

    const WideString wideMethod = Utf8ToWide(method);
    CLink* link = new CLink(page, action.c_str(), kLinkReplayedForm);
    CPage* target = nullptr;
    {
        // A download worker must not take the target before it is marked.
        CThreadLock guard(g_theWeb.GetMutex());
        target = page->AddLinkOut(link, 0);
        // IsBlockedLink takes the web mutex again while guard holds it, so that mutex must let the
        // same thread enter twice.
        if (target && !IsBlockedLink(target->GetOwnLink())) {
            target->SetFlags(CPage::kFlagTaken, true);
        } else {
            target = nullptr;
        }
    }
    // A GET action carries the form's values in its query: never logged.
    g_theLog.Log(kLogInfo, "CReplayer::Replay %ls action %ls on page %hs\n", wideMethod.c_str(),
                 Utf8ToWide(action.substr(0, action.find('?'))).c_str(), pageUrl.c_str());
    CBrowserControl* control = HostGetBrowserControl();
    if (!target || !control) return;
    target->SetHeaders(control->DownloadForm(target, wideMethod.c_str(), UtfAsString(data).c_str()));
    // The target gets a validator of its own, separate from the one used for the page that held
    // the form.
    CValidator check;
    target->RunParseThread(&check);
    target->SaveViewSource(&check, 1, true);
}

// "First" follows the map's URL order, not the order of recording. Only disabled logins are passed
// over: if the first enabled one does not open or parse, the search stops and the login is cleared
// instead of trying the next.
void CReplayer::ApplyFirstLogin() {
    CBrowserControl* control = HostGetBrowserControl();
    if (!control) return;
    std::map<UtfString, Entry> replays;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        replays = m_replays;
    }
    for (const auto& [url, entry] : replays) {
        if (!entry.login) continue;
        try {
            CXmlDoc doc;
            doc.LoadXML(entry.text);
            if (CXmlElement(doc).GetLong(L"/replay/@enabled", 0) == 0) continue;
            // A missing username or password element counts as an empty text, while an empty
            // optional from FieldValue means the value did not open.
            std::optional<UtfString> user = MakeUtf("");
            std::optional<UtfString> password = MakeUtf("");
            const CXmlNode userNode = doc.SelectSingleNode(L"/replay/login/username");
            const CXmlNode passwordNode = doc.SelectSingleNode(L"/replay/login/password");
            if (!userNode.IsNull()) user = FieldValue(CXmlElement(userNode));
            if (!passwordNode.IsNull()) password = FieldValue(CXmlElement(passwordNode));
            if (!user || !password) {
                g_theLog.Log(kLogError, "CReplayer::ApplyLogin: the login of %hs does not open\n",
                             UtfAsString(url).c_str());
                break;
            }
            control->SetLogin(UtfToWide(*user).c_str(), UtfToWide(*password).c_str(), UtfAsString(url).c_str());
            // Returning here skips the call at the end, which would clear the login just set.
            return;
        } catch (CError* error) {
            g_theLog.Log(kLogError, "CReplayer::ApplyLogin failed %lx\n", static_cast<long>(error->GetCode()));
            CError::Delete(error);
            break;
        }
    }
    control->SetLogin(nullptr, nullptr, nullptr);
}
