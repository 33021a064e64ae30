/*
 * Computes MD5 digests over data that may arrive in pieces of any size. A context goes through
 * Md5Start, any number of Md5Update calls and one Md5Finish, after which it must be started again
 * before reuse. Transform consumes whole 64-byte blocks, and bytes that do not fill one wait in
 * the context for the next call.
 */
#include "media/md5.h"

#include <cstring>

namespace {

// Per-step left rotations, four per round.
constexpr int kShift[4][4] = {
    {7, 12, 17, 22},
    {5, 9, 14, 20},
    {4, 11, 16, 23},
    {6, 10, 15, 21},
};

// T[i] = floor(2^32 * |sin(i + 1)|).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// count must lie between 1 and 31, as shifting by 32 is undefined; the table's values run from 4
// to 23.
inline uint32_t RotateLeft(uint32_t value, int count) {
    return (value << count) | (value >> (32 - count));
}

void Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t words[16];
    // Words are little-endian whatever the host: bytes 01 02 03 04 give 0x04030201. The top byte
    // is cast first so that its shift cannot reach an int's sign bit.
    for (int i = 0; i < 16; ++i)
        words[i] = block[i * 4] | (block[i * 4 + 1] << 8) | (block[i * 4 + 2] << 16) |
                   (static_cast<uint32_t>(block[i * 4 + 3]) << 24);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int step = 0; step < 64; ++step) {
        int round = step / 16;
        uint32_t mixed;
        int word;
        switch (round) {
            case 0:
                mixed = (b & c) | (~b & d);
                word = step;
                break;
            case 1:
                // Each later round visits the 16 words in another order; here step 16 takes word 1
                // and step 17 word 6.
                mixed = (b & d) | (c & ~d);
                word = (5 * step + 1) & 15;
                break;
            case 2:
                mixed = b ^ c ^ d;
                word = (3 * step + 5) & 15;
                break;
            default:
                mixed = c ^ (b | ~d);
                word = (7 * step) & 15;
                break;
        }
        uint32_t next = b + RotateLeft(a + mixed + kSine[step] + words[word], kShift[round][step & 3]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void Md5Start(Md5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->byteCount = 0;
}

void Md5Update(Md5Context* context, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Must be taken before byteCount grows. With 60 bytes waiting and 10 arriving, 4 complete the
    // block and the other 6 start the next one.
    size_t filled = context->byteCount & 63;
    context->byteCount += size;
    if (filled) {
        size_t take = 64 - filled < size ? 64 - filled : size;
        memcpy(context->block + filled, bytes, take);
        bytes += take;
        size -= take;
        if (filled + take < 64) return;
        Transform(context->state, context->block);
    }
    for (; size >= 64; bytes += 64, size -= 64) Transform(context->state, bytes);
    if (size) memcpy(context->block, bytes, size);
}

void Md5Finish(Md5Context* context, uint8_t digest[16]) {
    // Saved now, because the padding passes through Md5Update and would be counted as well.
    uint64_t bitCount = context->byteCount * 8;
    uint8_t padding[72] = {0x80};
    size_t filled = context->byteCount & 63;
    // Padding brings the length to 56 modulo 64, leaving room for the 8 length bytes: 3 waiting
    // bytes need 53, and 56 need a full 64.
    size_t padBytes = (filled < 56 ? 56 : 120) - filled;
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bitCount >> (8 * i));
    Md5Update(context, padding, padBytes);
    Md5Update(context, length, 8);
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(context->state[i / 4] >> (8 * (i % 4)));
}

void Md5Digest(const void* data, size_t size, uint8_t digest[16]) {
    Md5Context context;
    Md5Start(&context);
    Md5Update(&context, data, size);
    Md5Finish(&context, digest);
}
