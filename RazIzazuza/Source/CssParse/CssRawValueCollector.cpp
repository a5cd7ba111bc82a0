// The raw copy of a declaration value: its tokens as written, each var()
// reference one component holding its fallback's tokens. The engine
// substitutes the references and parses the result again.
#include "CssParse/CssParserDriver.h"

namespace {

using Component = CCssEngineTypes::CssComponentValue;

bool IsDelimStartingWithBang(const CssToken& token) {
    return token.id == CssTokenCode::DELIM && !token.text.empty() && token.text[0] == '!';
}

}  // namespace

// Leaves no frame open, so AddToken drops whatever arrives until Reset pushes one.
void CssRawValueCollector::Clear() {
    m_frames.clear();
    m_values.m_values.clear();
    m_values.m_cascade = CCssEngineTypes::kCssNewCascadeWord;
    m_values.m_parser = 0;
    m_referenceCount = 0;
    m_importantCount = 0;
    m_insideSupports = false;
}

// The base frame points at m_values itself, which is why Clear has to empty both before the push.
void CssRawValueCollector::Reset(bool insideSupports) {
    Clear();
    m_insideSupports = insideSupports;
    m_frames.push_back(Frame{Value, &m_values});
}

// Swaps the open frames for a single one with a null target, which AddToken then ignores.
// References to earlier frames dangle after this call, so the callers return at once.
void CssRawValueCollector::Abandon() {
    m_frames.clear();
    m_frames.push_back(Frame{Abandoned, nullptr});
    CssResetToInvalid(m_values);
}

void CssRawValueCollector::AddToken(const CssToken& token, bool functionToken) {
    if (m_frames.empty() || !m_frames.back().target)
        return;
    CCssEngineTypes::CssComponentList& list = *m_frames.back().target;
    switch (token.id) {
    case CssTokenCode::END:
        // A value cut short by the end of the sheet ends where its text does.
        return;
    case '(':
    case '[':
    case '{':
        m_frames.push_back(Frame{Block, &list});
        return;
    case ')':
    case ']':
    case '}': {
        // The kind is read before the pop, since the frame is gone afterwards. The list reference
        // stays good because it names the target, not the frame.
        const FrameKind closed = m_frames.back().kind;
        m_frames.pop_back();
        if (closed != Block)
            list.m_values.emplace_back(token);
        return;
    }
    case CssTokenCode::VAR_FUNC:
        // An empty reference goes in first and the new frame shares its list, so OnVarName finds
        // it at back() and writes the name into it.
        list.m_values.emplace_back(CCssEngineTypes::kCssFunctionText, std::string());
        m_frames.push_back(Frame{VarName, &list});
        return;
    default:
        // Arguments join the same flat list as the function token: "calc(1px)" gives the function
        // token, 1px and ")". The closer is kept because this frame's kind is not Block.
        if (functionToken)
            m_frames.push_back(Frame{Function, &list});
        list.m_values.emplace_back(token);
        return;
    }
}

void CssRawValueCollector::OnVarName(const CssToken& token, bool) {
    if (token.id == CssTokenCode::S)
        return;
    const std::string& name = token.GetTextRef();
    // The size test has to come before the two index tests. A bare "--" passes.
    if (token.id != CssTokenCode::IDENT || name.size() < 2 || name[0] != '-' || name[1] != '-') {
        Abandon();
        return;
    }
    Frame& frame = m_frames.back();
    if (frame.target && !frame.target->empty()) {
        Component& last = frame.target->m_values.back();
        if (last.m_type == CCssEngineTypes::kCssFunctionText || last.m_type == CCssEngineTypes::kCssKeyword)
            last.m_text.Assign(name.data(), static_cast<long>(name.size()));
    }
    frame.kind = VarAfterName;
}

void CssRawValueCollector::OnAfterVarName(const CssToken& token, bool) {
    switch (token.id) {
    case CssTokenCode::END:
    case ')':
        m_frames.pop_back();
        return;
    case CssTokenCode::S:
        return;
    case ',': {
        Frame& frame = m_frames.back();
        if (!frame.target || frame.target->empty()) {
            Abandon();
            return;
        }
        Component& reference = frame.target->m_values.back();
        // The child list exists from the comma on, so "var(--a,)" gets an empty list. Retargeting
        // the frame sends the fallback's tokens there through AddToken.
        reference.m_children = std::make_unique<CCssEngineTypes::CssComponentList>();
        frame.kind = VarFallback;
        frame.target = reference.m_children.get();
        return;
    }
    default:
        Abandon();
        return;
    }
}

void CssRawValueCollector::OnVarFallbackToken(const CssToken& token, bool functionToken) {
    // AddToken pushes a frame for a bracket or function opened inside the fallback, so a ")" met
    // on this frame closes the var() itself.
    if (token.id == CssTokenCode::END || token.id == ')') {
        m_frames.pop_back();
        return;
    }
    if (IsDelimStartingWithBang(token) || token.id == ';' || token.id == CssTokenCode::IMPORTANT_SYM) {
        Abandon();
        return;
    }
    if (token.id == CssTokenCode::DELIM)
        return;
    AddToken(token, functionToken);
}
