/*
 * Puts a graphical map on one of two surfaces, an SVG document or a size-limited bitmap, and
 * writes the HTML page that shows it. IsSvgOutput makes the choice anew at each step from the
 * style and the sub-map mode, so both must stay the same from CreateCanvas to the save. Drawing
 * happens between BeginDrawing and EndDrawing. In SVG mode it must be finished before OpenHtml,
 * which copies the document into the page; a bitmap page only names the PNG that SaveBitmap
 * writes.
 */
#include "Reports/ImageMap.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <libxml/tree.h>

#include "Check/BitmapFile.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "Linux/XmlDoc.h"
#include "Reports/MapStyle.h"
#include "Reports/PageSetup.h"
#include "Reports/SvgDrawingContext.h"
#include "Reports/TemplateFile.h"

namespace {

constexpr const char* kImageMapSource = "ImageMap.cpp";

}  // namespace

CImageMap::CImageMap(CMapStyle* style) : CSiteMap(style), m_svgDoc(std::make_unique<CXmlDoc>()) {}

// The context goes first because it was given raw pointers into the SVG document or the bitmap. It
// is declared before both, so the default order of destruction would free it last.
CImageMap::~CImageMap() {
    m_context.reset();
    if (m_html.is_open()) m_html.close();
}

void CImageMap::GetLayoutBounds(std::int64_t& width, std::int64_t& height) const {
    width = m_bounds.right - m_bounds.left;
    height = m_bounds.bottom - m_bounds.top;
}

void CImageMap::Draw(CDrawingContext* context, const EngineRect* rect) {
    if (context && rect) context->FillRect(rect, 0xFFFFFF);
}

// Without a style the map is a bitmap, and so it is for kinds not listed here, such as -1 or 100.
bool CImageMap::IsSvgOutput() const {
    const CMapStyle* style = GetStyle();
    if (!style || GetSubMapMode() == 2) return false;
    switch (style->GetMapKind()) {
        case -2:
        case 0:
        case 1:
        case 2:
        case 4:
        case 6: return true;
        default: return false;
    }
}

// An SVG canvas takes the size as given; only the bitmap path raises it to 1 x 1.
void CImageMap::CreateCanvas(std::int64_t width, std::int64_t height) {
    if (IsSvgOutput()) {
        m_canvas = {0, 0, width, height};
        m_svgDoc->Close();
        m_svgDoc->Create();
        return;
    }
    CreateBitmap(width, height);
}

void CImageMap::CreateBitmap(std::int64_t width, std::int64_t height) {
    RunLoggedMapStep("CImageMap::Create", [&] {
        // In bitmap mode the old pixels are freed before the new ones are allocated, so the two
        // are not held at once.
        ReleaseBitmap();
        width = std::max<std::int64_t>(width, 1);
        height = std::max<std::int64_t>(height, 1);
        // The canvas keeps the wanted size while the surface is cut to the limit: 8000 x 500 gives
        // a canvas 8000 wide over a bitmap of 6144 x 500.
        m_canvas = {0, 0, width, height};
        m_bitmap = CWhiteCanvas(static_cast<int>(std::min(width, kMaxBitmapSide)),
                                static_cast<int>(std::min(height, kMaxBitmapSide)));
        if (!m_bitmap.m_context) {
            g_theLog.Log(kLogError, "######### CMemFullError::GetSafeError file=%hs line=%d\n", kImageMapSource,
                         __LINE__);
            throw CMemFullError::GetSafeError();
        }
    });
}

// The map keeps ownership of the context: the returned pointer is good until EndDrawing or the
// next BeginDrawing, which ends an unfinished drawing first.
CDrawingContext* CImageMap::BeginDrawing() {
    EndDrawing();
    if (IsSvgOutput()) {
        m_context = std::make_unique<CSvgDrawingContext>(m_svgDoc.get());
    } else {
        // A released bitmap is made again at the canvas size. Right and bottom serve as width and
        // height because a canvas starts at 0, 0.
        if (!m_bitmap.m_context) CreateBitmap(m_canvas.right, m_canvas.bottom);
        m_context = std::make_unique<CBitmapDrawingContext>(m_bitmap.m_context.get());
    }
    m_context->Begin(GetStyle(), &m_canvas);
    return m_context.get();
}

// Does nothing when no drawing is open, which lets BeginDrawing call it unconditionally.
void CImageMap::EndDrawing() {
    if (!m_context) return;
    m_context->End();
    m_context.reset();
}

void CImageMap::ReleaseBitmap() {
    if (IsSvgOutput()) return;
    m_bitmap = CWhiteCanvas();
}

bool CImageMap::GrowBounds(const EngineRect& rect) {
    EngineRect grown;
    UnionRect(&grown, &m_bounds, &rect);
    if (grown.left == m_bounds.left && grown.top == m_bounds.top && grown.right == m_bounds.right &&
        grown.bottom == m_bounds.bottom)
        return true;
    bool ok = true;
    if (!IsSvgOutput()) {
        const EngineRect old = m_bounds;
        // The left edge stays and the right one is pulled in: bounds from 0 to 6000 joined with a
        // rect ending at 7000 end at 6144. The max keeps a width that was already past the limit.
        if (grown.right - grown.left > kMaxBitmapSide) {
            grown.right = grown.left + std::max(kMaxBitmapSide, old.right - old.left);
            m_clipped = 1;
            ok = false;
        }
        if (grown.bottom - grown.top > kMaxBitmapSide) {
            grown.bottom = grown.top + std::max(kMaxBitmapSide, old.bottom - old.top);
            m_clipped = 1;
            ok = false;
        }
        // The limit equals 6144 x 1024, so a map of full width may be 1024 high. With one row more
        // the whole growth is undone, not just cut.
        if ((grown.right - grown.left) * (grown.bottom - grown.top) > kMaxBitmapPixels) {
            grown = old;
            m_clipped = 1;
            ok = false;
        }
    }
    m_bounds = grown;
    // The page setup gets the size left after the limits were applied, not the one asked for.
    if (CPageSetup* setup = GetPageSetup()) setup->GrowRect(m_bounds.right - m_bounds.left, m_bounds.bottom - m_bounds.top);
    return ok;
}

// Text is dropped when no page is open. Stream errors are not looked at here; they stay in the
// stream until CloseHtml checks it.
void CImageMap::WriteHtml(const NarrowString& text) {
    if (m_html.is_open()) m_html.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void CImageMap::OpenHtml(const WideString& path, long flags) {
    RunLoggedMapStep("CImageMap::OpenHtml", [&] {
        const WideString templatePath = GetStyle() ? GetStyle()->GetTemplatePath() : WideString();
        CTemplateFile file;
        file.Open(templatePath);
        // Checked before the page is opened, because opening truncates the file: a bad template
        // leaves an existing page as it was.
        if (!file.CheckValid()) throw new CTemplateError(kErrTemplateInvalidSave, kImageMapSource, __LINE__);
        if (m_html.is_open()) m_html.close();
        // Cleared so that a code left by an earlier call is not reported for this open; EIO is
        // used when the open sets none.
        errno = 0;
        m_html.clear();
        m_html.open(WideToUtf8(path), std::ios::out | std::ios::trunc | std::ios::binary);
        if (!m_html.is_open()) throw new CWriteError(path.c_str(), errno != 0 ? errno : EIO, kImageMapSource, __LINE__);
        m_htmlPath = path;
        if (flags & kMapSaveTemporary) RegisterTempFile(path);
        file.OutputHeader(m_html, false);
        if (IsSvgOutput()) {
            // Unindented: white space between a text's spans would show.
            xmlNodePtr root = m_svgDoc->GetDoc() ? xmlDocGetRootElement(m_svgDoc->GetDoc()) : nullptr;
            if (root) {
                xmlBufferPtr buffer = xmlBufferCreate();
                if (buffer) {
                    if (xmlNodeDump(buffer, m_svgDoc->GetDoc(), root, 0, 0) > 0)
                        m_html.write(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
                    xmlBufferFree(buffer);
                }
            }
        } else {
            // The name must match the usemap value written by CloseHtml, or the areas would belong
            // to no image.
            WriteHtml("<map name='QvImageMap' title='Site Map'>\n");
        }
    });
}

void CImageMap::AddLink(const char* href, const char* alt, const EngineRect* rect, const char* target) {
    if (!m_html.is_open() || !href || !alt || !rect || !target || IsSvgOutput()) return;
    RunLoggedMapStep("CImageMap::AddLink", [&] {
        WriteHtml("<area shape='rect' coords='" + std::to_string(rect->left) + "," + std::to_string(rect->top) + "," +
                  std::to_string(rect->right) + "," + std::to_string(rect->bottom) + "' href='" + href + "' target='" +
                  target + "' alt='" + alt + "'>\n");
    });
}

void CImageMap::WriteSubMapArea(std::int64_t index, const EngineRect& rect) {
    const NarrowString href = GetSubMapPath(index, false);
    const NarrowString alt = "Link to sub map " + std::to_string(index);
    AddLink(href.c_str(), alt.c_str(), &rect, "_self");
}

void CImageMap::WriteDisabledSubMapArea(std::int64_t index, const EngineRect& rect) {
    const NarrowString alt = "Link to sub map " + std::to_string(index);
    // The script's text is in double quotes because AddLink puts the href in single ones.
    AddLink("javascript:alert(\"To improve editing performance this link is disabled until the Save button is used.\")",
            alt.c_str(), &rect, "_self");
}

void CImageMap::CloseHtml(const char* extra) {
    if (!m_html.is_open()) return;
    RunLoggedMapStep("CImageMap::CloseHtml", [&] {
        if (!IsSvgOutput()) {
            // The image is named after the start page, not the path given to OpenHtml:
            // "site.map.htm" gives "site.map.png". The PNG must be saved under that name beside
            // the page.
            WideString base = FileNameOf(GetStartPagePath());
            if (const std::size_t dot = base.rfind(L'.'); dot != WideString::npos) base.resize(dot);
            if (base.size() > 1025) base.resize(1025);
            WriteHtml("</map>\n<img src='" + WideToUtf8(base) + ".png' alt='Graphical Site Map - image map links go to pages.' width='" +
                      std::to_string(m_canvas.right - m_canvas.left) + "' height='" +
                      std::to_string(m_canvas.bottom - m_canvas.top) + "' usemap='#QvImageMap'>");
        }
        if (extra) WriteHtml(extra);
        CTemplateFile file;
        file.Open(GetStyle() ? GetStyle()->GetTemplatePath() : WideString());
        file.OutputFooter(m_html);
        // A cut page must not pass for a saved one.
        errno = 0;
        m_html.flush();
        // State and errno are taken before close, which can fail in its own right and change
        // errno. The file is closed before the throw as well.
        const bool flushed = m_html.good();
        const int flushError = errno;
        m_html.close();
        if (!flushed || m_html.fail()) {
            const int code = flushError != 0 ? flushError : (errno != 0 ? errno : EIO);
            m_html.clear();
            throw new CWriteError(m_htmlPath.c_str(), code, kImageMapSource, __LINE__);
        }
    });
}

void CImageMap::SaveSvg(const WideString& path, long flags) {
    if (!IsSvgOutput()) {
        SaveBitmap(path, flags);
        return;
    }
    RunLoggedMapStep("CImageMap::SaveSvg", [&] { m_svgDoc->SaveDoc(ReplacePathExtension(path, L".svg")); });
}

void CImageMap::SaveBitmap(const WideString& path, long flags) {
    RunLoggedMapStep("CImageMap::SaveBitmap", [&] {
        // A map without a bitmap is saved as a blank white image of the canvas size, within the
        // limits.
        if (!m_bitmap.m_surface) CreateBitmap(m_canvas.right, m_canvas.bottom);
        const WideString png = ReplacePathExtension(path, L".png");
        CPngFile file(CBitmapFile::FromImage(m_bitmap.m_surface.get()));
        file.Save(png);
        if (flags & kMapSaveTemporary) RegisterTempFile(png);
    });
}
