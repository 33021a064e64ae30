// Synthetic iNES images for loader and board tests: every 8 KiB of PRG holds its bank number,
// every 1 KiB of CHR holds 0x40 + its bank number, and the reset vector points at $8123.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace test_support {

struct InesImage {
    int prgCount = 2;  // header byte 4, 16 KiB units
    int chrCount = 1;  // header byte 5, 8 KiB units
    uint8_t flags6 = 0;
    uint8_t flags7 = 0;
    const char* headerTail = nullptr;  // nine bytes for header bytes 7-15, overriding flags7
    int prgBytes = -1;                 // bytes of PRG actually in the file; -1: prgCount * 16 KiB
    int chrBytes = -1;
    int trainerBytes = -1;  // with flags6 bit 2; -1: 512

    static constexpr uint16_t kResetVector = 0x8123;

    static uint8_t PrgByte(uint32_t offset) { return static_cast<uint8_t>(offset >> 13); }
    static uint8_t ChrByte(uint32_t offset) { return static_cast<uint8_t>(0x40 + (offset >> 10)); }
    static uint8_t TrainerByte(uint32_t offset) { return static_cast<uint8_t>(0xA0 ^ (offset * 7)); }

    std::vector<uint8_t> Prg() const {
        std::vector<uint8_t> prg(static_cast<size_t>(prgCount) * 0x4000);
        for (uint32_t i = 0; i < prg.size(); ++i) prg[i] = PrgByte(i);
        if (prg.size() >= 4) {
            prg[prg.size() - 4] = kResetVector & 0xFF;
            prg[prg.size() - 3] = kResetVector >> 8;
        }
        return prg;
    }

    std::vector<uint8_t> Chr() const {
        std::vector<uint8_t> chr(static_cast<size_t>(chrCount) * 0x2000);
        for (uint32_t i = 0; i < chr.size(); ++i) chr[i] = ChrByte(i);
        return chr;
    }

    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> bytes = {
            'N', 'E', 'S', 0x1A, static_cast<uint8_t>(prgCount), static_cast<uint8_t>(chrCount), flags6, flags7};
        bytes.resize(16, 0);
        if (headerTail) memcpy(bytes.data() + 7, headerTail, 9);
        if (flags6 & 4)
            for (int i = 0; i < (trainerBytes < 0 ? 512 : trainerBytes); ++i) bytes.push_back(TrainerByte(i));
        std::vector<uint8_t> prg = Prg();
        prg.resize(prgBytes < 0 ? prg.size() : static_cast<size_t>(prgBytes));
        bytes.insert(bytes.end(), prg.begin(), prg.end());
        std::vector<uint8_t> chr = Chr();
        chr.resize(chrBytes < 0 ? chr.size() : static_cast<size_t>(chrBytes));
        bytes.insert(bytes.end(), chr.begin(), chr.end());
        return bytes;
    }
};

// Rewrites the last four bytes of an image so that zlib's CRC-32 of everything from offset `from`
// on becomes `target`. CRC-32 is linear, so four free bytes at the end reach any value.
inline void ForceCrc32(std::vector<uint8_t>& bytes, size_t from, uint32_t target) {
    const z_crc_t* table = get_crc_table();
    size_t patch = bytes.size() - 4;
    uint32_t state =
        static_cast<uint32_t>(crc32(0L, bytes.data() + from, static_cast<uInt>(patch - from))) ^ 0xFFFFFFFFu;
    // Walking back from the wanted final register, the top byte of each step names the table index.
    uint32_t wanted = target ^ 0xFFFFFFFFu;
    int index[4];
    for (int k = 3; k >= 0; --k) {
        for (int i = 0; i < 256; ++i) {
            if ((table[i] >> 24) == (wanted >> 24)) {
                index[k] = i;
                break;
            }
        }
        wanted = (wanted ^ table[index[k]]) << 8;
    }
    for (int k = 0; k < 4; ++k) {
        bytes[patch + k] = static_cast<uint8_t>((state ^ index[k]) & 0xFF);
        state = table[index[k]] ^ (state >> 8);
    }
}

}  // namespace test_support
