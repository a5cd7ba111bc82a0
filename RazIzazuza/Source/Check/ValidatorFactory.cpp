// Validator kinds by MIME type, the factory, and the three dispatching
// operations through which a file or an embedded text reaches the validator
// of its kind.
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "Check/CssValidator.h"
#include "Check/ImgValidator.h"
#include "Check/JscriptValidator.h"
#include "Check/MediaValidator.h"
#include "Check/OpenXmlValidator.h"
#include "Check/PdfValidator.h"
#include "Check/Validator.h"
#include "Check/XmlValidator.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Html/Html5Validator.h"
#include "Html/HtmlValidator.h"
#include "Prefs/Prefs.h"

namespace {

// Sorts MIME types into validator kinds, creates the validator for a kind and hands it a file or
// an embedded text. The dispatching operations share one path: a sub-validator asked for its own
// kind returns at once, CreateValidator makes the new one bound to the caller, and RunCaught runs
// it so that a failure in it does not end the page check. Files are parsed only if the validator
// is enabled and the owner has a success status, and the first kind dispatched is recorded as the
// owner's. The new validator lives only for the one call.
bool IsOneOf(std::string_view type, std::initializer_list<std::string_view> list) {
    for (std::string_view entry : list)
        if (type == entry) return true;
    return false;
}

// Cutting at the prefix's length is also right for a shorter type, which simply compares unequal.
bool StartsWith(std::string_view type, std::string_view prefix) { return type.substr(0, prefix.size()) == prefix; }

// Logs what a sub-validator threw; the page check goes on with what it wrote.
template <class Body>
void RunCaught(const char* operation, Body body) {
    // std::bad_alloc derives from std::exception, so its handler has to stand first to be reached.
    // Exceptions of other types pass through to the caller.
    try {
        body();
    } catch (CError* error) {
        g_theLog.Log(kLogError, "%hs: caught unexpected CError\n", operation);
        // CError is thrown as a pointer, so whoever catches it also has to release it.
        CError::Delete(error);
    } catch (const std::bad_alloc&) {
        g_theLog.Log(kLogError, "%hs: caught unexpected std::bad_alloc\n", operation);
    } catch (const std::exception& error) {
        g_theLog.Log(kLogError, "%hs: caught unexpected std::exception %hs\n", operation, error.what());
    }
}

}  // namespace

const char* CValidator::GetValidatorKind(const char* mimeType) {
    // A null type is read as an empty one and ends as "unknown".
    std::string lowered(mimeType ? mimeType : "");
    // Only A to Z are folded, independent of the locale, because the comparisons below are exact
    // and in lower case. They also take the type without parameters: "text/html; charset=utf-8"
    // would come out as "unknown".
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::string_view type = lowered;
    if (IsOneOf(type, {"text/html", "application/xhtml+xml", "text/xhtml"})) return "html";
    if (IsOneOf(type, {"application/xml", "application/rdf+xml", "text/xml"})) return "xml";
    if (type == "text/css") return "css";
    if (IsOneOf(type, {"text/javascript", "text/ecmascript", "text/javascript1.0", "text/javascript1.1",
                       "text/javascript1.2", "text/javascript1.3", "text/javascript1.4", "text/javascript1.5",
                       "text/jscript", "text/livescript", "text/x-javascript", "text/x-ecmascript",
                       "application/x-javascript", "application/x-ecmascript", "application/javascript",
                       "application/ecmascript"}))
        return "jscript";
    if (type == "application/pdf") return "pdf";
    if (IsOneOf(type, {"application/msword", "application/vnd.ms-excel", "application/vnd.ms-powerpoint",
                       "text/plain", "text/*"}))
        return "ifilter";
    if (IsOneOf(type, {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                       "application/vnd.openxmlformats-officedocument.wordprocessingml.template",
                       "application/vnd.openxmlformats-officedocument.presentationml.template",
                       "application/vnd.openxmlformats-officedocument.presentationml.slideshow",
                       "application/vnd.openxmlformats-officedocument.presentationml.presentation",
                       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                       "application/vnd.openxmlformats-officedocument.spreadsheetml.template"}))
        return "openxml";
    // Prefix tests come after the exact lists, so a type named there keeps its kind.
    // "image/svg+xml" is in none of them and therefore counts as "img", not "xml".
    if (StartsWith(type, "image/")) return "img";
    if (StartsWith(type, "video/") || StartsWith(type, "audio/")) return "media";
    if (StartsWith(type, "font/")) return "font";
    if (IsOneOf(type, {"application/font-cff", "application/font-off", "application/font-sfnt",
                       "application/font-ttf", "application/font-woff", "application/font-woff2",
                       "application/x-font-ttf", "application/x-font-woff", "application/vnd.ms-fontobject",
                       "application/vnd.ms-opentype"}))
        return "font";
    return "unknown";
}

bool CValidator::IsKnownMimeType(const char* mimeType) {
    // Known does not mean that a validator exists: "text/plain" is of kind "ifilter", for which
    // CreateValidator returns null.
    return std::strcmp(GetValidatorKind(mimeType), "unknown") != 0;
}

bool CValidator::CanShowSource(const char*) { return true; }

std::unique_ptr<CValidator> CValidator::CreateValidator(const char* mimeType) {
    const std::string_view kind = GetValidatorKind(mimeType);
    if (kind == "html") {
        // For HTML the owner's page, not the MIME type, decides between the two validators.
        if (CHtml5Validator::IsHtml5(m_owner->m_page)) return std::make_unique<CHtml5Validator>(this);
        return std::make_unique<CHtmlValidator>(this);
    }
    if (kind == "xml") return std::make_unique<CXmlValidator>(this);
    if (kind == "css") return std::make_unique<CCssValidator>(this);
    if (kind == "jscript") return std::make_unique<CJscriptValidator>(this);
    if (kind == "openxml") return std::make_unique<COpenXmlValidator>(this);
    if (kind == "pdf") return std::make_unique<CPdfValidator>(this);
    if (kind == "img") return std::make_unique<CImgValidator>(this);
    if (kind == "media") return std::make_unique<CMediaValidator>(this);
    // Reached by "ifilter", "font" and "unknown". Callers must test for null before using the
    // result.
    return nullptr;
}

void CValidator::HashMimeType(const WideString& path, const char* mimeType) {
    // A kind that keeps this dispatch would only come back here.
    if (!IsOwner() && std::strcmp(GetValidatorKind(mimeType), GetKindName()) == 0) return;
    std::unique_ptr<CValidator> sub = CreateValidator(mimeType);
    if (!sub) return;
    RunCaught("CValidator::HashMimeType", [&] {
        // The tests stand inside RunCaught too, so an exception from them is logged like one from
        // the work itself.
        if (!sub->IsEnabled()) {
            g_theLog.Log(kLogError, "CValidator::HashMimeType: %hs validator disabled\n", sub->GetKindName());
        } else if (OwnerHasSuccessStatus()) {
            sub->HashMimeType(path, mimeType);
        }
    });
}

void CValidator::ParseMimeType(const WideString& path, const char* mimeType) { DispatchFile(path, mimeType, nullptr); }

void CValidator::ParseMimeType(const WideString& path, const char* mimeType, CPage* page) {
    DispatchFile(path, mimeType, page);
}

void CValidator::DispatchFile(const WideString& path, const char* mimeType, CPage* page) {
    // Ends the recursion: a sub-validator that inherits this dispatch would otherwise create
    // another of its own kind, and so on without end. The owner is exempt, as its dispatch is the
    // first step.
    if (!IsOwner() && std::strcmp(GetValidatorKind(mimeType), GetKindName()) == 0) return;
    std::unique_ptr<CValidator> sub = CreateValidator(mimeType);
    if (!sub) {
        // The kind is noted even without a validator, so a font file still leaves "font" as the
        // name.
        if (m_kindName.empty()) m_kindName = GetValidatorKind(mimeType);
        return;
    }
    // Only the first dispatch names the owner; later files of other kinds leave the name as it is.
    if (IsOwner() && m_kindName.empty()) m_kindName = sub->GetKindName();

    if (CPage* ownerPage = m_owner->m_page) {
        std::int64_t links = 0;
        {
            // The count is taken under the web's mutex, and the lock is gone before parsing
            // starts, which may take long.
            CThreadLock guard(g_theWeb.GetMutex());
            links = static_cast<std::int64_t>(ownerPage->GetLinksOut().size());
        }
        // The limit itself is still allowed: with a limit of 100, 100 links are parsed, while 101
        // set the issue mode and leave the file unparsed.
        if (links > CPrefs::Global().m_limitLinksOut.m_value) {
            SetIssueMode(kIssueModeTooManyLinks);
            return;
        }
    }
    RunCaught("CValidator::ParseMimeType", [&] {
        if (!sub->IsEnabled()) {
            g_theLog.Log(kLogError, "CValidator::ParseMimeType: %hs validator disabled\n", sub->GetKindName());
        } else if (OwnerHasSuccessStatus()) {
            // Has to precede the parsing, which would otherwise run without the page given. A null
            // page leaves the sub-validator's own setting alone.
            if (page) sub->SetPage(page);
            sub->ParseMimeType(path, mimeType);
        }
    });
}

void CValidator::ParseMimeType(const char* text, std::size_t length, const char* mimeType) {
    if (!IsOwner() && std::strcmp(GetValidatorKind(mimeType), GetKindName()) == 0) return;
    std::unique_ptr<CValidator> sub = CreateValidator(mimeType);
    if (!sub) return;
    // The embedded text starts at the caller's current position, so the base has to be set before
    // parsing for positions to be counted from there. Unlike the file path, this one tests neither
    // the enabled state, the owner's status nor the link limit.
    sub->SetBase(GetCurrentLine(), GetCurrentColumn());
    RunCaught("CValidator::ParseMimeType", [&] { sub->ParseMimeType(text, length, mimeType); });
}
