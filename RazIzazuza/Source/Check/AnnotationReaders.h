// Which annotation names a page's readers can read: the XPath texts of the
// rule set, and the engine's own readers. The computed-style writer, the
// accessibility annotations and each element's end position and text facts
// leave out what nothing reads: every element carried dozens of attributes
// that the bundled rules never look at.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CRuleSet;

class CAnnotationReaders {
public:
    // Reads every name.
    CAnnotationReaders() = default;
    // Reads no name until texts or names are added.
    static CAnnotationReaders None();

    // The readers of a page: every rule of the set, whatever its state (a
    // site's own ignore list or a page's meta may turn it on or off from one
    // page to the next), its statistics and link rules, and the names the
    // accessibility tree reads. A set without rules, as a bare engine has,
    // reads every name. Made again only when the set's texts were replaced.
    static std::shared_ptr<const CAnnotationReaders> OfRuleSet(const CRuleSet& rules);

    // Names a text reads: each "qvx-" name spelled in it, and each name of
    // an attribute step ("@pageid", "attribute::link-type"), which is how the
    // links' own plain-named annotations are read. A text that also reaches
    // attributes through a wildcard ("@*", "attribute::*", "@node()") and
    // mentions "qvx" may pick them by a test on their names, so it reads
    // them all.
    void AddText(std::wstring_view text);
    void AddText(std::string_view text);
    void AddName(std::string_view name);

    bool ReadsAll() const { return m_all; }
    bool Reads(std::string_view name) const;

private:
    template <class Char>
    void Scan(std::basic_string_view<Char> text);

    bool m_all = true;
    // Each once; a few dozen at most.
    std::vector<std::string> m_names;
};
