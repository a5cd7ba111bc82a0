// Rectangles with the semantics of the Windows calls of the same names.
#pragma once

#include <cstdint>

struct EngineRect {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;
};

// Empty when left equals right or top equals bottom.
bool IsEngineRectEmpty(const EngineRect& rect);

void SetRectEmpty(EngineRect* rect);
void SetRect(EngineRect* rect, std::int64_t left, std::int64_t top, std::int64_t right,
             std::int64_t bottom);
// When a is empty the result is b unchanged; otherwise the bounding box of both
// (b takes part even when empty).
void UnionRect(EngineRect* destination, const EngineRect* a, const EngineRect* b);
void OffsetRect(EngineRect* rect, std::int64_t dx, std::int64_t dy);
// Grows the rectangle by dx on the left and right, dy on the top and bottom.
void InflateRect(EngineRect* rect, std::int64_t dx, std::int64_t dy);
