// The accessibility tests' pages: fixtures from tests/fixtures/acc/ made into
// a DOM by the page check (HTML5 validator or XML validator), and the tree
// built over that DOM.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../Html/Html5TestSupport.h"
#include "AccPage.h"
#include "Analysis/AccAria.h"

namespace acctest {

inline std::string Str(const UtfString& text) { return std::string(text.begin(), text.end()); }
inline UtfString Utf(const std::string& text) { return UtfString(text.begin(), text.end()); }

class AccFixture : public html5test::Html5Fixture {
protected:
    // The DOM of markup served with the type.
    CXmlDoc& DomOf(const std::string& name, const std::string& markup, const char* type = "text/html") {
        m_aria.reset();
        m_owner = Load(Page(name, markup, type));
        return m_owner->GetDocument();
    }
    CXmlDoc& FixtureDom(const std::string& file, const char* type = "text/html") {
        return DomOf(file, html5test::ReadFile(std::string(ZEN_FIXTURES_DIR) + "/acc/" + file), type);
    }
    // The tree over the current DOM.
    CAccAria& Tree() {
        m_aria = std::make_unique<CAccAria>();
        BuildTree(*m_aria, m_owner->GetDocument());
        return *m_aria;
    }
    CAccAria& FixtureTree(const std::string& file, const char* type = "text/html") {
        FixtureDom(file, type);
        return Tree();
    }
    CAccAria& MarkupTree(const std::string& body) {
        static int n = 0;
        DomOf("acc" + std::to_string(n++) + ".html",
              "<!DOCTYPE html><html><head><title>t</title></head><body>" + body + "</body></html>");
        return Tree();
    }

    // The first element with the id, found without the tree.
    CXmlElement ById(const std::string& id) const { return CXmlElement(m_owner->GetDocument(), NarrowString(id)); }
    const CAccAria::AccNode& Node(const std::string& id) const {
        const CXmlElement element = ById(id);
        EXPECT_TRUE(element.IsElement()) << id;
        const CAccAria::AccNode* node = m_aria ? m_aria->GetNode(element.GetElement()) : nullptr;
        EXPECT_NE(node, nullptr) << id;
        static CAccAria::AccNode none{CXmlElement()};
        return node ? *node : none;
    }

    std::unique_ptr<CValidator> m_owner;
    std::unique_ptr<CAccAria> m_aria;
};

}  // namespace acctest
