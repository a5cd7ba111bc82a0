/*
 * Holds the process-wide credential store and MIME registry, with an in-memory login table and a
 * mime.types parser to serve as them. One mutex guards both global pointers, and the getters
 * return shared pointers, so an object in use outlives its replacement. With no registry installed
 * the system table answers instead, whereas a missing credential store comes back as null.
 */
#include "Linux/FetchSeams.h"

#include <fstream>
#include <sstream>

namespace {

constexpr const char* kSystemMimeTypesFile = "/etc/mime.types";

std::mutex g_seamLock;
std::shared_ptr<ICredentialStore> g_credentialStore;
std::shared_ptr<IMimeTypeRegistry> g_mimeRegistry;

std::shared_ptr<IMimeTypeRegistry> SystemMimeTypes() {
    // Built on the first call, and once even when threads race, so the file is parsed a single
    // time.
    static const std::shared_ptr<IMimeTypeRegistry> s_system = std::make_shared<CMimeTypesFile>(kSystemMimeTypesFile);
    return s_system;
}

}  // namespace

// ---- Credential store ----------------------------------------------------------------

CMemoryCredentialStore::Key CMemoryCredentialStore::MakeKey(const CredentialQuery& query) {
    // All five fields take part, so a login stored for port 80 is not found for port 8080 or under
    // another realm.
    return Key(query.m_proxy, query.m_scheme, query.m_host, query.m_port, query.m_realm);
}

void CMemoryCredentialStore::Add(const CredentialQuery& query, const Credential& credential) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries[MakeKey(query)] = credential;
}

void CMemoryCredentialStore::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.clear();
}

std::optional<Credential> CMemoryCredentialStore::Lookup(const CredentialQuery& query) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_entries.find(MakeKey(query));
    if (found == m_entries.end()) return std::nullopt;
    return found->second;
}

void SetCredentialStore(std::shared_ptr<ICredentialStore> store) {
    std::lock_guard<std::mutex> guard(g_seamLock);
    g_credentialStore = std::move(store);
}

std::shared_ptr<ICredentialStore> GetCredentialStore() {
    std::lock_guard<std::mutex> guard(g_seamLock);
    return g_credentialStore;
}

// ---- MIME types by extension ---------------------------------------------------------

CMimeTypesFile::CMimeTypesFile(const std::string& path) {
    std::ifstream file(path);
    if (!file) return;
    std::ostringstream text;
    text << file.rdbuf();
    LoadText(text.str());
}

void CMimeTypesFile::LoadText(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string type;
        if (!(words >> type)) continue;
        // emplace keeps an earlier entry, which makes the first type win. The line "text/html html
        // htm # pages" gives html and htm, both as text/html.
        std::string extension;
        while (words >> extension) m_types.emplace(extension, type);
    }
}

std::string CMimeTypesFile::PreferredMimeType(const std::string& extension) {
    auto found = m_types.find(extension);
    return found == m_types.end() ? std::string() : found->second;
}

void SetMimeTypeRegistry(std::shared_ptr<IMimeTypeRegistry> registry) {
    std::lock_guard<std::mutex> guard(g_seamLock);
    g_mimeRegistry = std::move(registry);
}

std::shared_ptr<IMimeTypeRegistry> GetMimeTypeRegistry() {
    {
        // The lock is released before the fallback, so the first read of the system file does not
        // hold up other users of the two globals.
        std::lock_guard<std::mutex> guard(g_seamLock);
        if (g_mimeRegistry) return g_mimeRegistry;
    }
    return SystemMimeTypes();
}
