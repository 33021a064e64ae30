#include "drivers/common/hq_scalers.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"

// hq2x and hq3x (Maxim Stepin's rules). Each pixel is compared with its eight neighbours in YUV;
// the eight answers form a pattern, and the pattern picks for every output sub-pixel a blend of
// the centre with one or two neighbours. The rules below are written for the top-left corner of
// the output block; the other three corners use the same rules on the neighbourhood turned by
// 90, 180 and 270 degrees, so one corner's table covers all four.
//
// Neighbour positions, in the top-left corner's frame:
//   0 1 2        pattern bit 0 for position 0, ... bit 3 for 3,
//   3 4 5        bit 4 for 5, ... bit 7 for 8 (4 is the centre).
//   6 7 8        For that corner 0 is the diagonal, 3 the left side, 1 the upper side.

namespace {

constexpr int kYThreshold = 48;
constexpr int kUThreshold = 7;
constexpr int kVThreshold = 6;

// The low bits stay clear (white is F8FCF8), so sums of up to four weighted colours never carry
// from one channel into the next.
uint32_t ExpandTo888(uint32_t colour565) {
    return (colour565 & 0xF800) << 8 | (colour565 & 0x07E0) << 5 | (colour565 & 0x001F) << 3;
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

// A blend: weights of the centre, the diagonal, the left and the upper neighbour (top-left frame);
// they add up to 1 << shift. The channels are divided separately, rounding down.
struct Blend {
    uint8_t centre, diagonal, left, up, shift;
};

// The hq2x corner blends, named by their weights.
enum Hq2xBlend : uint8_t {
    kCentre,           // the centre as it is
    k31Diagonal,       // 3:1 centre, diagonal
    k31Left,           // 3:1 centre, left
    k31Up,             // 3:1 centre, up
    k211Sides,         // 2:1:1 centre, left, up
    k211DiagonalUp,    // 2:1:1 centre, diagonal, up
    k211DiagonalLeft,  // 2:1:1 centre, diagonal, left
    k521Up,            // 5:2:1 centre, up, left
    k521Left,          // 5:2:1 centre, left, up
    k611Sides,         // 6:1:1 centre, left, up
    k233Sides,         // 2:3:3 centre, left, up
    k1411Sides,        // 14:1:1 centre, left, up
    kHq2xBlends
};

// clang-format off
constexpr Blend kHq2xWeights[kHq2xBlends] = {
    // centre diagonal left up shift
    { 1, 0, 0, 0, 0},  // kCentre
    { 3, 1, 0, 0, 2},  // k31Diagonal
    { 3, 0, 1, 0, 2},  // k31Left
    { 3, 0, 0, 1, 2},  // k31Up
    { 2, 0, 1, 1, 2},  // k211Sides
    { 2, 1, 0, 1, 2},  // k211DiagonalUp
    { 2, 1, 1, 0, 2},  // k211DiagonalLeft
    { 5, 0, 1, 2, 3},  // k521Up
    { 5, 0, 2, 1, 3},  // k521Left
    { 6, 0, 1, 1, 3},  // k611Sides
    { 2, 0, 3, 3, 3},  // k233Sides
    {14, 0, 1, 1, 4},  // k1411Sides
};
// clang-format on

// The extra comparison some patterns make between two neighbours (positions in the frame).
enum Check : uint8_t { kNoCheck, kUpRight, kDownLeft, kLeftUp };
constexpr int kCheckPositions[4][2] = {{0, 0}, {1, 5}, {7, 3}, {3, 1}};

// The corner's rules, first match wins: the pattern masked by `mask` equals `value`, and when a
// check is named it also has to find the two neighbours different.
struct Rule {
    uint8_t mask, value;
    Check check;
    Hq2xBlend blend;
};

// clang-format off
constexpr Rule kCornerRules[] = {
    // A step of a shallow edge, cut off by a third colour along the other side.
    {0xBF, 0x37, kUpRight,  k31Left},
    {0xDB, 0x13, kUpRight,  k31Left},
    {0xDB, 0x49, kDownLeft, k31Up},
    {0xEF, 0x6D, kDownLeft, k31Up},
    // Both sides differ from the centre and from each other: keep the corner sharp.
    {0x0B, 0x0B, kLeftUp,   kCentre},
    {0xFE, 0x4A, kLeftUp,   kCentre},
    {0xFE, 0x1A, kLeftUp,   kCentre},
    {0x6F, 0x2A, kLeftUp,   k31Diagonal},
    {0x5B, 0x0A, kLeftUp,   k31Diagonal},
    {0xBF, 0x3A, kLeftUp,   k31Diagonal},
    {0xDF, 0x5A, kLeftUp,   k31Diagonal},
    {0x9F, 0x8A, kLeftUp,   k31Diagonal},
    {0xCF, 0x8A, kLeftUp,   k31Diagonal},
    {0xEF, 0x4E, kLeftUp,   k31Diagonal},
    {0x3F, 0x0E, kLeftUp,   k31Diagonal},
    {0xFB, 0x5A, kLeftUp,   k31Diagonal},
    {0xBB, 0x8A, kLeftUp,   k31Diagonal},
    {0x7F, 0x5A, kLeftUp,   k31Diagonal},
    {0xAF, 0x8A, kLeftUp,   k31Diagonal},
    {0xEB, 0x8A, kLeftUp,   k31Diagonal},
    // One side differs.
    {0x0B, 0x08, kNoCheck,  k211DiagonalUp},
    {0x0B, 0x02, kNoCheck,  k211DiagonalLeft},
    // A lone pixel's corner.
    {0x2F, 0x2F, kNoCheck,  k1411Sides},
    // Shallow edges.
    {0xBF, 0x37, kNoCheck,  k521Up},
    {0xDB, 0x13, kNoCheck,  k521Up},
    {0xDB, 0x49, kNoCheck,  k521Left},
    {0xEF, 0x6D, kNoCheck,  k521Left},
    // The diagonal and one side differ.
    {0x1B, 0x03, kNoCheck,  k31Left},
    {0x4F, 0x43, kNoCheck,  k31Left},
    {0x8B, 0x83, kNoCheck,  k31Left},
    {0x6B, 0x43, kNoCheck,  k31Left},
    {0x4B, 0x09, kNoCheck,  k31Up},
    {0x8B, 0x89, kNoCheck,  k31Up},
    {0x1F, 0x19, kNoCheck,  k31Up},
    {0x3B, 0x19, kNoCheck,  k31Up},
    // A diagonal edge that goes on past the corner.
    {0x7E, 0x2A, kNoCheck,  k233Sides},
    {0xEF, 0xAB, kNoCheck,  k233Sides},
    {0xBF, 0x8F, kNoCheck,  k233Sides},
    {0x7E, 0x0E, kNoCheck,  k233Sides},
    {0xFB, 0x6A, kNoCheck,  k31Diagonal},
    {0x6F, 0x6E, kNoCheck,  k31Diagonal},
    {0x3F, 0x3E, kNoCheck,  k31Diagonal},
    {0xFB, 0xFA, kNoCheck,  k31Diagonal},
    {0xDF, 0xDE, kNoCheck,  k31Diagonal},
    {0xDF, 0x1E, kNoCheck,  k31Diagonal},
    // Neither side differs, or a diagonal edge through the corner.
    {0x0A, 0x00, kNoCheck,  k211Sides},
    {0x4F, 0x4B, kNoCheck,  k211Sides},
    {0x9F, 0x1B, kNoCheck,  k211Sides},
    {0x2F, 0x0B, kNoCheck,  k211Sides},
    {0xBE, 0x0A, kNoCheck,  k211Sides},
    {0xEE, 0x0A, kNoCheck,  k211Sides},
    {0x7E, 0x0A, kNoCheck,  k211Sides},
    {0xEB, 0x4B, kNoCheck,  k211Sides},
    {0x3B, 0x1B, kNoCheck,  k211Sides},
    // Everything else.
    {0x00, 0x00, kNoCheck,  k611Sides},
};
// clang-format on

// One corner's rule for one pattern: the blend when the check finds a difference, and otherwise.
struct CornerRule {
    Check check;
    Hq2xBlend differ, alike;
};

constexpr CornerRule Resolve(uint8_t pattern) {
    CornerRule rule{kNoCheck, kCentre, kCentre};
    bool checked = false;
    for (const Rule& row : kCornerRules) {
        if ((pattern & row.mask) != row.value) continue;
        if (row.check == kNoCheck) {
            rule.alike = row.blend;
            if (!checked) rule.differ = row.blend;
            return rule;
        }
        if (!checked) {
            checked = true;
            rule.check = row.check;
            rule.differ = row.blend;
        } else if (row.check != rule.check) {
            // A second, different check would need a deeper table; none of the rules does that.
            return CornerRule{kNoCheck, kCentre, kCentre};
        }
    }
    return rule;
}

// Where the positions of the top-left frame lie for each corner: the frame turned clockwise.
constexpr int kFrames[4][9] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8},  // top left
    {2, 5, 8, 1, 4, 7, 0, 3, 6},  // top right
    {8, 7, 6, 5, 4, 3, 2, 1, 0},  // bottom right
    {6, 3, 0, 7, 4, 1, 8, 5, 2},  // bottom left
};

constexpr int PatternBit(int position) {
    return position < 4 ? position : position - 1;
}

constexpr uint8_t TurnPattern(uint8_t pattern, const int* frame) {
    uint8_t turned = 0;
    for (int position = 0; position < 9; ++position) {
        if (position == 4) continue;
        if (pattern >> PatternBit(frame[position]) & 1) turned |= static_cast<uint8_t>(1u << PatternBit(position));
    }
    return turned;
}

struct CornerTable {
    std::array<std::array<CornerRule, 256>, 4> rules{};
    std::array<std::array<uint8_t, 256>, 4> turned{};  // the pattern as the corner's frame sees it
};

constexpr CornerTable BuildCornerTable() {
    CornerTable table;
    for (int corner = 0; corner < 4; ++corner)
        for (int pattern = 0; pattern < 256; ++pattern) {
            const uint8_t turned = TurnPattern(static_cast<uint8_t>(pattern), kFrames[corner]);
            table.turned[corner][pattern] = turned;
            table.rules[corner][pattern] = Resolve(turned);
        }
    return table;
}

constexpr CornerTable kCornerTable = BuildCornerTable();

// The rules are the same seen in a mirror across the corner's diagonal (left and up swapped).
constexpr Hq2xBlend Mirrored(Hq2xBlend blend) {
    switch (blend) {
        case k31Left: return k31Up;
        case k31Up: return k31Left;
        case k211DiagonalUp: return k211DiagonalLeft;
        case k211DiagonalLeft: return k211DiagonalUp;
        case k521Up: return k521Left;
        case k521Left: return k521Up;
        default: return blend;
    }
}

constexpr bool RulesAreMirrorImages() {
    constexpr int kMirror[9] = {0, 3, 6, 1, 4, 7, 2, 5, 8};
    for (int pattern = 0; pattern < 256; ++pattern) {
        const CornerRule rule = Resolve(static_cast<uint8_t>(pattern));
        const CornerRule mirror = Resolve(TurnPattern(static_cast<uint8_t>(pattern), kMirror));
        const Check mirroredCheck = rule.check == kUpRight    ? kDownLeft
                                    : rule.check == kDownLeft ? kUpRight
                                                              : rule.check;
        if (mirror.check != mirroredCheck || mirror.differ != Mirrored(rule.differ) ||
            mirror.alike != Mirrored(rule.alike))
            return false;
    }
    return true;
}
static_assert(RulesAreMirrorImages());

// Weighted mean of four 0x00RRGGBB colours whose channels have clear low bits (see ExpandTo888).
uint32_t Mix(uint32_t centre, uint32_t diagonal, uint32_t left, uint32_t up, const Blend& w) {
    const uint32_t redBlue = (centre & 0xFF00FF) * w.centre + (diagonal & 0xFF00FF) * w.diagonal +
                             (left & 0xFF00FF) * w.left + (up & 0xFF00FF) * w.up;
    const uint32_t green = (centre & 0x00FF00) * w.centre + (diagonal & 0x00FF00) * w.diagonal +
                           (left & 0x00FF00) * w.left + (up & 0x00FF00) * w.up;
    return (redBlue >> w.shift & 0xFF00FF) | (green >> w.shift & 0x00FF00);
}

void Store(uint8_t* at, uint32_t pixel) {
    memcpy(at, &pixel, sizeof pixel);
}

// The 3 x 3 neighbourhood of one pixel with its pattern.
struct Window {
    uint16_t pixel[9];
    uint32_t rgb[9];
    uint8_t pattern;
};

class HqReader {
  public:
    HqReader(const HqTables& tables, const uint16_t* source, int pitch, int width, int height)
        : tables_(tables), source_(source), pitch_(pitch), width_(width), height_(height) {}

    // Neighbours beyond the picture repeat its border.
    Window At(int x, int y) const {
        Window w;
        const int left = x > 0 ? x - 1 : 0, right = x + 1 < width_ ? x + 1 : x;
        const int up = y > 0 ? y - 1 : 0, down = y + 1 < height_ ? y + 1 : y;
        const uint16_t* rows[3] = {source_ + up * pitch_, source_ + y * pitch_, source_ + down * pitch_};
        for (int r = 0; r < 3; ++r) {
            w.pixel[r * 3] = rows[r][left];
            w.pixel[r * 3 + 1] = rows[r][x];
            w.pixel[r * 3 + 2] = rows[r][right];
        }
        const uint16_t centre = w.pixel[4];
        const uint32_t centreYuv = tables_.yuv[centre];
        w.pattern = 0;
        for (int position = 0; position < 9; ++position) {
            w.rgb[position] = tables_.rgb[w.pixel[position]];
            if (position != 4 && w.pixel[position] != centre && YuvDiffer(centreYuv, tables_.yuv[w.pixel[position]]))
                w.pattern |= static_cast<uint8_t>(1u << PatternBit(position));
        }
        return w;
    }

    // The corner's blend for this window, with the colours it mixes in the corner's frame.
    Hq2xBlend CornerBlend(const Window& w, int corner) const {
        const CornerRule& rule = kCornerTable.rules[corner][w.pattern];
        if (rule.check == kNoCheck) return rule.alike;
        const int* frame = kFrames[corner];
        const uint16_t a = w.pixel[frame[kCheckPositions[rule.check][0]]];
        const uint16_t b = w.pixel[frame[kCheckPositions[rule.check][1]]];
        return a != b && YuvDiffer(tables_.yuv[a], tables_.yuv[b]) ? rule.differ : rule.alike;
    }

  private:
    const HqTables& tables_;
    const uint16_t* source_;
    int pitch_, width_, height_;
};

uint32_t MixInFrame(const Window& w, int corner, const Blend& blend) {
    const int* frame = kFrames[corner];
    return Mix(w.rgb[4], w.rgb[frame[0]], w.rgb[frame[3]], w.rgb[frame[1]], blend);
}

// Output cells of each corner: (column, row) in a 2 x 2 block.
constexpr int kCornerCells2[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// hq3x: the corner cell of a 3 x 3 block, and what the corner asks of the two edge cells beside
// it (the one towards its upper side and the one towards its left side).
enum Hq3xCorner : uint8_t {
    kCornerCentre,      // the centre as it is
    kCorner31Diagonal,  // 3:1 centre, diagonal
    kCorner31Left,      // 3:1 centre, left
    kCorner31Up,        // 3:1 centre, up
    kCorner211,         // 2:1:1 centre, left, up
    kCorner277,         // 2:7:7 centre, left, up
    kCorner11,          // 1:1 left, up
};
// clang-format off
constexpr Blend kHq3xCornerWeights[] = {
    // centre diagonal left up shift
    {1, 0, 0, 0, 0},  // kCornerCentre
    {3, 1, 0, 0, 2},  // kCorner31Diagonal
    {3, 0, 1, 0, 2},  // kCorner31Left
    {3, 0, 0, 1, 2},  // kCorner31Up
    {2, 0, 1, 1, 2},  // kCorner211
    {2, 0, 7, 7, 4},  // kCorner277
    {0, 0, 1, 1, 1},  // kCorner11
};
// clang-format on
// Edge cells (7:1, 3:1 or 1:3 of centre and the side neighbour), from the weakest blend to the
// strongest; of the two corners beside an edge cell the stronger wins. Plain: the centre when
// the neighbour differs, else 3:1.
enum Hq3xEdge : uint8_t { kEdgePlain, kEdge71, kEdge31, kEdge13 };

struct Hq3xCornerAction {
    Hq3xCorner cell;
    Hq3xEdge upEdge, leftEdge;
};

// The hq3x corner for an hq2x blend in the same place: a 45-degree cut through both sides takes
// most of the corner cell and an eighth of the edge cells; a steeper or shallower edge that goes
// on past the corner takes the corner cell whole, most of the edge cell along it and a quarter of
// the other; weaker blends keep the corner at half or three quarters of the centre.
Hq3xCornerAction Hq3xActionFor(Hq2xBlend blend, uint8_t turnedPattern) {
    constexpr uint8_t kBothSides = 0x0A, kUpperRightBit = 0x04;
    switch (blend) {
        case kCentre: return {kCornerCentre, kEdgePlain, kEdgePlain};
        case k31Diagonal:
        case k211DiagonalUp:
        case k211DiagonalLeft: return {kCorner31Diagonal, kEdgePlain, kEdgePlain};
        case k31Left: return {kCorner31Left, kEdgePlain, kEdgePlain};
        case k31Up: return {kCorner31Up, kEdgePlain, kEdgePlain};
        case k211Sides:
            if ((turnedPattern & kBothSides) == kBothSides) return {kCorner277, kEdge71, kEdge71};
            return {kCorner211, kEdgePlain, kEdgePlain};
        case k233Sides:
            // The edge runs on along the upper row when the upper right neighbour differs too.
            if (turnedPattern & kUpperRightBit) return {kCorner11, kEdge13, kEdge31};
            return {kCorner11, kEdge31, kEdge13};
        default: return {kCorner211, kEdgePlain, kEdgePlain};
    }
}

// Cells of a 3 x 3 block as (column, row): each corner's cell, its upper-side edge, its left-side edge.
constexpr int kCornerCells3[4][3][2] = {
    {{0, 0}, {1, 0}, {0, 1}},
    {{2, 0}, {2, 1}, {1, 0}},
    {{2, 2}, {1, 2}, {2, 1}},
    {{0, 2}, {0, 1}, {1, 2}},
};

uint32_t EdgeCell(uint32_t centre, uint32_t neighbour, bool differs, Hq3xEdge edge) {
    constexpr Blend k71{7, 1, 0, 0, 3}, k31{3, 1, 0, 0, 2}, k13{1, 3, 0, 0, 2};
    switch (edge) {
        case kEdge71: return Mix(centre, neighbour, 0, 0, k71);
        case kEdge31: return Mix(centre, neighbour, 0, 0, k31);
        case kEdge13: return Mix(centre, neighbour, 0, 0, k13);
        default: return differs ? centre : Mix(centre, neighbour, 0, 0, k31);
    }
}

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
            for (int corner = 0; corner < 4; ++corner) {
                const uint32_t out = MixInFrame(w, corner, kHq2xWeights[reader.CornerBlend(w, corner)]);
                Store(rows[kCornerCells2[corner][1]] + (2 * x + kCornerCells2[corner][0]) * 4, out);
            }
        }
    }
}

void Hq3x(const HqTables& tables, const uint16_t* source, int sourcePitch, uint8_t* destination, int destinationPitch,
          int width, int height) {
    if (!tables.rgb || !source || !destination || width <= 0 || height <= 0) return;
    const HqReader reader(tables, source, sourcePitch, width, height);
    // The edge cells (top, right, bottom, left) with the neighbour each faces.
    constexpr int kEdgeNeighbour[3][3] = {{-1, 1, -1}, {3, -1, 5}, {-1, 7, -1}};
    for (int y = 0; y < height; ++y) {
        uint8_t* rows[3];
        for (int r = 0; r < 3; ++r) rows[r] = destination + (3 * y + r) * destinationPitch;
        for (int x = 0; x < width; ++x) {
            const Window w = reader.At(x, y);
            const uint32_t centre = w.rgb[4];
            uint32_t cells[3][3];
            Hq3xEdge edges[3][3] = {};
            for (int corner = 0; corner < 4; ++corner) {
                const Hq3xCornerAction action =
                    Hq3xActionFor(reader.CornerBlend(w, corner), kCornerTable.turned[corner][w.pattern]);
                const int(*at)[2] = kCornerCells3[corner];
                cells[at[0][1]][at[0][0]] = MixInFrame(w, corner, kHq3xCornerWeights[action.cell]);
                Hq3xEdge& upEdge = edges[at[1][1]][at[1][0]];
                Hq3xEdge& leftEdge = edges[at[2][1]][at[2][0]];
                if (action.upEdge > upEdge) upEdge = action.upEdge;
                if (action.leftEdge > leftEdge) leftEdge = action.leftEdge;
            }
            cells[1][1] = centre;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    const int neighbour = kEdgeNeighbour[r][c];
                    if (neighbour < 0) continue;
                    const bool differs = w.pattern >> PatternBit(neighbour) & 1;
                    cells[r][c] = EdgeCell(centre, w.rgb[neighbour], differs, edges[r][c]);
                }
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) Store(rows[r] + (3 * x + c) * 4, cells[r][c]);
        }
    }
}
