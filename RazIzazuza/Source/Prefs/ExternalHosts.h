// The large sites whose pages a crawl takes only a few of when they lie
// outside the site being checked.
#pragma once

#include <vector>

#include "Foundation/EngineTypes.h"

struct CExternalHostTable {
    // A host containing one of these gets no pages.
    std::vector<UtfString> m_blockedHosts;
    // A host containing one of these gets at most 2.
    std::vector<UtfString> m_limitedHosts;
    // A host equal to one of these gets at most 2.
    std::vector<UtfString> m_limitedExactHosts;
    // An address containing one of these gets at most 2.
    std::vector<UtfString> m_limitedAddressParts;
};

// The table in use: the built-in one unless a test set another.
const CExternalHostTable& GetExternalHostTable();
// Tests inject their own table; null restores the built-in one. The table
// must outlive its use.
void SetExternalHostTable(const CExternalHostTable* table);
