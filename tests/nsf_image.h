// NSF and NSFE files built in the tests, with a small music program of our own.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/machine.h"
#include "features/overlay.h"

namespace test_support {

// The song screen as it must look without a scope: colour 3, each text centred in colour 1 at
// its row.
inline std::vector<uint8_t> SongScreen(const std::vector<std::pair<int, std::string>>& lines) {
    std::vector<uint8_t> frame(kFrameBytes, 3);
    for (const auto& [row, text] : lines)
        DrawText(frame.data() + row * kFrameWidth, kFrameWidth, text.c_str(), 1, true);
    return frame;
}

// The music program at $8000 (hand-assembled):
//   init  $8000  STA $6100 / STX $6101 / INC $6102 / RTS     the song, the region, init calls
//   play  $8010  INC $6103 / RTS                              play calls since the song began
//   hang  $8020  INC $6104 / JMP $8023                        an init that never returns
constexpr uint16_t kMusicInit = 0x8000;
constexpr uint16_t kMusicPlay = 0x8010;
constexpr uint16_t kMusicHangingInit = 0x8020;
constexpr uint16_t kSongAddress = 0x6100, kRegionAddress = 0x6101, kInitCount = 0x6102, kPlayCount = 0x6103,
                   kHangCount = 0x6104;

inline std::vector<uint8_t> MusicProgram() {
    std::vector<uint8_t> code(0x30, 0xEA);
    const uint8_t init[] = {0x8D, 0x00, 0x61, 0x8E, 0x01, 0x61, 0xEE, 0x02, 0x61, 0x60};
    const uint8_t play[] = {0xEE, 0x03, 0x61, 0x60};
    const uint8_t hang[] = {0xEE, 0x04, 0x61, 0x4C, 0x23, 0x80};
    memcpy(&code[0x00], init, sizeof init);
    memcpy(&code[0x10], play, sizeof play);
    memcpy(&code[0x20], hang, sizeof hang);
    return code;
}

inline void PutLe16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}
inline void AppendLe32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

struct NsfImage {
    uint8_t songs = 3;
    uint8_t startingSong = 1;  // 1-based; 0 counts as 1
    uint16_t load = 0x8000, init = kMusicInit, play = kMusicPlay;
    std::string title = "Test Tune", artist = "Kestalune", copyright = "2026 Nobody";
    uint8_t banks[8] = {};
    uint8_t region = 0;
    uint8_t chips = 0;
    std::vector<uint8_t> data = MusicProgram();

    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> bytes(128, 0);
        memcpy(bytes.data(), "NESM\x1A\x01", 6);
        bytes[6] = songs;
        bytes[7] = startingSong;
        PutLe16(bytes, 8, load);
        PutLe16(bytes, 10, init);
        PutLe16(bytes, 12, play);
        memcpy(&bytes[14], title.data(), std::min<size_t>(title.size(), 32));
        memcpy(&bytes[46], artist.data(), std::min<size_t>(artist.size(), 32));
        memcpy(&bytes[78], copyright.data(), std::min<size_t>(copyright.size(), 32));
        PutLe16(bytes, 110, 16666);
        memcpy(&bytes[112], banks, 8);
        PutLe16(bytes, 120, 20000);
        bytes[122] = region;
        bytes[123] = chips;
        bytes.insert(bytes.end(), data.begin(), data.end());
        return bytes;
    }
};

struct NsfeChunk {
    std::string id;
    std::vector<uint8_t> body;
    uint32_t declaredLength = 0xFFFFFFFF;  // else written instead of the body's size
};

inline NsfeChunk InfoChunk(uint8_t songs, uint8_t start, uint8_t region = 0, uint8_t chips = 0,
                           uint16_t load = 0x8000) {
    std::vector<uint8_t> body(10, 0);
    PutLe16(body, 0, load);
    PutLe16(body, 2, kMusicInit);
    PutLe16(body, 4, kMusicPlay);
    body[6] = region;
    body[7] = chips;
    body[8] = songs;
    body[9] = start;
    return {"INFO", body};
}

// NUL-terminated texts one after the other.
inline std::vector<uint8_t> Texts(const std::vector<std::string>& texts) {
    std::vector<uint8_t> body;
    for (const std::string& text : texts) {
        body.insert(body.end(), text.begin(), text.end());
        body.push_back(0);
    }
    return body;
}

inline std::vector<uint8_t> Values(const std::vector<uint32_t>& values) {
    std::vector<uint8_t> body;
    for (uint32_t value : values) AppendLe32(body, value);
    return body;
}

inline std::vector<uint8_t> NsfeBytes(const std::vector<NsfeChunk>& chunks) {
    std::vector<uint8_t> bytes = {'N', 'S', 'F', 'E'};
    for (const NsfeChunk& chunk : chunks) {
        AppendLe32(bytes, chunk.declaredLength != 0xFFFFFFFF ? chunk.declaredLength
                                                             : static_cast<uint32_t>(chunk.body.size()));
        bytes.insert(bytes.end(), chunk.id.begin(), chunk.id.end());
        bytes.insert(bytes.end(), chunk.body.begin(), chunk.body.end());
    }
    return bytes;
}

// Every kind of chunk the player reads, and one it keeps unread.
inline std::vector<NsfeChunk> FullNsfe() {
    return {
        InfoChunk(3, 1),
        {"BANK", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"DATA", MusicProgram()},
        {"tlbl", Texts({"Overworld", "Cave\x07Theme", "Ending"})},
        {"time", Values({90000, 45000, 0xFFFFFFFF})},
        {"fade", Values({1000, 2000, 3000})},
        {"auth", Texts({"Our Album", "Our Artist", "2026 Us", "Our Ripper"})},
        {"xtra", {1, 2, 3}},
        {"NEND", {}},
    };
}

}  // namespace test_support
