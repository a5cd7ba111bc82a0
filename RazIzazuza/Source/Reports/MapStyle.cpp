/*
 * Keeps the settings that shape a map and moves them along three paths: object streams through
 * Read and Write, the preferences store through LoadPrefs and SavePrefs, and other styles through
 * Clone and the copy helpers. Streams are positional, so Read must take the fields in the order
 * Write puts them, guided by the stored version. A new setting has to be added to each path it
 * should follow. Template pages and XSL stylesheets are resolved with the global preferences,
 * which may be absent.
 */
#include "Reports/MapStyle.h"

#include <cwchar>

#include "Crawl/CrawlArchive.h"
#include "Foundation/DebugLog.h"
#include "Foundation/ObjStream.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"

namespace {

// CSimErrMapStyle has no entry because it inherits the class id of CSimMapStyle and so cannot be
// told apart in a stream.
CPersistentClassRegistration<CErrMapStyle> s_errMapStyleClass;
CPersistentClassRegistration<CSimMapStyle> s_simMapStyleClass;
CPersistentClassRegistration<CXmlMapStyle> s_xmlMapStyleClass;
CPersistentClassRegistration<CXmlMapParam> s_xmlMapParamClass;

// Reads through a local because ReadLong needs a long, whatever the type of m_value.
void ReadLongInto(CObjIStream& stream, CPrefsLong& value) {
    long read = 0;
    stream.ReadLong(read);
    value.m_value = read;
}

void ReadStoreLong(CPrefsLong& value) {
    PrefsStoreRead(value, &value.m_value, sizeof(value.m_value), kPrefsTypeInteger);
}

void WriteStoreLong(const CPrefsLong& value) {
    PrefsStoreWrite(value, &value.m_value, sizeof(value.m_value), kPrefsTypeInteger);
}

// Compares one character at a time, so letters match only where towlower maps both to the same
// character in the current C locale.
bool EqualsNoCase(const WideString& a, const WideString& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    }
    return true;
}

bool IsDefaultWord(const UtfString& text) {
    static const UtfString kDefault = MakeUtf("default");
    return CompareNoCase(text, kDefault) == 0;
}

// The search resumes where the part was cut out, so neighbouring matches are all removed. The part
// must not be empty: an empty one is found again at the same place and the loop would not end.
void EraseAll(WideString& text, const WideString& part) {
    for (std::size_t at = text.find(part); at != WideString::npos; at = text.find(part, at)) text.erase(at, part.size());
}

}  // namespace

// ---- CMapStyle ------------------------------------------------------------------------

CMapStyle::CMapStyle() {
    // The global preferences are only asked, never built: the archive makes
    // prototypes of these classes while the process starts.
    const CPrefs* global = CPrefs::GetGlobal();
    // Without global preferences the font size stays at 8 and the default template is plain
    // "Template.htm", relative to the working directory.
    if (global) {
        m_mapFontName.m_value = WideToUtf(global->m_mapFontName.m_value);
        m_mapFontPointSize.m_value = global->m_mapFontSize.m_value;
    }
    m_templatePath.m_value = MakeUtf("default");
    // Directory and file name are joined as they are, so the directory must end with its
    // separator.
    m_defaultTemplatePath = (global ? global->m_templateDir : WideString()) + L"Template.htm";
    if (m_defaultTemplatePath.size() > 1024) m_defaultTemplatePath.resize(1024);
}

// The default template path is copied too, so a copy set to "default" resolves to the same file as
// its source even if the global preferences have changed since.
void CMapStyle::CopyBase(const CMapStyle& from) {
    m_titleStyle = from.m_titleStyle;
    m_urlStyle = from.m_urlStyle;
    m_showWhatsNew = from.m_showWhatsNew;
    m_dataStyle = from.m_dataStyle;
    m_dataColumn = from.m_dataColumn;
    m_noteStyle = from.m_noteStyle;
    m_showErrors = from.m_showErrors;
    m_mapFontPointSize = from.m_mapFontPointSize;
    m_mapFontStyle = from.m_mapFontStyle;
    m_mapFontColor = from.m_mapFontColor;
    m_mapFontName = from.m_mapFontName;
    m_templatePath = from.m_templatePath;
    m_defaultTemplatePath = from.m_defaultTemplatePath;
}

void CMapStyle::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CMapStyle::Read\n");
    // The version is that of the stored object. Version 6, for example, ends after the template
    // path, so the font, data, colour and note settings keep what the constructor gave them.
    const std::int16_t version = stream.GetVersion(this);
    ReadLongInto(stream, m_titleStyle);
    ReadLongInto(stream, m_urlStyle);
    if (version >= 3) {
        ReadLongInto(stream, m_showWhatsNew);
        ReadLongInto(stream, m_showErrors);
    }
    if (version >= 5) stream.ReadUtfString(m_templatePath.m_value);
    if (version >= 7) {
        stream.ReadUtfString(m_mapFontName.m_value);
        ReadLongInto(stream, m_mapFontPointSize);
        ReadLongInto(stream, m_mapFontStyle);
    }
    if (version >= 9) {
        ReadLongInto(stream, m_dataStyle);
        ReadLongInto(stream, m_dataColumn);
        ReadLongInto(stream, m_mapFontColor);
        ReadLongInto(stream, m_noteStyle);
    }
}

// Writes the complete current layout without conditions. A new field goes in with a higher
// kVersion and a matching test in Read; the subclasses here share that number, and their own
// fields follow these in the stream.
void CMapStyle::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CMapStyle::Write\n");
    stream.WriteLong(static_cast<long>(m_titleStyle.m_value));
    stream.WriteLong(static_cast<long>(m_urlStyle.m_value));
    stream.WriteLong(static_cast<long>(m_showWhatsNew.m_value));
    stream.WriteLong(static_cast<long>(m_showErrors.m_value));
    stream.WriteUtfString(m_templatePath.m_value);
    stream.WriteUtfString(m_mapFontName.m_value);
    stream.WriteLong(static_cast<long>(m_mapFontPointSize.m_value));
    stream.WriteLong(static_cast<long>(m_mapFontStyle.m_value));
    stream.WriteLong(static_cast<long>(m_dataStyle.m_value));
    stream.WriteLong(static_cast<long>(m_dataColumn.m_value));
    stream.WriteLong(static_cast<long>(m_mapFontColor.m_value));
    stream.WriteLong(static_cast<long>(m_noteStyle.m_value));
}

// The template path is not among the stored settings: it travels in streams and copies only, and
// SavePrefs leaves it out as well.
void CMapStyle::LoadPrefs() {
    for (CPrefsLong* value : {&m_titleStyle, &m_urlStyle, &m_showWhatsNew, &m_dataStyle, &m_dataColumn,
                              &m_noteStyle, &m_showErrors}) {
        ReadStoreLong(*value);
    }
    PrefsStoreReadUtfStr(m_mapFontName);
    for (CPrefsLong* value : {&m_mapFontPointSize, &m_mapFontStyle, &m_mapFontColor}) ReadStoreLong(*value);
}

void CMapStyle::SavePrefs() const {
    for (const CPrefsLong* value : {&m_titleStyle, &m_urlStyle, &m_showWhatsNew, &m_dataStyle, &m_dataColumn,
                                    &m_noteStyle, &m_showErrors}) {
        WriteStoreLong(*value);
    }
    m_mapFontName.Save();
    for (const CPrefsLong* value : {&m_mapFontPointSize, &m_mapFontStyle, &m_mapFontColor}) WriteStoreLong(*value);
}

WideString CMapStyle::GetNameSuffix() const {
    switch (m_titleStyle.m_value) {
        case 1: return L"-full";
        case 2: return L"-shorturl";
        case 3: return L"-both";
        case 4: return L"-fullurl";
        default: return L"";
    }
}

// With three XSL templates 100 to 102 are valid and 103 is not. The error-map kinds -1 and -2 are
// refused, although GetMapKind returns them.
bool CMapStyle::IsValidStyleId(std::int64_t styleId) {
    if (styleId >= 0 && styleId <= 6) return true;
    const CPrefs* global = CPrefs::GetGlobal();
    const std::int64_t templates = global ? static_cast<std::int64_t>(global->m_xslTemplates.GetCount()) : 0;
    return styleId >= 100 && styleId < 100 + templates;
}

// Keeping the word instead of the path means that a style read from a stream uses the default
// template of the reading process, because m_defaultTemplatePath itself is not written.
void CMapStyle::SetTemplatePath(const WideString& path) {
    m_templatePath.m_value = EqualsNoCase(path, m_defaultTemplatePath) ? MakeUtf("default") : WideToUtf(path);
}

WideString CMapStyle::GetTemplatePath() const {
    return IsDefaultWord(m_templatePath.m_value) ? m_defaultTemplatePath : UtfToWide(m_templatePath.m_value);
}

// Size 8 becomes height -8 with no conversion for resolution. Italic and line-through have no
// place in the record; only GetFontCss carries them.
void CMapStyle::GetFontDesc(MapFontDesc& out) const {
    out = MapFontDesc{};
    out.m_height = static_cast<std::int32_t>(-m_mapFontPointSize.m_value);
    out.m_weight = (m_mapFontStyle.m_value & kFontBold) ? 700 : 400;
    const WideString face = UtfToWide(m_mapFontName.m_value);
    // wcsncpy adds no terminator when the name has 31 characters or more, so the last element is
    // set by hand.
    std::wcsncpy(out.m_faceName, face.c_str(), 31);
    out.m_faceName[31] = L'\0';
}

WideString CMapStyle::GetFontCss() const {
    WideString css = L"font-size:" + std::to_wstring(m_mapFontPointSize.m_value) + L"pt; ";
    css += L"font-family:" + UtfToWide(m_mapFontName.m_value) + L"; ";
    if (m_mapFontStyle.m_value & kFontBold) css += L"font-weight:bold; ";
    if (m_mapFontStyle.m_value & kFontItalic) css += L"font-style:italic; ";
    if (m_mapFontStyle.m_value & kFontLineThrough) css += L"text-decoration:line-through; ";
    // The cast to 32 bits makes -1 and 0xFFFFFFFF the same value, which means that no colour was
    // chosen. Then neither text nor background colour is written, and the page's own colours
    // apply.
    const auto color = static_cast<std::uint32_t>(m_mapFontColor.m_value);
    if (color != 0xFFFFFFFFu) {
        // Red is in the lowest byte: 0x00954332 gives rgb(50,67,149).
        auto rgb = [](std::uint32_t c) {
            return L"rgb(" + std::to_wstring(c & 0xFF) + L"," + std::to_wstring((c >> 8) & 0xFF) + L"," +
                   std::to_wstring((c >> 16) & 0xFF) + L"); ";
        };
        css += L"color:" + rgb(color);
        css += L"background-color:" + rgb(kMapDefaultBackColor);
    }
    return css;
}

// ---- CErrMapStyle ---------------------------------------------------------------------

CErrMapStyle* CErrMapStyle::Create(long, const CMapStyle* from) {
    // Only base settings are taken over, so the source may be a style of any kind. The caller owns
    // the result.
    auto* style = new CErrMapStyle();
    if (from) style->CopyBase(*from);
    return style;
}

CMapStyle* CErrMapStyle::Clone() const {
    auto* copy = new CErrMapStyle();
    copy->CopyBase(*this);
    return copy;
}

// ---- CSimMapStyle ---------------------------------------------------------------------

void CSimMapStyle::CopySim(const CSimMapStyle& from) {
    // Covers the base settings as well, so a Clone needs just this one call.
    CopyBase(from);
    m_towerColorScheme = from.m_towerColorScheme;
    m_levelColors = from.m_levelColors;
    m_spacing = from.m_spacing;
    m_dropHeight = from.m_dropHeight;
    m_dropSize = from.m_dropSize;
    m_depth = from.m_depth;
}

CMapStyle* CSimMapStyle::Clone() const {
    auto* copy = new CSimMapStyle();
    copy->CopySim(*this);
    return copy;
}

void CSimMapStyle::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CSimMapStyle::Read\n");
    CMapStyle::Read(stream);
    const std::int16_t version = stream.GetVersion(this);
    // Objects older than version 5 hold none of the fields below, which keep their defaults.
    if (version < 5) return;
    // Version 5 has one more long ahead of the drop height. It is read and thrown away, because
    // skipping the read would shift each later field by one.
    if (version == 5) {
        long dropped = 0;
        stream.ReadLong(dropped);
    }
    ReadLongInto(stream, m_dropHeight);
    ReadLongInto(stream, m_dropSize);
    ReadLongInto(stream, m_spacing);
    // Version 5 ends here. Later ones go on with the colour scheme and the six level colours, and
    // the depth follows from version 8, so a version 7 object keeps the default depth.
    if (version == 5) return;
    ReadLongInto(stream, m_towerColorScheme);
    for (std::int32_t& color : m_levelColors) stream.ReadInt(color);
    if (version >= 8) ReadLongInto(stream, m_depth);
}

void CSimMapStyle::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CSimMapStyle::Write\n");
    CMapStyle::Write(stream);
    stream.WriteLong(static_cast<long>(m_dropHeight.m_value));
    stream.WriteLong(static_cast<long>(m_dropSize.m_value));
    stream.WriteLong(static_cast<long>(m_spacing.m_value));
    stream.WriteLong(static_cast<long>(m_towerColorScheme.m_value));
    for (std::int32_t color : m_levelColors) stream.WriteInt(color);
    stream.WriteLong(static_cast<long>(m_depth.m_value));
}

void CSimMapStyle::LoadPrefs() {
    for (CPrefsLong* value : {&m_spacing, &m_dropHeight, &m_dropSize, &m_towerColorScheme, &m_depth}) {
        ReadStoreLong(*value);
    }
    CMapStyle::LoadPrefs();
}

void CSimMapStyle::SavePrefs() const {
    for (const CPrefsLong* value : {&m_spacing, &m_dropHeight, &m_dropSize, &m_towerColorScheme, &m_depth}) {
        WriteStoreLong(*value);
    }
    CMapStyle::SavePrefs();
}

// The members belong to the base class, so its defaults 4, 8 and 3 are replaced in the body rather
// than in an initialiser list. The drop size stays at 2.
CSimErrMapStyle::CSimErrMapStyle() {
    m_spacing.m_value = 3;
    m_dropHeight.m_value = 4;
    m_depth.m_value = 2;
}

// Needed although there are no new fields: the inherited Clone would make a CSimMapStyle, and the
// copy's map kind would change from -2 to 6.
CMapStyle* CSimErrMapStyle::Clone() const {
    auto* copy = new CSimErrMapStyle();
    copy->CopySim(*this);
    return copy;
}

// ---- CXmlMapParam, CXmlMapStyle -------------------------------------------------------

void CXmlMapParam::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CXmlMapParam::Read\n");
    std::string name;
    stream.ReadString(name);
    m_name.clear();
    // Bytes from 0x80 up are dropped to keep the name ASCII; a name made only of such bytes ends
    // up empty and marks the slot unused. Without the cast, a signed char would be negative there
    // and pass the test.
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x80) m_name.push_back(c);
    }
    stream.ReadLong(m_value);
}

void CXmlMapParam::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CXmlMapParam::Write\n");
    stream.WriteString(m_name);
    stream.WriteLong(m_value);
}

CXmlMapStyle::CXmlMapStyle(int styleId) : m_styleId(styleId) {
    const CPrefs* global = CPrefs::GetGlobal();
    // Id 102 means entry 2. The index is tested for being negative before it is cast to an
    // unsigned type, where -1 would turn into a huge number. An id with no entry is kept, with an
    // empty file name.
    const std::int64_t index = static_cast<std::int64_t>(styleId) - 100;
    if (global && index >= 0 && static_cast<std::size_t>(index) < global->m_xslTemplates.GetCount()) {
        m_fileName = WideToUtf(global->m_xslTemplates.m_value[static_cast<std::size_t>(index)]);
    }
}

CMapStyle* CXmlMapStyle::Clone() const {
    auto* copy = new CXmlMapStyle(m_styleId);
    copy->CopyBase(*this);
    copy->m_userStyle = m_userStyle;
    // Replaces the name the constructor looked up, so the copy keeps its source's stylesheet even
    // if the template list has changed.
    copy->m_fileName = m_fileName;
    for (std::size_t i = 0; i < m_params.size(); ++i) {
        copy->m_params[i].m_name = m_params[i].m_name;
        copy->m_params[i].m_value = m_params[i].m_value;
    }
    return copy;
}

void CXmlMapStyle::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CXmlMapStyle::Read\n");
    CMapStyle::Read(stream);
    long id = 0;
    stream.ReadLong(id);
    stream.ReadUtfString(m_fileName);
    // All ten slots are stored, used or not, so the size of the array is part of the stream
    // layout.
    for (CXmlMapParam& param : m_params) ReadObjectInto(stream, param);
    m_styleId = static_cast<std::int32_t>(id);
    if (const CPrefs* global = CPrefs::GetGlobal()) {
        // The place in the current template list replaces the stored id, since the list may differ
        // from the one at the time of writing. This runs after all fields are read and leaves the
        // stream position alone. Without global preferences the stored id and name stand.
        const std::int64_t index = global->FindXslTemplate(UtfToWide(m_fileName).c_str(), id - 100);
        m_styleId = static_cast<std::int32_t>(index + 100);
        if (index >= 0 && static_cast<std::size_t>(index) < global->m_xslTemplates.GetCount()) {
            m_fileName = WideToUtf(global->m_xslTemplates.m_value[static_cast<std::size_t>(index)]);
        }
    }
}

void CXmlMapStyle::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CXmlMapStyle::Write\n");
    CMapStyle::Write(stream);
    stream.WriteLong(m_styleId);
    stream.WriteUtfString(m_fileName);
    for (CXmlMapParam& param : m_params) stream.WriteObject(&param);
}

WideString CXmlMapStyle::GetStyleName() const {
    WideString name = UtfToWide(m_fileName);
    // ".xslt" has to go before the dots, or its letters would stay in the name: "My Map.v2.xslt"
    // becomes "My Map.v2", then "My Mapv2", "MyMapv2" and at last "mymapv2". The match is
    // case-sensitive, so "A.XSLT" gives "axslt".
    EraseAll(name, L".xslt");
    EraseAll(name, L".");
    EraseAll(name, L" ");
    // Only A to Z are changed, by arithmetic, so the result does not depend on the locale.
    for (wchar_t& c : name) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return name;
}
