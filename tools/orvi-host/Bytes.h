// A byte buffer that grows and is emptied, for the log read and the rows of
// a batch. An append is one memcpy into room kept from earlier batches: for
// a short row, std::string's append costs about as much again, and its room
// is filled with zeros before it is used.
#ifndef ORVI_TOOLS_ORVI_HOST_BYTES_H
#define ORVI_TOOLS_ORVI_HOST_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class Bytes {
public:
    Bytes() = default;

    const char* data() const { return room.get(); }
    std::size_t size() const { return used; }
    std::string_view View() const { return std::string_view(room.get(), used); }

    void clear() { used = 0; }
    // count more bytes at the end, for the caller to fill.
    char* Extend(std::size_t count) {
        if (capacity - used < count) {
            Grow(count);
        }
        char* const at = room.get() + used;
        used += count;
        return at;
    }
    // Keeps the first count bytes.
    void Truncate(std::size_t count) { used = count; }
    void append(const char* bytes, std::size_t count) {
        if (count != 0) {
            std::memcpy(Extend(count), bytes, count);
        }
    }
    void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
    void push_back(char byte) { *Extend(1) = byte; }
    // Drops the first count bytes.
    void EraseFront(std::size_t count) {
        if (count != 0) {
            std::memmove(room.get(), room.get() + count, used - count);
            used -= count;
        }
    }

private:
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    void Grow(std::size_t count) {
        const std::size_t wanted = used + count;
        capacity = wanted > 2 * capacity ? wanted : 2 * capacity;
        std::unique_ptr<char[]> larger(new char[capacity]);
        if (used != 0) {
            std::memcpy(larger.get(), room.get(), used);
        }
        room = std::move(larger);
    }

    std::unique_ptr<char[]> room;
    std::size_t capacity = 0;
    std::size_t used = 0;
};

// The length of the NUL-ended text, and whether it holds a line feed: with
// glibc in one pass up to the first line feed, then on to the end only when
// there is one (a row seldom holds one).
inline std::size_t MeasureText(const char* text, bool& lineFeed) {
#if defined(__GLIBC__)
    const char* const stop = strchrnul(text, '\n');
    lineFeed = *stop != '\0';
    const std::size_t before = static_cast<std::size_t>(stop - text);
    return lineFeed ? before + std::strlen(stop) : before;
#else
    const std::size_t length = std::strlen(text);
    lineFeed = std::memchr(text, '\n', length) != nullptr;
    return length;
#endif
}

// Whether the count bytes at a and at b are the same, in plain C++: two
// words, which may overlap, for 8 to 16 bytes, memcmp for the others.
inline bool SameBytesInWords(const char* a, const char* b, std::size_t count) {
    if (count >= 8 && count <= 16) {
        std::uint64_t x[2];
        std::uint64_t y[2];
        std::memcpy(&x[0], a, 8);
        std::memcpy(&y[0], b, 8);
        std::memcpy(&x[1], a + count - 8, 8);
        std::memcpy(&y[1], b + count - 8, 8);
        return x[0] == y[0] && x[1] == y[1];
    }
    return count == 0 || std::memcmp(a, b, count) == 0;
}

// The same, inline, for the short rows that are each compared once: for
// them a call of memcmp costs as much as the comparing. With SSE2, 16 bytes
// and more go sixteen at a time.
inline bool SameBytes(const char* a, const char* b, std::size_t count) {
#if defined(__SSE2__)
    if (count >= 16) {
        const auto same16 = [a, b](std::size_t at) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
            return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
        };
        for (std::size_t at = 0; at + 16 < count; at += 16) {
            if (!same16(at)) {
                return false;
            }
        }
        // The last sixteen, which may cover some bytes again.
        return same16(count - 16);
    }
#endif
    return SameBytesInWords(a, b, count);
}

#endif
