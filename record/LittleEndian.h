#pragma once

// The little-endian fields of the take file's RIFF and RF64 headers, read and
// patched in place by the recorder and by the repair of an unfinished take.

#include <cstdint>

namespace lorikeet::littleEndian
{

inline uint32_t read32 (const uint8_t* p)
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

inline void put32 (uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t) (v >> (8 * i));
}

inline void put64 (uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = (uint8_t) (v >> (8 * i));
}

} // namespace lorikeet::littleEndian
