// MD5 message digest (RFC 1321): identifies game images and joysticks.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5Context {
    uint32_t state[4];
    uint64_t byteCount;
    uint8_t block[64];  // bytes of the incomplete block, byteCount % 64 of them
};

void Md5Start(Md5Context* context);
void Md5Update(Md5Context* context, const void* data, size_t size);
void Md5Finish(Md5Context* context, uint8_t digest[16]);

// The digest of one buffer.
void Md5Digest(const void* data, size_t size, uint8_t digest[16]);

// Eight consecutive digest bytes read as one number, the first byte most significant: the key
// of the game database tables.
inline uint64_t MD5Key64(const uint8_t* bytes) {
    uint64_t key = 0;
    for (int i = 0; i < 8; ++i) key = (key << 8) | bytes[i];
    return key;
}
