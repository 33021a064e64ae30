// Synthetic UNIF images for loader and board tests: a 32-byte header and chunks written one by
// one, with PRG and CHR chunks built from bank-numbered data.
//
// Bank-numbered data: at even offsets the low byte of the 1 KiB bank number, at odd offsets
// 0x80 | its high byte. The numbering runs on across the chunks of one kind, so a bank number
// names one place in the whole image whichever chunk holds it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace test_support {

// `kib` KiB of bank-numbered data, the first 1 KiB being bank `firstBank`.
inline std::vector<uint8_t> BankNumberedBytes(uint32_t firstBank, uint32_t kib) {
    std::vector<uint8_t> bytes(static_cast<size_t>(kib) * 1024);
    for (uint32_t offset = 0; offset < bytes.size(); ++offset) {
        uint32_t bank = firstBank + (offset >> 10);
        bytes[offset] = static_cast<uint8_t>(offset & 1 ? 0x80 | (bank >> 8) : bank & 0xFF);
    }
    return bytes;
}

class UnifImage {
  public:
    UnifImage() {
        bytes_ = {'U', 'N', 'I', 'F', 7, 0, 0, 0};
        bytes_.resize(32, 0);
    }

    // A chunk whose length field says what it holds, or `declaredLength` when given.
    UnifImage& Chunk(const char* id, const std::vector<uint8_t>& data, int64_t declaredLength = -1) {
        bytes_.insert(bytes_.end(), id, id + 4);
        uint32_t length =
            declaredLength < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(declaredLength);
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(length >> (8 * i)));
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    UnifImage& Text(const char* id, const std::string& text) {
        std::vector<uint8_t> data(text.begin(), text.end());
        data.push_back(0);
        return Chunk(id, data);
    }
    UnifImage& Board(const std::string& name) { return Text("MAPR", name); }
    UnifImage& Byte(const char* id, uint8_t value) { return Chunk(id, {value}); }
    // PRG or CHR chunks of the given sizes in KiB, numbered on from one to the next; a size of 0
    // leaves that chunk number out.
    UnifImage& Rom(const char* kind, const std::vector<uint32_t>& chunkKiB) {
        uint32_t bank = 0;
        for (size_t n = 0; n < chunkKiB.size(); ++n) {
            if (chunkKiB[n] == 0) continue;
            char id[5] = {kind[0], kind[1], kind[2], static_cast<char>('0' + n), 0};
            Chunk(id, BankNumberedBytes(bank, chunkKiB[n]));
            bank += chunkKiB[n];
        }
        return *this;
    }
    UnifImage& Raw(const std::vector<uint8_t>& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace test_support
