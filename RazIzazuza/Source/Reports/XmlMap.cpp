/*
 * Builds a map page by running a user-chosen stylesheet over the exported report data. Save drives
 * the work: the base class saves first, then the stylesheet is loaded and its option instructions
 * are turned into flags, because those flags decide what goes into the XML data file. The data is
 * written beside the start page and read back. Preferences and style values are then put into the
 * stylesheet's own top-level parameters, in memory only, and the transform writes the start page.
 * The option and folder-name helpers are static and need no map object.
 */
#include "Reports/XmlMap.h"

#include <string>

#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/FileUtil.h"
#include "Foundation/HostInterface.h"
#include "Foundation/ObjStream.h"
#include "Foundation/TextConvert.h"
#include "Linux/WinFiles.h"
#include "Linux/XslDoc.h"
#include "Prefs/Prefs.h"
#include "Reports/MapStyle.h"
#include "Reports/ReportSave.h"

namespace {

constexpr char kXmlMapSource[] = "XmlMap.cpp";

CPersistentClassRegistration<CXmlMap> s_xmlMapClass;

// Ties an option value to the bit it sets. Two rows share 0x1000, so either spelling asks for the
// same thing and giving both changes nothing.
struct OptionFlag {
    const wchar_t* value;
    unsigned flag;
};

// Compared exactly: "SaveXmlLinks" is not "saveXmlLinks".
constexpr OptionFlag kOptionFlags[] = {
    {L"saveXmlLinks", 0x1000},      {L"ExportLinks", 0x1000},         {L"saveXmlMimeType", 0x4000},
    {L"saveXmlThumbs", 0x2000},     {L"saveXmlAllPages", 0x8000},     {L"saveXmlMetaData", 0x80000},
    {L"saveXmlPageTitles", 0x100000}, {L"saveXmlTitleWidths", 0x200000},
};

// The top-level xsl:param of that name. Names come from the style and must
// never become part of an XPath expression, so they are compared, not built in.
xmlNodePtr FindTopLevelParam(const CXslDoc& xsl, const std::string& name) {
    // An unloaded or empty stylesheet has no root and so simply has no parameters.
    xmlNodePtr root = xsl.GetDoc() ? xmlDocGetRootElement(xsl.GetDoc()) : nullptr;
    if (!root) return nullptr;
    // Walks only the root's direct children, so a parameter declared inside a template is not
    // found.
    for (xmlNodePtr child = root->children; child; child = child->next) {
        // Text and comments between the declarations are skipped, and an element without a
        // namespace must not reach the comparison of its href.
        if (child->type != XML_ELEMENT_NODE || !child->ns || !child->ns->href) continue;
        // Compares the namespace address, not the prefix, so a sheet that binds XSLT to another
        // prefix than "xsl" works too.
        if (xmlStrcmp(child->name, BAD_CAST "param") != 0 ||
            xmlStrcmp(child->ns->href, BAD_CAST "http://www.w3.org/1999/XSL/Transform") != 0) {
            continue;
        }
        // xmlGetProp returns a copy the caller must free, or null without the attribute, so the
        // comparison is finished before the copy is freed.
        xmlChar* found = xmlGetProp(child, BAD_CAST "name");
        const bool same = found && name == reinterpret_cast<const char*>(found);
        xmlFree(found);
        if (same) return child;
    }
    return nullptr;
}

// Sets the parameter's default expression; content would make it invalid.
void SetParamSelect(CXslDoc& xsl, const std::string& name, const std::string& expression) {
    xmlNodePtr param = FindTopLevelParam(xsl, name);
    // A stylesheet declares only the parameters it wants; one it lacks is skipped silently.
    if (!param) return;
    // Unlinking moves the next child to the front, so the loop ends when the element is empty.
    // xmlFreeNode does not unlink by itself.
    while (xmlNodePtr child = param->children) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
    xmlSetProp(param, BAD_CAST "select", BAD_CAST expression.c_str());
}

}  // namespace

CXmlMap::CXmlMap(CMapStyle* style) : CSiteMap(style) {}

CXmlMap::~CXmlMap() = default;

// Must take the fields in the order Write puts them out: the base class part, then one long.
void CXmlMap::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CXmlMap::Read\n");
    CSiteMap::Read(stream);
    long stored = 0;
    stream.ReadLong(stored);
    m_stored = static_cast<std::int32_t>(stored);
}

void CXmlMap::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CXmlMap::Write\n");
    CSiteMap::Write(stream);
    stream.WriteLong(m_stored);
}

bool CXmlMap::HasUserStyle() const {
    const auto* style = dynamic_cast<const CXmlMapStyle*>(GetStyle());
    // No style, or one of another type, counts as having no user style.
    return style && style->m_userStyle != 0;
}

WideString CXmlMap::GetXslPath() const {
    const auto* style = dynamic_cast<const CXmlMapStyle*>(GetStyle());
    const WideString file = style ? UtfToWide(style->m_fileName) : WideString();
    return CPrefs::Global().m_mapTemplateDir + file;
}

void CXmlMap::BeginPrint() { m_printState = std::make_unique<PrintState>(PrintState{this}); }

void CXmlMap::EndPrint() { m_printState.reset(); }

unsigned CXmlMap::GetXslOptions(CXmlDoc& stylesheet, WideString& directory) {
    unsigned flags = 0;
    // The double slash searches the whole document, so instructions placed before the root element
    // are found as well.
    CXmlNodeList options(stylesheet, L"//processing-instruction('qvxml-option')");
    for (long i = 0; i < options.GetCount(); ++i) {
        const CXmlNode option = options.GetItem(i);
        const WideString value = option.GetPseudoAttribute(L"value");
        if (value == L"saveGraphics") {
            // Each later saveGraphics replaces the earlier name. Without one, the caller's string
            // stays as it was, so callers pass an empty one.
            directory = option.GetPseudoAttribute(L"directory");
            continue;
        }
        for (const OptionFlag& row : kOptionFlags) {
            // Flags add up over the instructions: saveXmlLinks and saveXmlThumbs together give
            // 0x3000. An unknown value sets nothing.
            if (value == row.value) flags |= row.flag;
        }
    }
    return flags;
}

unsigned CXmlMap::GetXslOptions(CXmlDoc& stylesheet) {
    WideString directory;
    return GetXslOptions(stylesheet, directory);
}

// "icons" passes; an empty name, "..", "../icons" and "a/b" do not, so the name cannot lead out of
// the two folders it is appended to.
bool CXmlMap::IsPlainFolderName(const WideString& directory) {
    return !directory.empty() && directory != L"." && directory != L".." &&
           directory.find(L'/') == WideString::npos;
}

void CXmlMap::Save(const WideString& target, long flags, long depth) {
    auto* style = dynamic_cast<CXmlMapStyle*>(GetStyle());
    // Checked before anything is written, so a wrong style type leaves no half-saved map.
    if (!style) throw new CInternalError(kErrInternal, kXmlMapSource, __LINE__);
    const WideString xslPath = GetXslPath();
    HostSetProgressRange(0, 30);
    CSiteMap::Save(target.empty() ? GetDocumentPath() : target, flags, depth);
    // Without the report flag the base class's save is all that happens.
    if (!(flags & kMapSaveReport)) return;

    const WideString xmlPath = ReplacePathExtension(GetStartPagePath(), L".xml");
    if (flags & kMapSaveTemporary) {
        // Both paths are registered before the XML is written and transformed, so they are on
        // record even if a later step throws.
        RegisterTempFile(GetStartPagePath());
        RegisterTempFile(xmlPath);
    }
    CXslDoc xsl;
    xsl.LoadDoc(xslPath);
    HostSetSubProgress(60);
    WideString directory;
    const unsigned options = GetXslOptions(xsl, directory);
    HostSetProgressRange(30, 75);
    // The stylesheet's flags are added to the caller's, never taken away.
    SaveXmlData(xmlPath, flags | static_cast<long>(options));
    HostSetSubProgress(20);
    if (!directory.empty()) {
        if (IsPlainFolderName(directory)) {
            const CPrefs& prefs = CPrefs::Global();
            // With "icons" the folder is copied from the resources to the start page's own
            // directory, where the page can reach it by a relative address.
            CopyFolder((prefs.m_resDir + directory).c_str(),
                       (DirectoryOf(GetStartPagePath()) + directory).c_str());
        } else {
            // A refused name costs only the graphics; the map is still made.
            g_theLog.Log(kLogError, "CXmlMap::Save refusing graphics directory %ls\n", directory.c_str());
        }
    }
    CXmlDoc source;
    source.LoadDoc(xmlPath);
    HostSetSubProgress(40);

    xsl.RegisterNamespaces();
    const CPrefs& prefs = CPrefs::Global();
    // The number becomes the XPath expression itself: a width of 120 gives select="120".
    SetParamSelect(xsl, "cxThumb", std::to_string(prefs.m_thumbWidth.m_value));
    SetParamSelect(xsl, "cyThumb", std::to_string(prefs.m_thumbHeight.m_value));
    // When the preference is off, the stylesheet's own default stays in force.
    if (prefs.m_noFollowMaps.m_value != 0) SetParamSelect(xsl, "noFollow", "true()");
    // A string parameter: the font's own quotes cannot end the expression.
    if (FindTopLevelParam(xsl, "cssFont")) xsl.SetParam(L"cssFont", style->GetFontCss());
    // Applied after the preferences, so a style parameter named cxThumb overrides the width set
    // above.
    for (const CXmlMapParam& param : style->m_params) {
        if (param.m_name.empty()) continue;
        SetParamSelect(xsl, param.m_name, std::to_string(param.m_value));
    }
    HostSetSubProgress(80);
    source.Transform(xsl, GetStartPagePath());
    // The data file can go only now, after it has been loaded and transformed.
    if (prefs.m_deleteMapXml.m_value != 0) DeleteFile(xmlPath.c_str());
    HostSetSubProgress(100);
}
