// Where the keys that protect recorded form values live. One key per scope:
// 32 random bytes made on first use and kept for good. The file store keeps
// each in its own file of the user's configuration folder; the desktop may
// install another store.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>

#include "Foundation/EngineTypes.h"

using FormKey = std::array<unsigned char, 32>;

class IFormKeyStore {
public:
    virtual ~IFormKeyStore() = default;
    // The key of the scope, made when there is none yet. Throws CWriteError
    // naming the key's file when it can be neither read nor made.
    virtual FormKey GetKey(int scope) = 0;
};

// Keys in "<folder>/form-key-<scope>", mode 0600, in a folder of mode 0700.
// The first creator wins across threads and processes (the key is linked into
// place, never written over); a key is read once and then kept in memory.
class CFileFormKeyStore : public IFormKeyStore {
public:
    // Empty: the preferences' configuration folder ($XDG_CONFIG_HOME/zentrope).
    explicit CFileFormKeyStore(NarrowString folder = {});
    FormKey GetKey(int scope) override;
    // The file that holds the key of the scope.
    NarrowString GetKeyPath(int scope) const;
    // Scope 2 is a key of its own; every other scope shares scope 1's.
    static int NormalizeScope(int scope) { return scope == 2 ? 2 : 1; }

private:
    NarrowString Folder() const;

    NarrowString m_folder;
    std::mutex m_lock;
    std::map<int, FormKey> m_keys;
};

// The store the form-value protection asks; null puts a file store in the
// default folder back.
void SetFormKeyStore(std::shared_ptr<IFormKeyStore> store);
std::shared_ptr<IFormKeyStore> GetFormKeyStore();
