/*
 * Stores a change record as its 64-bit value followed by its text; a record of version below 1
 * leaves both fields untouched, and the number is not written.
 */
#include "Crawl/PageChange.h"

#include "Foundation/DebugLog.h"
#include "Foundation/ObjStream.h"

namespace {
CPersistentClassRegistration<CChange> s_changeClass;
}  // namespace

void CChange::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CChange::Read\n");
    if (stream.GetVersion(this) < 1) return;
    stream.ReadInt64(m_value);
    stream.ReadPooledString(m_text);
}

void CChange::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CChange::Write\n");
    stream.WriteInt64(m_value);
    stream.WritePooledString(m_text);
}
