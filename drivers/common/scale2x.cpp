/*
 * Enlarges 8-bit pictures by copying: each output pixel takes the value of its source pixel or of
 * one of that pixel's four direct neighbours. Both scalers go row by row, asking a BorderedRows
 * for each 3 x 3 neighbourhood and then filling the output block. Later neighbourhoods read source
 * rows again, so destination must not overlap source.
 */
#include "drivers/common/scale2x.h"

namespace {

// The 3 x 3 neighbourhood of one source pixel:
//   a b c
//   d e f
//   g h i
struct Neighbourhood {
    uint8_t a, b, c, d, e, f, g, h, i;
};

// Rows above and below the picture repeat its first and last row; columns likewise.
class BorderedRows {
  public:
    // Clamps the rows once per y, leaving only columns to At; in a picture one row high all three
    // pointers are equal.
    BorderedRows(const uint8_t* source, int pitch, int width, int height, int y)
        : above_(source + (y > 0 ? y - 1 : 0) * pitch),
          row_(source + y * pitch),
          below_(source + (y + 1 < height ? y + 1 : y) * pitch),
          lastColumn_(width - 1) {}

    Neighbourhood At(int x) const {
        const int left = x > 0 ? x - 1 : 0;
        const int right = x < lastColumn_ ? x + 1 : lastColumn_;
        return {above_[left], above_[x],    above_[right], row_[left],   row_[x],
                row_[right],  below_[left], below_[x],     below_[right]};
    }

  private:
    const uint8_t* above_;
    const uint8_t* row_;
    const uint8_t* below_;
    int lastColumn_;
};

}  // namespace

void Scale2x(const uint8_t* source, int sourcePitch, uint8_t* destination, int destinationPitch, int width,
             int height) {
    if (!source || !destination || width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        const BorderedRows rows(source, sourcePitch, width, height, y);
        uint8_t* top = destination + 2 * y * destinationPitch;
        uint8_t* bottom = top + destinationPitch;
        for (int x = 0; x < width; ++x) {
            const auto [a, b, c, d, e, f, g, h, i] = rows.At(x);
            // A corner takes the colour of its two touching neighbours when they agree and the
            // colour stops there: with d = b = 5 and e = f = h = 1, only the top left becomes 5.
            top[2 * x] = (d == b && b != f && d != h) ? d : e;
            top[2 * x + 1] = (b == f && b != d && f != h) ? f : e;
            bottom[2 * x] = (d == h && d != b && h != f) ? d : e;
            bottom[2 * x + 1] = (h == f && h != d && f != b) ? f : e;
        }
    }
}

void Scale3x(const uint8_t* source, int sourcePitch, uint8_t* destination, int destinationPitch, int width,
             int height) {
    if (!source || !destination || width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        const BorderedRows rows(source, sourcePitch, width, height, y);
        uint8_t* top = destination + 3 * y * destinationPitch;
        uint8_t* middle = top + destinationPitch;
        uint8_t* bottom = middle + destinationPitch;
        for (int x = 0; x < width; ++x) {
            const auto [a, b, c, d, e, f, g, h, i] = rows.At(x);
            uint8_t* out[3] = {top + 3 * x, middle + 3 * x, bottom + 3 * x};
            for (uint8_t* row : out) row[0] = row[1] = row[2] = e;
            // No edge crosses the pixel when the opposite neighbours agree.
            if (b == h || d == f) continue;
            // After the check above, d == b already implies b != f and d != h, so one comparison
            // does the work of Scale2x's three.
            if (d == b) out[0][0] = d;
            // A side's middle pixel also looks at the corner at its far end: with d = b = 5 and e
            // = f = 1, c = 1 leaves it at 1, while c = 2 makes it 5.
            if ((d == b && e != c) || (b == f && e != a)) out[0][1] = b;
            if (b == f) out[0][2] = f;
            if ((d == b && e != g) || (d == h && e != a)) out[1][0] = d;
            if ((b == f && e != i) || (h == f && e != c)) out[1][2] = f;
            if (d == h) out[2][0] = d;
            if ((d == h && e != i) || (h == f && e != g)) out[2][1] = h;
            if (h == f) out[2][2] = f;
        }
    }
}
