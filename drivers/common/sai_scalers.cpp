#include "drivers/common/sai_scalers.h"

#include <cstring>

// Shared idea: where four pixels meet (a junction), a diagonal pair of equal pixels is an edge or
// a line running through it. When both diagonals are pairs, the eight pixels around the 2 x 2
// block vote: the colour with fewer of them around is the thin feature (a line over a background)
// and wins the junction; an even vote means a real crossing and the four are averaged.
//   2xSaI samples at each pixel, half-way to its right and lower neighbours and at the junction
//   below right, so its output sits half a source pixel up and left of the others.
//   Super 2xSaI gives each quadrant of a pixel a quarter share of the junction at that corner, or
//   half of it when the other diagonal carries a line past the pixel.
//   Super Eagle keeps straight edges sharp and only blends a quadrant whose corner is crossed by a
//   diagonal of other pixels.

namespace {

// Packed 565 arithmetic: halves and quarters of each field, with the low bits carried separately.
constexpr uint32_t kColourMask = 0xF7DEF7DE;
constexpr uint32_t kLowPixelMask = 0x08210821;
constexpr uint32_t kQuarterColourMask = 0xE79CE79C;
constexpr uint32_t kQuarterLowPixelMask = 0x18631863;
constexpr uint32_t kRedBlueMask = 0xF81F;
constexpr uint32_t kGreenMask = 0x07E0;

uint16_t Average(uint32_t a, uint32_t b) {
    return static_cast<uint16_t>(((a & kColourMask) >> 1) + ((b & kColourMask) >> 1) + (a & b & kLowPixelMask));
}

uint16_t Average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    const uint32_t high = ((a & kQuarterColourMask) >> 2) + ((b & kQuarterColourMask) >> 2) +
                          ((c & kQuarterColourMask) >> 2) + ((d & kQuarterColourMask) >> 2);
    const uint32_t low = (((a & kQuarterLowPixelMask) + (b & kQuarterLowPixelMask) + (c & kQuarterLowPixelMask) +
                           (d & kQuarterLowPixelMask)) >>
                          2) &
                         kQuarterLowPixelMask;
    return static_cast<uint16_t>(high + low);
}

// Three parts a, one part b.
uint16_t ThreeToOne(uint32_t a, uint32_t b) {
    const uint32_t redBlue = (((a & kRedBlueMask) * 3 + (b & kRedBlueMask)) >> 2) & kRedBlueMask;
    const uint32_t green = (((a & kGreenMask) * 3 + (b & kGreenMask)) >> 2) & kGreenMask;
    return static_cast<uint16_t>(redBlue | green);
}

void Store(uint8_t* row, int column, uint16_t pixel) {
    memcpy(row + 2 * column, &pixel, sizeof pixel);
}

class Picture {
  public:
    Picture(const uint16_t* source, int pitch, int width, int height)
        : source_(source), pitch_(pitch), width_(width), height_(height) {}

    uint16_t At(int x, int y) const {
        x = x < 0 ? 0 : (x >= width_ ? width_ - 1 : x);
        y = y < 0 ? 0 : (y >= height_ ? height_ - 1 : y);
        return source_[y * pitch_ + x];
    }

    enum class Winner { kNone, kFlat, kMainDiagonal, kCrossDiagonal, kTie };
    struct Junction {
        uint16_t colour;
        Winner winner;
    };

    // The junction below right of (x, y): block (x, y) (x+1, y) / (x, y+1) (x+1, y+1).
    // Main diagonal: top left to bottom right; cross diagonal: top right to bottom left.
    Junction JunctionAt(int x, int y) const {
        const uint16_t topLeft = At(x, y), topRight = At(x + 1, y);
        const uint16_t bottomLeft = At(x, y + 1), bottomRight = At(x + 1, y + 1);
        const bool main = topLeft == bottomRight, cross = topRight == bottomLeft;
        if (main && cross) {
            if (topLeft == topRight) return {topLeft, Winner::kFlat};
            const int vote = Vote(x, y, topLeft, topRight);
            if (vote > 0) return {topLeft, Winner::kMainDiagonal};
            if (vote < 0) return {topRight, Winner::kCrossDiagonal};
            return {Average4(topLeft, topRight, bottomLeft, bottomRight), Winner::kTie};
        }
        if (main) return {topLeft, Winner::kMainDiagonal};
        if (cross) return {topRight, Winner::kCrossDiagonal};
        return {Average4(topLeft, topRight, bottomLeft, bottomRight), Winner::kNone};
    }

    // Positive when first is the rarer colour on the eight pixels bordering block (x, y).
    int Vote(int x, int y, uint16_t first, uint16_t second) const {
        const uint16_t ring[8] = {At(x, y - 1), At(x + 1, y - 1), At(x - 1, y), At(x - 1, y + 1),
                                  At(x + 2, y), At(x + 2, y + 1), At(x, y + 2), At(x + 1, y + 2)};
        int balance = 0;
        for (uint16_t pixel : ring) balance += (pixel == second) - (pixel == first);
        return balance;
    }

    int Width() const { return width_; }
    int Height() const { return height_; }

  private:
    const uint16_t* source_;
    int pitch_, width_, height_;
};

// Half-way between a and its neighbour b, with the junctions at both ends of their shared edge.
uint16_t EdgeMiddle(uint16_t a, uint16_t b, const Picture::Junction& oneEnd, const Picture::Junction& otherEnd) {
    if (a == b) return a;
    const int forA = (oneEnd.colour == a) + (otherEnd.colour == a);
    const int forB = (oneEnd.colour == b) + (otherEnd.colour == b);
    if (forA > forB) return a;
    if (forB > forA) return b;
    return Average(a, b);
}

// The four quadrants of pixel (x, y), each with its horizontal and vertical step to the corner.
constexpr int kSteps[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};

// Block origin of the junction at the corner of pixel (x, y) in direction (dx, dy).
int BlockOrigin(int coordinate, int step) {
    return step < 0 ? coordinate - 1 : coordinate;
}

template <typename QuadrantRule>
void EachQuadrant(const Picture& picture, uint8_t* destination, int destinationPitch, QuadrantRule rule) {
    for (int y = 0; y < picture.Height(); ++y) {
        uint8_t* rows[2] = {destination + 2 * y * destinationPitch, destination + (2 * y + 1) * destinationPitch};
        for (int x = 0; x < picture.Width(); ++x) {
            for (int quadrant = 0; quadrant < 4; ++quadrant) {
                const int dx = kSteps[quadrant][0], dy = kSteps[quadrant][1];
                Store(rows[quadrant >> 1], 2 * x + (quadrant & 1), rule(x, y, dx, dy));
            }
        }
    }
}

bool Usable(const uint16_t* source, const uint8_t* destination, int width, int height) {
    return source && destination && width > 0 && height > 0;
}

}  // namespace

void Scale2xSaI(const uint16_t* source, int sourcePitch, uint8_t* destination, int destinationPitch, int width,
                int height) {
    if (!Usable(source, destination, width, height)) return;
    const Picture picture(source, sourcePitch, width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* top = destination + 2 * y * destinationPitch;
        uint8_t* bottom = top + destinationPitch;
        for (int x = 0; x < width; ++x) {
            const uint16_t pixel = picture.At(x, y);
            const Picture::Junction below = picture.JunctionAt(x, y);
            Store(top, 2 * x, pixel);
            Store(top, 2 * x + 1, EdgeMiddle(pixel, picture.At(x + 1, y), picture.JunctionAt(x, y - 1), below));
            Store(bottom, 2 * x, EdgeMiddle(pixel, picture.At(x, y + 1), picture.JunctionAt(x - 1, y), below));
            Store(bottom, 2 * x + 1, below.colour);
        }
    }
}

void ScaleSuper2xSaI(const uint16_t* source, int sourcePitch, uint8_t* destination, int destinationPitch, int width,
                     int height) {
    if (!Usable(source, destination, width, height)) return;
    const Picture picture(source, sourcePitch, width, height);
    EachQuadrant(picture, destination, destinationPitch, [&picture](int x, int y, int dx, int dy) -> uint16_t {
        const uint16_t pixel = picture.At(x, y);
        const Picture::Junction corner = picture.JunctionAt(BlockOrigin(x, dx), BlockOrigin(y, dy));
        if (corner.colour == pixel) return pixel;
        // The pixel sits on the main diagonal of the block when the corner is top left or bottom right.
        const bool pixelOnMain = dx == dy;
        const bool otherDiagonalWon = (corner.winner == Picture::Winner::kMainDiagonal && !pixelOnMain) ||
                                      (corner.winner == Picture::Winner::kCrossDiagonal && pixelOnMain);
        return otherDiagonalWon ? Average(pixel, corner.colour) : ThreeToOne(pixel, corner.colour);
    });
}

void ScaleSuperEagle(const uint16_t* source, int sourcePitch, uint8_t* destination, int destinationPitch, int width,
                     int height) {
    if (!Usable(source, destination, width, height)) return;
    const Picture picture(source, sourcePitch, width, height);
    EachQuadrant(picture, destination, destinationPitch, [&picture](int x, int y, int dx, int dy) -> uint16_t {
        const uint16_t pixel = picture.At(x, y);
        const uint16_t across = picture.At(x + dx, y), upDown = picture.At(x, y + dy);
        const uint16_t diagonal = picture.At(x + dx, y + dy);
        if (across != upDown || across == pixel) return pixel;
        if (diagonal == pixel) {
            // Two diagonals cross at the corner: blend in as much as the vote gives the other one.
            const int originX = BlockOrigin(x, dx), originY = BlockOrigin(y, dy);
            const int vote = picture.Vote(originX, originY, pixel, across);
            if (vote > 0) return pixel;
            return vote < 0 ? Average(pixel, across) : ThreeToOne(pixel, across);
        }
        // The other colour wraps round the corner: cut it off by half; a lone third colour by a quarter.
        return diagonal == across ? Average(pixel, across) : ThreeToOne(pixel, across);
    });
}
