/*
 * Keeps preferences in memory as a map of typed entries and moves them to and from one XML file in
 * the user's configuration folder. PrefsStoreOpen parses the file into the single Store; the read
 * and write functions by key then work on that map alone, and PrefsStoreClose writes it back if an
 * entry was put or removed. While the store is closed, reads answer false and writes are dropped,
 * so opening comes first. The functions at the end map preference objects onto the keyed ones:
 * texts as UTF-8, maps and colours as dictionaries, scans as arrays of pairs. No lock is taken
 * here.
 */
#include "Linux/PrefsStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include "Foundation/FormValue.h"
#include "Foundation/DebugLog.h"
#include "Foundation/TextConvert.h"
#include "Linux/XmlOwners.h"
#include "Prefs/Prefs.h"
#include "Prefs/PrefsValue.h"

namespace {

constexpr const char* kStoreFileName = "preferences.xml";

// ---- The store's content ------------------------------------------------------------

struct StoreEntry {
    // The kind says which of the fields below holds the value. kOther marks an element that could
    // not be read; it is never written out.
    enum Kind { kInteger, kString, kArray, kDict, kOther };
    Kind kind = kOther;
    std::int64_t integer = 0;
    NarrowString text;
    std::vector<StoreEntry> items;
    // std::string compares bytes as unsigned, so the map keeps byte order.
    std::map<NarrowString, NarrowString> dict;
};

struct Store {
    bool open = false;
    // Set by PutEntry and PrefsStoreRemove; without it closing leaves the file alone.
    bool written = false;
    std::map<NarrowString, StoreEntry> entries;
};

// Built on first use: the global preferences load during static construction.
Store& TheStore() {
    static Store store;
    return store;
}

// The pointer leads into the map, so it holds until that entry is replaced or removed or the store
// is closed.
const StoreEntry* FindEntry(const NarrowString& key) {
    Store& store = TheStore();
    if (!store.open) return nullptr;
    auto found = store.entries.find(key);
    return found == store.entries.end() ? nullptr : &found->second;
}

void PutEntry(const NarrowString& key, StoreEntry entry) {
    Store& store = TheStore();
    if (!store.open) return;
    store.entries[key] = std::move(entry);
    // Set even when the new value equals the old one, since the two are not compared.
    store.written = true;
}

// Texts are stored up to their first zero byte.
NarrowString UpToZero(const NarrowString& text) {
    return NarrowString(text.c_str());
}

// Like the platform's integer reading of a string: optional blanks and sign,
// then digits; 0 without any, clamped when out of range.
std::int64_t LeadingInteger(const NarrowString& text) {
    // "12px" gives 12, " -7" gives -7 and "abc" gives 0; strtoll itself stops at the limits of
    // long long.
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<std::int64_t>(value);
}

// ---- Base64 -------------------------------------------------------------------------

NarrowString EncodeBase64(const NarrowString& bytes) {
    // The leading :: is needed because this function hides the global one of the same name.
    return ::EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Blanks are skipped (hand-edited files wrap lines); false on anything else.
bool DecodeBase64(const NarrowString& text, NarrowString& bytes) {
    NarrowString digits;
    digits.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') digits += c;
    }
    const auto decoded = ::DecodeBase64(digits);
    if (!decoded) return false;
    bytes.assign(decoded->begin(), decoded->end());
    return true;
}

// XML 1.0 carries TAB, LF and CR (escaped on output) but no other control,
// and only well-formed UTF-8.
bool NeedsBase64(const NarrowString& text) {
    for (unsigned char c : text) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
    }
    return !IsValidUtf8(text.c_str());
}

// A key is stored as an attribute, which has no base64 form as text elements do, so a key that
// would need one cannot be stored.
bool CanBeKey(const NarrowString& key) {
    return !NeedsBase64(key);
}

// ---- Paths and folders ----------------------------------------------------------------

NarrowString HomeFolder() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset; the account entry of the effective user is asked next.
    if (home && *home) return home;
    if (const passwd* entry = getpwuid(geteuid())) {
        if (entry->pw_dir) return entry->pw_dir;
    }
    return NarrowString();
}

// Makes the folder and its missing parents with mode 0700; true when it is a
// folder this process can write in.
bool MakeFolder(const NarrowString& folder) {
    // For "/home/u/.config/zentrope" this tries "/home", "/home/u" and "/home/u/.config"; starting
    // at 1 skips the root. The mkdir results are ignored because an existing folder fails too, and
    // the checks at the end decide.
    for (std::size_t at = folder.find('/', 1); at != NarrowString::npos; at = folder.find('/', at + 1)) {
        mkdir(folder.substr(0, at).c_str(), 0700);
    }
    mkdir(folder.c_str(), 0700);
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

// Closes its descriptor on leaving the scope. Release hands it out for callers that need the
// result of close themselves.
struct FdCloser {
    int fd = -1;
    explicit FdCloser(int f) : fd(f) {}
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int Release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// 1 read, 0 missing, -1 unusable.
int ReadWholeFile(const NarrowString& path, NarrowString& content) {
    FdCloser file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A missing file is a normal first start and is kept apart from one that exists but cannot be
    // opened.
    if (file.fd < 0) return errno == ENOENT ? 0 : -1;
    struct stat info {};
    // The type is asked of the open descriptor, so it belongs to the very file that is read next.
    if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    content.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return 1;
}

// ---- Reading the file -----------------------------------------------------------------

NarrowString NodeText(xmlNodePtr node) {
    // libxml2 returns a copy that the caller has to free, hence the owning pointer.
    XmlCharPtr text(xmlNodeGetContent(node));
    return text ? NarrowString(reinterpret_cast<const char*>(text.get())) : NarrowString();
}

bool NodeAttribute(xmlNodePtr node, const char* name, NarrowString& value) {
    XmlCharPtr text(xmlGetProp(node, AsXmlChars(name)));
    // Tells a missing attribute from an empty one; the value is left as it was when missing.
    if (!text) return false;
    value = reinterpret_cast<const char*>(text.get());
    return true;
}

bool IsElement(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, AsXmlChars(name)) == 0;
}

// The whole content must be a decimal integer, blanks around it allowed.
bool ParseInteger(const NarrowString& text, std::int64_t& value) {
    const char* start = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    long long parsed = std::strtoll(start, &end, 10);
    if (end == start || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    // " 42 " is accepted and "42abc" is not. This is stricter than LeadingInteger, which takes the
    // digits it finds.
    if (*end != '\0') return false;
    value = parsed;
    return true;
}

bool ParseString(xmlNodePtr node, NarrowString& text) {
    text = NodeText(node);
    NarrowString encoding;
    if (!NodeAttribute(node, "encoding", encoding)) return true;
    // An unknown encoding makes the value unreadable instead of passing the encoded text off as
    // the real one.
    if (encoding != "base64") return false;
    NarrowString bytes;
    if (!DecodeBase64(text, bytes)) return false;
    text = std::move(bytes);
    return true;
}

// The kind stays kOther until the content has been read without error, so callers need to check
// nothing else.
StoreEntry ParseValue(xmlNodePtr node, int depth) {
    StoreEntry entry;
    if (IsElement(node, "integer")) {
        if (ParseInteger(NodeText(node), entry.integer)) entry.kind = StoreEntry::kInteger;
    } else if (IsElement(node, "string")) {
        if (ParseString(node, entry.text)) entry.kind = StoreEntry::kString;
    } else if (IsElement(node, "array") && depth < 8) {
        entry.kind = StoreEntry::kArray;
        for (xmlNodePtr child = node->children; child; child = child->next) {
            if (child->type == XML_ELEMENT_NODE) entry.items.push_back(ParseValue(child, depth + 1));
        }
    } else if (IsElement(node, "dict")) {
        entry.kind = StoreEntry::kDict;
        for (xmlNodePtr child = node->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) continue;
            NarrowString key;
            if (!NodeAttribute(child, "key", key)) continue;
            StoreEntry value = ParseValue(child, depth + 1);
            // Dictionaries hold texts alone: an integer child is turned into its decimal text,
            // other kinds are dropped. When a key occurs twice, the later child wins.
            if (value.kind == StoreEntry::kString) {
                entry.dict[key] = std::move(value.text);
            } else if (value.kind == StoreEntry::kInteger) {
                entry.dict[key] = std::to_string(value.integer);
            }
        }
    }
    return entry;
}

// False when the text is not a preferences document this build can read.
bool ParseStore(const NarrowString& content, const NarrowString& path,
                std::map<NarrowString, StoreEntry>& entries) {
    // xmlReadMemory takes the length as an int.
    if (content.size() > static_cast<std::size_t>(INT_MAX)) return false;
    XmlDocOwner doc(xmlReadMemory(content.data(), static_cast<int>(content.size()), path.c_str(), nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
    if (!doc) return false;
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    if (!root || !IsElement(root, "preferences")) return false;
    NarrowString format;
    // Another format number fails like a damaged file, and PrefsStoreOpen then moves the file
    // aside.
    if (!NodeAttribute(root, "format", format) || format != "1") return false;
    entries.clear();
    for (xmlNodePtr child = root->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        NarrowString key;
        if (!NodeAttribute(child, "key", key)) continue;
        StoreEntry entry = ParseValue(child, 0);
        // An unreadable value is left out, so readers see its key as missing.
        if (entry.kind != StoreEntry::kOther) entries[key] = std::move(entry);
    }
    return true;
}

// ---- Writing the file -----------------------------------------------------------------

// The key comes first in the element, before any other attribute.
xmlNodePtr NewValueNode(xmlNodePtr parent, const char* name, const NarrowString* key) {
    // The content is passed as null and added later with xmlNodeAddContent, which takes raw text;
    // "&" and "<" then need no escaping by the caller. The key is null for items of an array.
    xmlNodePtr node = xmlNewChild(parent, nullptr, AsXmlChars(name), nullptr);
    if (node && key) xmlSetProp(node, AsXmlChars("key"), AsXmlChars(key->c_str()));
    return node;
}

void AddStringNode(xmlNodePtr parent, const NarrowString& text, const NarrowString* key) {
    xmlNodePtr node = NewValueNode(parent, "string", key);
    if (!node) return;
    // The encoding attribute is what ParseString looks for when it turns the text back into bytes.
    if (NeedsBase64(text)) {
        xmlSetProp(node, AsXmlChars("encoding"), AsXmlChars("base64"));
        xmlNodeAddContent(node, AsXmlChars(EncodeBase64(text).c_str()));
    } else {
        xmlNodeAddContent(node, AsXmlChars(text.c_str()));
    }
}

void AddValueNode(xmlNodePtr parent, const StoreEntry& entry, const NarrowString* key) {
    switch (entry.kind) {
        case StoreEntry::kInteger:
            if (xmlNodePtr node = NewValueNode(parent, "integer", key)) {
                xmlNodeAddContent(node, AsXmlChars(std::to_string(entry.integer).c_str()));
            }
            break;
        case StoreEntry::kString:
            AddStringNode(parent, entry.text, key);
            break;
        case StoreEntry::kArray:
            if (xmlNodePtr node = NewValueNode(parent, "array", key)) {
                // Items are known by their position and carry no key.
                for (const StoreEntry& item : entry.items) AddValueNode(node, item, nullptr);
            }
            break;
        case StoreEntry::kDict:
            if (xmlNodePtr node = NewValueNode(parent, "dict", key)) {
                for (const auto& [name, value] : entry.dict) {
                    // A name that XML cannot hold is left out, and the rest of the dictionary is
                    // still written.
                    if (CanBeKey(name)) AddStringNode(node, value, &name);
                }
            }
            break;
        case StoreEntry::kOther:
            break;
    }
}

XmlDocOwner BuildDocument(const std::map<NarrowString, StoreEntry>& entries) {
    XmlDocOwner doc(xmlNewDoc(AsXmlChars("1.0")));
    if (!doc) return doc;
    xmlNodePtr root = xmlNewNode(nullptr, AsXmlChars("preferences"));
    if (!root) return XmlDocOwner();
    // From here on the document owns the root and frees it along with itself.
    xmlDocSetRootElement(doc.get(), root);
    xmlSetProp(root, AsXmlChars("format"), AsXmlChars("1"));
    for (const auto& [key, entry] : entries) {
        if (!CanBeKey(key)) {
            g_theLog.Log(kLogError, "Preferences: a key that XML cannot hold was not stored\n");
            continue;
        }
        AddValueNode(root, entry, &key);
    }
    return doc;
}

struct SaveContextClose {
    void operator()(xmlSaveCtxtPtr context) const { xmlSaveClose(context); }
};

// Writes the document into a new file beside `path` and renames it over
// `path`; the previous file stays untouched unless everything succeeded.
bool WriteDocument(xmlDocPtr doc, const NarrowString& folder, const NarrowString& path) {
    // mkstemp replaces the six X in place, so it needs a buffer it can write to. The new file has
    // to be in the same folder, because rename cannot cross file systems.
    NarrowString pattern = path + ".XXXXXX";
    FdCloser file(mkstemp(pattern.data()));
    if (file.fd < 0) return false;
    // Leaves access to the owner alone, whatever the umask.
    bool ok = fchmod(file.fd, 0600) == 0;
    if (ok) {
        xmlSaveCtxtPtr raw = xmlSaveToFd(file.fd, "UTF-8", XML_SAVE_FORMAT);
        ok = raw != nullptr;
        if (ok) {
            std::unique_ptr<xmlSaveCtxt, SaveContextClose> context(raw);
            ok = xmlSaveDoc(context.get(), doc) >= 0;
            // The output may still be buffered, so closing the context can fail as well and its
            // result counts. release() keeps the deleter from closing it a second time. The
            // descriptor stays open for the fsync below.
            ok = xmlSaveClose(context.release()) >= 0 && ok;
        }
    }
    // The data has to reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    ok = ok && fsync(file.fd) == 0;
    // close stands first in the expression so that it runs even after a failure.
    ok = close(file.Release()) == 0 && ok;
    ok = ok && rename(pattern.c_str(), path.c_str()) == 0;
    if (!ok) {
        // unlink may change errno, and WriteStore logs the code of the step that failed.
        int code = errno;
        unlink(pattern.c_str());
        errno = code;
        return false;
    }
    // The rename itself reaches the disk with the folder.
    FdCloser dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The result is ignored: the new file is already in place under its final name.
    if (dir.fd >= 0) fsync(dir.fd);
    return true;
}

void WriteStore(const Store& store) {
    NarrowString folder = PrefsStoreFolder();
    NarrowString path = PrefsStoreFile();
    XmlDocOwner doc = BuildDocument(store.entries);
    // The steps run in this order and stop at the first failure, which is logged and not passed on
    // to the caller.
    if (!doc || !MakeFolder(folder) || !WriteDocument(doc.get(), folder, path)) {
        g_theLog.Log(kLogError, "Preferences could not be written to %hs (errno %d)\n", path.c_str(), errno);
    }
}

}  // namespace

// ---- Opening and closing ----------------------------------------------------------------

NarrowString PrefsStoreFolder() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of ".config" in the home folder. Trailing
    // slashes are dropped next, so "/home/u/cfg//" leads to "/home/u/cfg/zentrope".
    NarrowString base = configHome && configHome[0] == '/' ? NarrowString(configHome) : HomeFolder() + "/.config";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/zentrope";
}

NarrowString PrefsStoreFile() {
    return PrefsStoreFolder() + "/" + kStoreFileName;
}

int PrefsStoreOpen(const wchar_t*) {
    // Closing first writes pending changes, so the file read below already contains them.
    if (TheStore().open) PrefsStoreClose();
    NarrowString folder = PrefsStoreFolder();
    NarrowString path = PrefsStoreFile();
    // Done even though opening just reads, so a folder that cannot be written shows up now and not
    // at closing time.
    if (!MakeFolder(folder)) return kPrefsStoreUnusable;
    NarrowString content;
    int read = ReadWholeFile(path, content);
    if (read < 0) return kPrefsStoreUnusable;
    std::map<NarrowString, StoreEntry> entries;
    // A missing file skips this and opens an empty store.
    if (read > 0 && !ParseStore(content, path, entries)) {
        NarrowString aside = path + ".bad";
        // rename replaces a ".bad" file from an earlier time.
        if (rename(path.c_str(), aside.c_str()) != 0) {
            // Writing over a file that could not be moved aside would lose it.
            g_theLog.Log(kLogError, "Preferences file %hs does not parse and could not be moved aside (errno %d)\n",
                         path.c_str(), errno);
            return kPrefsStoreUnusable;
        }
        g_theLog.Log(kLogError, "Preferences file %hs does not parse; moved to %hs\n", path.c_str(), aside.c_str());
        entries.clear();
    }
    Store& store = TheStore();
    // The store is touched only after every step has succeeded; the failure returns above leave it
    // closed.
    store.entries = std::move(entries);
    store.written = false;
    store.open = true;
    return kPrefsStoreOpened;
}

void PrefsStoreClose() {
    Store& store = TheStore();
    if (!store.open) return;
    // The one place where the file is written: until then changes live in memory alone. The store
    // ends up closed whether or not the writing worked.
    if (store.written) WriteStore(store);
    store.entries.clear();
    store.written = false;
    store.open = false;
}

bool PrefsStoreIsOpen() {
    return TheStore().open;
}

// ---- Entries by key ----------------------------------------------------------------------

bool PrefsStoreReadInteger(const NarrowString& key, std::int64_t& value) {
    const StoreEntry* entry = FindEntry(key);
    if (!entry) return false;
    if (entry->kind == StoreEntry::kInteger) {
        value = entry->integer;
        return true;
    }
    if (entry->kind == StoreEntry::kString) {
        // A text entry is read leniently, so "12px" gives 12 and a text without digits gives 0,
        // still with the answer true.
        value = LeadingInteger(entry->text);
        return true;
    }
    return false;
}

bool PrefsStoreReadText(const NarrowString& key, NarrowString& value) {
    const StoreEntry* entry = FindEntry(key);
    if (!entry) return false;
    if (entry->kind == StoreEntry::kString) {
        value = entry->text;
        return true;
    }
    if (entry->kind == StoreEntry::kInteger) {
        // Integers are handed out as decimal text, the counterpart of what PrefsStoreReadInteger
        // does with texts.
        value = std::to_string(entry->integer);
        return true;
    }
    return false;
}

bool PrefsStoreReadTextArray(const NarrowString& key, std::vector<NarrowString>& values) {
    const StoreEntry* entry = FindEntry(key);
    if (!entry || entry->kind != StoreEntry::kArray) return false;
    std::vector<NarrowString> texts;
    for (const StoreEntry& item : entry->items) {
        // All or nothing: one item of another kind rejects the array, and the caller's list stays
        // as it was because the texts are gathered apart.
        if (item.kind != StoreEntry::kString) return false;
        texts.push_back(item.text);
    }
    values = std::move(texts);
    return true;
}

bool PrefsStoreReadPairArray(const NarrowString& key,
                             std::vector<std::pair<NarrowString, std::int64_t>>& values) {
    const StoreEntry* entry = FindEntry(key);
    if (!entry || entry->kind != StoreEntry::kArray) return false;
    values.clear();
    for (const StoreEntry& item : entry->items) {
        // Unlike the text array, a malformed item is skipped and the good pairs around it are
        // kept.
        if (item.kind != StoreEntry::kArray || item.items.size() != 2) continue;
        if (item.items[0].kind != StoreEntry::kString || item.items[1].kind != StoreEntry::kInteger) continue;
        values.emplace_back(item.items[0].text, item.items[1].integer);
    }
    return true;
}

bool PrefsStoreReadDict(const NarrowString& key, std::vector<std::pair<NarrowString, NarrowString>>& values) {
    const StoreEntry* entry = FindEntry(key);
    if (!entry || entry->kind != StoreEntry::kDict) return false;
    // The pairs come out in byte order of their keys, not in the order they were written.
    values.assign(entry->dict.begin(), entry->dict.end());
    return true;
}

void PrefsStoreWriteInteger(const NarrowString& key, std::int64_t value) {
    StoreEntry entry;
    entry.kind = StoreEntry::kInteger;
    entry.integer = value;
    PutEntry(key, std::move(entry));
}

void PrefsStoreWriteText(const NarrowString& key, const NarrowString& value) {
    StoreEntry entry;
    entry.kind = StoreEntry::kString;
    entry.text = UpToZero(value);
    PutEntry(key, std::move(entry));
}

void PrefsStoreWriteTextArray(const NarrowString& key, const std::vector<NarrowString>& values) {
    StoreEntry entry;
    entry.kind = StoreEntry::kArray;
    for (const NarrowString& value : values) {
        StoreEntry item;
        item.kind = StoreEntry::kString;
        item.text = UpToZero(value);
        entry.items.push_back(std::move(item));
    }
    PutEntry(key, std::move(entry));
}

void PrefsStoreWritePairArray(const NarrowString& key,
                              const std::vector<std::pair<NarrowString, std::int64_t>>& values) {
    StoreEntry entry;
    entry.kind = StoreEntry::kArray;
    for (const auto& [text, number] : values) {
        StoreEntry pair;
        pair.kind = StoreEntry::kArray;
        // Each pair is an array of exactly two items, text first and number second, the shape
        // PrefsStoreReadPairArray tests for.
        pair.items.resize(2);
        pair.items[0].kind = StoreEntry::kString;
        pair.items[0].text = UpToZero(text);
        pair.items[1].kind = StoreEntry::kInteger;
        pair.items[1].integer = number;
        entry.items.push_back(std::move(pair));
    }
    PutEntry(key, std::move(entry));
}

void PrefsStoreWriteDict(const NarrowString& key, const std::vector<std::pair<NarrowString, NarrowString>>& values) {
    StoreEntry entry;
    entry.kind = StoreEntry::kDict;
    // When a name occurs twice in the list, the last value stays.
    for (const auto& [name, value] : values) entry.dict[name] = UpToZero(value);
    PutEntry(key, std::move(entry));
}

void PrefsStoreRemove(const NarrowString& key) {
    Store& store = TheStore();
    if (!store.open) return;
    // Removing a key that is not there leaves the store unchanged and causes no write.
    if (store.entries.erase(key) > 0) store.written = true;
}

// ---- Typed preference values ---------------------------------------------------------------

namespace {

NarrowString KeyOf(const wchar_t* key) {
    // A null key becomes the empty key, so preferences without a key share one entry.
    return key ? WCharsToUtf8String(key) : NarrowString();
}

// The platform's 32-bit reading of a decimal text: clamped, 0 without digits.
std::int64_t IntValue(const NarrowString& text) {
    std::int64_t value = LeadingInteger(text);
    // "3000000000" gives 2147483647.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return value;
}

// Colour 3, part 1 gives "Color3-Part1". Reading and writing both build their keys here, so a
// change would orphan stored colours.
NarrowString ColorKey(std::size_t colour, std::size_t part) {
    return "Color" + std::to_string(colour) + "-Part" + std::to_string(part);
}

}  // namespace

bool PrefsStoreRead(const CPrefsValue& value, void* data, std::size_t size, int type) {
    // Only integers are read this way, and the target must have room for eight bytes; on false it
    // is left unchanged.
    if (type != kPrefsTypeInteger || !data || size < sizeof(std::int64_t)) return false;
    std::int64_t number = 0;
    if (!PrefsStoreReadInteger(KeyOf(value.GetKey()), number)) return false;
    // memcpy because the caller's buffer is untyped and may not be aligned for a 64-bit integer.
    std::memcpy(data, &number, sizeof number);
    return true;
}

void PrefsStoreWrite(const CPrefsValue& value, const void* data, std::size_t size, int type) {
    if (!data) return;
    if (type == kPrefsTypeText) {
        const auto* text = static_cast<const wchar_t*>(data);
        // The size is in bytes: with the four-byte wchar_t of Linux, 20 bytes are five characters.
        // Should a closing zero be included, PrefsStoreWriteText cuts it off.
        WideString wide(text, size / sizeof(wchar_t));
        PrefsStoreWriteText(KeyOf(value.GetKey()), WideToUtf8String(wide));
    } else if (type == kPrefsTypeInteger && size >= sizeof(std::int64_t)) {
        std::int64_t number = 0;
        std::memcpy(&number, data, sizeof number);
        PrefsStoreWriteInteger(KeyOf(value.GetKey()), number);
    }
}

void CPrefsOsStr::Save() const {
    // The character count is turned into bytes, which PrefsStoreWrite divides back.
    PrefsStoreWrite(*this, m_value.c_str(), GetSize() * sizeof(wchar_t), kPrefsTypeText);
}

// The bytes go to the store as they are, so a text that is not UTF-8 still
// reads back unchanged.
void CPrefsUtfStr::Save() const {
    PrefsStoreWriteText(KeyOf(m_key), UtfAsString(m_value));
}

bool PrefsStoreReadOsStr(CPrefsOsStr& value) {
    NarrowString text;
    // Without a stored text the preference keeps the value it has, which is how defaults survive;
    // the other typed readers return early in the same way.
    if (!PrefsStoreReadText(KeyOf(value.m_key), text)) return false;
    value.m_value = Utf8ToWide(text);
    return true;
}

bool PrefsStoreReadUtfStr(CPrefsUtfStr& value) {
    // The benchmark history is written for other tools but never read back.
    if (value.m_key && std::wcscmp(value.m_key, L"Benchmarks") == 0) return false;
    NarrowString text;
    if (!PrefsStoreReadText(KeyOf(value.m_key), text)) return false;
    value.m_value = MakeUtf(text);
    return true;
}

bool PrefsStoreReadOsStrList(CPrefsOsStrList& list) {
    std::vector<NarrowString> texts;
    if (!PrefsStoreReadTextArray(KeyOf(list.m_key), texts)) return false;
    // Cleared only after the read has succeeded, so a missing or unfit entry does not empty the
    // list.
    list.Clear();
    for (const NarrowString& text : texts) list.Add(Utf8ToWide(text));
    return true;
}

void PrefsStoreWriteOsStrList(const CPrefsOsStrList& list) {
    std::vector<NarrowString> texts;
    texts.reserve(list.GetCount());
    for (const WideString& entry : list.m_value) texts.push_back(WideToUtf8String(entry));
    PrefsStoreWriteTextArray(KeyOf(list.m_key), texts);
}

bool PrefsStoreReadUtfStrList(CPrefsUtfStrList& list) {
    std::vector<NarrowString> texts;
    if (!PrefsStoreReadTextArray(KeyOf(list.m_key), texts)) return false;
    list.Clear();
    for (const NarrowString& text : texts) list.Add(text.c_str());
    return true;
}

void PrefsStoreWriteUtfStrList(const CPrefsUtfStrList& list) {
    std::vector<NarrowString> texts;
    texts.reserve(list.GetCount());
    for (const UtfString& entry : list.m_value) texts.push_back(UtfAsString(entry));
    PrefsStoreWriteTextArray(KeyOf(list.m_key), texts);
}

bool PrefsStoreReadRecentScans(CPrefsVector& list) {
    std::vector<std::pair<NarrowString, std::int64_t>> scans;
    if (!PrefsStoreReadPairArray(KeyOf(list.m_key), scans)) return false;
    list.Clear();
    for (const auto& [address, scope] : scans) {
        RecentScanEntry entry;
        entry.m_url = address;
        // The unsigned cast makes negative numbers huge, so one comparison covers both ends: 3
        // stays 3, while 4 and -1 become 0.
        entry.m_scope = static_cast<std::uint64_t>(scope) < 4 ? scope : 0;
        list.Append(entry);
    }
    return true;
}

void PrefsStoreWriteRecentScans(const CPrefsVector& list) {
    std::vector<std::pair<NarrowString, std::int64_t>> scans;
    scans.reserve(list.GetCount());
    for (const RecentScanEntry& entry : list.m_value) scans.emplace_back(entry.m_url, entry.m_scope);
    PrefsStoreWritePairArray(KeyOf(list.m_key), scans);
}

bool PrefsStoreReadLongMap(CPrefsLongMap& map) {
    std::vector<std::pair<NarrowString, NarrowString>> entries;
    if (!PrefsStoreReadDict(KeyOf(map.m_key), entries)) return false;
    // The map is not cleared first, so ids missing from the store keep the values they had.
    for (const auto& [id, text] : entries) map.Set(MakeUtf(id), IntValue(text));
    return true;
}

void PrefsStoreWriteLongMap(const CPrefsLongMap& map) {
    std::vector<std::pair<NarrowString, NarrowString>> entries;
    entries.reserve(map.GetCount());
    // Numbers go in as decimal text because a dictionary entry holds nothing else; IntValue reads
    // them back.
    for (const auto& [id, value] : map.m_value) entries.emplace_back(UtfAsString(id), std::to_string(value));
    PrefsStoreWriteDict(KeyOf(map.m_key), entries);
}

bool PrefsStoreReadColors(CPrefsColors& colors) {
    std::vector<std::pair<NarrowString, NarrowString>> entries;
    if (!PrefsStoreReadDict(KeyOf(colors.m_key), entries)) return false;
    std::map<NarrowString, NarrowString> byKey(entries.begin(), entries.end());
    // Goes through the known colours and parts instead of the stored keys, so unknown keys are
    // ignored and a colour without an entry keeps its present value.
    for (std::size_t colour = 0; colour < CPrefsColors::kColorCount; ++colour) {
        for (std::size_t part = 0; part < CPrefsColors::kPartCount; ++part) {
            auto found = byKey.find(ColorKey(colour, part));
            if (found != byKey.end()) colors.At(colour, part) = static_cast<std::uint32_t>(IntValue(found->second));
        }
    }
    return true;
}

void PrefsStoreWriteColors(const CPrefsColors& colors) {
    std::vector<std::pair<NarrowString, NarrowString>> entries;
    for (std::size_t colour = 0; colour < CPrefsColors::kColorCount; ++colour) {
        for (std::size_t part = 0; part < CPrefsColors::kPartCount; ++part) {
            // Every part of every colour is written, including those that still have their
            // default.
            entries.emplace_back(ColorKey(colour, part), std::to_string(colors.At(colour, part)));
        }
    }
    PrefsStoreWriteDict(KeyOf(colors.m_key), entries);
}
