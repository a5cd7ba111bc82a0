// The HTML5 validator's process-wide preparations: the two compiled schemas,
// the datatype library registered with the kit, the kit's hooks, and the
// vocabulary tables (language subtags, rel tokens, sandbox keywords,
// autocomplete tokens).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>

#include "Html/Rnc/RncKit.h"

// The namespace URI under which the schemas name the program's datatypes.
inline constexpr const char* kHtml5DatatypeLibrary = "http://whattf.org/datatype-draft";

using Html5TokenTable = std::map<std::string, std::int32_t>;

extern Html5TokenTable g_languageSubtags;
extern Html5TokenTable g_aRelTokens;
extern Html5TokenTable g_linkRelTokens;
extern Html5TokenTable g_sandboxTokens;
extern Html5TokenTable g_autocompleteTokens;
extern Html5TokenTable g_contactTokens;

// The schema the kit holds last loaded: 0 none, 1 HTML, 2 XHTML.
extern int g_schemaKind;
extern std::int32_t g_schemaStart;

int Html5DatatypeEqual(const char* type, const char* value, const char* text, int length);
int Html5DatatypeAllows(const char* type, const char* const* parameters, const char* text, int length);

void RnvOnMemoryFailure();
void RnvPrintMessage(const char* format, va_list arguments);
void RnvOnSchemaError(int code, va_list arguments);
void RnvOnValidationError(int code, va_list arguments);

// A new run: every base rule may derive its full share of rules again.
void ResetHtml5DerivedRuleCounts();

// The known-token test's views of the tables.
namespace Html5TokenTables {
bool IsARelToken(const char* word);
bool IsLinkRelToken(const char* word);
bool IsSandboxToken(const char* word);
bool IsAutocompleteToken(const char* word);
}  // namespace Html5TokenTables
