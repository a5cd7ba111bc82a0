// Hostile start tags: the tree builder compares each attribute's name with
// every earlier one's, so the layer lets it read a bounded number per tag and
// blanks the rest, keeping every later offset, line and column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Html/Html5ParseErrors.h"
#include "Html/Html5Parser.h"

namespace {

struct Seen {
    std::string name;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::vector<std::string> attributes;
    int depth = 0;
};

// Keeps each element with its attributes and depth, and the errors by id.
class CRecordingHandler : public ITreeHandler {
public:
    void startElement(const char*, const char* name, std::uint32_t line, std::uint32_t column) override {
        m_elements.push_back({name, line, column, {}, m_depth++});
    }
    void attribute(const char*, const char* name, const wchar_t*, std::uint32_t, std::uint32_t) override {
        m_elements.back().attributes.push_back(name);
    }
    void startTagEnd(const char*, const char*, std::uint32_t, std::uint32_t) override {}
    void endElement(const char*, const char*, std::uint32_t, std::uint32_t) override { --m_depth; }
    void text(const wchar_t*, std::size_t, std::uint32_t, std::uint32_t) override {}
    void comment(const wchar_t*, std::size_t) override {}
    void error(const wchar_t* id, const wchar_t* message, std::uint32_t line, std::uint32_t column) override {
        m_errors.push_back({std::string(id, id + std::wcslen(id)), line, column});
        if (m_errors.back().id == "errTooManyAttributes") m_message = message;
    }

    const Seen* Find(const std::string& name) const {
        for (const Seen& seen : m_elements)
            if (seen.name == name) return &seen;
        return nullptr;
    }
    int Count(const std::string& id) const {
        int count = 0;
        for (const Error& error : m_errors) count += error.id == id;
        return count;
    }

    struct Error {
        std::string id;
        std::uint32_t line;
        std::uint32_t column;
    };
    std::vector<Seen> m_elements;
    std::vector<Error> m_errors;
    std::wstring m_message;
    int m_depth = 0;
};

// " a0=v a1=v ..." with a line break after every hundredth.
std::string Attributes(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i % 100 == 99 ? "\n" : " ") + std::string("a") + std::to_string(i) + "=v";
    return text;
}

CRecordingHandler Parse(const std::string& page) {
    CRecordingHandler handler;
    CHtml5Parser(&handler, nullptr).ParseBytes(reinterpret_cast<const unsigned char*>(page.data()), page.size());
    return handler;
}

}  // namespace

TEST(Html5AttributeLimit, ATagReadsItsFirstAttributesUpToTheLimit) {
    constexpr int kLimit = static_cast<int>(Html5ParseErrors::kMaxTagAttributes);
    struct Case {
        int attributes;
        bool cut;
    } cases[] = {{kLimit, false}, {kLimit + 1, true}, {5000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // The quoted value holds a ">" the blanking must not end the tag at.
        const std::string page = "<!DOCTYPE html><body>\n<p" + Attributes(c.attributes - 1) +
                                 " title=\"x > y\">text</p>\n<span id=after class=c>s</span>";
        const CRecordingHandler handler = Parse(page);
        const Seen* p = handler.Find("p");
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->attributes.size(), static_cast<std::size_t>(c.cut ? kLimit : c.attributes));
        for (int i = 0; i < kLimit && i < c.attributes - 1; ++i)
            EXPECT_EQ(p->attributes[static_cast<std::size_t>(i)], "a" + std::to_string(i));
        EXPECT_EQ(p->attributes.back() == "title", !c.cut);
        EXPECT_EQ(handler.Count("errTooManyAttributes"), c.cut ? 1 : 0);

        // What follows the tag is parsed where it stands.
        const Seen* after = handler.Find("span");
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->attributes, (std::vector<std::string>{"id", "class"}));
        EXPECT_EQ(after->depth, p->depth);
        EXPECT_EQ(after->line, static_cast<std::uint32_t>(3 + (c.attributes - 1) / 100));
        EXPECT_EQ(after->column, 1u);
        if (c.cut) {
            // At the first attribute left out: the limit's, after the tag's own line breaks.
            for (const CRecordingHandler::Error& error : handler.m_errors) {
                if (error.id != "errTooManyAttributes") continue;
                EXPECT_EQ(error.line, static_cast<std::uint32_t>(2 + kLimit / 100));
                EXPECT_NE(handler.m_message.find(L"256 attributes"), std::wstring::npos);
            }
        }
    }
}

TEST(Html5AttributeLimit, ASelfClosingForeignTagStaysSelfClosing) {
    const std::string page = "<!DOCTYPE html><body><svg><circle" + Attributes(300) + " /><rect/></svg><p>p</p>";
    const CRecordingHandler handler = Parse(page);
    const Seen* circle = handler.Find("circle");
    const Seen* rect = handler.Find("rect");
    ASSERT_NE(circle, nullptr);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(circle->attributes.size(), Html5ParseErrors::kMaxTagAttributes);
    EXPECT_EQ(rect->depth, circle->depth) << "rect is the circle's sibling";
    EXPECT_EQ(handler.Count("errTooManyAttributes"), 1);
}

// The tree builder reads an end tag's attributes too before dropping them.
TEST(Html5AttributeLimit, AnEndTagIsCutAsWell) {
    const std::string page = "<!DOCTYPE html><body><p>t</p" + Attributes(300) + ">\n<span id=after>s</span>";
    const CRecordingHandler handler = Parse(page);
    EXPECT_EQ(handler.Count("errTooManyAttributes"), 1);
    const Seen* after = handler.Find("span");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->line, 5u);
    EXPECT_EQ(after->attributes, std::vector<std::string>{"id"});
}
