// Engine start and end for the HTML5 validator: the kit's hooks, the schemas
// (each kind compiled once and kept, so pages of both kinds share the kit),
// the datatype library and the vocabulary tables.
#include "Html/Html5Schema.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Foundation/AsciiCase.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/FileHandle.h"
#include "Foundation/TextConvert.h"
#include "Html/Html5Validator.h"
#include "Prefs/Prefs.h"

// Maps a lower-case subtag to type bits: 1 to 64 for the registry's types, and the same bits
// shifted left by 8 where the entry is deprecated.
Html5TokenTable g_languageSubtags;
Html5TokenTable g_aRelTokens;
Html5TokenTable g_linkRelTokens;
Html5TokenTable g_sandboxTokens;
Html5TokenTable g_autocompleteTokens;
Html5TokenTable g_contactTokens;

// The kind and start pattern chosen by the last successful kind check in LoadSchema; both are 0
// after ReleaseSchema.
int g_schemaKind = 0;
std::int32_t g_schemaStart = 0;

namespace {

// Start pattern per kind (index 1 HTML, 2 XHTML), and whether it was tried.
std::int32_t g_kindStart[3] = {0, 0, 0};
// Kept apart from the start pattern, so that a schema that failed to compile is not tried again
// for each page.
bool g_kindTried[3] = {false, false, false};
// Set while the kit is initialized. LoadSchema and ReleaseSchema use it to pair each init with one
// clear.
bool g_kitReady = false;

const char* const kARelTokens[] = {"alternate", "author", "bookmark", "external", "help", "license", "next",
                                   "nofollow", "noreferrer", "noopener", "prev", "search", "tag", "nomap"};
const char* const kLinkRelTokens[] = {"alternate", "author", "dns-prefetch", "help", "icon", "license",
                                      "mask-icon", "modulepreload", "next", "pingback", "preconnect", "prefetch",
                                      "preload", "prerender", "prev", "search", "serviceworker", "shortcut",
                                      "stylesheet"};
const char* const kSandboxTokens[] = {"allow-downloads", "allow-forms", "allow-modals", "allow-orientation-lock",
                                      "allow-pointer-lock", "allow-popups", "allow-popups-to-escape-sandbox",
                                      "allow-presentation", "allow-same-origin", "allow-scripts",
                                      "allow-top-navigation", "allow-top-navigation-by-user-activation"};

// The token lists need no storage of their own: the arrays behind them live as long as the
// constant table that holds the rows.
struct CategoryRow {
    std::int32_t category;
    std::initializer_list<const char*> tokens;
};

const CategoryRow kAutocompleteRows[] = {
    {1, {"off"}},
    {2, {"on"}},
    {3, {"section-"}},
    {4, {"shipping", "billing"}},
    {5, {"home", "work", "mobile", "fax", "pager"}},
    {10, {"name", "honorific-prefix", "given-name", "additional-name", "family-name", "honorific-suffix", "nickname",
          "organization-title", "organization", "street-address", "address-line1", "address-line2", "address-line3",
          "address-level4", "address-level3", "address-level2", "address-level1", "country", "country-name",
          "postal-code", "cc-name", "cc-given-name", "cc-additional-name", "cc-family-name", "cc-number", "cc-csc",
          "cc-type", "transaction-currency", "language", "sex", "tel-country-code", "tel-national", "tel-area-code",
          "tel-local", "tel-local-prefix", "tel-local-suffix", "tel-extension"}},
    {11, {"username"}},
    {12, {"new-password", "current-password", "one-time-code", "webauthn"}},
    {13, {"url", "photo", "impp"}},
    {14, {"email"}},
    {15, {"tel"}},
    {16, {"cc-exp-month", "cc-exp-year", "transaction-amount", "bday-day", "bday-month", "bday-year"}},
    {17, {"cc-exp"}},
    {18, {"bday"}},
};

// Each of these must also appear in kAutocompleteRows, because Init copies its category from
// there.
const char* const kContactTokens[] = {"tel",       "tel-country-code", "tel-national",     "tel-area-code",
                                      "tel-local", "tel-local-prefix", "tel-local-suffix", "tel-extension",
                                      "email",     "impp"};

WideString SchemaDir() { return CPrefs::Global().GetSchemaDir(0); }

// Each line of a data file below the schema folder, trailing blanks removed;
// false when the file cannot be opened (logged by the file handle).
template <typename LineFn>
bool ReadLines(const wchar_t* relative, LineFn onLine) {
    CFileHandle file;
    if (file.fopen(SchemaDir() + relative, L"rt") != 0) return false;
    char buffer[256];
    // A line longer than the buffer arrives in pieces of at most 255 characters, each passed on as
    // a line of its own.
    while (std::fgets(buffer, sizeof buffer, file)) {
        std::size_t length = std::strlen(buffer);
        while (length > 0 && (buffer[length - 1] == '\t' || buffer[length - 1] == '\n' ||
                              buffer[length - 1] == '\r' || buffer[length - 1] == ' '))
            --length;
        onLine(std::string(buffer, length));
    }
    return true;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Uses count, which adds no entry for an unknown word as operator[] would. A null word is in no
// table.
bool InTable(const Html5TokenTable& table, const char* word) { return word && table.count(word) != 0; }

}  // namespace

// ---- Hooks ---------------------------------------------------------------------------

void RnvOnMemoryFailure() {
    // The thrown pointer has the static type CError*, so a handler for the derived type alone does
    // not catch it. Control does not return to the kit.
    throw static_cast<CError*>(CMemFullError::GetSafeError("RazIzazuza/Source/Html5Validator", 1292));
}

void RnvPrintMessage(const char* format, va_list arguments) {
    // Longer messages are cut to 1023 characters, since vsnprintf keeps room for the terminator.
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format ? format : "", arguments);
    g_theLog.Log(kLogError, "RNV %hs", buffer);
}

void RnvOnSchemaError(int code, va_list arguments) {
    // The kit's callbacks carry no context, so the validator is found through the global; without
    // one the error is dropped.
    if (g_currentHtml5Validator) g_currentHtml5Validator->ErrorHandler(code, arguments);
}

void RnvOnValidationError(int code, va_list arguments) {
    if (g_currentHtml5Validator) g_currentHtml5Validator->ErrorHandler(code, arguments);
}

// ---- Datatype library ----------------------------------------------------------------

int Html5DatatypeEqual(const char* type, const char* value, const char* text, int length) {
    // Types other than "string" count as equal without a look at the text.
    if (!type || std::strcmp(type, "string") != 0) return 1;
    if (!value || !text || length < 0) return 0;
    // The text is bounded by its length, not by a terminator, so the lengths are compared first.
    // "submit" equals "SUBMIT" with length 6, but not with length 5.
    return std::strlen(value) == static_cast<std::size_t>(length) &&
                   strncasecmp(value, text, static_cast<std::size_t>(length)) == 0
               ? 1
               : 0;
}

int Html5DatatypeAllows(const char* type, const char* const* parameters, const char* text, int length) {
    // With no validator at work, no value is accepted.
    if (!g_currentHtml5Validator) return 0;
    // No checker reads the parameters; the first name stands for the list.
    const char* first = parameters && parameters[0] ? parameters[0] : "";
    return g_currentHtml5Validator->CheckDatatype(type, first, text, length);
}

// ---- Start and end -------------------------------------------------------------------

void CHtml5Validator::Init() {
    // The hooks are set before LoadSchema, so that errors from compiling the first schema already
    // reach them.
    rnl_verror_handler = RnvOnSchemaError;
    rnv_verror_handler = RnvOnValidationError;
    rn_vprint_message = RnvPrintMessage;
    rn_memory_failure = RnvOnMemoryFailure;
    ResetSchemaNotice();
    ResetHtml5DerivedRuleCounts();
    LoadSchema(1);
    LoadLanguageRegistry(L"nu/schema/data/language-subtag-registry.txt");
    // The file has to come before the built-in tokens, because LoadTokenFile does nothing once the
    // table has entries. The built-in ones then fill in whatever the file lacks.
    LoadTokenFile(L"nu/schema/data/a-rel.txt", g_aRelTokens);
    for (const char* token : kARelTokens) g_aRelTokens[token] = 1;
    LoadTokenFile(L"nu/schema/data/link-rel.txt", g_linkRelTokens);
    for (const char* token : kLinkRelTokens) g_linkRelTokens[token] = 1;
    for (const char* token : kSandboxTokens) g_sandboxTokens[token] = 1;
    for (const CategoryRow& row : kAutocompleteRows)
        for (const char* token : row.tokens) g_autocompleteTokens[token] = row.category;
    // Needs the autocomplete table filled by the loop above. "tel" gets 15 and "impp" 13 this way.
    for (const char* token : kContactTokens) g_contactTokens[token] = g_autocompleteTokens[token];
}

// Clearing the language and rel tables also lets a later Init read their files again, since the
// loaders skip tables that are not empty.
void CHtml5Validator::Term() {
    g_languageSubtags.clear();
    g_aRelTokens.clear();
    g_linkRelTokens.clear();
    g_sandboxTokens.clear();
    g_autocompleteTokens.clear();
    ReleaseSchema();
}

// Selects the schema for a page and returns its start pattern. The first call for a kind compiles
// it; later calls only switch the globals. An unknown kind returns 0 and leaves the current choice
// alone.
std::int32_t CHtml5Validator::LoadSchema(int kind) {
    if (kind != 1 && kind != 2) return 0;
    if (!g_kitReady) {
        rnl_init();
        rnv_init();
        rnx_init();
        g_kitReady = true;
    }
    // Each page starts with its own pattern budget.
    rnv_begin_page();
    g_schemaKind = kind;
    if (!g_kindTried[kind]) {
        drv_add_dtl(kHtml5DatatypeLibrary, Html5DatatypeEqual, Html5DatatypeAllows);
        const std::string folder = WideToUtf8(SchemaDir()) + "nu/schema/";
        g_kindStart[kind] = rnl_fn((folder + (kind == 2 ? "xhtml5-all.rnc" : "html5-all.rnc")).c_str());
        // Marked whatever rnl_fn returned, so a failure is remembered as well until ReleaseSchema.
        g_kindTried[kind] = true;
    }
    g_schemaStart = g_kindStart[kind];
    return g_schemaStart;
}

void CHtml5Validator::ReleaseSchema() {
    if (g_kitReady) {
        rnl_clear();
        rnv_clear();
        rnx_clear();
        g_kitReady = false;
    }
    // Start patterns belong to the kit that was just cleared. Resetting them and the tried flags
    // makes the next LoadSchema compile afresh.
    for (int kind = 0; kind < 3; ++kind) {
        g_kindStart[kind] = 0;
        g_kindTried[kind] = false;
    }
    g_schemaKind = 0;
    g_schemaStart = 0;
}

// Reads the registry as records of "Type:", "Subtag:" and "Deprecated:" lines separated by "%%",
// carrying type and subtag from line to line. A table that already has entries is left as it is.
void CHtml5Validator::LoadLanguageRegistry(const wchar_t* relative) {
    if (!g_languageSubtags.empty()) return;
    std::int32_t type = 0;
    std::string subtag;
    ReadLines(relative, [&](const std::string& line) {
        if (StartsWith(line, "Type:")) {
            type = 0;
            // A type that is not listed leaves 0, and the subtag line of that record is then
            // skipped.
            const std::pair<const char*, std::int32_t> types[] = {
                {"Type: language", 1}, {"Type: extlang", 2},       {"Type: script", 4},   {"Type: region", 8},
                {"Type: variant", 16}, {"Type: grandfathered", 32}, {"Type: redundant", 64}};
            for (const auto& [prefix, bit] : types)
                if (StartsWith(line, prefix)) type = bit;
        } else if (type != 0 && StartsWith(line, "Subtag: ")) {
            subtag = LowerAsciiCopy(line.substr(8));
            // The bits are combined because one subtag can have several types: "ca" as a language
            // gives 1 and "CA" as a region adds 8, so the entry ends up as 9.
            g_languageSubtags[subtag] |= type;
        }
        if (StartsWith(line, "Deprecated: ")) {
            // A deprecated region holds 8 from its subtag line and gets 8 << 8 = 2048 added, which
            // makes 2056.
            g_languageSubtags[subtag] |= type << 8;
            type <<= 8;
        }
        if (line == "%%") {
            // Ends the record, so that its type and subtag do not carry over into the next one.
            type = 0;
            subtag.clear();
        }
    });
}

// Enters each line in lower case. If the file cannot be opened, the table stays empty.
void CHtml5Validator::LoadTokenFile(const wchar_t* relative, Html5TokenTable& table) {
    if (!table.empty()) return;
    ReadLines(relative, [&](const std::string& line) { table[LowerAsciiCopy(line)] = 1; });
}

namespace Html5TokenTables {

// The lookups compare exactly and the tables hold lower-case words, so callers must lower the word
// first.
bool IsARelToken(const char* word) { return InTable(g_aRelTokens, word); }
bool IsLinkRelToken(const char* word) { return InTable(g_linkRelTokens, word); }
bool IsSandboxToken(const char* word) { return InTable(g_sandboxTokens, word); }
bool IsAutocompleteToken(const char* word) { return InTable(g_autocompleteTokens, word); }

}  // namespace Html5TokenTables
