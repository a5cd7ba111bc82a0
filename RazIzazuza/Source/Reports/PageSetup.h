// The page-setup record of a map: opaque layout numbers kept for the desktop
// program's printing, and the rectangle the map's drawing needs. One record is
// shared by a root map and all its sub maps.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Foundation/PersistentObj.h"
#include "Linux/EngineRect.h"

class CPageSetup : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("PSup");
    static constexpr std::int16_t kVersion = 2;

    CPageSetup();
    ~CPageSetup() override = default;
    CPageSetup(const CPageSetup& other);
    CPageSetup& operator=(const CPageSetup&) = delete;

    // Version 1 bodies are read and skipped past their leading texts; version
    // 0 (no entry) reads nothing.
    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }

    // A new zeroed rectangle, replacing the old one.
    EngineRect* ResetRect();
    // Right and bottom raised to at least width and height; nothing without a
    // rectangle.
    void GrowRect(std::int64_t width, std::int64_t height);
    const EngineRect* GetRect() const { return m_rect.get(); }

    std::int8_t m_flag = 1;
    // Settings 1 to 9, carried unchanged; setting 3 is the one stored as 32 bits.
    std::array<std::int32_t, 9> m_settings{1, 1, -2, 1, 0, 5, 2, 0, 4};

private:
    std::unique_ptr<EngineRect> m_rect;
};
