// A byte buffer that grows and is emptied, for the log read and the rows of
// a batch. An append is one memcpy into room kept from earlier batches: for
// a short row, std::string's append costs about as much again, and its room
// is filled with zeros before it is used.
#ifndef ORVI_TOOLS_ORVI_HOST_BYTES_H
#define ORVI_TOOLS_ORVI_HOST_BYTES_H

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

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

#endif
