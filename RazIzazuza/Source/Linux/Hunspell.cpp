/*
 * Forwards spelling calls to one libhunspell handle; without a handle, additions do nothing, no
 * word is accepted and the encoding is empty.
 */
#include "Linux/Hunspell.h"

#include <hunspell/hunspell.h>

void CHunspell::Destroy::operator()(Hunhandle* handle) const {
    Hunspell_destroy(handle);
}

CHunspell::CHunspell(const NarrowString& affixPath, const NarrowString& dictPath)
    : m_handle(Hunspell_create(affixPath.c_str(), dictPath.c_str())) {}

bool CHunspell::AddDictionary(const NarrowString& path) {
    return m_handle && Hunspell_add_dic(m_handle.get(), path.c_str()) == 0;
}

// The word joins the dictionary in memory; no file is written.
void CHunspell::AddWord(const char* word) {
    if (m_handle) Hunspell_add(m_handle.get(), word);
}

// Hunspell expects the word in the dictionary's own encoding, the one GetEncoding names.
bool CHunspell::Spell(const char* word) const {
    return m_handle && Hunspell_spell(m_handle.get(), word) != 0;
}

NarrowString CHunspell::GetEncoding() const {
    const char* name = m_handle ? Hunspell_get_dic_encoding(m_handle.get()) : nullptr;
    return name ? NarrowString(name) : NarrowString();
}
