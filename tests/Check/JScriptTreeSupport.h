// The script tree tests' helpers: a page DOM open at "doc", script text
// parsed into it, and the tree written compactly.
#pragma once

#include <memory>
#include <string>

#include <libxml/tree.h>

#include "CheckTestSupport.h"
#include "Check/JscriptValidator.h"
#include "Prefs/Prefs.h"

namespace jscripttest {

// name[attribute=value](children) for an element; its text in quotes when
// it holds only text; the "qvx-" prefix and the position attributes left
// out; a line break as \n.
inline std::string Compact(xmlNodePtr node) {
    if (!node) return "";
    if (node->type == XML_TEXT_NODE) {
        std::string text = "\"";
        for (const char* c = reinterpret_cast<const char*>(node->content); c && *c; ++c) {
            if (*c == '\n') text += "\\n";
            else if (*c == '\r') text += "\\r";
            else text += *c;
        }
        return text + "\"";
    }
    if (node->type != XML_ELEMENT_NODE) return "";
    std::string name = checktest::Name(node);
    if (name.rfind("qvx-", 0) == 0) name = name.substr(4);
    for (const char* attribute : {"keyword", "name"})
        if (checktest::HasAttr(node, attribute)) name += std::string("[") + attribute + "=" + checktest::Attr(node, attribute) + "]";
    if (!node->children) return name;
    if (node->children == node->last && node->children->type == XML_TEXT_NODE) return name + " " + Compact(node->children);
    std::string out = name + "(";
    bool first = true;
    for (xmlNodePtr child = node->children; child; child = child->next) {
        const std::string part = Compact(child);
        if (part.empty()) continue;
        out += (first ? "" : ", ") + part;
        first = false;
    }
    return out + ")";
}

// The first element of that name below `node`, depth first.
inline xmlNodePtr Find(xmlNodePtr node, const char* name) {
    for (xmlNodePtr child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (checktest::Name(child) == name) return child;
        if (xmlNodePtr found = Find(child, name)) return found;
    }
    return nullptr;
}

inline int Count(xmlNodePtr node, const char* name) {
    int count = 0;
    for (xmlNodePtr child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (checktest::Name(child) == name) ++count;
        count += Count(child, name);
    }
    return count;
}

// An owner with "doc" open and the script preference on; scripts go in as
// inline text at a base position.
class ScriptTreeFixture : public checktest::CheckFixture {
protected:
    void SetUp() override {
        CheckFixture::SetUp();
        m_savedPreference = CPrefs::Global().m_useJavaScript.m_value;
        CPrefs::Global().m_useJavaScript.m_value = 1;
        m_owner = std::make_unique<CValidator>();
        m_owner->SetPage(m_start);
        checktest::OpenDoc(*m_owner);
    }
    void TearDown() override {
        m_owner.reset();
        CPrefs::Global().m_useJavaScript.m_value = m_savedPreference;
        CheckFixture::TearDown();
    }
    // The script's tree, or null when none was made.
    xmlNodePtr ParseInline(const std::string& text, int line = 1, int column = 1) {
        const xmlNodePtr doc = m_owner->GetCurrentNode().GetNode();
        const xmlNodePtr before = doc ? doc->last : nullptr;
        CJscriptValidator validator(m_owner.get());
        validator.SetBase(line, column);
        validator.ParseMimeType(text.data(), text.size(), "text/javascript");
        const xmlNodePtr last = doc ? doc->last : nullptr;
        return last != before && checktest::Name(last) == "qvx-script" ? last : nullptr;
    }
    std::size_t LogCount(const std::string& what) const {
        const std::string log = LogText();
        std::size_t count = 0;
        for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++count;
        return count;
    }

    std::unique_ptr<CValidator> m_owner;
    std::int64_t m_savedPreference = 0;
};

}  // namespace jscripttest
