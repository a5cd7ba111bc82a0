// Validator kinds by MIME type and the dispatch of files and embedded texts:
// the link limit, the status test, embedded positions and failing validators.
#include <algorithm>
#include <string>
#include <vector>

#include "CheckTestSupport.h"
#include "CssCascade/CssEngine.h"
#include "Foundation/Error.h"
#include "Linux/BrowserControl.h"
#include "IssueTestSupport.h"
#include "Prefs/Prefs.h"
#include "TestHost.h"

namespace {

// Every fetch fails with an engine error.
class CThrowingControl : public CBrowserControl {
public:
    // The error is thrown as a pointer, so only a handler for CError* catches it, not one for a
    // CError reference. The fetch is counted before the throw, or it would be lost.
    CPageHeaders DownloadPage(CPage*) override {
        ++m_fetches;
        throw new CError(kErrCorruptContents, __FILE__, __LINE__);
    }
    // Goes through DownloadPage so that both ways of fetching fail and are counted alike.
    CPageHeaders BrowsePage(CPage* page, int) override { return DownloadPage(page); }
    int m_fetches = 0;
};

using namespace checktest;

// One root element, so a successful parse leaves exactly one element below doc.
constexpr const char* kXml = "<root><item a=\"1\">x</item></root>";

struct KindCase {
    const char* mimeType;
    const char* kind;
};

// Case does not matter, but parameters are not cut off: "text/html; charset=utf-8" is unknown.
// Some types could fit two kinds and fix which one wins: image/svg+xml is an image although
// application/rdf+xml is XML, and application/vnd.ms-fontobject is a font although
// application/vnd.ms-excel goes to ifilter. A null type is accepted and unknown.
TEST(ValidatorKindTest, MimeTypesMapToTheKindTable) {
    const KindCase cases[] = {
        {"Text/HTML", "html"},
        {"text/html; charset=utf-8", "unknown"},
        {"application/xhtml+xml", "html"},
        {"text/xhtml", "html"},
        {"application/xml", "xml"},
        {"TEXT/XML", "xml"},
        {"application/rdf+xml", "xml"},
        {"text/css", "css"},
        {"application/javascript", "jscript"},
        {"text/javascript1.5", "jscript"},
        {"application/pdf", "pdf"},
        {"image/svg+xml", "img"},
        {"image/", "img"},
        {"video/mp4", "media"},
        {"audio/ogg", "media"},
        {"font/woff2", "font"},
        {"application/font-woff2", "font"},
        {"application/vnd.ms-fontobject", "font"},
        {"text/plain", "ifilter"},
        {"text/*", "ifilter"},
        {"application/vnd.ms-excel", "ifilter"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "openxml"},
        {"application/json", "unknown"},
        {"", "unknown"},
        {nullptr, "unknown"},
    };
    for (const KindCase& c : cases) {
        // The null entry needs a text of its own, since the trace message is built from the
        // string.
        SCOPED_TRACE(c.mimeType ? c.mimeType : "(null)");
        EXPECT_STREQ(CValidator::GetValidatorKind(c.mimeType), c.kind);
    }
    EXPECT_FALSE(CValidator::IsKnownMimeType("application/octet-stream"));
    EXPECT_TRUE(CValidator::IsKnownMimeType("font/ttf"));
    // Showing the source does not depend on the type being known: application/octet-stream fails
    // the one test and passes the other.
    EXPECT_TRUE(CValidator::CanShowSource("application/octet-stream"));
}

TEST(ValidatorKindTest, TheFactoryMakesValidatorsOnlyForParsedKinds) {
    CValidator owner;
    for (const char* type : {"text/html", "application/xml", "text/css", "text/javascript", "image/png",
                             "audio/mpeg", "application/pdf",
                             "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}) {
        SCOPED_TRACE(type);
        // The caller owns the new validator. It points back to its owner and shares the owner's
        // CSS engine, so the owner has to outlive it.
        const std::unique_ptr<CValidator> sub = owner.CreateValidator(type);
        ASSERT_NE(sub, nullptr);
        EXPECT_STREQ(sub->GetKindName(), CValidator::GetValidatorKind(type));
        EXPECT_EQ(sub->GetOwner(), &owner);
        EXPECT_EQ(sub->GetCssEngine(), owner.GetCssEngine());
    }
    // Having a kind is not enough: font/woff and text/plain have one in the table above, yet no
    // validator is made for them.
    for (const char* type : {"font/woff", "text/plain", "application/json"})
        EXPECT_EQ(owner.CreateValidator(type), nullptr) << type;
}

using ValidatorDispatchTest = CheckFixture;

TEST_F(ValidatorDispatchTest, AnUnknownTypeLeavesOnlyDoc) {
    CPage* page = PageWithCopy("blob.bin", kXml, "application/x-unknown");
    CValidator validator;
    validator.LoadDom(page, kLoadDomSource);
    EXPECT_STREQ(validator.GetKindName(), "unknown");
    // The content is well-formed XML, so the empty doc shows that the declared type decides and
    // not the bytes.
    EXPECT_TRUE(ElementChildren(DocRoot(validator)).empty());
}

TEST_F(ValidatorDispatchTest, TooManyLinksOutStopTheParseAndSetTheIssueMode) {
    CPage* page = PageWithCopy("busy.xml", kXml, "application/xml");
    for (int i = 0; i < 10; ++i) m_builder.AddPage(page, ("http://site.test/l" + std::to_string(i) + ".html").c_str());
    ASSERT_EQ(page->GetLinksOut().size(), 10u);
    // The page has ten links, one more than the limit set here.
    CPrefs::Global().m_limitLinksOut.m_value = 9;
    CValidator validator;
    validator.LoadDom(page, kLoadDomSource);
    // Raised again before the checks and the second load. Otherwise the limit of 9 would also stop
    // the parse below and reach later tests.
    CPrefs::Global().m_limitLinksOut.m_value = 2147483646;
    EXPECT_EQ(validator.GetIssueMode(), kIssueModeTooManyLinks);
    EXPECT_TRUE(ElementChildren(DocRoot(validator)).empty());
    // The kind is settled even though the parse was stopped.
    EXPECT_STREQ(validator.GetKindName(), "xml");

    CValidator within;
    // Same page and same ten links, now under the limit, so the difference in outcome comes from
    // the limit alone.
    within.LoadDom(page, kLoadDomSource);
    EXPECT_EQ(within.GetIssueMode(), kIssueModeNormal);
    EXPECT_EQ(ElementChildren(DocRoot(within)).size(), 1u);
}

TEST_F(ValidatorDispatchTest, AFailedPageIsNotParsed) {
    // The copy holds the same parsable XML as above, so the empty doc is due to the 404 status.
    // The kind still follows from the MIME type.
    CPage* page = PageWithCopy("gone.xml", kXml, "application/xml", 404);
    CValidator validator;
    validator.LoadDom(page, kLoadDomSource);
    EXPECT_STREQ(validator.GetKindName(), "xml");
    EXPECT_TRUE(ElementChildren(DocRoot(validator)).empty());
}

TEST_F(ValidatorDispatchTest, EmbeddedTextStartsAtTheOwnersPosition) {
    testsupport::RegisterTestRule("W3cCssError");
    CValidator validator;
    OpenDoc(validator);
    validator.SetPosition(40, 9);
    validator.ParseMimeType("p { color: red }}", 17, "text/css");
    // The stray brace is the text's 17th byte.
    const auto found = validator.GetIssueMap().find("W3cCssError");
    // An ASSERT, because the next line dereferences the iterator.
    ASSERT_NE(found, validator.GetIssueMap().end());
    EXPECT_EQ(found->second.GetLocations(), std::vector<LocationKey>{MakeLocationKey(40, 9 + 16)});
}

TEST_F(ValidatorDispatchTest, AFailingValidatorIsLoggedAndTheCheckGoesOn) {
    // A page's style block whose @import meets a fetch that throws: the error
    // leaves the CSS validator in the middle of the block.
    CPage* page = PageWithCopy("styled.html",
                               "<!DOCTYPE html><html><head><title>t</title>"
                               "<style>@import url(broken.css); p { color: red }</style></head>"
                               "<body><p id=\"after\">x</p></body></html>",
                               "text/html");
    CThrowingControl control;
    // The host keeps a pointer to a local object, so it is reset right after the load, before the
    // control goes out of scope.
    testhost::SetBrowserControl(&control);
    CValidator validator;
    // Switched on before the load, because the style block is parsed while the page is being
    // loaded.
    validator.GetCssEngine()->SetEnabled(true);
    validator.LoadDom(page, kLoadDomSource);
    testhost::SetBrowserControl(nullptr);
    // Exactly one fetch: the import was tried and not repeated after the error.
    EXPECT_EQ(control.m_fetches, 1);
    // The error left from inside the import, so a depth of 0 shows that the nesting was unwound on
    // the way out.
    EXPECT_EQ(validator.GetCssEngine()->GetDepth(), 0);
    EXPECT_NE(LogText().find("CValidator::ParseMimeType: caught unexpected CError"), std::string::npos);
    // The CSS validator's failure must not disturb its owner: the kind is still html, no element
    // is left open and no current node remains.
    EXPECT_STREQ(validator.GetKindName(), "html");
    EXPECT_EQ(validator.GetOpenElementCount(), 0);
    EXPECT_EQ(Name(DocRoot(validator)), "doc");
    EXPECT_TRUE(validator.GetCurrentNode().IsNull());
    // What follows the failed style block is still checked.
    EXPECT_FALSE(validator.GetDocument().SelectSingleNode(L"//*[@id='after']").IsNull());
}

}  // namespace
