// A change record of a results document. The engine keeps the class so that
// documents holding such records open and save; nothing creates one.
#pragma once

#include <cstdint>

#include "Foundation/PersistentObj.h"
#include "Foundation/StringPool.h"

class CChange : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("Chng");
    static constexpr std::int16_t kVersion = 1;

    CChange() = default;
    ~CChange() override = default;

    std::int64_t GetValue() const { return m_value; }
    void SetValue(std::int64_t value) { m_value = value; }
    // Kept in memory only.
    std::int32_t GetNumber() const { return m_number; }
    void SetNumber(std::int32_t number) { m_number = number; }
    const CPooledString& GetText() const { return m_text; }
    void SetText(const char* text) { m_text.Assign(text); }

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }
    bool IsPersistent() const override { return false; }

private:
    std::int64_t m_value = 0;
    std::int32_t m_number = 0;
    CPooledString m_text;
};
