// The XML map: a map page made by a user-chosen stylesheet from the report
// data set, and the option instructions every report stylesheet may carry.
#pragma once

#include <cstdint>
#include <memory>

#include "Reports/SiteMap.h"

class CXmlDoc;
class CXslDoc;

class CXmlMap : public CSiteMap {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("XmlM");

    explicit CXmlMap(CMapStyle* style = nullptr);
    ~CXmlMap() override;

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }

    void Create() override {}
    void Save(const WideString& target, long flags, long depth) override;
    bool HasUserStyle() const override;
    // The map templates folder + the style's stylesheet file name.
    WideString GetXslPath() const;

    // Printing draws nothing; the state only exists between begin and end.
    void BeginPrint();
    void EndPrint();

    // The flags the stylesheet's "qvxml-option" instructions ask for; the last
    // "saveGraphics" instruction names the graphics directory.
    static unsigned GetXslOptions(CXmlDoc& stylesheet, WideString& directory);
    static unsigned GetXslOptions(CXmlDoc& stylesheet);
    // A graphics directory may only name one folder beside the map page.
    static bool IsPlainFolderName(const WideString& directory);

private:
    struct PrintState {
        CXmlMap* m_map;
    };

    std::int32_t m_stored = 0;
    std::unique_ptr<PrintState> m_printState;
};
