// Reading the rule files: the framed main rule-set file and the plain
// "*.rules.xml" files, with every element and attribute the rule set takes.
//
// Ids are never pasted into XPath: a category or class is found by comparing
// its attribute in code, so an apostrophe in an id is just a character.
// Numbers are read in the C locale whatever the process locale is.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <libxml/tree.h>
#include <zlib.h>

#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/Escape.h"
#include "Foundation/FileHandle.h"
#include "Foundation/TextConvert.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "Prefs/RuleSetSeams.h"

namespace {

// The closing zero counts, so 11 bytes are read and compared. The zlib stream starts at the very
// next byte.
constexpr unsigned char kRuleSetSignature[11] = {'K', 'V', 'X', 'R', ' ', 'R', 'O', 'T', '1', '3', 0};
constexpr std::size_t kInflateChunk = 4096;
// The line the main file's load failure has always carried.
constexpr int kRuleSetFileFailureLine = 1182;
// Only a rule text without a language attribute is taken.
constexpr bool kNoLanguage = true;

// ---- Numbers in the C locale --------------------------------------------------------

locale_t ClassicLocale() {
    // Created on the first call and kept for the life of the process. Under a locale with a
    // decimal comma, plain strtod would stop at the point and read "2.1" as 2.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// The leading number of the text; the default only for an empty text.
double ReadNumber(const std::optional<std::string>& text, double defaultValue) {
    // A text that does not start with a number gives 0, not the default: latestVersion="abc" is
    // read as 0.0, while a missing attribute gives 100000.0.
    if (!text || text->empty()) return defaultValue;
    return strtod_l(text->c_str(), nullptr, ClassicLocale());
}

std::int64_t ReadInteger(const std::optional<std::string>& text, std::int64_t defaultValue) {
    // Reads leading digits only, in base 10: "12px" gives 12, "010" gives 10 and "x" gives 0.
    // Values too large for 64 bits stop at the limits of the type.
    if (!text || text->empty()) return defaultValue;
    return std::strtoll(text->c_str(), nullptr, 10);
}

// A state: an empty or absent text gives 0, anything outside 0 to 5 gives 2.
std::int32_t ReadState(const std::optional<std::string>& text) {
    // "3" gives 3 and "9" gives 2. A word such as "off" has no digits, so strtol returns 0 and the
    // state is enabled.
    return NormalizeRuleState(text ? std::strtol(text->c_str(), nullptr, 10) : 0L);
}

// ---- The tree, as the rule files' expressions see it --------------------------------

// An element without a namespace, as an unprefixed XPath name test matches.
bool IsElement(const xmlNode* node, const char* name) {
    // An element in a default namespace has no prefix but does have a namespace, so it does not
    // match either. Null gives false, which lets callers pass a missing root straight in.
    return node && node->type == XML_ELEMENT_NODE && !node->ns &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::optional<std::string> Attribute(const xmlNode* node, const char* name) {
    if (!node || node->type != XML_ELEMENT_NODE) return std::nullopt;
    // The null namespace limits the search to attributes without one. An attribute that is present
    // but empty gives an empty string, not nullopt, and several callers depend on that difference.
    xmlAttr* attribute = xmlHasNsProp(const_cast<xmlNode*>(node), reinterpret_cast<const xmlChar*>(name), nullptr);
    if (!attribute) return std::nullopt;
    // libxml2 returns a new buffer with entities resolved. It is copied into the string first,
    // then given back with xmlFree.
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attribute));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

std::string AttributeText(const xmlNode* node, const char* name) {
    return Attribute(node, name).value_or(std::string());
}

bool AttributeIs(const xmlNode* node, const char* name, const char* value) {
    const std::optional<std::string> text = Attribute(node, name);
    // A missing attribute matches no value, not even an empty one.
    return text && *text == value;
}

// The node's string value; empty for no node.
std::string Content(const xmlNode* node) {
    if (!node) return std::string();
    // The content of a node is the text of all its descendants joined together, with the tags
    // dropped: a name holding "a" and a nested element holding "c" gives "ac".
    xmlChar* value = xmlNodeGetContent(const_cast<xmlNode*>(node));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// Looks at direct children only. With noLanguage an element is left out as soon as it has a
// language attribute, whatever its value. The pointers belong to the document and are good only
// while it lives.
std::vector<xmlNode*> Children(const xmlNode* parent, const char* name, bool noLanguage = false) {
    std::vector<xmlNode*> found;
    if (!parent) return found;
    for (xmlNode* child = parent->children; child; child = child->next) {
        if (!IsElement(child, name)) continue;
        if (noLanguage && Attribute(child, "language")) continue;
        found.push_back(child);
    }
    return found;
}

xmlNode* FirstChild(const xmlNode* parent, const char* name, bool noLanguage = false) {
    if (!parent) return nullptr;
    for (xmlNode* child = parent->children; child; child = child->next) {
        if (!IsElement(child, name)) continue;
        if (noLanguage && Attribute(child, "language")) continue;
        return child;
    }
    return nullptr;
}

std::string ChildText(const xmlNode* parent, const char* name, bool noLanguage = false) {
    return Content(FirstChild(parent, name, noLanguage));
}

// "child/@name": the attribute of the first such child that has it.
std::optional<std::string> ChildAttribute(const xmlNode* parent, const char* child, const char* name) {
    // With two predicate children of which only the second has a type, that second type is
    // returned. An empty attribute counts as found and ends the search.
    for (xmlNode* element : Children(parent, child)) {
        std::optional<std::string> value = Attribute(element, name);
        if (value) return value;
    }
    return std::nullopt;
}

xmlNode* RootElement(CXmlDoc& doc) {
    return doc.IsLoaded() ? xmlDocGetRootElement(doc.GetDoc()) : nullptr;
}

// The `rules` elements that hold a file's records: the children of a
// `ruleset` root, or a `rules` root itself.
std::vector<xmlNode*> RulesElements(CXmlDoc& doc, bool rulesetRootOnly = false) {
    // A document with some other root has no records, and that is not an error: the callers' loops
    // simply do not run.
    xmlNode* root = RootElement(doc);
    if (IsElement(root, "ruleset")) return Children(root, "rules");
    if (!rulesetRootOnly && IsElement(root, "rules")) return {root};
    return {};
}

bool IsEnabledRecord(const xmlNode* node) {
    // Only the exact text "false" disables a record; a missing attribute, "False" or "0" leaves it
    // enabled.
    return !AttributeIs(node, "enabled", "false");
}

// Every child of the records' `rules` elements with one of the names, in
// document order; disabled ones left out when asked.
std::vector<xmlNode*> Records(CXmlDoc& doc, const char* name, bool skipDisabled, bool rulesetRootOnly = false) {
    std::vector<xmlNode*> found;
    for (xmlNode* rules : RulesElements(doc, rulesetRootOnly)) {
        for (xmlNode* element : Children(rules, name)) {
            if (!skipDisabled || IsEnabledRecord(element)) found.push_back(element);
        }
    }
    return found;
}

// The first `category` or `categoryref` whose @categoryid is the id. While the
// main file is read only a `ruleset` root's categories count, while a plain
// file is read only a `rules` root's.
xmlNode* FindCategoryElement(CXmlDoc& doc, bool readingRuleSetFile, const std::string& categoryId) {
    // Depends on the caller's m_readingRuleSetFile, which both loaders set before they parse. When
    // flag and root do not fit together the holders stay empty and the result is null, even if the
    // category is in the file.
    xmlNode* root = RootElement(doc);
    std::vector<xmlNode*> holders;
    if (readingRuleSetFile) {
        if (IsElement(root, "ruleset")) holders = Children(root, "rules");
    } else if (IsElement(root, "rules")) {
        holders.push_back(root);
    }
    for (xmlNode* rules : holders) {
        for (xmlNode* child = rules->children; child; child = child->next) {
            if (!IsElement(child, "category") && !IsElement(child, "categoryref")) continue;
            if (AttributeIs(child, "categoryid", categoryId.c_str())) return child;
        }
    }
    return nullptr;
}

xmlNode* FindClassElement(CXmlDoc& doc, const std::string& classId) {
    // Passes false for skipDisabled, so a class element marked enabled="false" still supplies its
    // state.
    for (xmlNode* element : Records(doc, "class", false)) {
        if (AttributeIs(element, "classid", classId.c_str())) return element;
    }
    return nullptr;
}

// The `category` children of every `rules` ancestor, in document order.
std::vector<xmlNode*> EnclosingCategories(const xmlNode* usedby) {
    std::vector<xmlNode*> found;
    // A usedby element sits in a rule, and the rule in a rules element, so this path reaches the
    // categories that stand beside the rule.
    CXmlNodeList list{CXmlNode(const_cast<xmlNode*>(usedby)), L"ancestor::rules/category"};
    for (long i = 0; i < list.GetCount(); ++i) found.push_back(list.GetItem(i).GetNode());
    return found;
}

UtfString ToUtf(const std::string& text) {
    return MakeUtf(text);
}

WideString ToWide(const std::string& text) {
    return Utf8ToWide(text);
}

// A help element: a first child that is CDATA keeps the text as written;
// otherwise light markup becomes HTML. No element or no child: empty.
UtfString ReadHelp(const xmlNode* help) {
    if (!help || !help->children) return UtfString();
    const UtfString text = ToUtf(Content(help));
    // Only the first child decides, though the text of all children is taken. If the parser keeps
    // blanks, a line break before the CDATA section is itself the first child and sends the whole
    // text through MarkupToHtml.
    if (help->children->type == XML_CDATA_SECTION_NODE) return text;
    return MarkupToHtml(text, kMarkupParagraphBreaks);
}

// The category record a category element describes, defaults where the
// element or an item is missing.
CRuleCategory ReadCategory(const xmlNode* element) {
    // The maximum priority and the chosen version range are not in the element and keep their
    // defaults of 6, 0.0 and 100000.0. A new category therefore excludes no priority from 1 to 5.
    CRuleCategory category;
    category.m_categoryId = AttributeText(element, "categoryid");
    category.m_fullName = ToUtf(ChildText(element, "fullname"));
    category.m_state = ReadState(Attribute(element, "state"));
    category.m_earliestVersion = ReadNumber(ChildAttribute(element, "version", "earliestVersion"), 0.0);
    category.m_earliestCommonVersion = ReadNumber(ChildAttribute(element, "version", "earliestCommonVersion"), 0.0);
    category.m_latestVersion = ReadNumber(ChildAttribute(element, "version", "latestVersion"), kRuleLatestVersion);
    return category;
}

// A rule that refers to the source category also gets a reference to the implied one; the table is
// in ReadCategoryRef.
struct ImpliedCategory {
    const char* m_source;
    const char* m_implied;
};

// The zlib stream that follows the signature, appended to `text`. 0 at the
// end of the stream; a zlib error code otherwise.
int InflateRuleFile(FILE* file, std::string& text) {
    z_stream stream{};
    int status = inflateInit(&stream);
    // Returns before the guard below exists, since a stream that failed to initialize must not be
    // ended. From there on the guard calls inflateEnd on every return.
    if (status != Z_OK) return status;
    struct StreamEnd {
        z_stream* m_stream;
        ~StreamEnd() { inflateEnd(m_stream); }
    } streamEnd{&stream};

    unsigned char input[kInflateChunk];
    unsigned char output[kInflateChunk];
    for (;;) {
        const std::size_t count = std::fread(input, 1, sizeof input, file);
        if (std::ferror(file)) return Z_ERRNO;
        // The stream has not ended, yet nothing is left.
        if (count == 0) return Z_DATA_ERROR;
        stream.next_in = input;
        stream.avail_in = static_cast<uInt>(count);
        // A full output buffer may mean that more output is waiting, so inflate runs again on the
        // same input. If one block expands to 10000 bytes, the passes give 4096, 4096 and 1808;
        // the last leaves 2288 bytes free and the loop ends.
        do {
            stream.next_out = output;
            stream.avail_out = sizeof output;
            status = inflate(&stream, Z_NO_FLUSH);
            // Z_NEED_DICT is a positive code, not one of zlib's negative errors, so it is turned
            // into one. Z_BUF_ERROR is let through on purpose: it only says that no progress was
            // possible, and that pass appends 0 bytes.
            if (status == Z_NEED_DICT) return Z_DATA_ERROR;
            if (status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_STREAM_ERROR) return status;
            text.append(reinterpret_cast<const char*>(output), sizeof output - stream.avail_out);
        } while (stream.avail_out == 0 && status != Z_STREAM_END);
        // Bytes after the end of the zlib stream are ignored.
        if (status == Z_STREAM_END) return Z_OK;
    }
}

// Parse failures of a rule text are reported by the loaders; running out of
// memory is not theirs to swallow.
bool IsReportableLoadError(CError* error) {
    // A null error also gives false, so the loaders rethrow it.
    return error && !dynamic_cast<CMemFullError*>(error);
}

}  // namespace

// ---- Loading --------------------------------------------------------------------------

void CRuleSet::LoadRuleSetFile() {
    CPrefs& prefs = GetRuleGlobalPrefs();
    const wchar_t* file = prefs.GetRuleSetFile(1);
    const WideString path = file ? file : L"";
    std::string version;
    // The version is still empty here, so OpenRuleFile skips its comparison and takes a file of
    // any version.
    if (OpenRuleFile(path.c_str(), version)) {
        prefs.m_rulesLocation = 1;
        m_version = version;
        return;
    }
    // A failure is reported, not thrown. OpenRuleFile returns false only before it clears
    // anything, so the rules already loaded stay in place.
    const CError failure(kErrRuleFileLoad, kRuleSetSourceFile, kRuleSetFileFailureLine, 0);
    CError::ReportError(&failure, 0x10040, path.c_str());
}

// The version works both ways. On entry it is the one the file must exceed, empty meaning no
// condition; on success it receives the file's own version. When the result is false it is
// unchanged.
bool CRuleSet::OpenRuleFile(const wchar_t* path, std::string& version) {
    const WideString filePath = path ? path : L"";
    CFileHandle file;
    try {
        if (file.fopen(filePath, L"rb") != 0) return false;
    } catch (const std::range_error&) {
        g_theLog.Log(kLogError, "CFileHandle::fopen %ls failed %d\n", filePath.c_str(), EINVAL);
        return false;
    }

    unsigned char signature[sizeof kRuleSetSignature] = {};
    // A file shorter than the signature ends here, without a log line.
    if (std::fread(signature, 1, sizeof signature, file) != sizeof signature) return false;
    if (std::memcmp(signature, kRuleSetSignature, sizeof signature) != 0) return false;

    std::string text;
    // Continues at the current file position, just behind the signature, so nothing may be read or
    // skipped in between.
    const int status = InflateRuleFile(file, text);
    file.fclose();
    if (status != Z_OK) {
        g_theLog.Log(kLogError, "CRuleSet::OpenRuleFile %ls: inflate failed %d\n", filePath.c_str(), status);
        return false;
    }

    // A damaged document is reported like any other unreadable main file,
    // before anything of the set has changed.
    CXmlDoc doc;
    try {
        doc.LoadXML(MakeUtf(text), filePath);
    } catch (CError* error) {
        if (!IsReportableLoadError(error)) throw;
        g_theLog.Log(kLogError, "CRuleSet::OpenRuleFile %ls: not well-formed\n", filePath.c_str());
        CError::Delete(error);
        return false;
    }

    xmlNode* root = RootElement(doc);
    const std::string fileVersion = IsElement(root, "ruleset") ? AttributeText(root, "version") : std::string();
    // Byte order, a prefix before what extends it.
    if (!version.empty() && !(fileVersion > version)) return false;

    // Set before ParseRules, because the category lookup reads it. Clear comes only after the last
    // check that can refuse the file; moved higher up, a bad file would leave the set empty.
    m_readingRuleSetFile = true;
    Clear();
    ParseRules(filePath.c_str(), doc);
    ParseParseLinks(filePath.c_str(), doc);
    ParseStatsRules(filePath.c_str(), doc);
    // Presets come last because a group's current preset is applied at once, and the classes and
    // categories it refers to are set up by ParseRules.
    ParsePresets(filePath.c_str(), doc);
    version = fileVersion;
    return true;
}

// Adds to the set without clearing it, so it is meant to run after the main file, whose load would
// discard these rules.
void CRuleSet::LoadRuleFile(const wchar_t* path) {
    const WideString filePath = path ? path : L"";
    CXmlDoc doc;
    try {
        doc.LoadDoc(filePath, 0);
    } catch (CError* error) {
        if (!IsReportableLoadError(error)) throw;
        g_theLog.Log(kLogError, "CRuleSet::LoadRuleFile %ls: %ls", filePath.c_str(),
                     CError::GetMessageString(error).c_str());
        // The message has to be fetched before the error is deleted.
        CError::Delete(error);
        // One broken file must not keep the engine from starting.
        const CError failure(kErrRuleFileLoad, kRuleSetSourceFile, __LINE__, 0);
        CError::ReportError(&failure, 0x10, filePath.c_str());
        return;
    } catch (const std::range_error&) {
        const CError failure(kErrRuleFileLoad, kRuleSetSourceFile, __LINE__, 0);
        CError::ReportError(&failure, 0x10, filePath.c_str());
        return;
    }
    // Switches the category lookup to files with a rules root. Left over from the main file, the
    // flag would make each lookup here give null.
    m_readingRuleSetFile = false;
    ParseRules(filePath.c_str(), doc);
    ParseParseLinks(filePath.c_str(), doc);
    ParseStatsRules(filePath.c_str(), doc);
    ParsePresets(filePath.c_str(), doc);
}

// ---- Rules ----------------------------------------------------------------------------

void CRuleSet::ParseRules(const wchar_t* /*path*/, CXmlDoc& doc) {
    for (xmlNode* element : Records(doc, "rule", true)) {
        // Held by a unique_ptr so that a rule that is not kept is deleted, with its references, at
        // the end of the pass.
        std::unique_ptr<CRule> rule(new CRule(kRuleQuery));

        if (const std::optional<std::string> range = Attribute(element, "range")) {
            if (*range == "qvx-key-phrase") rule->m_range = kRuleRangeSeoKeywords;
            else if (*range == "location-count") rule->m_range = kRuleRangeLocationCount;
            else if (*range == "qvx-err-phrase") rule->m_range = kRuleRangeErrorKeywords;
            else if (*range == "qvx-required-phrase") rule->m_range = kRuleRangeRequiredKeywords;
        }
        // Only a first choice: a predicate type of "derived" or "linkcheck" further down replaces
        // it.
        if (AttributeIs(element, "type", "ruleParser")) rule->m_kind = kRuleParser;

        // Turns true with the first call of ReadCategoryRef, which returns true even for a
        // category that was not found. A rule without usedby elements, or whose "_other" leaves no
        // category over, is dropped.
        bool keep = false;
        std::string classId;
        for (xmlNode* usedby : Children(element, "usedby")) {
            const std::string categoryId = AttributeText(usedby, "category");
            // "_other" stands for each category beside the rule that is not in state 5 and that
            // the rule does not refer to yet. Implied references count as well: once AccWcag2 has
            // brought in AccWcag2.1, that one is skipped. Usedby elements for single categories
            // must therefore come first to keep their own priority and section.
            if (categoryId == "_other") {
                for (xmlNode* category : EnclosingCategories(usedby)) {
                    if (std::strtol(AttributeText(category, "state").c_str(), nullptr, 10) ==
                        kRuleClassNotApplicable) {
                        continue;
                    }
                    if (rule->FindCategoryRef(AttributeText(category, "categoryid"))) continue;
                    keep = ReadCategoryRef(rule.get(), CXmlNode(usedby), CXmlNode(category), classId);
                }
            } else {
                xmlNode* category = FindCategoryElement(doc, m_readingRuleSetFile, categoryId);
                keep = ReadCategoryRef(rule.get(), CXmlNode(usedby), CXmlNode(category), classId);
            }
        }

        rule->m_detail = ToUtf(ChildText(element, "detail", kNoLanguage));
        rule->m_location = ToUtf(ChildText(element, "location", kNoLanguage));
        rule->m_ruleId = AttributeText(element, "ruleid");
        rule->m_targetUrl = ToUtf(ChildAttribute(element, "predicate", "targeturl").value_or(std::string()));
        // A missing certainty is stored as 0, not as the 100 a new rule starts with.
        rule->m_certainty = static_cast<std::int16_t>(ReadInteger(Attribute(element, "certainty"), 0));
        // Must be read before the conditionals, which insert this text into their tests.
        rule->m_predicate = ToWide(ChildText(element, "predicate"));
        const std::string filterAny = ChildAttribute(element, "predicate", "filter-any").value_or(std::string());
        // Without a filter list the codes stay all 0, as the constructor left them.
        if (!filterAny.empty()) rule->SetFilterCodes(ToWide(filterAny).c_str());
        rule->m_description = ToUtf(ChildText(element, "desc", kNoLanguage));
        rule->m_help = ReadHelp(FirstChild(element, "help", kNoLanguage));

        if (const std::optional<std::string> type = ChildAttribute(element, "predicate", "type")) {
            if (*type == "derived") rule->m_kind = kRuleDerived;
            else if (*type == "linkcheck") rule->m_kind = kRuleLinkCheck;
        }
        if (const std::optional<std::string> states = ChildAttribute(element, "predicate", "states")) {
            // Any value other than "all" means phase 1, which is also the default when the
            // attribute is missing.
            rule->m_states = *states == "all" ? -1 : 1;
        }
        if (const std::optional<std::string> want = ChildAttribute(element, "predicate", "want")) {
            if (*want == "allPages") rule->m_want = kRuleWantAllPages;
            else if (*want == "anyPages") rule->m_want = kRuleWantAnyPage;
            else if (*want == "targetPage") rule->m_want = kRuleWantTargetPage;
            else rule->m_want = kRuleWantPerPage;
        }

        // The impact list becomes one variant whose help lists each user agent.
        std::vector<xmlNode*> bars;
        // Gathers the bar elements of every user agent into one list, in document order, so that a
        // rule without them gets no variant at all.
        for (xmlNode* impact : Children(element, "impact")) {
            for (xmlNode* ua : Children(impact, "ua")) {
                for (xmlNode* bar : Children(ua, "bar")) bars.push_back(bar);
            }
        }
        if (!bars.empty()) {
            RuleConditional impact;
            impact.m_predicate = L"/doc";
            UtfString help = MakeUtf("<p>Impact on users:</p><ul>");
            for (xmlNode* bar : bars) {
                // The bar was found as a direct child of a ua element, so its parent is that ua,
                // and its four attributes make up the heading.
                const xmlNode* ua = bar->parent;
                help += MakeUtf("<li>");
                help += XmlEscape(AttributeText(ua, "at").c_str(), kXmlEscapeUtf8);
                help += MakeUtf(" ");
                help += XmlEscape(AttributeText(ua, "browser").c_str(), kXmlEscapeUtf8);
                help += MakeUtf(" ");
                help += XmlEscape(AttributeText(ua, "os").c_str(), kXmlEscapeUtf8);
                help += MakeUtf(" ");
                help += XmlEscape(AttributeText(ua, "mode").c_str(), kXmlEscapeUtf8);
                help += MakeUtf(": ");
                // The bar's text may hold light markup and is converted, while the attributes
                // above are plain text and are escaped.
                help += MarkupToHtml(ToUtf(Content(bar)), 0);
                help += MakeUtf("</li>");
            }
            help += MakeUtf("</ul>");
            impact.m_help = std::move(help);
            // Added before the "when" variants, so the impact variant is the first in the list.
            rule->m_conditionals.push_back(std::move(impact));
        }

        for (xmlNode* conditionals : Children(element, "conditionals")) {
            for (xmlNode* when : Children(conditionals, "when")) {
                RuleConditional variant;
                WideString test = ToWide(ChildText(when, "test"));
                static const WideString kPlaceholder = L"!predicate";
                // The search goes on behind the inserted text, so a predicate that itself contains
                // "!predicate" is not expanded again, which would never end. With the predicate
                // "//img" and the test "!predicate and @alt", 10 characters at position 0 become 5
                // and the search resumes at 5. An empty predicate just removes the placeholder.
                for (std::size_t at = test.find(kPlaceholder); at != WideString::npos;
                     at = test.find(kPlaceholder, at + rule->m_predicate.size())) {
                    test.replace(at, kPlaceholder.size(), rule->m_predicate);
                }
                variant.m_predicate = std::move(test);
                variant.m_description = ToUtf(ChildText(when, "desc"));
                variant.m_detail = ToUtf(ChildText(when, "detail"));
                variant.m_help = ReadHelp(FirstChild(when, "help"));
                rule->m_conditionals.push_back(std::move(variant));
            }
        }

        if (AttributeIs(element, "owner", "referrer")) rule->m_owner = 1;
        if (AttributeIs(element, "ignorelimits", "true")) rule->m_ignoreLimits = 1;
        if (AttributeIs(element, "mimematch", "false")) rule->m_mimeMatch = 0;

        // The set takes the rule over; release keeps the unique_ptr from deleting it as well.
        if (keep) AddRule(rule.release());
    }
}

bool CRuleSet::ReadCategoryRef(CRule* rule, const CXmlNode& usedby, const CXmlNode& category, std::string& classId) {
    const xmlNode* categoryNode = category.GetNode();
    // A category the file does not define adds no reference and leaves classId alone, but the rule
    // is still kept.
    if (!categoryNode) return true;
    const xmlNode* usedbyNode = usedby.GetNode();

    auto reference = std::make_unique<CRuleCategoryRef>();
    reference->m_categoryId = AttributeText(categoryNode, "categoryid");
    reference->m_classId = AttributeText(categoryNode, "classid");
    classId = reference->m_classId;
    reference->m_referenceUrl = ChildText(usedbyNode, "reference");
    reference->m_referenceSection = ChildAttribute(usedbyNode, "reference", "bookmark").value_or(std::string());
    reference->m_priority = static_cast<std::int16_t>(ReadInteger(Attribute(usedbyNode, "priority"), 0));
    reference->m_versionText = AttributeText(usedbyNode, "version");
    reference->m_referenceName = ChildText(categoryNode, "name");

    // A new class starts enabled; the file's class element, if there is one, sets the real state
    // below.
    CRuleClass* ruleClass = FindOrAddClass(classId, kRuleClassEnabled);
    // The first definition of a category wins.
    ruleClass->AddCategory(ReadCategory(categoryNode));

    CXmlDoc* doc = CXmlDoc::FromDoc(categoryNode->doc);
    if (xmlNode* classElement = doc ? FindClassElement(*doc, classId) : nullptr) {
        // Runs for each reference, so a later file with its own class element replaces the state.
        // Once the state is 5 it is not touched again, and a class without such an element keeps
        // what it has.
        if (ruleClass->m_state != kRuleClassNotApplicable) ruleClass->m_state = ReadState(Attribute(classElement, "state"));
    }

    for (xmlNode* checkpoint : Children(usedbyNode, "checkpoint")) {
        // Keyed by the checkpoint's text; if a text is repeated, the last priority stands.
        reference->m_checkpoints[Content(checkpoint)] =
            static_cast<std::int16_t>(ReadInteger(Attribute(checkpoint, "priority"), 0));
    }

    // The rule owns the reference from the next line on. This pointer stays good while implied
    // references are added, because the rule's list holds pointers and growing it does not move
    // the objects.
    CRuleCategoryRef* added = reference.get();
    rule->AddCategoryRef(reference.release());

    // Followed for one step only, since AddImpliedCategoryRef does not consult the table. That is
    // why AccWcag2 lists AccWcag2.2 directly and does not reach it through AccWcag2.1.
    static constexpr ImpliedCategory kImplied[] = {
        {"AccWcag2", "AccWcag2.1"},
        {"AccWcag2", "AccWcag2.2"},
        {"AccWcag2", "AccSection508-2017"},
        {"AccWcag2.1", "AccWcag2.2"},
        {"BugChrome", "BugAndroidMobile"},
    };
    const std::string sourceId = added->m_categoryId;
    for (const ImpliedCategory& implied : kImplied) {
        if (sourceId != implied.m_source) continue;
        // WCAG 2.2 removed success criterion 4.1.1 (Parsing), so a rule for that section does not
        // carry over from AccWcag2.
        if (sourceId == "AccWcag2" && std::strcmp(implied.m_implied, "AccWcag2.2") == 0 &&
            added->m_referenceSection == "4.1.1") {
            continue;
        }
        // Priorities 1 and 2 carry over, 3 and above do not. The revised Section 508 asks for WCAG
        // 2.0 levels A and AA only.
        if (sourceId == "AccWcag2" && std::strcmp(implied.m_implied, "AccSection508-2017") == 0 &&
            added->m_priority > 2) {
            continue;
        }
        AddImpliedCategoryRef(ruleClass, *added, rule, usedby, implied.m_implied);
    }
    return true;
}

void CRuleSet::AddImpliedCategoryRef(CRuleClass* ruleClass, const CRuleCategoryRef& source, CRule* rule,
                                     const CXmlNode& usedby, const char* categoryId) {
    const std::string id = categoryId ? categoryId : "";
    CXmlDoc* doc = usedby.IsNull() ? nullptr : CXmlDoc::FromDoc(usedby.GetNode()->doc);
    // The usedby node serves only to reach its document. A null element is fine: the reference is
    // added all the same, with an empty name.
    xmlNode* element = doc ? FindCategoryElement(*doc, m_readingRuleSetFile, id) : nullptr;

    auto reference = std::make_unique<CRuleCategoryRef>();
    // The class is taken from the source reference, not from the implied category's own classid
    // attribute.
    reference->m_classId = source.m_classId;
    reference->m_priority = source.m_priority;
    reference->m_categoryId = id;
    reference->m_referenceName = ChildText(element, "name");
    reference->m_referenceSection = source.m_referenceSection;
    reference->m_referenceUrl = source.m_referenceUrl;
    reference->m_versionText = source.m_versionText;
    reference->m_checkpoints = source.m_checkpoints;

    // A category the file does not define is not made up: an id-less record
    // would only clutter the class and the exported settings.
    if (ruleClass && element) ruleClass->AddCategory(ReadCategory(element));
    rule->AddCategoryRef(reference.release());
}

// ---- Parse-link rules, statistics rules, presets ---------------------------------------

void CRuleSet::ParseParseLinks(const wchar_t* /*path*/, CXmlDoc& doc) {
    for (xmlNode* element : Records(doc, "parselink", true)) {
        ParseLinkRule rule;
        rule.m_ruleId = AttributeText(element, "ruleid");
        // Only the low byte is kept: 3 stays 3, and 256 becomes 0.
        rule.m_linkKind = static_cast<std::uint8_t>(ReadInteger(Attribute(element, "link-type"), 0) & 0xFF);
        if (AttributeIs(element, "parse-inline", "true")) rule.m_parseInline = true;
        // The depth is 12 when the attribute is missing or empty; a text without digits gives 0.
        rule.m_maxDepth = ReadInteger(Attribute(element, "max-depth"), 12);
        rule.m_expectedMimeType = AttributeText(element, "expected-mime-type");
        rule.m_nodePath = ChildText(element, "node-path");
        rule.m_valueExpr = ChildText(element, "value-expr");
        // The expression itself comes from the first value-expr, but a srcdoc target on any of
        // them sets the flag.
        for (xmlNode* value : Children(element, "value-expr")) {
            if (AttributeIs(value, "target", "srcdoc")) rule.m_srcdoc = 1;
        }
        const std::string filterAny = ChildAttribute(element, "node-path", "filter-any").value_or(std::string());
        if (!filterAny.empty()) ComputeFilterCodes(ToWide(filterAny).c_str(), rule.m_filterCodes);
        for (xmlNode* context : Children(element, "context-expr")) {
            // Expressions are stored by name, so the last one of a repeated name wins.
            rule.m_context[AttributeText(context, "name")] = Content(context);
        }
        AddParseLinkRule(rule);
    }
}

void CRuleSet::ParseStatsRules(const wchar_t* /*path*/, CXmlDoc& doc) {
    // Unlike rules and parse-link rules, statistics rules are taken even when marked
    // enabled="false".
    for (xmlNode* element : Records(doc, "statsrule", false)) {
        StatsRule rule;
        rule.m_ruleId = AttributeText(element, "ruleid");
        rule.m_nodePath = ToWide(ChildText(element, "node-path"));
        rule.m_valueExpr = ToWide(ChildText(element, "value-expr"));
        AddStatsRule(rule);
    }
}

void CRuleSet::ParsePresets(const wchar_t* /*path*/, CXmlDoc& doc) {
    if (!RootElement(doc)) return;
    // Finds presets elements at any depth and under any root, whereas the other parsers look only
    // inside the rules elements.
    CXmlNodeList groups(doc, L"//presets");
    for (long i = 0; i < groups.GetCount(); ++i) {
        const xmlNode* element = groups.GetItem(i).GetNode();
        if (!element || element->type != XML_ELEMENT_NODE) continue;
        auto group = std::make_unique<RulePresetGroup>();
        group->m_groupId = AttributeText(element, "id");
        group->m_currentPresetId = AttributeText(element, "currentpreset");
        for (xmlNode* presetElement : Children(element, "preset")) {
            auto preset = std::make_unique<RulePreset>();
            preset->m_presetId = AttributeText(presetElement, "id");
            preset->m_name = ChildText(presetElement, "name");
            // A plain pointer back to the group. It stays valid when the group is handed on below,
            // because moving a unique_ptr does not move the object.
            preset->m_group = group.get();
            for (xmlNode* entryElement : Children(presetElement, "category")) {
                RulePresetEntry entry;
                entry.m_classId = AttributeText(entryElement, "classid");
                // Here the category id is in the categoryref attribute, not in categoryid as on
                // the category records.
                entry.m_categoryId = AttributeText(entryElement, "categoryref");
                entry.m_versionFrom = ReadNumber(Attribute(entryElement, "fromVersion"), 0.0);
                entry.m_state = ReadState(Attribute(entryElement, "state"));
                preset->m_entries.push_back(std::move(entry));
            }
            const std::string presetId = preset->m_presetId;
            // A preset id repeated within the group replaces the earlier preset, which is freed.
            group->m_presets[presetId] = std::move(preset);
        }
        // Copied because the group is gone from this variable after the next line. The group is
        // added first so that FindPreset can find its presets; an id that matches none applies
        // nothing.
        const std::string current = group->m_currentPresetId;
        AddPresetGroup(std::move(group));
        if (!current.empty()) {
            if (RulePreset* preset = FindPreset(current.c_str())) ApplyPreset(*preset);
        }
    }
}

void CRuleSet::AddParseLinkRule(const ParseLinkRule& rule) {
    // Each rule is copied into its own heap object, so its address does not change as the list
    // grows. Repeated rule ids are not checked here.
    m_parseLinkRules.push_back(std::make_unique<ParseLinkRule>(rule));
}

void CRuleSet::AddStatsRule(const StatsRule& rule) {
    m_statsRules.push_back(std::make_unique<StatsRule>(rule));
}
