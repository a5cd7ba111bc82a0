// STAND-IN page checker; see the header.
#include "Check/ValidatorStandIn.h"

#include <mutex>

#include "Foundation/StandInJournal.h"

namespace {

std::mutex g_predicateLock;
std::function<bool(const CPage*)> g_statsPage;

}  // namespace

bool CValidator::IsStatsPage(const CPage* page) {
    StandInCall("CValidator::IsStatsPage");
    std::function<bool(const CPage*)> predicate;
    {
        // The lock covers only the copy, so the predicate runs outside it and may itself call
        // SetStatsPagePredicate without deadlocking.
        std::lock_guard<std::mutex> guard(g_predicateLock);
        predicate = g_statsPage;
    }
    // A null page is passed on to a set predicate; only the default answers false for it.
    return predicate ? predicate(page) : page != nullptr;
}

void CValidator::SetStatsPagePredicate(std::function<bool(const CPage*)> predicate) {
    std::lock_guard<std::mutex> guard(g_predicateLock);
    g_statsPage = std::move(predicate);
}
