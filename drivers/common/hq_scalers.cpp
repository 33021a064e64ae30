#include "drivers/common/hq_scalers.h"

#include <cstdlib>
#include <cstring>

#include "core/alloc.h"

// Each output corner of a pixel looks at the two neighbours beside that corner (the sides) and
// the one diagonally past it. The corner takes one of three shapes:
//   solid:          at most one side differs from the centre, or the sides differ from each other.
//                   Straight edges and three-colour junctions stay sharp: the corner is the centre.
//   diagonal edge:  both sides differ from the centre, look alike, and so does the diagonal one.
//                   A 45-degree edge cuts the corner off through the middles of the two sides, so
//                   the corner is blended towards the sides by the share of its area past that line.
//   thin diagonal:  both sides differ and look alike, but the diagonal neighbour matches the centre:
//                   a one-pixel diagonal line (or a checkerboard) runs through the corner; it keeps
//                   mostly the centre colour so the line stays joined.
// "Differ" is the YUV comparison with thresholds 48, 7 and 6.

namespace {

constexpr int kYThreshold = 48;
constexpr int kUThreshold = 7;
constexpr int kVThreshold = 6;

uint32_t ExpandTo888(uint32_t colour565) {
    const uint32_t red = (colour565 >> 11) & 0x1F, green = (colour565 >> 5) & 0x3F, blue = colour565 & 0x1F;
    // Repeating the top bits in the low ones makes full intensity 0xFF.
    return ((red << 3 | red >> 2) << 16) | ((green << 2 | green >> 4) << 8) | (blue << 3 | blue >> 2);
}

uint32_t YuvOf(uint32_t rgb) {
    const int red = static_cast<int>(rgb >> 16), green = static_cast<int>(rgb >> 8 & 0xFF),
              blue = static_cast<int>(rgb & 0xFF);
    const int y = (red + green + blue) >> 2;
    const int u = 128 + ((red - blue) >> 2);
    const int v = 128 + ((2 * green - red - blue) >> 3);
    return static_cast<uint32_t>(y << 16 | u << 8 | v);
}

bool YuvDiffer(uint32_t first, uint32_t second) {
    const int dy = std::abs(static_cast<int>(first >> 16) - static_cast<int>(second >> 16));
    const int du = std::abs(static_cast<int>(first >> 8 & 0xFF) - static_cast<int>(second >> 8 & 0xFF));
    const int dv = std::abs(static_cast<int>(first & 0xFF) - static_cast<int>(second & 0xFF));
    return dy > kYThreshold || du > kUThreshold || dv > kVThreshold;
}

// Weighted mean of three 0x00RRGGBB colours whose weights add up to 1 << shift (at most 16).
uint32_t Mix(uint32_t a, uint32_t weightA, uint32_t b, uint32_t weightB, uint32_t c, uint32_t weightC, int shift) {
    const uint32_t redBlue = ((a & 0xFF00FF) * weightA + (b & 0xFF00FF) * weightB + (c & 0xFF00FF) * weightC) >> shift;
    const uint32_t green = ((a & 0x00FF00) * weightA + (b & 0x00FF00) * weightB + (c & 0x00FF00) * weightC) >> shift;
    return (redBlue & 0xFF00FF) | (green & 0x00FF00);
}

void Store(uint8_t* at, uint32_t pixel) {
    memcpy(at, &pixel, sizeof pixel);
}

enum class CornerShape { kSolid, kDiagonalEdge, kThinDiagonal };

// Neighbours numbered as on a keypad seen from above:
//   1 2 3
//   4 5 6
//   7 8 9
struct Window {
    uint16_t pixel[10];  // 565 colours, [5] the centre
    uint32_t rgb[10];    // the same as 0x00RRGGBB
    bool differs[10];    // from the centre
    uint8_t pattern;     // bit k-1 for neighbours 1-4, bit k-2 for 6-9: the differing ones
};

class HqReader {
  public:
    HqReader(const HqTables& tables, const uint16_t* source, int pitch, int width, int height)
        : tables_(tables), source_(source), pitch_(pitch), width_(width), height_(height) {}

    Window At(int x, int y) const {
        Window w;
        const int left = x > 0 ? x - 1 : 0, right = x + 1 < width_ ? x + 1 : x;
        const int up = y > 0 ? y - 1 : 0, down = y + 1 < height_ ? y + 1 : y;
        const int columns[3] = {left, x, right};
        const int rows[3] = {up, y, down};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) w.pixel[1 + r * 3 + c] = source_[rows[r] * pitch_ + columns[c]];
        const uint16_t centre = w.pixel[5];
        const uint32_t centreYuv = tables_.yuv[centre];
        w.pattern = 0;
        int bit = 0;
        for (int k = 1; k <= 9; ++k) {
            w.rgb[k] = tables_.rgb[w.pixel[k]];
            if (k == 5) {
                w.differs[k] = false;
                continue;
            }
            w.differs[k] = w.pixel[k] != centre && YuvDiffer(centreYuv, tables_.yuv[w.pixel[k]]);
            if (w.differs[k]) w.pattern |= static_cast<uint8_t>(1u << bit);
            ++bit;
        }
        return w;
    }

    CornerShape Shape(const Window& w, int sideA, int sideB, int corner) const {
        if (!w.differs[sideA] || !w.differs[sideB]) return CornerShape::kSolid;
        if (w.pixel[sideA] != w.pixel[sideB] && YuvDiffer(tables_.yuv[w.pixel[sideA]], tables_.yuv[w.pixel[sideB]]))
            return CornerShape::kSolid;
        return w.differs[corner] ? CornerShape::kDiagonalEdge : CornerShape::kThinDiagonal;
    }

  private:
    const HqTables& tables_;
    const uint16_t* source_;
    int pitch_, width_, height_;
};

// The four corners as (side, side, diagonal): top-left, top-right, bottom-left, bottom-right.
constexpr int kCorners[4][3] = {{2, 4, 1}, {2, 6, 3}, {8, 4, 7}, {8, 6, 9}};

}  // namespace

bool InitHqTables(HqTables& tables) {
    FreeHqTables(tables);
    tables.rgb = static_cast<uint32_t*>(CheckedAlloc(65536 * sizeof(uint32_t)));
    tables.yuv = static_cast<uint32_t*>(CheckedAlloc(65536 * sizeof(uint32_t)));
    if (!tables.rgb || !tables.yuv) {
        FreeHqTables(tables);
        return false;
    }
    for (uint32_t colour = 0; colour < 65536; ++colour) {
        tables.rgb[colour] = ExpandTo888(colour);
        tables.yuv[colour] = YuvOf(tables.rgb[colour]);
    }
    return true;
}

void FreeHqTables(HqTables& tables) {
    free(tables.rgb);
    free(tables.yuv);
    tables.rgb = tables.yuv = nullptr;
}

bool HqColoursDiffer(const HqTables& tables, uint16_t first, uint16_t second) {
    return first != second && YuvDiffer(tables.yuv[first], tables.yuv[second]);
}

void Hq2x(const HqTables& tables, const uint16_t* source, int sourcePitch, uint8_t* destination, int destinationPitch,
          int width, int height) {
    if (!tables.rgb || !source || !destination || width <= 0 || height <= 0) return;
    const HqReader reader(tables, source, sourcePitch, width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* rows[2] = {destination + 2 * y * destinationPitch, destination + (2 * y + 1) * destinationPitch};
        for (int x = 0; x < width; ++x) {
            const Window w = reader.At(x, y);
            for (int quadrant = 0; quadrant < 4; ++quadrant) {
                const int* corner = kCorners[quadrant];
                uint32_t out = w.rgb[5];
                if (w.pattern != 0) {
                    switch (reader.Shape(w, corner[0], corner[1], corner[2])) {
                        case CornerShape::kSolid: break;
                        // Half of the quadrant lies past the edge.
                        case CornerShape::kDiagonalEdge:
                            out = Mix(w.rgb[5], 2, w.rgb[corner[0]], 1, w.rgb[corner[1]], 1, 2);
                            break;
                        case CornerShape::kThinDiagonal:
                            out = Mix(w.rgb[5], 6, w.rgb[corner[0]], 1, w.rgb[corner[1]], 1, 3);
                            break;
                    }
                }
                Store(rows[quadrant >> 1] + (2 * x + (quadrant & 1)) * 4, out);
            }
        }
    }
}

void Hq3x(const HqTables& tables, const uint16_t* source, int sourcePitch, uint8_t* destination, int destinationPitch,
          int width, int height) {
    if (!tables.rgb || !source || !destination || width <= 0 || height <= 0) return;
    const HqReader reader(tables, source, sourcePitch, width, height);
    // Each edge sub-pixel (top, left, right, bottom) with the side neighbour it faces and the two
    // corners next to it (indices into kCorners).
    struct EdgeCell {
        int row, column, side, cornerA, cornerB;
    };
    constexpr EdgeCell kEdges[4] = {{0, 1, 2, 0, 1}, {1, 0, 4, 0, 2}, {1, 2, 6, 1, 3}, {2, 1, 8, 2, 3}};
    for (int y = 0; y < height; ++y) {
        uint8_t* rows[3];
        for (int r = 0; r < 3; ++r) rows[r] = destination + (3 * y + r) * destinationPitch;
        for (int x = 0; x < width; ++x) {
            const Window w = reader.At(x, y);
            const uint32_t centre = w.rgb[5];
            uint32_t cells[3][3];
            for (auto& row : cells)
                for (uint32_t& cell : row) cell = centre;
            if (w.pattern != 0) {
                CornerShape shapes[4];
                for (int k = 0; k < 4; ++k) {
                    const int* corner = kCorners[k];
                    shapes[k] = reader.Shape(w, corner[0], corner[1], corner[2]);
                    uint32_t& cell = cells[k >> 1 ? 2 : 0][k & 1 ? 2 : 0];
                    // A 45-degree edge through the middles of the sides leaves 1/8 of the corner
                    // sub-pixel on the centre's side.
                    if (shapes[k] == CornerShape::kDiagonalEdge)
                        cell = Mix(centre, 2, w.rgb[corner[0]], 7, w.rgb[corner[1]], 7, 4);
                    else if (shapes[k] == CornerShape::kThinDiagonal)
                        cell = Mix(centre, 6, w.rgb[corner[0]], 1, w.rgb[corner[1]], 1, 3);
                }
                // The same edge takes 1/8 of each edge sub-pixel it passes.
                for (const EdgeCell& edge : kEdges) {
                    const uint32_t cuts = (shapes[edge.cornerA] == CornerShape::kDiagonalEdge) +
                                          (shapes[edge.cornerB] == CornerShape::kDiagonalEdge);
                    if (cuts) cells[edge.row][edge.column] = Mix(centre, 8 - cuts, w.rgb[edge.side], cuts, 0, 0, 3);
                }
            }
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) Store(rows[r] + (3 * x + c) * 4, cells[r][c]);
        }
    }
}
