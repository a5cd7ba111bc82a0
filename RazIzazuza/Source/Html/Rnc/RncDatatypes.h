// The kit's datatype libraries: the built-in one (string, token), the XML
// Schema types with their facets, and libraries registered by URI.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Html/Rnc/RncKit.h"
#include "Html/Rnc/RncPatterns.h"

namespace rnc {

inline constexpr const char* kXsdLibrary = "http://www.w3.org/2001/XMLSchema-datatypes";

enum : int {
    kXsdErTyp = 0x10000,
    kXsdErPar = 0x10001,
    kXsdErParVal = 0x10002,
    kXsdErVal = 0x10003,
    kXsdErNpat = 0x10004,
    kXsdErWs = 0x10005,
    kXsdErEnum = 0x10006,
    kDrvErNodtl = 0x20000,
};

// The libraries registered with drv_add_dtl, kept across schema loads.
int FindLibrary(const std::string& uri);  // -1 when none
void RegisterLibrary(const char* uri, DrvEqualFn equal, DrvAllowsFn allows);

// Checks a datatype's type and parameters as the schema is loaded, reporting
// through the loader's hook; false after an error.
bool PrepareDatatype(Datatype& datatype);
// Checks a value written in the schema for the datatype (XsdErVal).
bool PrepareValue(const Datatype& datatype, const std::string& value);
bool DatatypeAllows(const Datatype& datatype, std::string_view text);
bool DatatypeEqual(const Datatype& datatype, const std::string& value, std::string_view text);
// Forgets the compiled XML Schema types (with the schemas).
void ClearCompiledTypes();

}  // namespace rnc
