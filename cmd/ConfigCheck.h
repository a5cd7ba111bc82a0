// The configuration file as a user wrote it: a file that is not XML, a root
// element of another kind and values that do not read as their type are
// named, with the element and the value, before any site is checked.
#pragma once

#include <vector>

#include "Foundation/EngineTypes.h"

class CXmlDoc;
class CXmlNode;

// Loads the configuration. A file that is not well-formed XML is reported as
// an error message naming the file, the line, the column and the parser's
// message, and a silent error is thrown; a missing file throws the loader's
// own error.
void LoadConfiguration(CXmlDoc& doc, const WideString& path);

// The text without the white space around it: layout, not value.
NarrowString TrimmedText(const NarrowString& text);

// One text per problem, in document order; empty when the configuration can
// be run. A document that selects no site is fine when its root is one of the
// configuration's own.
std::vector<WideString> CheckConfiguration(const CXmlDoc& doc);
// The problems of one site element.
std::vector<WideString> CheckSiteSettings(const CXmlNode& site);
