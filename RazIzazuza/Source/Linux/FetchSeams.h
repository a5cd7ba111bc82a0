// What the fetching code asks of the platform beyond libcurl: whether pages of
// a type can be rendered (and the rendering itself), stored logins, and the
// MIME type that belongs to a file-name extension. Each has a stand-in that
// works on any Linux machine; the programs may install their own.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Foundation/EngineTypes.h"

class CValidator;

// A rendered image held by the renderer; null when nothing was rendered.
using EngineImageHandle = void*;

// ---- Renderer ------------------------------------------------------------------------

class IPageRenderer {
public:
    virtual ~IPageRenderer() = default;
    // Whether the renderer can show a resource of this MIME type text.
    virtual bool CanShowMimeType(const char* mimeType) = 0;
    // Renders the URL and writes the picture to the path; null when nothing
    // was written.
    virtual EngineImageHandle SaveThumbnail(const char* url, const wchar_t* path) = 0;
    // Hands the rendered DOM of the URL to the validator.
    virtual bool GetDomSnapshot(const char* url, CValidator* validator) = 0;
    // Size of the page view the renderer lays pages out in (pixels).
    virtual void SetViewSize(int width, int height) = 0;
    // Size of the picture SaveThumbnail writes (pixels).
    virtual void SetImageSize(int width, int height) = 0;
    // Reads the rendering preferences again (script, user agent, timeouts).
    virtual void ApplyPrefs() = 0;
};

// No web view on this machine: nothing can be shown or rendered.
class CNullRenderer : public IPageRenderer {
public:
    bool CanShowMimeType(const char*) override { return false; }
    EngineImageHandle SaveThumbnail(const char*, const wchar_t*) override { return nullptr; }
    bool GetDomSnapshot(const char*, CValidator*) override { return false; }
    void SetViewSize(int, int) override {}
    void SetImageSize(int, int) override {}
    void ApplyPrefs() override {}
};

// ---- Credential store ----------------------------------------------------------------

struct CredentialQuery {
    bool m_proxy = false;     // a proxy's login rather than a server's
    std::string m_scheme;     // "http", "https"
    std::string m_host;
    int m_port = 0;
    std::string m_realm;      // may be empty
};

struct Credential {
    std::string m_user;       // UTF-8, as stored
    std::string m_password;   // UTF-8, as stored
};

class ICredentialStore {
public:
    virtual ~ICredentialStore() = default;
    // The stored login for exactly this space, if any.
    virtual std::optional<Credential> Lookup(const CredentialQuery& query) = 0;
};

// Logins held in memory; the command-line program fills it from its
// configuration. Thread-safe.
class CMemoryCredentialStore : public ICredentialStore {
public:
    void Add(const CredentialQuery& query, const Credential& credential);
    void Clear();
    std::optional<Credential> Lookup(const CredentialQuery& query) override;

private:
    using Key = std::tuple<bool, std::string, std::string, int, std::string>;
    static Key MakeKey(const CredentialQuery& query);

    mutable std::mutex m_lock;
    std::map<Key, Credential> m_entries;
};

// The store the browser control asks; without one installed nothing is found.
void SetCredentialStore(std::shared_ptr<ICredentialStore> store);
std::shared_ptr<ICredentialStore> GetCredentialStore();

// ---- MIME types by extension ---------------------------------------------------------

class IMimeTypeRegistry {
public:
    virtual ~IMimeTypeRegistry() = default;
    // The preferred MIME type of an extension given without its dot; empty
    // when unknown.
    virtual std::string PreferredMimeType(const std::string& extension) = 0;
};

// A table in the format of /etc/mime.types: a type, then its extensions; the
// first type that lists an extension wins. Extensions compare exactly.
class CMimeTypesFile : public IMimeTypeRegistry {
public:
    CMimeTypesFile() = default;
    // A file that cannot be read gives an empty table.
    explicit CMimeTypesFile(const std::string& path);
    void LoadText(const std::string& text);
    std::string PreferredMimeType(const std::string& extension) override;

private:
    std::map<std::string, std::string> m_types;
};

// Null puts the system table (/etc/mime.types, read once) back.
void SetMimeTypeRegistry(std::shared_ptr<IMimeTypeRegistry> registry);
std::shared_ptr<IMimeTypeRegistry> GetMimeTypeRegistry();
