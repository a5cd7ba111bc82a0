// Schema errors to HTML5 issues: the message table, the insert formatter,
// namespace names shortened in messages, the data-* name check.
#pragma once

#include <cstdarg>
#include <string>

#include "Foundation/EngineTypes.h"

// "%1!s!"-style inserts over the kit's argument list; empty for a bad insert number.
NarrowString FormatMessageInserts(const char* format, va_list arguments);
// The identifier and the message of one error, each formatted from the start of the list.
void FormatMessageAndId(va_list arguments, const char* idFormat, const char* messageFormat, NarrowString& id,
                        NarrowString& message);
// Drops the HTML, SVG and MathML namespace names and writes xml:, xmlns:, xlink: for the others.
void StripNamespaceUris(NarrowString& text);
// True for a valid data-* attribute name; otherwise may write why into message.
bool CheckDataAttributeName(const char* name, NarrowString& message);
// The identifier and message formats of a code; "RnvUnexpected" for an unknown one.
void LookupSchemaError(int code, const char*& idFormat, const char*& messageFormat);
