// The actions of media queries: the queries of @media and @import, the
// checks of media types and features, their attributes in the tree and the
// name lists the HTML5 media check reads.
#include <cmath>
#include <string>
#include <string_view>

#include "Check/CssValidator.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssTables.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/TextConvert.h"
#include "Html/HtmlStrings.h"

namespace {

using MediaQueryList = std::vector<CCssEngineTypes::CssMediaQuery>;

// Each distinct attribute name is one more linear lookup in libxml2 for
// every later write: a long list of names stays bounded this way.
constexpr std::size_t kMaxMediaAttributes = 64;

// Feature ids from this one up are known only to a sheet of origin 1; ParseMediaFeature turns them
// into 0 for all others.
constexpr std::uint32_t kFirstInternalFeature = 60;
constexpr CssKeywordId kKeywordInfinite = 180;

// The list of the innermost open block when it is an @media or @import rule.
MediaQueryList* InnermostMediaList(CCssParserDriver& driver) {
    if (driver.m_openBlocks.empty() || !driver.m_openBlocks.back())
        return nullptr;
    CCssEngineTypes::CssRule* rule = driver.m_openBlocks.back().get();
    if (auto* media = dynamic_cast<CCssEngineTypes::CssAtMediaRule*>(rule))
        return &media->m_mediaQueries;
    if (auto* import = dynamic_cast<CCssEngineTypes::CssAtImportRule*>(rule))
        return &import->m_mediaQueries;
    return nullptr;
}

// The pointer leads into the vector of queries, so it must not be kept across NextMediaQuery,
// which may move them.
CCssEngineTypes::CssMediaQuery* LastQuery(CCssParserDriver& driver) {
    MediaQueryList* list = InnermostMediaList(driver);
    return list && !list->empty() ? &list->back() : nullptr;
}

void EmptyCurrentList(CCssParserDriver& driver) {
    // Empties whichever list is current and does not change which one that is.
    CCssEngineTypes::CssComponentList& list = *driver.m_currentList;
    list.m_values.clear();
    list.m_cascade = CCssEngineTypes::kCssNewCascadeWord;
    list.m_parser = 0;
}

// Names that begin "qvx-" are the tree's own (position, level) and are not
// overwritten by the page's CSS.
void SetMediaAttribute(CCssParserDriver& driver, const WideString& name, const std::string& value) {
    if (!driver.m_validator || name.empty())
        return;
    const std::string key = WideToUtf8(name);
    if (std::string_view(key).starts_with("qvx-"))
        return;
    // The limit applies to new names only. Once 64 are known a further one is dropped, but a known
    // name can still get a new value.
    if (!driver.m_mediaAttributeNames.count(key)) {
        if (driver.m_mediaAttributeNames.size() >= kMaxMediaAttributes)
            return;
        driver.m_mediaAttributeNames.insert(key);
    }
    driver.m_validator->SetTreeAttribute(key.c_str(), value);
}

bool IsWholeNumber(double number) {
    // The finiteness test is needed because the floor of infinity equals infinity, which would
    // otherwise pass as whole.
    return std::isfinite(number) && std::floor(number) == number;
}

// The value form a feature's row asks for; true when there is no such form.
bool FeatureValueFits(const CssPropertyDef& row, int secondComparison,
                      const CCssEngineTypes::CssComponentList& value) {
    switch (row.flags) {
    case kCssKeywords: {
        if (!value.IsSingle(CCssEngineTypes::kCssKeyword) || !row.values)
            return false;
        // The shared empty set marks a feature that accepts any keyword, so it is tested before
        // the lookup, which would find nothing in it.
        if (row.values == &CssEmptyValueSet())
            return true;
        const auto id = value[0].GetId();
        // Id 0 is not accepted as a keyword, whatever the row's set holds.
        return id != 0 && row.values->Contains(id);
    }
    case kCssIntegers:
        return value.IsSingle(CCssEngineTypes::kCssNumber) && IsWholeNumber(value[0].GetNumber());
    case kCssLengths:
        // With two comparisons, as in 400px <= width <= 700px, the list holds both bounds and only
        // their number is checked.
        return secondComparison != 0 ? value.size() == 2 : CCssEngineTypes::IsLengthValue(value);
    case kCssResolutions:
        return CCssEngineTypes::IsResolutionValue(value) ||
               (value.IsSingle(CCssEngineTypes::kCssKeyword) && value[0].GetId() == kKeywordInfinite);
    case kCssRatios:
        return value.IsSingle(CCssEngineTypes::kCssNumber);
    default:
        return true;
    }
}

}  // namespace

// ---- @media ---------------------------------------------------------------------------------

void CCssParserDriver::BeginMediaRule(const CssPosition& pos) {
    // Both depths are taken before the rule and its element are added. With 2 blocks open the
    // entry notes 2 and the stack then holds 3, which is how EndMediaRule recognises its own
    // entry.
    m_mediaRuleStarts.push_back(MediaRuleStart{pos, m_openBlocks.size(), GetElementDepth()});
    m_openBlocks.push_back(std::make_shared<CCssEngineTypes::CssAtMediaRule>());
    EmptyCurrentList(*this);
    m_importAllowed = 0;
    // The names are counted for each element, so the new one starts with the full allowance.
    m_mediaAttributeNames.clear();
    if (m_validator) {
        static const WideString kMedia(L"qvx-media");
        m_validator->NewElement(kMedia, static_cast<std::int32_t>(pos.line),
                                static_cast<std::int32_t>(pos.column), 0, 0);
    }
    // Has to follow the push above, since the query goes into the innermost block's list.
    NextMediaQuery();
}

void CCssParserDriver::EndMediaRule() {
    Trace("EndMediaRule");
    // Copied before the pop below, which may destroy the rule and its list with it.
    if (const MediaQueryList* list = InnermostMediaList(*this))
        m_mediaQueries = *list;
    // Removes the start entry only if it belongs to the block now on top; the entry of an outer
    // @media stays.
    if (!m_mediaRuleStarts.empty() && m_mediaRuleStarts.back().blocks + 1 == m_openBlocks.size())
        m_mediaRuleStarts.pop_back();
    if (!m_openBlocks.empty())
        m_openBlocks.pop_back();
    EmptyCurrentList(*this);
    CloseValidatorElement();
}

void CCssParserDriver::AbandonMediaRule(const CssPosition& pos) {
    Trace("AbandonMediaRule");
    // The start did not run when the error came right after the keyword.
    if (m_mediaRuleStarts.empty() || m_mediaRuleStarts.back().pos.line != pos.line ||
        m_mediaRuleStarts.back().pos.column != pos.column)
        return;
    // A copy, because the EndMediaRule calls below remove entries from this vector while the
    // values are still needed.
    const MediaRuleStart start = m_mediaRuleStarts.back();
    // The rule's own block is already closed, so only its start entry is left to remove.
    if (m_openBlocks.size() <= start.blocks) {
        m_mediaRuleStarts.pop_back();
        return;
    }
    // Blocks the recovery left open inside it end as at the end of a sheet.
    while (m_openBlocks.size() > start.blocks + 1) {
        const std::size_t before = m_openBlocks.size();
        const std::int32_t kind = m_openBlocks.back() ? m_openBlocks.back()->m_type : 0;
        if (kind == 1)
            EndStyleRule();
        else if (kind == 4)
            EndMediaRule();
        // If neither handler above has taken the block off, it is removed here. Each round thus
        // shortens the stack, and the loop ends.
        if (m_openBlocks.size() == before)
            m_openBlocks.pop_back();
    }
    // Closes elements left open inside the rule but keeps the rule's own, which EndMediaRule
    // closes. With a depth of 5 at the start, this stops at 6.
    while (m_validator && GetElementDepth() > start.elements + 1)
        CloseValidatorElement();
    EndMediaRule();
}

void CCssParserDriver::NextMediaQuery() {
    // Does nothing unless the innermost block is an @media or @import rule.
    if (MediaQueryList* list = InnermostMediaList(*this))
        list->emplace_back();
}

// ---- Media types --------------------------------------------------------------------------

void CCssParserDriver::ParseMediaType(const CssPosition& pos, const CssToken* type) {
    if (!type)
        return;
    // The type serves as both name and value here, with the name as written; CheckMediaType then
    // sets the attribute under the lower-cased name.
    AddMediaFeatureAttribute(type, type);
    CheckMediaType(pos, type);
    if (CCssEngineTypes::CssMediaQuery* query = LastQuery(*this)) {
        // Set for an unknown type too. Such a type adds no bit to the mask, and that is how the
        // query comes to match nothing instead of all media.
        query->m_namesType = true;
        const std::string t = LowerAsciiCopy(type->GetText());
        // The types are bits that add up: screen is 1, print 2 and speech 4, and the 15 of "all"
        // covers these three.
        if (t == "all")
            query->m_mediaTypes |= 15;
        else if (t == "screen")
            query->m_mediaTypes |= 1;
        else if (t == "print")
            query->m_mediaTypes |= 2;
        else if (t == "speech")
            query->m_mediaTypes |= 4;
    }
}

void CCssParserDriver::CheckMediaType(const CssPosition& pos, const CssToken* type) {
    if (!type)
        return;
    const std::string text = type->GetText();
    const std::string t = LowerAsciiCopy(text);
    // The lower-cased name, like every attribute name, must be an XML name.
    if (m_validator)
        SetMediaAttribute(*this, MakeXmlName(Utf8ToWide(t).c_str(), false), text);
    static const char* const kDeprecated[] = {"speech",     "aural", "braille", "embossed", "handheld",
                                              "projection", "tty",   "tv"};
    // "speech" still gets its bit in ParseMediaType but is reported here as deprecated. Deprecated
    // and unknown types alike raise the error count.
    if (t != "all" && t != "screen" && t != "print") {
        bool deprecated = false;
        for (const char* name : kDeprecated)
            deprecated = deprecated || t == name;
        Report(pos, deprecated ? "W3cCssDeprecatedMediaType" : "W3cCssUnknownMediaType", type);
        ++m_mediaCheckErrors;
    }
    // Recorded even after a report, since HasNoMediaList relies on the length of this list to
    // notice that a type was named. Only the token's pointer is stored.
    m_mediaTypeList.push_back(type);
}

// ---- Media features -------------------------------------------------------------------------

void CCssParserDriver::ParseMediaFeature(const CssPosition& pos, const CssToken* name, int comparison,
                                         int secondComparison, const ComponentList& value, int level) {
    if (!name)
        return;
    // The check sees the name and value as written, before internal features are masked and before
    // the current list is emptied.
    CheckMediaFeature(pos, name, comparison, secondComparison, value);
    const std::string t = LowerAsciiCopy(name->GetText());
    std::uint32_t id = CssLookupMediaFeature(t);
    // The internal features steer the engine's own sheet; elsewhere they
    // are unknown (a page must not make its rules presentational hints).
    if (id >= kFirstInternalFeature && !(m_engine && m_engine->GetOrigin() == 1))
        id = 0;
    const auto featureId = static_cast<std::int32_t>(id);
    if (CCssEngineTypes::CssMediaQuery* query = LastQuery(*this)) {
        if (comparison == 0) {
            // Comparison 0 means that the feature stands alone without a value, as in (color).
            query->AddBooleanFeature(featureId);
        } else if (secondComparison != 0) {
            // A range with two bounds is split into two features of the same id, each with its own
            // comparison and its own one-value list. Unless there are exactly two values and the
            // first is valid, neither is added.
            if (value.size() == 2 && value[0].m_type != CCssEngineTypes::kCssInvalid) {
                ComponentList first;
                first.m_values.push_back(value[0]);
                ComponentList second;
                second.m_values.push_back(value[1]);
                query->AddFeature(featureId, comparison, first);
                query->AddFeature(featureId, secondComparison, second);
            }
        } else if (value.size() == 1 && value[0].m_type != CCssEngineTypes::kCssInvalid) {
            query->AddFeature(featureId, comparison, value);
        }
    }
    // The level goes into the tree only above 3, so a query of an older level leaves no mark.
    if (m_validator && level > 3)
        m_validator->SetTreeNumber(CssTreeName::kMqLevel, level);
    // Stands last, after every use of the value, so that the next feature starts with an empty
    // list.
    EmptyCurrentList(*this);
}

void CCssParserDriver::AddMediaFeatureAttribute(const CssToken* name, const CssToken* value) {
    if (!m_validator || !name)
        return;
    // A feature without a value gets an empty attribute, so the tree still shows that it was
    // named.
    SetMediaAttribute(*this, MakeXmlName(Utf8ToWide(name->GetText()).c_str(), false),
                      value ? value->GetText() : std::string());
}

void CCssParserDriver::CheckMediaFeature(const CssPosition& pos, const CssToken* name, int comparison,
                                         int secondComparison, const ComponentList& value) {
    if (!name)
        return;
    // Vendor names skip the checks and raise no error here, but they still join the name list
    // below.
    if (!CssIsVendorExtension(*name)) {
        const std::string t = LowerAsciiCopy(name->GetText());
        const char* issue = nullptr;
        if (CssLookupMediaFeature(t) == 0) {
            issue = "W3cCssUnknownMediaFeature";
        } else {
            const bool ranged = std::string_view(t).starts_with("min-") || std::string_view(t).starts_with("max-");
            // Both prefixes have four characters, so "min-width" and "width" share the row
            // "mf.width". A known feature without a row passes with no further check.
            const CssPropertyDef* row = CssLookupProperty("mf." + (ranged ? t.substr(4) : t));
            // Deprecation goes first and needs no value; a deprecated feature is therefore not
            // also reported for a value that does not fit.
            if (row && row->flags == kCssDeprecated)
                issue = "W3cCssDeprecatedMediaFeature";
            else if (row && comparison != 0 && !FeatureValueFits(*row, secondComparison, value))
                issue = "W3cCssInvalidMediaFeature";
        }
        if (issue) {
            Report(pos, issue, name);
            ++m_mediaCheckErrors;
        }
    }
    // Every named feature is recorded, faulty or not, because the sum that ImportTarget stores and
    // HasNoMediaList compares counts this list too.
    m_mediaFeatureList.push_back(name);
}
