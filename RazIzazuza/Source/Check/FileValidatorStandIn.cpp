// STAND-IN for the file validators; see the header.
#include "Check/FileValidatorStandIn.h"

#include "Foundation/StandInJournal.h"

CFileValidatorStandIn::CFileValidatorStandIn(CValidator* owner, const char* kind)
    : CValidator(owner), m_kind(kind ? kind : "") {
    // m_kind is built after the base class, so its text can be handed over only here; a null kind
    // is an empty string by now.
    SetKindName(m_kind.c_str());
}

void CFileValidatorStandIn::HashMimeType(const WideString&, const char*) {}

void CFileValidatorStandIn::ParseMimeType(const WideString&, const char*) {
    StandInCall(("CFileValidatorStandIn::ParseMimeType " + m_kind).c_str());
}

void CFileValidatorStandIn::ParseMimeType(const char*, std::size_t, const char*) {
    if (m_kind != "css" && m_kind != "jscript") return;
    StandInCall(("CFileValidatorStandIn::ParseMimeType " + m_kind + " text at " + std::to_string(GetBaseLine()) +
                 "," + std::to_string(GetBaseColumn()))
                    .c_str());
}
