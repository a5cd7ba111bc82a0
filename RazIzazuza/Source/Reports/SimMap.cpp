/*
 * Draws a site as an isometric city with pages as towers, and saves it with its link areas and sub
 * maps. Redraw drives the work: BuildTree fills the cell array from the site tree, LayoutCell and
 * PlaceCell assign grid positions, grow the shared extents and link the cells into diagonal
 * buckets, and only then is the canvas sized and painted. ScreenX and ScreenY depend on those
 * extents, so drawing and link areas match only after a finished layout. Save reuses the cells and
 * therefore needs a Redraw first.
 */
#include "Reports/SimMap.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/Escape.h"
#include "Foundation/HostInterface.h"
#include "Foundation/ObjStream.h"
#include "Foundation/StringFormat.h"
#include "Reports/MapStyle.h"

namespace {

CPersistentClassRegistration<CSimMap> s_simMapClass;

constexpr std::array<std::int32_t, 6> kDefaultLevelColors{0x003BB000, 0x00629F00, 0x009EA400,
                                                          0x00EBB200, 0x00B36900, 0x00954332};

const CSimMapStyle* SimStyle(const CSimMap& map) { return dynamic_cast<const CSimMapStyle*>(map.GetStyle()); }

// A style that is missing or not a CSimMapStyle yields the fallback, so layout works without one.
long StyleValue(const CSimMap& map, const CPrefsLong CSimMapStyle::*member, long fallback) {
    const CSimMapStyle* style = SimStyle(map);
    return style ? static_cast<long>((style->*member).m_value) : fallback;
}

long Cut16(long value) { return static_cast<std::int16_t>(value); }

// Cell 0 is the root and never a child, so a first index of 0 means no range was set. A leaf
// visited when 5 cells exist gets first 5 and last 4, which also fails here.
bool HasChildren(const CSimCell& cell) { return cell.m_firstChild > 0 && cell.m_lastChild >= cell.m_firstChild; }

}  // namespace

// ---- Cells ----

void CSimCell::Reset() {
    const long index = m_index;
    *this = CSimCell();
    m_index = index;
}

NarrowString CSimCell::GetTooltip(CSimMap&, const NarrowString& text) { return text; }

std::int16_t CSimCell::GetLevel(long size) { return static_cast<std::int16_t>(size); }

void CSimCell::Draw(CDrawingContext* context, CSimMap& map) {
    if (!m_page) return;
    map.WritePageLink(context, m_page);
    const CSimMapStyle* style = SimStyle(map);
    const std::size_t level = static_cast<std::size_t>(std::clamp<long>(m_depth, 0, 5));
    const auto color = static_cast<DrawColor>(style ? style->m_levelColors[level] : kDefaultLevelColors[level]);
    map.DrawTower(context, m_x, m_y, m_w, m_h, color, true, false);
    context->EndLink();
    map.DrawSubMapMarker(context, *this);
}

// ---- The map ----

CSimMap::CSimMap(CMapStyle* style)
    : CImageMap(style), m_cells(kMaxCells), m_bucketHeads(kMaxCells, nullptr), m_bucketTails(kMaxCells, nullptr) {}

CSimMap::~CSimMap() = default;

void CSimMap::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CSimMap::Read\n");
    CSiteMap::Read(stream);
}

void CSimMap::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CSimMap::Write\n");
    CSiteMap::Write(stream);
}

CSimCell* CSimMap::NewCell() { return new CSimCell(); }

NarrowString CSimMap::GetCellUrl(const CPage* page) const { return GetPageUrl(page); }

// Counts each cell with a marker, -1 included, adds this map and doubles the sum: 3 markers give
// 8. Save divides its progress by the result.
long CSimMap::GetPrintPageCount() const {
    long markers = 0;
    for (const auto& cell : m_cells)
        if (cell && cell->m_subMapIndex != 0) ++markers;
    return 2 * (1 + markers);
}

// Grid x runs down to the right, grid y down to the left. Adding m_maxYW puts the leftmost tower
// corner at pixel 0 before the label offset: with m_maxYW 128 and no offset, grid (64, 0) lands at
// 192 and (0, 128) at 0.
long CSimMap::ScreenX(double gx, double gy) const {
    return static_cast<long>(std::trunc(static_cast<double>(m_maxYW + m_xOffset) + gx - gy));
}

// A grid unit along either axis lowers the point by half a pixel and z raises it; m_maxH leaves
// room for the tallest tower. With m_maxH 128, grid (64, 0) at z 0 gives 160.
long CSimMap::ScreenY(double gx, double gy, double z) const {
    return static_cast<long>(std::trunc(static_cast<double>(m_maxH) + (gx + gy) / 2.0 - z));
}

void CSimMap::Create() {
    RunLoggedMapStep("CSimMap::Create", [&] { Redraw(); });
}

namespace {

// Mapped descendants of every node below the root, in one walk: asking each
// node in turn would cost a deep chain quadratic time.
std::unordered_map<const CTreePageStruct*, long> CountAllDescendants(const CTreePageStruct* root) {
    std::unordered_map<const CTreePageStruct*, long> counts;
    if (!root) return counts;
    struct Frame {
        const CTreePageStruct* node;
        const CTreePageStruct* child;
    };
    // An explicit stack keeps a deep tree from exhausting the call stack. Each frame holds the
    // next child to visit, and a node's total is complete when its frame is popped.
    std::vector<Frame> stack{{root, CTreePageStruct::FindFirstMappedChild(root)}};
    counts.emplace(root, 0);
    while (!stack.empty()) {
        Frame& top = stack.back();
        const CTreePageStruct* child = top.child;
        if (child) {
            // The cursor moves on before push_back, which may reallocate the stack and invalidate
            // top.
            top.child = CTreePageStruct::FindNextMappedSibling(child);
            if (counts.emplace(child, 0).second) stack.push_back({child, CTreePageStruct::FindFirstMappedChild(child)});
            continue;
        }
        const CTreePageStruct* done = top.node;
        stack.pop_back();
        // A finished node adds itself and its subtree to its parent: a root with one leaf and one
        // child that has two leaves gets 1 + 3 = 4.
        if (!stack.empty()) counts[stack.back().node] += 1 + counts[done];
    }
    return counts;
}

}  // namespace

// Walks the tree breadth-first with the cell array as its own queue: the loop reads cell i while
// children are appended at m_cellCount. That keeps a cell's children in one unbroken index range,
// which HasChildren, LayoutCell and the label code rely on. The cells must already be created and
// reset.
void CSimMap::BuildTree() {
    m_cells[0]->m_page = GetRootPage();
    const auto descendants = CountAllDescendants(GetRootPage() ? GetRootPage()->GetTreeNode() : nullptr);
    m_cellCount = 1;
    for (long i = 0; i < m_cellCount && i < kMaxCells; ++i) {
        CSimCell& cell = *m_cells[static_cast<std::size_t>(i)];
        const CTreePageStruct* node = cell.m_page ? cell.m_page->GetTreeNode() : nullptr;
        if (!node) continue;
        const auto count = descendants.find(node);
        cell.m_descendants = count != descendants.end() ? count->second : CTreePageStruct::CountMappedDescendants(node);
        cell.m_firstChild = m_cellCount;
        for (const CTreePageStruct* child = CTreePageStruct::FindFirstMappedChild(node); child;
             child = CTreePageStruct::FindNextMappedSibling(child)) {
            CPage* page = child->GetPage();
            const CLink* link = page ? page->GetOwnLink() : nullptr;
            if (!page || (link && (link->GetKind() == 11 || link->GetLocality() == kLocalityOffSite))) continue;
            if (m_cellCount >= kMaxCells) break;
            CSimCell& next = *m_cells[static_cast<std::size_t>(m_cellCount++)];
            next.m_page = page;
            next.m_parent = &cell;
        }
        cell.m_lastChild = m_cellCount - 1;
    }
    if (m_cellCount >= kMaxCells) m_clipped = 1;
}

// Fixes a cell's position, size, cursors and marker, but commits it only if GrowBounds accepts the
// larger picture. False means the cell stays unplaced and out of the buckets, and LayoutCell then
// skips its children.
bool CSimMap::PlaceCell(CSimCell& cell, long x, long y, int side, long size, long depth) {
    cell.m_placed = 1;
    cell.m_depth = static_cast<std::int16_t>(depth);
    cell.m_x = x;
    cell.m_y = y;
    cell.m_side = static_cast<std::uint8_t>(side);
    cell.m_w = Cut16(size * StyleValue(*this, &CSimMapStyle::m_spacing, 4) / 4);
    // With the fallback drop height 8, a level of 64 gives 64 * 8 / 4 = 128. An override of
    // GetLevel may gather data on this call, as the error map does.
    cell.m_h = Cut16(cell.GetLevel(size) * StyleValue(*this, &CSimMapStyle::m_dropHeight, 8) / 4);
    // Sizes -1, 0 and 1 take step 1, because a step of zero would keep the cursor loops in
    // LayoutCell from ending. Size 64 steps by 32.
    cell.m_step = static_cast<unsigned long>(size + 1) < 3 ? 1 : size / 2;
    cell.m_cursorAX = x + size;
    cell.m_cursorAY = y;
    cell.m_cursorBX = x;
    cell.m_cursorBY = y + size;
    if (depth == 0) {
        const CSite* site = g_theWeb.GetStartSite();
        // A map whose root is not the site's start page gets the -1 marker, which DrawSubMapMarker
        // draws as a minus; other indexes become a plus.
        if (!site || cell.m_page != site->GetStartPage()) cell.m_subMapIndex = -1;
    } else if (depth == 1) {
        const long children = HasChildren(cell) ? cell.m_lastChild - cell.m_firstChild + 1 : 0;
        // A sub map is offered only when there are pages below the direct children: 3 children and
        // 3 descendants get none, 3 children and 5 descendants take the next index.
        if (cell.m_descendants >= 2 && cell.m_descendants > children) cell.m_subMapIndex = NextSubMapIndex();
    }
    const long maxYW = std::max(m_maxYW, cell.m_y + cell.m_w);
    const long maxXW = std::max(m_maxXW, cell.m_x + cell.m_w);
    const long maxH = std::max(m_maxH, cell.m_h);
    // The tower's front corner is at grid (x + w, y + w), so half of x + y + 2w plus the tallest
    // height is the lower edge. A lone root 64 wide and 128 high gives 64 + 128 = 192.
    const long maxDiag = std::max(m_maxDiag, cell.m_x + cell.m_y + 2 * cell.m_w);
    const EngineRect extent{0, 0, maxXW + maxYW, static_cast<std::int64_t>(static_cast<double>(maxDiag) * 0.5 + static_cast<double>(maxH))};
    const bool ok = GrowBounds(extent);
    if (!ok) {
        cell.m_placed = 0;
        return false;
    }
    m_maxYW = maxYW;
    m_maxXW = maxXW;
    m_maxH = maxH;
    m_maxDiag = maxDiag;
    // x + y grows towards the viewer, so walking the buckets in order paints the back towers
    // first; appending at the tail keeps placement order within a diagonal.
    const auto bucket = static_cast<std::size_t>(cell.m_x + cell.m_y);
    if (bucket < m_bucketHeads.size()) {
        cell.m_next = nullptr;
        if (m_bucketTails[bucket]) {
            m_bucketTails[bucket]->m_next = &cell;
        } else {
            m_bucketHeads[bucket] = &cell;
        }
        m_bucketTails[bucket] = &cell;
    }
    return true;
}

// Places a cell, then its children along two edges, A to the right and B to the left, recursing
// with half the size. The cursors live in the cells so that a nested call can push those of its
// ancestors. It needs freshly reset cells, since m_placed marks the children already used.
void CSimMap::LayoutCell(CSimCell& cell, long x, long y, int side, long size, long depth) {
    if (!PlaceCell(cell, x, y, side, size, depth) || !HasChildren(cell)) return;
    // Children by fewest descendants, first of equals first: sorted once, the
    // first unplaced one is the cursor's.
    std::vector<CSimCell*> order;
    order.reserve(static_cast<std::size_t>(cell.m_lastChild - cell.m_firstChild + 1));
    for (long i = cell.m_firstChild; i <= cell.m_lastChild; ++i) order.push_back(m_cells[static_cast<std::size_t>(i)].get());
    std::stable_sort(order.begin(), order.end(),
                     [](const CSimCell* a, const CSimCell* b) { return a->m_descendants < b->m_descendants; });
    std::size_t next = 0;
    long edgeCounts[2] = {0, 0};
    const long maxDepth = std::min<long>(StyleValue(*this, &CSimMapStyle::m_depth, 3), kMaxLayoutDepth);
    for (std::size_t k = 0; k < order.size(); ++k) {
        while (next < order.size() && order[next]->m_placed) ++next;
        CSimCell* child = next < order.size() ? order[next] : nullptr;
        // Children change edges in pairs, which keeps the two about even: k from 0 gives A B B A A
        // B B A under side 0 and B A A B B A A B under side 1.
        const bool edgeA = ((static_cast<long>(k) + 2 * side + 1) & 2) == 0;
        const long px = edgeA ? cell.m_cursorAX : cell.m_cursorBX;
        const long py = edgeA ? cell.m_cursorAY : cell.m_cursorBY;
        if (px > kMaxGrid || py > kMaxGrid) {
            m_clipped = 1;
            return;
        }
        const long reachX = edgeA ? cell.m_cursorAX : cell.m_cursorBX;
        const long reachY = edgeA ? cell.m_cursorAY : cell.m_cursorBY;
        // Moves the ancestors' cursors beyond the position this child takes; otherwise a later
        // child of theirs could land on the same ground. They advance in whole steps: a cursor at
        // 64 with step 32 and a reach of 96 goes to 128.
        for (CSimCell* q = cell.m_parent; q; q = q->m_parent) {
            if (edgeA) {
                if (reachX >= q->m_cursorAX) {
                    q->m_cursorAY = q->m_y;
                    while (q->m_cursorAX <= reachX) q->m_cursorAX += q->m_step;
                }
                if (reachY >= q->m_cursorBY) {
                    q->m_cursorBX = q->m_x;
                    while (q->m_cursorBY <= reachY) q->m_cursorBY += q->m_step;
                }
            } else {
                if (reachY >= q->m_cursorBY) {
                    q->m_cursorBX = q->m_x;
                    while (q->m_cursorBY <= reachY) q->m_cursorBY += q->m_step;
                }
                if (reachX >= q->m_cursorAX) {
                    q->m_cursorAY = q->m_y;
                    while (q->m_cursorAX <= reachX) q->m_cursorAX += q->m_step;
                }
            }
        }
        // The child's place is already in px and py, so the cursor can move on. For a root of size
        // 64 with childless children, A gives (64, 0), B gives (0, 64) and (32, 64), then A gives
        // (64, 32); B's next place is (0, 96), because its x had reached m_cursorAX.
        if (edgeA) {
            cell.m_cursorAY += cell.m_step;
            if (cell.m_cursorAY >= cell.m_cursorBY) {
                cell.m_cursorAY = cell.m_y;
                cell.m_cursorAX += cell.m_step;
            }
        } else {
            cell.m_cursorBX += cell.m_step;
            if (cell.m_cursorBX >= cell.m_cursorAX) {
                cell.m_cursorBX = cell.m_x;
                cell.m_cursorBY += cell.m_step;
            }
        }
        if (!child) continue;
        child->m_order = edgeCounts[edgeA ? 0 : 1]++;
        // At the depth limit nothing is placed, though the cursors have moved and the ground stays
        // reserved. The size halves with each level: 64, 32, 16, 8.
        if (depth < maxDepth) LayoutCell(*child, px, py, edgeA ? 1 : 0, size / 2, depth + 1);
    }
}

// The order matters: cells are reset before BuildTree, tower extents are final before labels are
// measured, and the canvas size is known only after both.
void CSimMap::Redraw() {
    RunLoggedMapStep("CSimMap::Redraw", [&] {
        for (long i = 0; i < kMaxCells; ++i) {
            auto& cell = m_cells[static_cast<std::size_t>(i)];
            // Created here and not in the constructor, where the virtual NewCell could not reach
            // an override.
            if (!cell) cell.reset(NewCell());
            cell->m_index = i;
            cell->Reset();
        }
        std::fill(m_bucketHeads.begin(), m_bucketHeads.end(), nullptr);
        std::fill(m_bucketTails.begin(), m_bucketTails.end(), nullptr);
        ResetBounds();
        m_xOffset = m_maxXW = m_maxYW = m_maxH = m_maxDiag = 0;
        m_cellCount = 0;
        if (GetRootPage()) {
            BuildTree();
            LayoutCell(*m_cells[0], 0, 0, 0, 64, 0);
        }
        m_width = m_maxXW + m_maxYW;
        m_height = static_cast<long>(static_cast<double>(m_maxDiag) * 0.5 + static_cast<double>(m_maxH));

        // Measuring text needs a drawing context, so a one-pixel canvas serves until the labels
        // have grown the bounds.
        CreateCanvas(1, 1);
        CDrawingContext* measure = BeginDrawing();
        const CSimCell& root = *m_cells[0];
        if (root.m_page && HasChildren(root)) {
            for (long i = root.m_firstChild; i <= root.m_lastChild && i < kMaxCells; ++i) {
                const CSimCell& child = *m_cells[static_cast<std::size_t>(i)];
                if (!child.m_placed) continue;
                EngineRect label = ChildLabelRect(measure, child);
                InflateRect(&label, 10, 10);
                GrowBounds(label);
            }
        }
        EndDrawing();

        const EngineRect& bounds = GetBounds();
        CreateCanvas(bounds.right - bounds.left, bounds.bottom - bounds.top);
        // Labels on the left can reach negative x: a left bound of -120 shifts the whole picture
        // by 120. The offset was still 0 while they were measured.
        m_xOffset = static_cast<long>(-bounds.left);
        DrawCells(BeginDrawing());
        EndDrawing();
    });
}

// Draws the two visible walls, the right one darker, and a lighter roof on request. With h 0 the
// walls collapse to lines and only the flat plot shows.
void CSimMap::DrawTower(CDrawingContext* context, long x, long y, long w, long h, DrawColor color, bool top,
                        bool outline) {
    const long sx = ScreenX(x, y);
    const long sy = ScreenY(x, y, 0);
    const long hw = w / 2;
    const DrawPoint left[] = {{sx - w, sy + hw}, {sx - w, sy + hw - h}, {sx, sy + 2 * hw - h}, {sx, sy + 2 * hw}};
    context->SetBrush(color);
    context->Polygon(left, 4);
    const DrawPoint right[] = {{sx + w, sy + hw}, {sx + w, sy + hw - h}, {sx, sy + 2 * hw - h}, {sx, sy + 2 * hw}};
    context->SetBrush(AdjustColorBrightness(color, -51));
    context->Polygon(right, 4);
    if (!top) return;
    const DrawPoint face[] = {{sx - w, sy + hw - h}, {sx, sy - h}, {sx + w, sy + hw - h}, {sx, sy + 2 * hw - h},
                              {sx - w, sy + hw - h}};
    context->SetBrush(AdjustColorBrightness(color, 51));
    context->Polygon(face, 4);
    if (!outline) return;
    context->SetPen(kPenDot, 1, AdjustColorBrightness(color, 51));
    context->Polygon(face, 5);
}

// Draws the marker on the back corner of the roof with a link of its own; callers end the page
// link first so that the two do not nest.
void CSimMap::DrawSubMapMarker(CDrawingContext* context, const CSimCell& cell) {
    if (cell.m_subMapIndex == 0) return;
    const long tx = ScreenX(cell.m_x, cell.m_y);
    const long ty = ScreenY(cell.m_x, cell.m_y, cell.m_h);
    WriteSubMapLink(context, cell.m_subMapIndex, !(GetSubMapMode() == 1 && cell.m_subMapIndex != -1));
    context->SetBrush(0x00FFFF);
    const DrawPoint marker[] = {{tx, ty}, {tx + 12, ty + 6}, {tx, ty + 12}, {tx - 12, ty + 6}};
    context->Polygon(marker, 4);
    context->MoveTo(tx - 3, ty + 6);
    context->LineTo(tx + 4, ty + 6);
    if (cell.m_subMapIndex != -1) {
        context->MoveTo(tx, ty + 3);
        context->LineTo(tx, ty + 10);
    }
    context->EndLink();
}

void CSimMap::DrawBuckets(CDrawingContext* context) {
    for (CSimCell* head : m_bucketHeads)
        for (CSimCell* cell = head; cell; cell = cell->m_next) cell->Draw(context, *this);
}

void CSimMap::DrawCells(CDrawingContext* context) {
    if (!context) return;
    DrawBuckets(context);
    DrawRootLabel(context);
    DrawChildLabels(context);
}

// Labels are stacked from the top by m_order, 10 pixels away from the upright line that leads to
// them. With text 16 pixels high, row 2 spans 32 to 56, half a line more than the row spacing.
EngineRect CSimMap::ChildLabelRect(CDrawingContext* context, const CSimCell& cell) {
    const NarrowString label = GetPageLabel(cell.m_page);
    const DrawSize extent = context ? context->GetTextExtent(label.c_str()) : DrawSize{};
    const double a = cell.m_side == 1 ? static_cast<double>(cell.m_w) / 2 + static_cast<double>(cell.m_x + m_xOffset)
                                      : static_cast<double>(m_xOffset) - (static_cast<double>(cell.m_w) / 2 + static_cast<double>(cell.m_y));
    const auto base = static_cast<std::int64_t>(std::trunc(static_cast<double>(m_maxYW) + a));
    EngineRect rect;
    rect.top = extent.cy * cell.m_order;
    rect.bottom = rect.top + extent.cy + extent.cy / 2;
    if (cell.m_side == 1) {
        rect.left = base + 10;
        rect.right = base + extent.cx + 10;
    } else {
        rect.left = base - extent.cx - 10;
        rect.right = base - 10;
    }
    return rect;
}

void CSimMap::DrawChildLabels(CDrawingContext* context) {
    const CSimCell& root = *m_cells[0];
    if (!root.m_page || !HasChildren(root)) return;
    // The front tower of each column and side: one maximum per column.
    std::unordered_map<long, long> frontA;
    std::unordered_map<long, long> frontB;
    const long last = std::min(root.m_lastChild, kMaxCells - 1);
    for (long i = root.m_firstChild; i <= last; ++i) {
        const CSimCell& child = *m_cells[static_cast<std::size_t>(i)];
        if (!child.m_placed) continue;
        if (child.m_side == 1) {
            auto [it, added] = frontA.emplace(child.m_x, child.m_y);
            if (!added) it->second = std::max(it->second, child.m_y);
        } else {
            auto [it, added] = frontB.emplace(child.m_y, child.m_x);
            if (!added) it->second = std::max(it->second, child.m_x);
        }
    }
    // A second pass is needed because a column's front tower is known only once all children have
    // been seen.
    for (long i = root.m_firstChild; i <= last; ++i) {
        const CSimCell& child = *m_cells[static_cast<std::size_t>(i)];
        if (!child.m_placed) continue;
        const bool front = child.m_side == 1 ? child.m_y >= frontA[child.m_x] : child.m_x >= frontB[child.m_y];
        DrawChildLabel(context, child, front);
    }
}

// Ties a label to its tower: from the roof centre back to the grid's edge at roof height, along an
// upright to the label's row, then a 7-pixel tick to the text. Towers of one column share the
// upright, so only the front one draws the first stretch.
void CSimMap::DrawChildLabel(CDrawingContext* context, const CSimCell& cell, bool front) {
    context->SetPen(kPenDot, 1, ColorBlack());
    const bool right = cell.m_side == 1;
    const long h = cell.m_w / 2 + (right ? cell.m_x : cell.m_y);
    const long ax = m_maxYW + m_xOffset + (right ? h : -h);
    const long ay = m_maxH + h / 2 - cell.m_h;
    if (front) {
        context->MoveTo(ScreenX(cell.m_x, cell.m_y), m_maxH + (cell.m_x + cell.m_y + cell.m_w) / 2 - cell.m_h);
        context->LineTo(ax, ay);
    }
    EngineRect rect = ChildLabelRect(context, cell);
    const std::int64_t mid = (rect.top + rect.bottom) / 2;
    const long tick = right ? 7 : -7;
    const int flags = right ? 0x824 : 0x826;
    // The roof is too near the label's row for an upright, so a short mark sits at roof height
    // instead: with the row's middle at 44, an ay of 50 is less than 54.
    if (ay < mid + 10) {
        const std::int64_t height = rect.bottom - rect.top;
        rect.top = ay - height / 2;
        rect.bottom = rect.top + height;
        context->MoveTo(ax, ay);
        context->LineTo(ax + tick, ay);
        context->DrawText("(...)", &rect, flags);
        return;
    }
    context->MoveTo(ax, ay);
    context->LineTo(ax, mid);
    context->LineTo(ax + tick, mid);
    const NarrowString label = GetPageLabel(cell.m_page);
    context->DrawText(label.c_str(), &rect, flags | 0x8000);
    const CMapStyle* style = GetStyle();
    if (style && style->m_noteStyle.m_value != 0) {
        const EngineRect note = right ? EngineRect{m_width / 2 + 4, rect.top, rect.left - 4, m_height / 2}
                                      : EngineRect{rect.right + 4, rect.top, m_width / 2 - 4, m_height / 2};
        DrawNote(context, cell.m_page, style, note, right ? 2 : 0);
    }
}

void CSimMap::DrawRootLabel(CDrawingContext* context) {
    const CSimCell& root = *m_cells[0];
    if (!root.m_page || !root.m_placed) return;
    const long sx = ScreenX(root.m_x, root.m_y);
    const long cy = m_maxH + (root.m_x + root.m_y + root.m_w) / 2 - root.m_h;
    EngineRect rect{sx - root.m_w, cy, sx + root.m_w, cy + 1};
    const NarrowString label = GetPageLabel(root.m_page);
    context->MeasureText(label.c_str(), &rect, true);
    // The box starts one pixel high at the roof centre; shifting it up by half its measured height
    // centres the text there.
    OffsetRect(&rect, 0, -(rect.bottom - rect.top) / 2);
    const CMapStyle* style = GetStyle();
    const auto color = static_cast<DrawColor>(style ? style->m_mapFontColor.m_value : -1);
    context->SetTextColor(color == kNoColor ? ColorBlack() : color);
    context->DrawHaloText(label.c_str(), &rect, kDrawTextCenter);
    DrawNote(context, root.m_page, style, EngineRect{rect.left, rect.bottom + 4, rect.right, m_height}, 1);
}

void CSimMap::AddCellLink(const CSimCell& cell) {
    if (IsSvgOutput() || !IsHtmlOpen() || !cell.m_page) return;
    RunLoggedMapStep("CImageMap::AddLink", [&] {
        const CLink* link = cell.m_page->GetOwnLink();
        const NarrowString href =
            UtfAsString(UrlToHtml(GetCellUrl(cell.m_page).c_str(), link ? link->GetScheme() : 0));
        const NarrowString alt =
            GetTooltip(cell, UtfAsString(XmlEscape(GetPageFullTitle(cell.m_page).c_str(), kXmlEscapeUtf8)));
        const long tx = ScreenX(cell.m_x, cell.m_y);
        const long ty = ScreenY(cell.m_x, cell.m_y, cell.m_h);
        const long w = cell.m_w;
        const long hw = w / 2;
        auto point = [](long x, long y) { return std::to_string(x) + "," + std::to_string(y); };
        NarrowString coords;
        if (cell.m_subMapIndex == 0) {
            // The roof, drawn in by 4 pixels at the sides and 2 at top and bottom: a back corner
            // at (100, 50) and width 64 give 40,82, 100,52, 160,82 and 100,112.
            coords = point(tx - w + 4, ty + hw) + "," + point(tx, ty + 2) + "," + point(tx + w - 4, ty + hw) + "," +
                     point(tx, ty + 2 * hw - 2);
            WriteHtml("<area shape=\"poly\" coords=\"" + coords + "\" href=\"" + href + "\" alt=\"" + alt + "\" >\n");
        } else {
            // Here the outline dips below the marker, 2 pixels clear of its lower edges, so that
            // the marker keeps its own link area.
            coords = point(tx - w + 4, ty + hw) + "," + point(tx, ty + 2 * hw - 2) + "," + point(tx + w - 4, ty + hw) +
                     "," + point(tx + 12, ty + 8) + "," + point(tx, ty + 14) + "," + point(tx - 12, ty + 8);
            WriteHtml("<area shape=\"poly\" coords=\"" + coords + "\" href=\"" + href + "\" alt=\"" + alt + "\">\n");
        }
    });
}

NarrowString CSimMap::GetTooltip(const CSimCell& cell, const NarrowString& text) {
    return const_cast<CSimCell&>(cell).GetTooltip(*this, text);
}

// Runs the base save, then the graphics, then the image map with its sub maps, the last two only
// when their flags are set. Sub maps can come through here as well, so only the root map moves the
// progress bar.
void CSimMap::Save(const WideString& target, long flags, long depth) {
    RunLoggedMapStep("CSimMap::Save", [&] {
        const bool root = GetRootMap() == this;
        long total = 1;
        if (root) {
            total = std::max(GetPrintPageCount(), 1L);
            HostSetProgressRange(0, 30);
        }
        CSiteMap::Save(target.empty() ? GetDocumentPath() : target, flags, depth);
        if (root) HostSetProgressRange(30, 100);
        if (flags & kMapSaveReportGraphics) {
            SaveSvg(GetStartPagePath(), flags);
            if (root) {
                HostSetSubProgress(100 / total);
            } else {
                ReleaseBitmap();
            }
        }
        if (!(flags & kMapSaveReport)) return;
        OpenHtml(GetStartPagePath(), flags);
        long done = 0;
        for (long i = 0; i < m_cellCount && i < kMaxCells; ++i) {
            const CSimCell& cell = *m_cells[static_cast<std::size_t>(i)];
            if (!cell.m_page) continue;
            AddCellLink(cell);
            if (cell.m_subMapIndex == 0) continue;
            const long tx = ScreenX(cell.m_x, cell.m_y);
            const long ty = ScreenY(cell.m_x, cell.m_y, cell.m_h);
            const EngineRect marker{tx - 12, ty, tx + 12, ty + 12};
            // The -1 marker gets a link area, but no sub map is saved for it and the progress
            // count stays as it is.
            if (cell.m_subMapIndex == -1) {
                WriteSubMapArea(-1, marker);
                continue;
            }
            if (SaveSubMap(cell.m_subMapIndex, cell.m_page, flags, depth)) {
                WriteSubMapArea(cell.m_subMapIndex, marker);
            } else {
                WriteDisabledSubMapArea(cell.m_subMapIndex, marker);
            }
            ++done;
            // With 3 markers the total is 8, so the first sub map brings the bar to 3 * 100 / 8 =
            // 37, up from 12 after the graphics.
            if (root) HostSetSubProgress((done + 2) * 100 / total);
        }
        CloseHtml(nullptr);
        if (root) HostSetSubProgress(100);
    });
}
