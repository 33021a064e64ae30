// Small pictures for the scaler tests: building them, padding them and reading results back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <queue>
#include <utility>
#include <vector>

namespace picture_support {

template <typename Pixel>
struct Picture {
    int width = 0, height = 0;
    std::vector<Pixel> pixels;  // rows width apart

    Picture() = default;
    Picture(int w, int h, Pixel fill = Pixel{}) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
    Pixel& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    Pixel At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool operator==(const Picture&) const = default;
};

// Deterministic noise over a few colours, so equal neighbours are common.
template <typename Pixel>
Picture<Pixel> Noise(int width, int height, const std::vector<Pixel>& colours, uint32_t seed) {
    Picture<Pixel> picture(width, height);
    for (Pixel& pixel : picture.pixels) {
        seed = seed * 1664525u + 1013904223u;
        pixel = colours[(seed >> 16) % colours.size()];
    }
    return picture;
}

// The picture with `margin` copies of its border on every side.
template <typename Pixel>
Picture<Pixel> PadByRepeating(const Picture<Pixel>& picture, int margin) {
    Picture<Pixel> padded(picture.width + 2 * margin, picture.height + 2 * margin);
    for (int y = 0; y < padded.height; ++y) {
        for (int x = 0; x < padded.width; ++x) {
            const int sx = std::min(std::max(x - margin, 0), picture.width - 1);
            const int sy = std::min(std::max(y - margin, 0), picture.height - 1);
            padded.At(x, y) = picture.At(sx, sy);
        }
    }
    return padded;
}

template <typename Pixel>
Picture<Pixel> Crop(const Picture<Pixel>& picture, int left, int top, int width, int height) {
    Picture<Pixel> cropped(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) cropped.At(x, y) = picture.At(left + x, top + y);
    return cropped;
}

// Runs a scaler that writes rows `pitch` bytes apart into a buffer of exactly the output size, so
// a write past the end is caught by the address sanitizer. `fill` is the byte the buffer holds before.
template <typename OutPixel, typename InPixel, typename Scaler>
Picture<OutPixel> Scale(const Picture<InPixel>& in, int factor, Scaler scaler, uint8_t fill = 0) {
    const int width = in.width * factor, height = in.height * factor;
    const int pitch = width * static_cast<int>(sizeof(OutPixel));
    std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * height, fill);
    // An exact-size copy of the source, for the same reason.
    std::vector<InPixel> source(in.pixels);
    scaler(source.data(), in.width, bytes.data(), pitch, in.width, in.height);
    Picture<OutPixel> out(width, height);
    memcpy(out.pixels.data(), bytes.data(), bytes.size());
    return out;
}

// Whether the pixels for which `inside` holds are one 8-connected group (true for none).
template <typename Pixel, typename Predicate>
bool EightConnected(const Picture<Pixel>& picture, Predicate inside) {
    std::vector<char> seen(picture.pixels.size(), 0);
    int total = 0, startX = -1, startY = -1;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (inside(picture.At(x, y))) {
                if (!total) startX = x, startY = y;
                ++total;
            }
    if (!total) return true;
    std::queue<std::pair<int, int>> open;
    open.push({startX, startY});
    seen[static_cast<size_t>(startY) * picture.width + startX] = 1;
    int reached = 0;
    while (!open.empty()) {
        const auto [x, y] = open.front();
        open.pop();
        ++reached;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= picture.width || ny >= picture.height) continue;
                char& mark = seen[static_cast<size_t>(ny) * picture.width + nx];
                if (mark || !inside(picture.At(nx, ny))) continue;
                mark = 1;
                open.push({nx, ny});
            }
    }
    return reached == total;
}

struct Rgb {
    int red, green, blue;
};

inline Rgb FromRgb888(uint32_t pixel) {
    return {static_cast<int>(pixel >> 16 & 0xFF), static_cast<int>(pixel >> 8 & 0xFF), static_cast<int>(pixel & 0xFF)};
}

inline Rgb From565(uint16_t pixel) {
    return {pixel >> 11, pixel >> 5 & 0x3F, pixel & 0x1F};
}

inline int DistanceSquared(Rgb a, Rgb b) {
    return (a.red - b.red) * (a.red - b.red) + (a.green - b.green) * (a.green - b.green) +
           (a.blue - b.blue) * (a.blue - b.blue);
}

}  // namespace picture_support
