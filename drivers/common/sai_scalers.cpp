#include "drivers/common/sai_scalers.h"

#include <cstring>

// 2xSaI, Super 2xSaI and Super Eagle (Derek Liauw Kie Fa's rules). Each works on the 2 x 2 block
// whose top-left pixel is being scaled and looks at the ring of pixels around it; where a diagonal
// pair of equal pixels crosses the block it follows the diagonal, and where both diagonals are
// pairs the ring votes for the rarer colour (a line over a background wins). Blends use packed
// 565 arithmetic: halves and quarters of each field, with the low bits carried separately.
//
// Names of the 4 x 4 neighbourhood of pixel A (column x, row y):
//   I E F J        row y - 1
//   G A B K        row y
//   H C D L        row y + 1
//   M N O P        row y + 2

namespace {

constexpr uint32_t kColourMask = 0xF7DEF7DE;
constexpr uint32_t kLowPixelMask = 0x08210821;
constexpr uint32_t kQuarterColourMask = 0xE79CE79C;
constexpr uint32_t kQuarterLowPixelMask = 0x18631863;

uint32_t Half(uint32_t a, uint32_t b) {
    return ((a & kColourMask) >> 1) + ((b & kColourMask) >> 1) + (a & b & kLowPixelMask);
}

uint32_t Quarter(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    const uint32_t high = ((a & kQuarterColourMask) >> 2) + ((b & kQuarterColourMask) >> 2) +
                          ((c & kQuarterColourMask) >> 2) + ((d & kQuarterColourMask) >> 2);
    const uint32_t low = (a & kQuarterLowPixelMask) + (b & kQuarterLowPixelMask) + (c & kQuarterLowPixelMask) +
                         (d & kQuarterLowPixelMask);
    return (high + ((low >> 2) & kQuarterLowPixelMask)) & 0xFFFF;
}

// The vote of two ring pixels between colours a and b: +1 when both are b (a is the rare one),
// -1 when both are a, else 0.
int Vote(uint32_t a, uint32_t b, uint32_t first, uint32_t second) {
    int forA = 0, forB = 0;
    if (a == first)
        ++forA;
    else if (b == first)
        ++forB;
    if (a == second)
        ++forA;
    else if (b == second)
        ++forB;
    int result = 0;
    if (forA <= 1) ++result;
    if (forB <= 1) --result;
    return result;
}

struct Neighbourhood {
    uint32_t i, e, f, j, g, a, b, k, h, c, d, l, m, n, o, p;
};

class Picture {
  public:
    Picture(const uint16_t* source, int pitch, int width, int height)
        : source_(source), pitch_(pitch), width_(width), height_(height) {}

    // Pixels beyond the picture repeat its border.
    uint32_t At(int x, int y) const {
        x = x < 0 ? 0 : (x >= width_ ? width_ - 1 : x);
        y = y < 0 ? 0 : (y >= height_ ? height_ - 1 : y);
        return source_[y * pitch_ + x];
    }

    Neighbourhood Around(int x, int y) const {
        return {At(x - 1, y - 1), At(x, y - 1), At(x + 1, y - 1), At(x + 2, y - 1), At(x - 1, y),     At(x, y),
                At(x + 1, y),     At(x + 2, y), At(x - 1, y + 1), At(x, y + 1),     At(x + 1, y + 1), At(x + 2, y + 1),
                At(x - 1, y + 2), At(x, y + 2), At(x + 1, y + 2), At(x + 2, y + 2)};
    }

    int Width() const { return width_; }
    int Height() const { return height_; }

  private:
    const uint16_t* source_;
    int pitch_, width_, height_;
};

// The four output pixels of one source pixel.
struct Block {
    uint32_t topLeft, topRight, bottomLeft, bottomRight;
};

void Store(uint8_t* row, int column, uint32_t pixel) {
    const uint16_t narrow = static_cast<uint16_t>(pixel);
    memcpy(row + 2 * column, &narrow, sizeof narrow);
}

template <typename Rule>
void ScaleWith(const uint16_t* source, int sourcePitch, uint8_t* destination, int destinationPitch, int width,
               int height, Rule rule) {
    if (!source || !destination || width <= 0 || height <= 0) return;
    const Picture picture(source, sourcePitch, width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* top = destination + 2 * y * destinationPitch;
        uint8_t* bottom = top + destinationPitch;
        for (int x = 0; x < width; ++x) {
            const Block block = rule(picture.Around(x, y));
            Store(top, 2 * x, block.topLeft);
            Store(top, 2 * x + 1, block.topRight);
            Store(bottom, 2 * x, block.bottomLeft);
            Store(bottom, 2 * x + 1, block.bottomRight);
        }
    }
}

// The same neighbourhood mirrored across the A-D diagonal (B and C swap places).
Neighbourhood Transposed(const Neighbourhood& n) {
    return {n.i, n.g, n.h, n.m, n.e, n.a, n.c, n.n, n.f, n.b, n.d, n.o, n.j, n.k, n.l, n.p};
}

// 2xSaI's middle of A's right edge; the middle of its lower edge is this rule transposed.
uint32_t RightMiddle(const Neighbourhood& n) {
    const bool mainPair = n.a == n.d, crossPair = n.b == n.c;
    // A line of A's colour running down past B's left, or of B's colour past A's right.
    const bool lineOfA = n.a == n.c && n.a == n.f && n.b != n.e && n.b == n.j;
    const bool lineOfB = n.b == n.e && n.b == n.d && n.a != n.f && n.a == n.i;
    if (mainPair && !crossPair) return (n.a == n.e && n.b == n.l) || lineOfA ? n.a : Half(n.a, n.b);
    if (crossPair && !mainPair) return (n.b == n.f && n.a == n.h) || lineOfB ? n.b : Half(n.a, n.b);
    if (mainPair && crossPair) return Half(n.a, n.b);
    return lineOfA ? n.a : lineOfB ? n.b : Half(n.a, n.b);
}

// 2xSaI: A itself, then the middles of its right and lower edges and the junction A B C D.
Block TwoXSaI(const Neighbourhood& n) {
    const bool mainPair = n.a == n.d, crossPair = n.b == n.c;
    uint32_t junction;
    if (mainPair && !crossPair) {
        junction = n.a;
    } else if (crossPair && !mainPair) {
        junction = n.b;
    } else if (mainPair && crossPair && n.a != n.b) {
        const int vote =
            Vote(n.a, n.b, n.g, n.e) - Vote(n.b, n.a, n.k, n.f) - Vote(n.b, n.a, n.h, n.n) + Vote(n.a, n.b, n.l, n.o);
        junction = vote > 0 ? n.a : vote < 0 ? n.b : Quarter(n.a, n.b, n.c, n.d);
    } else {
        junction = mainPair ? n.a : Quarter(n.a, n.b, n.c, n.d);
    }
    return {n.a, RightMiddle(n), RightMiddle(Transposed(n)), junction};
}

// The vote of Super 2xSaI and Super Eagle when both diagonals of A B / C D are pairs: positive for
// the B-C diagonal.
int RingVote(const Neighbourhood& n) {
    return Vote(n.b, n.a, n.h, n.n) + Vote(n.b, n.a, n.g, n.e) + Vote(n.b, n.a, n.o, n.l) + Vote(n.b, n.a, n.f, n.k);
}

// The same neighbourhood upside down (rows y and y + 1 swap places, and so do y - 1 and y + 2).
Neighbourhood Flipped(const Neighbourhood& n) {
    return {n.m, n.n, n.o, n.p, n.h, n.c, n.d, n.l, n.g, n.a, n.b, n.k, n.i, n.e, n.f, n.j};
}

// Super 2xSaI's left pixel of the top row: A, or half C where a diagonal of C's colour ends at A.
// The bottom row's is the same upside down.
uint32_t SuperLeft(const Neighbourhood& n) {
    if ((n.c == n.b && n.a != n.d && n.h == n.c && n.c != n.f) ||
        (n.g == n.c && n.d == n.c && n.h != n.a && n.c != n.i))
        return Half(n.c, n.a);
    return n.a;
}

// Super 2xSaI's middle of A B when no diagonal pair crosses the block, leaning to the side of a
// line that runs on past it. The bottom row's is the same upside down.
uint32_t SuperMiddle(const Neighbourhood& n) {
    if (n.b == n.d && n.b == n.e && n.a != n.f && n.b != n.i) return Quarter(n.b, n.b, n.b, n.a);
    if (n.a == n.c && n.a == n.f && n.e != n.b && n.a != n.j) return Quarter(n.b, n.a, n.a, n.a);
    return Half(n.a, n.b);
}

// Super 2xSaI: the top row samples A and the middle of A B, the bottom row C and the middle of C D.
Block Super2xSaI(const Neighbourhood& n) {
    const Neighbourhood flipped = Flipped(n);
    uint32_t topRight, bottomRight;
    if (n.c == n.b && n.a != n.d) {
        topRight = bottomRight = n.c;
    } else if (n.a == n.d && n.c != n.b) {
        topRight = bottomRight = n.a;
    } else if (n.a == n.d && n.c == n.b) {
        const int vote = RingVote(n);
        topRight = bottomRight = vote > 0 ? n.b : vote < 0 ? n.a : Half(n.a, n.b);
    } else {
        topRight = SuperMiddle(n);
        bottomRight = SuperMiddle(flipped);
    }
    return {SuperLeft(n), topRight, SuperLeft(flipped), bottomRight};
}

// Super Eagle: each output pixel mostly the pixel of A B / C D in the same place, bent towards a
// diagonal that crosses the block.
Block SuperEagle(const Neighbourhood& n) {
    Block out;
    if (n.c == n.b && n.a != n.d) {
        out.topRight = out.bottomLeft = n.c;
        out.topLeft = (n.h == n.c || n.b == n.f) ? Half(n.c, Half(n.c, n.a)) : Half(n.a, n.b);
        out.bottomRight = (n.b == n.k || n.c == n.n) ? Half(n.c, Half(n.c, n.d)) : Half(n.c, n.d);
    } else if (n.a == n.d && n.c != n.b) {
        out.bottomRight = out.topLeft = n.a;
        out.topRight = (n.e == n.a || n.d == n.l) ? Half(n.a, Half(n.a, n.b)) : Half(n.a, n.b);
        out.bottomLeft = (n.d == n.o || n.g == n.a) ? Half(n.a, Half(n.a, n.c)) : Half(n.c, n.d);
    } else if (n.a == n.d && n.c == n.b) {
        const int vote = RingVote(n);
        if (vote > 0) {
            out.topRight = out.bottomLeft = n.c;
            out.topLeft = out.bottomRight = Half(n.a, n.b);
        } else if (vote < 0) {
            out.bottomRight = out.topLeft = n.a;
            out.topRight = out.bottomLeft = Half(n.a, n.b);
        } else {
            out.bottomRight = out.topLeft = n.a;
            out.topRight = out.bottomLeft = n.c;
        }
    } else {
        const uint32_t crossing = Half(n.c, n.b), main = Half(n.a, n.d);
        out.bottomRight = Quarter(n.d, n.d, n.d, crossing);
        out.topLeft = Quarter(n.a, n.a, n.a, crossing);
        out.bottomLeft = Quarter(n.c, n.c, n.c, main);
        out.topRight = Quarter(n.b, n.b, n.b, main);
    }
    return out;
}

}  // namespace

void Scale2xSaI(const uint16_t* source, int sourcePitch, uint8_t* destination, int destinationPitch, int width,
                int height) {
    ScaleWith(source, sourcePitch, destination, destinationPitch, width, height, TwoXSaI);
}

void ScaleSuper2xSaI(const uint16_t* source, int sourcePitch, uint8_t* destination, int destinationPitch, int width,
                     int height) {
    ScaleWith(source, sourcePitch, destination, destinationPitch, width, height, Super2xSaI);
}

void ScaleSuperEagle(const uint16_t* source, int sourcePitch, uint8_t* destination, int destinationPitch, int width,
                     int height) {
    ScaleWith(source, sourcePitch, destination, destinationPitch, width, height, SuperEagle);
}
