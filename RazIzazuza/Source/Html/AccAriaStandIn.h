// STAND-IN for the ARIA role table until the accessibility wave arrives: the
// role names with their ids, the role attribute's first usable token, the
// aria-* attribute names, and the hidden-or-presentational test without the
// implicit-role comparison.
// The real class replaces this file (and its .cpp) whole.
#pragma once

#include <cstdint>

#include "Foundation/EngineTypes.h"

struct _xmlNode;

class CAccAria {
public:
    // The role id of a name, 1 when the table has no such role.
    static std::int32_t GetRoleId(const char* name);
    // Abstract role names count as known.
    static bool IsKnownRole(const char* name);
    // The id of the first token that is a role and not abstract, with the
    // token; 1 when the value has tokens but none is such a role, 0 when it
    // has no token at all (token then left as it is).
    static std::int32_t ParseRoleAttribute(const UtfString& value, UtfString& token);
    // One of the aria-* attribute names.
    static bool IsAriaAttribute(const char* name);
    // The element's role is none or presentation, or it or an ancestor is
    // hidden. The implicit-role comparison is not made here.
    static bool IsPresentationalOrHidden(const _xmlNode* element, bool compareImplicitRole);
};
