// The encoding names of the WHATWG Encoding Standard revision the HTML checks
// follow: the preferred names, and every label with the name it stands for.
#pragma once

inline constexpr int kPreferredEncodingCount = 42;
inline constexpr int kEncodingLabelCount = 216;

// The preferred names in byte order, null-terminated.
extern const char* const g_preferredEncodingNames[kPreferredEncodingCount + 1];
// Every label (lower case) in byte order, null-terminated.
extern const char* const g_encodingLabels[kEncodingLabelCount + 1];
// g_encodingLabelNames[i] is the encoding name of g_encodingLabels[i].
extern const char* const g_encodingLabelNames[kEncodingLabelCount + 1];
