// The engine's thin layer over OpenSP's parser event generator: one confined
// parser run, parser text to wide text, parser messages in the XML message form
// ("sp:message" elements), locations of event positions and the kit's coding
// systems.
#pragma once

#include <OpenSP/ParserEventGeneratorKit.h>
#include <OpenSP/SGMLApplication.h>

#include <vector>

#include "Foundation/EngineTypes.h"

// Parser text as wide text. U+0080-U+009F become what those bytes are in
// Windows-1252 (0x80 is the euro sign); 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which
// Windows-1252 leaves undefined, stay.
WideString SgmlCharsToWide(const SGMLApplication::Char* text, std::size_t length);
inline WideString SgmlCharsToWide(const SGMLApplication::CharString& text) {
    return SgmlCharsToWide(text.ptr, text.len);
}

// One parser message in its traditional form ("file:line:col:module.number:S: text",
// column counted from 0, then continuation lines) as one "sp:message" element:
// sp:location (the file part), sp:line and sp:column (1-based, absent when the
// message has no position), sp:severity, sp:number; the text XML-escaped.
// Continuation lines are dropped.
WideString SgmlMessageToXml(const WideString& message);

// The file name of the document type declaration the adapter supplies.
inline constexpr const char* kImpliedDoctypeFile = "implied-doctype";

// Line and column (both from 1) of an event position. A position without a line
// (the parser's ULONG_MAX), one in the supplied declaration and a missing open
// entity give line 1, column 1.
struct SgmlLocation {
    long line = 1;
    long column = 1;
};
SgmlLocation GetSgmlLocation(const SGMLApplication::OpenEntityPtr& entity, SGMLApplication::Position position);

// Whether OpenSP's coding-system kit has a coding system of this name.
bool IsSgmlCodingSystem(const char* name);

// What one parser run reads: the catalog, XML or SGML mode, and the only folders
// from which files may be read (restrictFileReading).
struct SgmlRunSettings {
    NarrowString catalog;
    bool xml = false;
    std::vector<NarrowString> searchDirs;
    // When not empty, read before the page as the start of the same document.
    NarrowString prefixId;
    // What one run may hand over: 16 units per event, one per character of text.
    // Entities expand without bound otherwise; past it the run stops. 0: none.
    std::size_t budget = 0;
};

// What one parser message costs the budget besides its text: the parser
// formats it with its entity context, and it becomes an issue.
inline constexpr std::size_t kSgmlMessageUnits = 1024;

// Runs the parser over one system identifier with messages inhibited and the
// error numbers shown; each message reaches application.error in the XML form of
// SgmlMessageToXml. False when the event generator could not be made.
// `overBudget`, when given, tells whether the run stopped at the budget.
bool RunSgmlParser(SGMLApplication& application, const NarrowString& systemId, const SgmlRunSettings& settings,
                   bool* overBudget = nullptr);
