// What the SGML parser reads for one page. The parser never opens a system
// identifier that the catalog did not resolve: system literals of the prolog
// that are no SYSTEM key of the catalog are pointed at an empty file "_" of a
// private folder, and pages in a character set the parser cannot decode are
// read from a UTF-8 copy there.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "Foundation/EngineTypes.h"

// A folder of mode 0700 that is removed, with everything in it, with the object.
class CSgmlWorkFolder {
public:
    // Throws CError when no folder can be made.
    CSgmlWorkFolder();
    ~CSgmlWorkFolder();
    CSgmlWorkFolder(const CSgmlWorkFolder&) = delete;
    CSgmlWorkFolder& operator=(const CSgmlWorkFolder&) = delete;
    // Without a trailing "/".
    const NarrowString& GetPath() const { return m_path; }

private:
    NarrowString m_path;
};

// The SYSTEM keys of a catalog file, read once per path and process.
const std::set<NarrowString>& GetCatalogSystemKeys(const NarrowString& catalogPath);

// Rewrites every system literal of a markup declaration before the document
// element (DOCTYPE, ENTITY and NOTATION, marked sections included) that is not
// one of keys and not empty into "_" padded with spaces up to the old closing
// quote, line breaks kept, so later lines and columns stay. Parameter-entity
// values that could spell an external identifier or declare an entity when
// expanded are blanked the same way. sgml: "--" opens comments inside
// declarations. True when the text changed. undeclaredRoot: the document
// element's name when no document type declaration precedes it, else empty.
// When the page's references would expand the general entities it declares
// to more than expansionLimit characters (0: no limit), those entities'
// values are blanked too and expansionRefused is set.
bool ConfinePrologLiterals(NarrowString& text, const std::set<NarrowString>& keys, bool sgml,
                           NarrowString* undeclaredRoot = nullptr, std::uint64_t expansionLimit = 0,
                           bool* expansionRefused = nullptr);

// How the parser is to decode a page.
struct SgmlEncoding {
    // The parser's name of the encoding; empty: the parser chooses.
    NarrowString name;
    // When not empty, the page is first transcoded from this iconv encoding to
    // UTF-8 (and name is "UTF-8").
    NarrowString transcodeFrom;
};

// The page character set, matched upper-cased: a name the parser knows stays
// (UTF-16 excepted); "WINDOWS-1252" is read as ISO-8859-1 (the event texts map
// 0x80-0x9F back); any other name iconv reads (through the encoding-label table
// first) is transcoded to UTF-8; anything else gives the empty choice.
SgmlEncoding ChooseSgmlEncoding(const NarrowString& charset);

// The system identifier of a file with an explicit encoding, or the bare path.
NarrowString MakeOsFileId(const NarrowString& path, const NarrowString& encoding);

// One prepared page.
struct SgmlInput {
    NarrowString systemId;
    // An XML page without a document type declaration: the identifier of
    // "<!DOCTYPE root>", read before the page; empty otherwise.
    NarrowString prefixId;
    // The folders the parser may read the page from (the catalog's come on top).
    std::vector<NarrowString> searchDirs;
    // Holds the copy and "_" when the page had to change; null otherwise.
    std::unique_ptr<CSgmlWorkFolder> folder;
    // The encoding the system identifier names (empty for the bare path).
    NarrowString encoding;
    // The internal subset's entities would have expanded past the limit and
    // were blanked: the page is not validated as written.
    bool expansionRefused = false;
    // Attributes past the parser's bounds were blanked (SgmlAttributeLimit):
    // the page is not validated as written.
    bool attributesCut = false;
};

// path must be absolute. A byte-order mark decides over the charset. When
// nothing changes, the original file is parsed from its own folder.
SgmlInput PrepareSgmlInput(const NarrowString& path, const NarrowString& charset, const NarrowString& catalogPath,
                           bool sgml, std::uint64_t expansionLimit = 0);
