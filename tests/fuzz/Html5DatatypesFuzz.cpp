// One datatype check: the first byte picks the datatype, the rest is the value.
#include <iterator>
#include <vector>

#include "Check/Validator.h"
#include "FuzzSupport.h"
#include "Html/Html5Validator.h"

namespace {

// The position of a name is part of the input format: the first byte modulo the 61 entries picks
// it. Byte 65 ('A') gives 65 % 61 = 4, "autocomplete-any". Adding, removing or moving a name makes
// saved inputs test another datatype, and entries past 256 could not be reached by one byte.
const char* const kDatatypes[] = {
    "ID", "IDREF", "IDREFS", "a-rel", "autocomplete-any", "browsing-context", "browsing-context-or-keyword",
    "charset", "circle", "color", "content-security-policy", "css-number-token", "custom-element-name", "date",
    "date-or-time", "datetime", "datetime-local", "datetime-tz", "email-address", "email-address-list", "float",
    "float-non-negative", "float-positive", "hash-name", "image-candidate-strings",
    "image-candidate-strings-width-required", "image-candidate-url", "integer", "integer-non-negative",
    "integer-positive", "integrity-metadata", "iri", "iri-ref", "iri-ref-http-or-https", "keylabellist", "language",
    "link-rel", "media-condition", "media-query", "meta-charset", "microdata-property", "mime-type",
    "mime-type-list", "month", "non-empty-string", "polyline", "rectangle", "refresh", "sandbox-allow-list",
    "script-documentation", "script-type", "simple-color", "source-size-list", "string",
    "string-without-line-breaks", "svg-pathdata", "time", "time-datetime", "week", "xml-name", "zero",
};

}  // namespace

// The validator's static set-up runs once here, after the environment is made and before the first
// input builds a CHtml5Validator.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-html5-datatypes");
    CHtml5Validator::Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is no datatype to pick, and data + 1 below would lie past the
    // input.
    if (size == 0) return 0;
    const char* name = kDatatypes[data[0] % std::size(kDatatypes)];
    // An exact-size copy, so reading past the value shows up under the sanitizer.
    const std::vector<char> value(data + 1, data + size);
    fuzzsupport::RunGuarded([&] {
        CValidator owner;
        CHtml5Validator validator(&owner);
        // The length goes along because the copy has no terminating NUL. A one-byte input checks
        // the empty value.
        validator.CheckDatatype(name, "", value.data(), static_cast<std::int32_t>(value.size()));
    });
    return 0;
}
