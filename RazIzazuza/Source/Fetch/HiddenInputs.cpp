/*
 * Reads name and value of the hidden form inputs from the validator's DOM, provided the validator
 * holds this very page.
 */
#include "Fetch/HiddenInputs.h"

#include "Check/Validator.h"
#include "Linux/XmlDoc.h"

std::optional<FormFieldList> GetPageHiddenInputs(CPage* page, CValidator* validator) {
    if (!page || !validator || validator->GetPage() != page) return std::nullopt;
    CXmlDoc& document = validator->GetDocument();
    if (!document.IsLoaded()) return std::nullopt;
    FormFieldList fields;
    CXmlNodeList inputs(document, L"//form//input[@type='hidden']");
    for (long i = 0; i < inputs.GetCount(); ++i) {
        const CXmlElement input(inputs.GetItem(i));
        UtfString name;
        UtfString value;
        input.GetAttribute(L"name", name);
        input.GetAttribute(L"value", value);
        fields.emplace_back(std::move(name), std::move(value));
    }
    // An empty list means the DOM has no such inputs; nullopt means there was no DOM to ask.
    return fields;
}
