// One Hunspell checker, owned: created from an affix and a dictionary file,
// destroyed with the object. Words and paths are byte strings (words in the
// dictionary's character set, paths in UTF-8).
#pragma once

#include <memory>

#include "Foundation/EngineTypes.h"

struct Hunhandle;

class CHunspell {
public:
    CHunspell() = default;
    // A checker over the two files; IsNull() when the library gives none.
    CHunspell(const NarrowString& affixPath, const NarrowString& dictPath);

    bool IsNull() const { return !m_handle; }
    // Adds the words of another dictionary file; false when it was not read.
    bool AddDictionary(const NarrowString& path);
    void AddWord(const char* word);
    bool Spell(const char* word) const;
    // The dictionary's character set as its affix file names it.
    NarrowString GetEncoding() const;

private:
    struct Destroy {
        void operator()(Hunhandle* handle) const;
    };
    std::unique_ptr<Hunhandle, Destroy> m_handle;
};
