/*
 * Plain arithmetic on the edges of a caller's rectangle, changed in place; nothing is clamped or
 * put in order, and the emptiness test decides how a union starts.
 */
#include "Linux/EngineRect.h"

#include <algorithm>

// Only equal edges count as empty: a rectangle with left 5 and right 3 does not.
bool IsEngineRectEmpty(const EngineRect& rect) { return rect.left == rect.right || rect.top == rect.bottom; }

void SetRectEmpty(EngineRect* rect) { *rect = EngineRect{}; }

void SetRect(EngineRect* rect, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
    *rect = EngineRect{left, top, right, bottom};
}

void UnionRect(EngineRect* destination, const EngineRect* a, const EngineRect* b) {
    if (IsEngineRectEmpty(*a)) {
        *destination = *b;
        return;
    }
    // Copies first: destination may be a or b.
    EngineRect ra = *a;
    EngineRect rb = *b;
    destination->left = std::min(ra.left, rb.left);
    destination->top = std::min(ra.top, rb.top);
    // An empty b still stretches the result: {0,0,10,10} with {20,0,20,5} gives {0,0,20,10}.
    destination->right = std::max(ra.right, rb.right);
    destination->bottom = std::max(ra.bottom, rb.bottom);
}

void OffsetRect(EngineRect* rect, std::int64_t dx, std::int64_t dy) {
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
}

void InflateRect(EngineRect* rect, std::int64_t dx, std::int64_t dy) {
    rect->left -= dx;
    rect->top -= dy;
    rect->right += dx;
    rect->bottom += dy;
}
