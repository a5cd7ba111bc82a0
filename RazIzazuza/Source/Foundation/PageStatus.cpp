/*
 * Maps a page status to the icon, text and bitmap that represent it. An exact match in a constant
 * table wins, and range checks choose a shared row for the rest. The icon name functions build on
 * that lookup, and the rows are static, so returned pointers stay valid.
 */
#include "Foundation/PageStatus.h"

#include <string>

namespace {

// Searched in order; the 200 row ends the table.
constexpr StatusInfo kStatusRows[] = {
    {-1, 4, 50039, 50052},   {400, 4, 50071, 50052},  {401, 8, 50042, 50056},  {402, 4, 50071, 50052},
    {403, 8, 50042, 50056},  {404, 6, 50040, 50054},  {405, 4, 50071, 50052},  {406, 4, 50071, 50052},
    {407, 8, 50042, 50056},  {408, 7, 50037, 50053},  {409, 4, 50071, 50052},  {410, 6, 50040, 50054},
    {411, 4, 50071, 50052},  {412, 4, 50071, 50052},  {413, 4, 50071, 50052},  {414, 4, 50071, 50052},
    {415, 9, 50041, 50052},  {500, 4, 50070, 50052},  {501, 4, 50071, 50052},  {502, 4, 50071, 50052},
    {503, 4, 50043, 50052},  {504, 7, 50037, 50053},  {505, 4, 50071, 50052},  {1002, 3, 50038, 50051},
    {900, 7, 50037, 50053},  {901, 4, 50045, 50052},  {902, 4, 50039, 50052},  {903, 4, 50046, 50052},
    {904, 4, 50047, 50052},  {905, 4, 50072, 50052},  {906, 4, 50073, 50052},  {907, 4, 50074, 50052},
    {1000, 9, 50036, 50055}, {1004, 10, 50048, 50049}, {200, 1, 0, 50050},
};

// Taken by position, so the 200 row must stay last in the table.
constexpr const StatusInfo& kOkRow = kStatusRows[sizeof kStatusRows / sizeof kStatusRows[0] - 1];
// HTTP error statuses the table does not name: shown as HTTP errors, not as
// DNS failures or with the memory-error image.
constexpr StatusInfo kHttpErrorRow = {0, 4, 50071, 50052};
constexpr StatusInfo kOtherRow = {0, 5, 50070, 50052};

// Statuses the engine counts as not failed.
bool IsSuccessStatus(int status) {
    return (status >= 200 && status <= 399) || (status >= 1000 && status <= 1004);
}

}  // namespace

// The table goes before the ranges because it holds exceptions to them: 1002 counts as success yet
// has its own row. By contrast 302 gets the 200 row, 418 the HTTP error row and 0 the other row. A
// shared row's status field is therefore not the status asked for.
const StatusInfo* GetStatusInfo(int status) {
    if (status == 200) return &kOkRow;
    for (const StatusInfo& row : kStatusRows) {
        if (row.status == 200) break;
        if (row.status == status) return &row;
    }
    if (status >= 400 && status <= 599) return &kHttpErrorRow;
    if (IsSuccessStatus(status)) return &kOkRow;
    return &kOtherRow;
}

NarrowString GetIconName(int icon) { return "errIcon" + std::to_string(icon); }

NarrowString GetStatusIconName(int status) { return GetIconName(GetStatusInfo(status)->icon); }
