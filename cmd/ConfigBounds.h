// What the configuration may be: a file over the size limit is refused before
// it is read, and elements no site setting reads are named in one warning.
#pragma once

#include <cstdint>

#include "Foundation/EngineTypes.h"

class CXmlDoc;

// The largest configuration read; a larger one is no list of sites.
inline constexpr std::uintmax_t kConfigurationSizeLimit = 16u << 20;

// An error line and a silent error thrown when the file is over the limit.
// A file that cannot be asked about is left to the loader.
void CheckConfigurationSize(const WideString& path);

// Counts the elements of the root and of each site that no setting reads
// (an unknown element's own content is not looked into) and reports them
// in one warning naming the first; nothing when there are none.
void ReportUnknownElements(const CXmlDoc& doc, const WideString& path);
