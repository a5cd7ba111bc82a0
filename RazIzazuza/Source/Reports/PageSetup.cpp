/*
 * Loads and stores the page-setup record in binary form and keeps the rectangle that a map's
 * drawing needs. The body has no field marks, so Write must put out fields in the same order and
 * widths in which Read takes them for the current version. Read also accepts the older layout, but
 * Write produces only the current one.
 */
#include "Reports/PageSetup.h"

#include <string>

#include "Foundation/DebugLog.h"
#include "Foundation/ObjStream.h"

namespace {
CPersistentClassRegistration<CPageSetup> s_pageSetupClass;

void ReadSettings(CObjIStream& stream, std::array<std::int32_t, 9>& settings) {
    for (std::size_t i = 0; i < settings.size(); ++i) {
        // The third number takes 32 bits and the rest 16; a different width here would shift all
        // that follows.
        if (i == 2) {
            long value = 0;
            stream.ReadLong(value);
            settings[i] = static_cast<std::int32_t>(value);
        } else {
            std::int16_t value = 0;
            stream.ReadShort(value);
            settings[i] = value;
        }
    }
}
}  // namespace

CPageSetup::CPageSetup() = default;

CPageSetup::CPageSetup(const CPageSetup& other)
    : CPersistentObj(other), m_flag(other.m_flag), m_settings(other.m_settings),
      m_rect(other.m_rect ? std::make_unique<EngineRect>(*other.m_rect) : nullptr) {}

void CPageSetup::Read(CObjIStream& stream) {
    const std::int16_t version = stream.GetVersion(this);
    if (version <= 0) return;
    // Version 1 has three strings and four shorts in front and lacks the two trailing blobs.
    if (version == 1) {
        std::string ignored;
        for (int i = 0; i < 3; ++i) stream.ReadString(ignored);
        std::int16_t skipped = 0;
        for (int i = 0; i < 4; ++i) stream.ReadShort(skipped);
    }
    ReadSettings(stream, m_settings);
    EngineRect rect;
    stream.ReadRect(rect);
    m_rect = std::make_unique<EngineRect>(rect);
    if (version >= 2) stream.SkipBlob().SkipBlob();
}

void CPageSetup::Write(CObjOStream& stream) {
    for (std::size_t i = 0; i < m_settings.size(); ++i) {
        if (i == 2) {
            stream.WriteLong(m_settings[i]);
        } else {
            stream.WriteShort(static_cast<std::int16_t>(m_settings[i]));
        }
    }
    // A missing rectangle is stored as an empty one, so a record read back has one.
    stream.WriteRect(m_rect ? *m_rect : EngineRect{});
    stream.WriteEmptyBlob().WriteEmptyBlob();
}

EngineRect* CPageSetup::ResetRect() {
    m_rect = std::make_unique<EngineRect>();
    return m_rect.get();
}

void CPageSetup::GrowRect(std::int64_t width, std::int64_t height) {
    if (!m_rect) return;
    if (m_rect->right < width) m_rect->right = width;
    if (m_rect->bottom < height) m_rect->bottom = height;
}
