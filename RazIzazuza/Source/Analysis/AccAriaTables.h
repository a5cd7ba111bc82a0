// The fixed ARIA vocabulary: role names, attribute names, implicit roles of
// elements and the role-relation tables. Data only; lookups live in AccAria.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace acctables {

struct RoleName {
    std::string_view name;
    std::int32_t id;
};

// An owner or owned role with its related roles; pass 0 when none.
struct RoleRelation {
    std::int32_t role;
    std::int32_t related[4];
    std::int32_t count;
    std::int32_t pass;
};

extern const std::span<const RoleName> kRoleNames;
extern const std::span<const std::string_view> kAriaAttributes;
extern const std::span<const RoleName> kImplicitRoles;
extern const std::span<const RoleRelation> kRequiredOwnedRoles;
extern const std::span<const RoleRelation> kAllowedOwnedRoles;
extern const std::span<const RoleRelation> kRequiredContextRoles;
extern const std::span<const std::int32_t> kNameFromContentRoles;

}  // namespace acctables
