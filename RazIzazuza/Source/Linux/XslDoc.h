// XSLT style sheets: a CXmlDoc that also keeps the transform parameters and,
// from the first transform on, the compiled style sheet. The transforms
// themselves are CXmlDoc::Transform and CXmlDoc::TransformToString.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <libxslt/xsltInternals.h>

#include "Linux/XmlDoc.h"

// The program's own namespace, bound to the prefix "my" in every report and
// export style sheet.
inline constexpr char kMyNamespaceUri[] = "urn:zentrope:xslt:my";
// What a style sheet's "exslt-xp" prefix is bound to after RegisterNamespaces.
inline constexpr char kExsltCommonNamespaceUri[] = "http://exslt.org/common";

class CXslDoc : public CXmlDoc {
public:
    CXslDoc();
    ~CXslDoc() override;

    // flags bit 0: allow network access while parsing.
    void LoadDoc(const WideString& path, int flags = 0);
    // Drops the compiled style sheet with the document it was made from.
    void Close() override;
    // Registers "xsl" and "my" and binds "exslt-xp" to EXSLT common. Call right
    // after loading.
    void RegisterNamespaces();

    // Text parameters arrive in the style sheet as the very string given,
    // whatever quotes it holds.
    void SetParam(const WideString& name, const WideString& text);
    void SetUtfParam(const WideString& name, const UtfString& text);
    void SetTextParam(const WideString& name, const UtfString& text);
    // Numbers and booleans are XPath expressions: "42", "true()", "false()".
    void SetLongParam(const WideString& name, std::int64_t value);
    void SetBoolParam(const WideString& name, int flag);
    void ClearParams() { m_params.clear(); }

    // Compiled on the first call and kept: edit the document before that.
    // A document that does not compile raises CXslTransformError.
    xsltStylesheetPtr GetStylesheet();

    // Expression parameters for xsltApplyStylesheetUser: name, value, ...,
    // then two null pointers. Valid while the parameters stay unchanged.
    std::vector<const char*> GetParams() const;
    // Text parameters for xsltQuoteUserParams, in the same shape.
    std::vector<const char*> GetTextParams() const;
    // The stored value of a parameter; false when it was never set.
    bool GetParamValue(const WideString& name, UtfString& value, bool* isText = nullptr) const;

private:
    struct Param {
        std::string value;
        bool isText;
    };
    void StoreParam(const WideString& name, std::string value, bool isText);
    void FreeStylesheet();

    std::map<std::string, Param> m_params;
    xsltStylesheetPtr m_stylesheet;
};
