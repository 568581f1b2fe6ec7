// A byte buffer that grows and is emptied, for the rows of a batch. An append
// is one memcpy into room kept from earlier batches: for a short row,
// std::string's append costs about as much again, and its resize fills the
// room with zeros first.
#ifndef ORVI_TOOLS_ORVI_HOST_BYTES_H
#define ORVI_TOOLS_ORVI_HOST_BYTES_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

class Bytes {
public:
    const char* data() const { return room.data(); }
    std::size_t size() const { return used; }
    bool empty() const { return used == 0; }
    std::string_view View() const { return std::string_view(room.data(), used); }

    void clear() { used = 0; }
    // count more bytes at the end, for the caller to fill.
    char* Extend(std::size_t count) {
        if (room.size() - used < count) {
            Grow(count);
        }
        char* const at = &room[0] + used;
        used += count;
        return at;
    }
    void append(const char* bytes, std::size_t count) {
        if (count != 0) {
            std::memcpy(Extend(count), bytes, count);
        }
    }
    void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
    void push_back(char byte) { *Extend(1) = byte; }
    // Drops the first count bytes.
    void EraseFront(std::size_t count) {
        std::memmove(&room[0], room.data() + count, used - count);
        used -= count;
    }

private:
    void Grow(std::size_t count) {
        const std::size_t wanted = used + count;
        room.resize(wanted > 2 * room.size() ? wanted : 2 * room.size());
    }

    std::string room;
    std::size_t used = 0;
};

#endif
