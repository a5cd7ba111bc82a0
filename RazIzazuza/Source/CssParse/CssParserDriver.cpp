/*
 * Runs a CSS parse between the scanner and the generated parser. Parse drives the parser, which
 * pulls tokens through Lex; Lex interns them, shows them to the raw value collector, and holds
 * back those the grammar does not want. Grammar actions then call the small steps here, which
 * write to the validator's element tree, the engine's sheet, or both, since either may be absent.
 * Open blocks, the selector stack and the current value list are state shared by these steps, so
 * begin and end calls must pair up. When the parser stops, Parse closes whatever is still open.
 */
#include "CssParse/CssParserDriver.h"

#include <atomic>
#include <cstring>

#include <libxml/tree.h>

#include "Check/CssValidator.h"
#include "Crawl/Web.h"
#include "CssParse/CssParser.hh"
#include "Foundation/DebugLog.h"

namespace {

// A function token already contains its opening parenthesis, so it counts as a level in its own
// right, just like a bare bracket.
bool OpensLevel(int code) {
    return code == '(' || code == '[' || code == '{' || CCssScanner::IsFunctionToken(code) ||
           code == CssTokenCode::HAS_FUNC;
}

// A sheet's tree scope: the shadow root it sits in, none in the document.
CXmlNode TreeScopeOf(const CXmlNode& node) {
    // The walk starts at the node itself and climbs through the parents, so the nearest enclosing
    // shadow root wins when they are nested.
    for (xmlNodePtr at = node.GetNode(); at; at = at->parent)
        if (at->type == XML_ELEMENT_NODE && xmlStrEqual(at->name, reinterpret_cast<const xmlChar*>("qvx-shadow-root")))
            return CXmlNode(at);
    return CXmlNode();
}

}  // namespace

void CssResetToInvalid(CCssEngineTypes::CssComponentList& list) {
    list.m_values.clear();
    list.m_values.emplace_back();
}

// ---- Construction ------------------------------------------------------------------------

CCssParserDriver::CCssParserDriver(CCssScanner& scanner) : m_scanner(scanner) {
    Init();
}

CCssParserDriver::CCssParserDriver(CCssScanner& scanner, CCssEngine* engine, CPage* page)
    : m_scanner(scanner), m_engine(engine), m_page(page) {
    Init();
}

// The validator may be null, which leaves engine and page null as well. With an owner, the owner's
// page is taken; without one, the validator's own page.
CCssParserDriver::CCssParserDriver(CCssScanner& scanner, CCssValidator* validator)
    : m_scanner(scanner), m_validator(validator) {
    if (validator) {
        m_engine = validator->GetCssEngine();
        m_page = validator->GetOwner() ? validator->GetOwner()->GetPage() : validator->GetPage();
    }
    Init();
}

// The rescanner is held as a plain CCssScanner reference, so Lex reaches the replayed tokens
// through the virtual NextToken.
CCssParserDriver::CCssParserDriver(CCssRescanner& rescanner, CPage* page) : m_scanner(rescanner), m_page(page) {
    Init();
}

CCssParserDriver::~CCssParserDriver() = default;

void CCssParserDriver::Init() {
    m_tokens.max_load_factor(1.0f);
    // The bottom of the stack points at this object's own member, as m_currentList does by
    // default, so a driver must stay where it was built.
    m_selectorStack.push_back(&m_complexSelector);
}

std::int32_t CCssParserDriver::GetElementDepth() const {
    return m_validator ? m_validator->GetOpenElementCount() : 0;
}

void CCssParserDriver::CloseValidatorElement() {
    if (m_validator)
        m_validator->CloseElement(0);
}

// ---- Token fetch -------------------------------------------------------------------------

const CssToken* CCssParserDriver::Intern(const CssToken& token) {
    // Equal tokens share one stored copy. Elements of an unordered_set keep their address when it
    // rehashes, so the returned pointer stays good as long as m_tokens keeps the entry.
    return &*m_tokens.insert(token).first;
}

int CCssParserDriver::Lex(const CssToken** value, yy::location* location) {
    // The loop turns until a token is fit for the grammar. Withheld tokens leave m_currentToken
    // alone, so the whitespace test below compares with the last token really handed over.
    for (;;) {
        CssLocation where;
        const CssToken* token = nullptr;
        if (m_nestingExceeded) {
            where = m_scanner.location;
            CssToken end;
            end.Set(CssTokenCode::END, "", 0);
            token = Intern(end);
        } else {
            CssToken next = m_scanner.NextToken(where);
            // The scanner's nesting already includes the level this token opens. With a limit of
            // 256, the 257th open level is the one that stops the sheet.
            if (OpensLevel(next.id) && m_scanner.GetNesting() > static_cast<std::size_t>(kCssMaxNesting)) {
                // Deeper nesting would only grow the structures that the
                // actions build and destroy recursively: the sheet ends here.
                Report(where.begin, "W3cCssError", Intern(next));
                g_theLog.Log(kLogInfo, "CCssParserDriver::Lex nesting deeper than %d levels at %u:%u; the rest is not parsed\n",
                             kCssMaxNesting, where.begin.line, where.begin.column);
                // From here on each fetch takes the branch above and yields END without touching
                // the scanner again.
                m_nestingExceeded = true;
                continue;
            }
            token = Intern(next);
        }
        // The collector is fed before the filters below, so it also sees whitespace and comment
        // delimiters that the grammar does not get.
        m_rawValues.Feed(*token, CCssScanner::IsFunctionToken(token->id));
        const int code = token->id;
        // A @keyframes nested deeper than the one being tracked does not replace it. The stored
        // nesting is the level outside the rule: inside one @media block it is 1, and the '{' that
        // brings nesting to 2 is taken as the opening of the rule's block.
        if (code == CssTokenCode::KEYFRAMES_SYM && (!m_inKeyframes || m_scanner.GetNesting() <= m_keyframesNesting)) {
            m_inKeyframes = true;
            m_keyframesBlockOpen = false;
            m_keyframesNesting = m_scanner.GetNesting();
        } else if (code == '{' && m_inKeyframes && !m_keyframesBlockOpen &&
                   m_scanner.GetNesting() == m_keyframesNesting + 1) {
            m_keyframesBlockOpen = true;
        }
        if ((code == CssTokenCode::CDO || code == CssTokenCode::CDC) && m_skipFlag)
            continue;
        // Whitespace matters only after a token that can be followed by a descendant combinator or
        // a separator: "div .a" differs from "div.a". After other tokens, such as '{' or ',', it
        // is dropped, and so is leading space. A second space in a row is dropped too, because S
        // itself is not in the list.
        if (code == CssTokenCode::S) {
            if (!m_currentToken)
                continue;
            const int last = m_currentToken->id;
            if (last != ')' && last != '*' && last != '.' && last != ':' && last != ']' && last != CssTokenCode::IDENT &&
                last != CssTokenCode::HASH)
                continue;
        }
        m_currentToken = token;
        m_fetchedAny = true;
        *value = token;
        // Without a location argument m_lastLocation keeps its old value, and LastBegin then still
        // answers with the earlier position.
        if (location) {
            location->begin.filename = nullptr;
            location->begin.line = static_cast<int>(where.begin.line);
            location->begin.column = static_cast<int>(where.begin.column);
            location->end.filename = nullptr;
            location->end.line = static_cast<int>(where.end.line);
            location->end.column = static_cast<int>(where.end.column);
            m_lastLocation = where;
        }
        return code;
    }
}

// ---- Parse entry -------------------------------------------------------------------------

void ParseCssStyleSheet(CCssParserDriver& driver) {
    driver.Parse();
}

void CCssParserDriver::Parse() {
    // Timed with a local start; the shared total is added to atomically, as
    // several checks parse at once.
    const bool timed = g_theLog.IsOn();
    const std::uint64_t start = timed ? CPerfTimer::Now() : 0;
    // The depth is taken before parsing so that the cleanup closes only elements opened during
    // this parse and leaves the caller's open.
    const std::int32_t depth = GetElementDepth();
    try {
        yy::CCssParser parser(*this);
        const int result = parser.parse();
        // A failed parse is logged only if it stopped before the end token; a failure at the end
        // of input passes without this message.
        if (result != 0 && (!m_fetchedAny || !m_currentToken || !m_currentToken->IsEof()))
            g_theLog.Log(kLogInfo, "CCssParserDriver::Parse parsing aborted due to unrecoverable syntax error %d\n",
                         result);
    } catch (const char* message) {
        g_theLog.Log(kLogInfo, "CCssParserDriver::Parse caught error %hs\n", message);
    }
    // Blocks are closed before EndStyleSheet, so that rules left open finish while the engine's
    // sheet is still open.
    CloseOpenBlocks(depth);
    // A truncated sheet still ends, so an import can restore its page.
    if (m_engine && m_sheetBegun && !m_sheetEnded) {
        m_sheetEnded = true;
        m_engine->EndStyleSheet();
    }
    if (timed) {
        CPerfTimer& timer = g_theWeb.GetTimer(kTimerParseCss);
        // Relaxed order is enough because only the sum matters; no other data is published through
        // this counter.
        std::atomic_ref<std::uint64_t>(timer.m_total).fetch_add(CPerfTimer::Now() - start, std::memory_order_relaxed);
    }
}

void CCssParserDriver::CloseOpenBlocks(std::int32_t depth) {
    // The style and media cases leave the popping to their own end methods, so the number of
    // rounds is bounded here: two open blocks allow at most three rounds, whatever those methods
    // do to the stack.
    const std::size_t limit = m_openBlocks.size() + 1;
    for (std::size_t i = 0; i < limit && !m_openBlocks.empty(); ++i) {
        // An entry may be null; it is treated as kind 0 and simply popped.
        const std::int32_t kind = m_openBlocks.back() ? m_openBlocks.back()->m_type : 0;
        switch (kind) {
        case 1:
            EndStyleRule();
            break;
        case 4:
            EndMediaRule();
            break;
        case 3:
            m_openBlocks.pop_back();
            CloseValidatorElement();
            break;
        case 5:
        case 11:
        case 15:
            m_openBlocks.pop_back();
            m_descriptorPrefix.clear();
            CloseValidatorElement();
            break;
        case 6:
            m_openBlocks.pop_back();
            m_descriptorPrefix.clear();
            break;
        case 9:
            m_openBlocks.pop_back();
            // The prefix survives when the enclosing block is of kind 6, because that block is
            // still open and its later descriptors need the prefix. EndMarginRule follows the same
            // rule.
            if (!m_openBlocks.empty() && (!m_openBlocks.back() || m_openBlocks.back()->m_type != 6))
                m_descriptorPrefix.clear();
            break;
        default:
            m_openBlocks.pop_back();
            break;
        }
    }
    // Some kinds above pop their block without closing an element, and elements may be open with
    // no block at all. This closes what remains down to the starting depth.
    while (m_validator && GetElementDepth() > depth)
        m_validator->CloseElement(0);
}

// The caller owns the returned vector. It is a copy, because the driver holding the queries dies
// on return. The text "print" is parsed as "@media print {}", and null is treated as empty text.
// With no engine or validator attached, the query list is the result.
std::vector<CCssEngineTypes::CssMediaQuery>* ParseCssMediaQueryList(const char* text) {
    std::string wrapped = "@media ";
    wrapped += text ? text : "";
    wrapped += " {}";
    CCssScanner scanner(wrapped, nullptr);
    CCssParserDriver driver(scanner);
    ParseCssStyleSheet(driver);
    return new std::vector<CCssEngineTypes::CssMediaQuery>(driver.m_mediaQueries);
}

// ---- Issues --------------------------------------------------------------------------------

void CCssParserDriver::Report(const CssPosition& pos, const char* ruleId, const CssToken* token) {
    ReportIssue(pos.line, pos.column, ruleId, token);
    ++m_errorCount;
}

void CCssParserDriver::Hack(const CssPosition& pos, const char* ruleId, const CssToken* token) {
    ReportIssue(pos.line, pos.column, ruleId, token);
}

void CCssParserDriver::OnSyntaxError(std::uint32_t line, std::uint32_t column) {
    // The trace line comes before the early return, so a trace also shows syntax errors that are
    // then ignored.
    Trace("error " + std::to_string(line) + ":" + std::to_string(column));
    // Once a variable reference has been seen in the value, a syntax error is neither reported nor
    // counted, and the component list is left as it is.
    if (m_rawValues.m_referenceCount != 0)
        return;
    if (m_validator) {
        static const WideString kParseError(L"qvx-parse-error");
        m_validator->NewElement(kParseError, static_cast<std::int32_t>(line), static_cast<std::int32_t>(column),
                                0, 0);
        m_validator->CloseElement(0);
    }
    // The error may have struck inside a function's arguments, so the current list goes back to
    // the outermost one. It is left empty here, whereas ResetValue leaves one invalid component.
    m_currentList = &m_componentList;
    m_componentList.m_values.clear();
    ReportIssue(line, column, "W3cCssError", nullptr);
    ++m_errorCount;
}

// ---- Inline steps of the grammar ----------------------------------------------------------

void CCssParserDriver::TraceReduction(int production) {
    if (m_trace)
        m_trace->push_back("p" + std::to_string(production));
}

// The scope stays empty without a validator, as there is then no node to search from. m_sheetBegun
// lets Parse end the sheet if OnSheetEnd is not reached.
void CCssParserDriver::OnSheetStart() {
    if (!m_engine)
        return;
    CXmlNode scope;
    if (m_validator)
        scope = TreeScopeOf(m_validator->GetCurrentNode());
    m_sheetBegun = true;
    m_engine->BeginStyleSheet(m_page, scope);
}

void CCssParserDriver::OnSheetEnd() {
    if (!m_engine)
        return;
    m_sheetEnded = true;
    m_engine->EndStyleSheet();
}

void CCssParserDriver::AbandonStatement() {
    m_scanner.SkipStatementAndSpace();
}

void CCssParserDriver::AbandonKeyframesRule() {
    // This must be read before m_inKeyframes is cleared on the next line, or the block case could
    // not be told from a broken prelude.
    const bool inBlock = m_inKeyframes && m_keyframesBlockOpen;
    m_inKeyframes = false;
    if (!inBlock) {
        AbandonStatement();
        return;
    }
    // The token in hand may have closed the block already.
    m_scanner.SkipToNesting(m_keyframesNesting);
    m_scanner.SkipWhitespace();
}

void CCssParserDriver::SkipStatement() {
    m_scanner.SkipStatement();
}

void CCssParserDriver::SkipBlock() {
    m_scanner.SkipBalanced();
}

// An at-keyword drops its whole statement and a '{' drops its balanced block. For other tokens, or
// before the first one, nothing is skipped.
void CCssParserDriver::SkipByCurrentToken() {
    if (!m_currentToken)
        return;
    if (CCssScanner::IsAtKeywordToken(m_currentToken->id))
        m_scanner.SkipStatement();
    else if (m_currentToken->id == '{')
        m_scanner.SkipBalanced();
}

void CCssParserDriver::CloseBlock() {
    if (!m_openBlocks.empty())
        m_openBlocks.pop_back();
    CloseValidatorElement();
}

// Unlike CloseBlock, this leaves the validator's element open.
void CCssParserDriver::RemoveInnermostBlock() {
    if (!m_openBlocks.empty())
        m_openBlocks.pop_back();
}

void CCssParserDriver::RemoveInnermostBlockOfKind(std::int32_t kind) {
    if (!m_openBlocks.empty() && m_openBlocks.back() && m_openBlocks.back()->m_type == kind)
        m_openBlocks.pop_back();
}

void CCssParserDriver::EndLayerBlock() {
    // Only a null or kind 0 entry is popped, so a block of another kind on top stays. The element
    // is closed in both cases.
    if (!m_openBlocks.empty() && (!m_openBlocks.back() || m_openBlocks.back()->m_type == 0))
        m_openBlocks.pop_back();
    CloseValidatorElement();
}

void CCssParserDriver::EndMarginRule() {
    if (!m_openBlocks.empty())
        m_openBlocks.pop_back();
    if (!m_openBlocks.empty() && (!m_openBlocks.back() || m_openBlocks.back()->m_type != 6))
        m_descriptorPrefix.clear();
}

void CCssParserDriver::InvalidateSelectors() {
    if (!m_engine)
        return;
    // The whole stack is marked, not just the top, so a bad selector nested in another one also
    // spoils those that contain it.
    for (CssParserComplexSelector* selector : m_selectorStack)
        selector->m_specificity = kCssSpecificityInvalid;
}

void CCssParserDriver::Combinator(int code, const char* name) {
    if (m_engine && !m_selectorStack.empty())
        CssParserComplexSelector::AddCombinator(*m_selectorStack.back(), code);
    if (m_validator)
        m_validator->SetTreeAttribute(CssTreeName::kCombinator, name, std::strlen(name));
}

void CCssParserDriver::ExplicitDescendant(const CssPosition& pos) {
    if (m_validator)
        m_validator->SetTreeAttribute(CssTreeName::kCombinator, "explicit-descendant",
                                      std::strlen("explicit-descendant"));
    Report(pos, "W3cCssBadSelector", nullptr);
}

void CCssParserDriver::BadClassSelector(const CssPosition& pos) {
    // The error rule decides only whether the problem is reported; the selectors become invalid
    // for the engine either way.
    if (m_validator && m_validator->GetErrorRule(8))
        Report(pos, CCssValidator::GetErrorRuleId(8), nullptr);
    InvalidateSelectors();
}

void CCssParserDriver::SetAttributeName(const CssToken* name) {
    if (m_validator && name)
        m_validator->SetTreeAttribute(CssTreeName::kAttribute, name->GetTextRef());
}

void CCssParserDriver::CloseNestedList() {
    if (m_selectorStack.empty())
        return;
    // Finish needs the selector on top, so it comes before the pop. The stack holds plain
    // pointers, and popping frees nothing.
    CssParserComplexSelector::Finish(*m_selectorStack.back());
    m_selectorStack.pop_back();
}

void CCssParserDriver::AddOperator(int code) {
    static const char kCharacters[] = " +-*/(),";
    if (m_validator) {
        // The code is an index into kCharacters and must lie between 0 and 7: 0 is a space, 3 is
        // '*' and 7 is ','.
        const char text[2] = {kCharacters[code], 0};
        m_validator->AppendTextUtf8(text);
    }
    m_currentList->m_values.push_back(CCssEngineTypes::CssComponentValue::Operator(code));
}

void CCssParserDriver::ResetValue() {
    m_currentList = &m_componentList;
    CssResetToInvalid(m_componentList);
}

void CCssParserDriver::MarkImportant() {
    if (!m_engine)
        return;
    // The top byte of the cascade word is replaced by 6 and the lower 56 bits are kept:
    // 0x0100000000000005 becomes 0x0600000000000005.
    m_currentList->m_cascade = (m_currentList->m_cascade & 0x00FFFFFFFFFFFFFFULL) | (6ULL << 56);
}

void CCssParserDriver::SetLastQueryQualifier(std::int32_t qualifier) {
    // The qualifier goes to the last query in the list, so that query must have been added before
    // this call. With no list, or an empty one, the call has no effect.
    std::vector<CCssEngineTypes::CssMediaQuery>* list = GetEnclosingMediaList(true);
    if (list && !list->empty())
        list->back().m_qualifier = qualifier;
}

void CCssParserDriver::SetLastFeatureOperator(std::int32_t op) {
    std::vector<CCssEngineTypes::CssMediaQuery>* list = GetEnclosingMediaList(true);
    if (list && !list->empty())
        list->back().SetLastFeatureOperator(op);
}

void CCssParserDriver::Feature(const CssPosition& pos, const CssToken* name, int comparison, int secondComparison,
                               int level, const CssToken* value) {
    ParseMediaFeature(pos, name, comparison, secondComparison, *m_currentList, level);
    AddMediaFeatureAttribute(name, value);
}

void CCssParserDriver::BooleanFeature(const CssPosition& pos, const CssToken* name) {
    static const CssToken kCleared;
    // A feature without a value, such as (color), is given its own empty list instead of
    // m_currentList, so components left from an earlier value cannot be taken for its value.
    const ComponentList empty;
    ParseMediaFeature(pos, name, 0, 0, empty, 3);
    AddMediaFeatureAttribute(name, &kCleared);
}

// ---- Raw value collector: the dispatch of fetched tokens ----------------------------------

void CssRawValueCollector::Feed(const CssToken& token, bool functionToken) {
    if (m_frames.empty())
        return;
    if (token.id == CssTokenCode::IMPORTANT_SYM) {
        // The count is tested before it is raised: the first !important passes with 0, the second
        // finds 1 and abandons the value.
        if (m_importantCount++ > 0)
            Abandon();
    }
    // The frames are tested again because Abandon may have run just above.
    if (!m_frames.empty()) {
        switch (m_frames.back().kind) {
        case Value:
            // At the outermost level these two end the declaration and are not part of its value.
            // Inside a Block frame only ';' is left out, and '}' is passed on to AddToken.
            if (token.id == ';' || token.id == '}')
                break;
            // A stray '!' abandons the value; other delimiters at this level are left out of the
            // collected value.
            if (token.id == CssTokenCode::DELIM) {
                if (!token.text.empty() && token.text[0] == '!')
                    Abandon();
                break;
            }
            AddToken(token, functionToken);
            break;
        case VarName:
            // This count is what OnSyntaxError checks, so it has to rise as soon as the name
            // position is reached, before the token itself is examined.
            ++m_referenceCount;
            OnVarName(token, functionToken);
            break;
        case VarAfterName:
            OnAfterVarName(token, functionToken);
            break;
        case VarFallback:
            OnVarFallbackToken(token, functionToken);
            break;
        case Block:
            if (token.id != ';')
                AddToken(token, functionToken);
            break;
        case Function:
            AddToken(token, functionToken);
            break;
        case Abandoned:
            break;
        }
    }
    // At the end of input, frames still open inside the value are dropped and only the outermost
    // one remains.
    if (token.id == CssTokenCode::END && m_frames.size() > 1)
        m_frames.resize(1);
    // Feed returns at once when there are no frames, so this is reached only when the present
    // token emptied the stack. Outside @supports the value is then abandoned.
    if (m_frames.empty() && !m_insideSupports)
        Abandon();
}

// ---- Rescanner ------------------------------------------------------------------------------

CCssRescanner::CCssRescanner(const CCssEngineTypes::CssComponentList* tokens)
    : CCssScanner(std::string(), nullptr), m_tokens(tokens) {}

CssToken CCssRescanner::NextToken(CssLocation& tokenLocation) {
    // Only a pointer to the list is kept, so the list must outlive the rescanner. A null list
    // behaves like an empty one, and once the list is used up each further call returns END.
    if (m_tokens && m_next < m_tokens->size()) {
        const CCssEngineTypes::CssComponentValue& component = (*m_tokens)[static_cast<std::size_t>(m_next)];
        token.Set(static_cast<int>(component.GetNumber()), component.m_text.c_str(), component.m_text.Length());
        ++m_next;
    } else {
        CssToken end;
        end.Set(CssTokenCode::END, "", 0);
        token = std::move(end);
    }
    // Replayed tokens have no source position of their own; they all get the scanner's location
    // member, which this method does not advance.
    tokenLocation = location;
    return token;
}
