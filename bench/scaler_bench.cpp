// The scalers over a whole picture: a 256 x 240 565 frame with flat areas, edges, lines and
// noise, enlarged by each published scaler in turn.

#include <cstdint>
#include <vector>

#include "bench/bench.h"
#include "drivers/common/hq_scalers.h"
#include "drivers/common/sai_scalers.h"

namespace {

constexpr int kWidth = 256, kHeight = 240;
constexpr int kFramesPerRound = 200;
constexpr int kRounds = 3;

// Something like a game screen: a sky, blocks with edges, diagonal lines and a noisy strip.
std::vector<uint16_t> TestFrame() {
    std::vector<uint16_t> frame(static_cast<size_t>(kWidth) * kHeight);
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The layers are painted in order and the later ones win: sky, blocks, white
            // diagonals, then noise, which also hides the diagonals on its lines.
            uint16_t colour = 0x5D7F;  // sky
            // A checkerboard of 16-pixel squares: at y = 176, x = 0 gives 0 + 11, odd, so 0xC300,
            // and x = 16 gives 1 + 11, even, so 0x8200.
            if (y > 160) colour = ((x / 16 + y / 16) % 2) ? 0xC300 : 0x8200;
            // The two tests draw diagonals in opposite directions; on the top row the first hits x
            // = 0, 37, 74 and the second x = 25, since 265 is 5 * 53.
            if ((x + y) % 37 == 0 || (x - y + 240) % 53 == 0) colour = 0xFFFF;
            if (y > 100 && y < 120) {
                // The fixed seed and wrapping unsigned arithmetic give the same noise on every
                // run, so results stay comparable. The colour is taken from a high bit because the
                // low bits of such a generator repeat quickly.
                seed = seed * 1664525u + 1013904223u;
                colour = (seed >> 28) & 1 ? 0x07E0 : 0x001F;
            }
            frame[static_cast<size_t>(y) * kWidth + x] = colour;
        }
    return frame;
}

// The best of three rounds' processor seconds for kFramesPerRound frames.
template <typename Scale>
double BestSeconds(Scale scale) {
    double best = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double start = ProcessCpuSeconds();
        for (int frame = 0; frame < kFramesPerRound; ++frame) scale();
        const double seconds = ProcessCpuSeconds() - start;
        // Other load can only lengthen a round, so the shortest is the closest to the true cost;
        // round 0 replaces the initial zero, which nothing could beat.
        if (round == 0 || seconds < best) best = seconds;
    }
    // The callers divide by this, so a time too short for the clock to register must not come back
    // as zero.
    return best > 0 ? best : 1e-9;
}

}  // namespace

KESTALUNE_BENCHMARK(scalers) {
    const std::vector<uint16_t> frame = TestFrame();
    HqTables tables;
    // Built once, ahead of the timed calls, so the set-up is not counted in the hq figures.
    if (!InitHqTables(tables)) {
        report.Fail("the hq tables could not be allocated");
        return;
    }
    // Sized for the largest output, three times each way at 4 bytes a pixel: 768 * 720 * 4 =
    // 2211840 bytes. The smaller scalers reuse it.
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * 3 * kHeight * 3 * 4);
    const uint16_t* source = frame.data();
    uint8_t* destination = out.data();
    const double hq2x = BestSeconds([&] { Hq2x(tables, source, kWidth, destination, kWidth * 8, kWidth, kHeight); });
    const double hq3x = BestSeconds([&] { Hq3x(tables, source, kWidth, destination, kWidth * 12, kWidth, kHeight); });
    const double sai = BestSeconds([&] { Scale2xSaI(source, kWidth, destination, kWidth * 4, kWidth, kHeight); });
    const double super =
        BestSeconds([&] { ScaleSuper2xSaI(source, kWidth, destination, kWidth * 4, kWidth, kHeight); });
    const double eagle =
        BestSeconds([&] { ScaleSuperEagle(source, kWidth, destination, kWidth * 4, kWidth, kHeight); });
    FreeHqTables(tables);
    report.Add("hq2x frames per CPU second", kFramesPerRound / hq2x, "fps");
    report.Add("hq3x frames per CPU second", kFramesPerRound / hq3x, "fps");
    report.Add("2xSaI frames per CPU second", kFramesPerRound / sai, "fps");
    report.Add("Super 2xSaI frames per CPU second", kFramesPerRound / super, "fps");
    report.Add("Super Eagle frames per CPU second", kFramesPerRound / eagle, "fps");
}
