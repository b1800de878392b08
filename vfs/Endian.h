#pragma once
// Little-endian field access for on-disk structures; never relies on host byte order.
#include <cstdint>

namespace VFS {

inline uint16_t le16(const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint16_t(b[0] | (b[1] << 8));
}

inline uint32_t le32(const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

inline uint64_t le64(const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint64_t(le32(b)) | (uint64_t(le32(b + 4)) << 32);
}

inline void putLe16(void* p, uint16_t v)
{
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
}

inline void putLe32(void* p, uint32_t v)
{
    uint8_t* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i)
        b[i] = uint8_t(v >> (8 * i));
}

inline void putLe64(void* p, uint64_t v)
{
    uint8_t* b = static_cast<uint8_t*>(p);
    putLe32(b, uint32_t(v));
    putLe32(b + 4, uint32_t(v >> 32));
}

// Little-endian fields of on-disk structures: byte arrays, so a struct made
// of them has no padding and no alignment.
struct Le16 {
    uint8_t bytes[2];
    uint16_t get() const { return le16(bytes); }
    void set(uint16_t v) { putLe16(bytes, v); }
};
struct Le32 {
    uint8_t bytes[4];
    uint32_t get() const { return le32(bytes); }
    void set(uint32_t v) { putLe32(bytes, v); }
};

} // namespace VFS
