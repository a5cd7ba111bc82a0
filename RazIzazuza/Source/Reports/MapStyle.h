// Map styles: the user settings that decide how a map looks and which kind of
// map it is. Every map owns one; the global preferences keep one whose
// settings live in the preferences store.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Foundation/EngineTypes.h"
#include "Foundation/PersistentObj.h"
#include "Prefs/PrefsValue.h"

// The font record the drawing contexts turn into a font.
struct MapFontDesc {
    std::int32_t m_height = 0;
    std::int32_t m_weight = 0;
    wchar_t m_faceName[32] = {};
};

// The drawing contexts' default background colour, 0x00BBGGRR.
inline constexpr std::uint32_t kMapDefaultBackColor = 0xFFFFFF;

class CMapStyle : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("MapS");
    static constexpr std::int16_t kVersion = 9;
    enum : std::int64_t { kFontBold = 1, kFontItalic = 2, kFontLineThrough = 4 };

    CMapStyle();
    ~CMapStyle() override = default;

    // Fields newer than the stored version keep their defaults.
    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }

    // A new object of the same class with every setting copied.
    virtual CMapStyle* Clone() const = 0;
    // Read and write the settings while the caller holds the store open.
    virtual void LoadPrefs();
    virtual void SavePrefs() const;
    // -1 error map, 6 skyscraper, -2 skyscraper error map, 100 and up XML maps.
    virtual int GetMapKind() const = 0;
    virtual WideString GetStyleName() const = 0;
    // By titleStyle: "-full", "-shorturl", "-both", "-fullurl", else "".
    virtual WideString GetNameSuffix() const;
    virtual bool SupportsDataColumns() const { return false; }

    // 0 to 6, and 100 up to 100 + the global preferences' "XSL Templates" count.
    static bool IsValidStyleId(std::int64_t styleId);

    // The default template path (any case) is stored as "default".
    void SetTemplatePath(const WideString& path);
    WideString GetTemplatePath() const;
    void GetFontDesc(MapFontDesc& out) const;
    // The map font as CSS declarations for maps rendered through XSLT.
    WideString GetFontCss() const;

    CPrefsLong m_titleStyle{L"titleStyle", 0};
    CPrefsLong m_urlStyle{L"urlStyle", 0};
    CPrefsLong m_showWhatsNew{L"showWhatsNew", 0};
    CPrefsLong m_dataStyle{L"dataStyle", 0};
    CPrefsLong m_dataColumn{L"dataColumn", 0};
    CPrefsLong m_noteStyle{L"noteStyle", 1};
    CPrefsLong m_showErrors{L"showErrors", 1};
    CPrefsLong m_mapFontPointSize{L"mapFontPointSize", 8};
    CPrefsLong m_mapFontStyle{L"mapFontStyle", 0};
    CPrefsLong m_mapFontColor{L"mapFontColor", 0xFFFFFFFF};
    CPrefsUtfStr m_mapFontName{L"mapFontName"};
    CPrefsUtfStr m_templatePath{L"templatePath"};
    WideString m_defaultTemplatePath;

protected:
    // Copies the thirteen base members.
    void CopyBase(const CMapStyle& from);
};

class CErrMapStyle : public CMapStyle {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("ErrS");

    // A new error-map style, copied from `from` when given; the id is unused.
    static CErrMapStyle* Create(long styleId, const CMapStyle* from);

    PersistentClassId GetClassId() const override { return kClassId; }
    CMapStyle* Clone() const override;
    int GetMapKind() const override { return -1; }
    WideString GetStyleName() const override { return L"errmap"; }
};

class CSimMapStyle : public CMapStyle {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("SimS");

    CSimMapStyle() = default;

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    CMapStyle* Clone() const override;
    void LoadPrefs() override;
    void SavePrefs() const override;
    int GetMapKind() const override { return 6; }
    WideString GetStyleName() const override { return L"skyscraper"; }

    CPrefsLong m_towerColorScheme{L"TowerColorScheme", 0};
    // Tower colour by tree depth, 0x00BBGGRR; never in the store.
    std::array<std::int32_t, 6> m_levelColors{0x003BB000, 0x00629F00, 0x009EA400,
                                              0x00EBB200, 0x00B36900, 0x00954332};
    CPrefsLong m_spacing{L"Spacing", 4};
    CPrefsLong m_dropHeight{L"DropHeight", 8};
    CPrefsLong m_dropSize{L"DropSize", 2};
    CPrefsLong m_depth{L"Depth", 3};

protected:
    void CopySim(const CSimMapStyle& from);
};

// Stored as 'SimS': a results document gives it back as a CSimMapStyle.
class CSimErrMapStyle : public CSimMapStyle {
public:
    CSimErrMapStyle();

    CMapStyle* Clone() const override;
    int GetMapKind() const override { return -2; }
    WideString GetStyleName() const override { return L"simerrmap"; }
};

// One stylesheet parameter of an XML map style.
class CXmlMapParam : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("XmlP");
    static constexpr std::int16_t kVersion = 1;

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }
    bool IsPersistent() const override { return false; }

    // ASCII; an empty name marks an unused slot.
    std::string m_name;
    long m_value = 0;
};

class CXmlMapStyle : public CMapStyle {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("XmlS");

    // The stylesheet is entry styleId - 100 of "XSL Templates" when it exists.
    explicit CXmlMapStyle(int styleId = 100);

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    long CountObjects() override { return 1 + static_cast<long>(m_params.size()); }
    PersistentClassId GetClassId() const override { return kClassId; }
    CMapStyle* Clone() const override;
    int GetMapKind() const override { return m_styleId; }
    // The file name without ".xslt", dots and blanks, A-Z lower-cased.
    WideString GetStyleName() const override;

    std::int32_t m_styleId = 100;
    // Copied by Clone, not persisted.
    std::int32_t m_userStyle = 0;
    UtfString m_fileName;
    std::array<CXmlMapParam, 10> m_params;
};
