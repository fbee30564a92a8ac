// The codes 1..255 of a tile's scattered labels (labels that take few
// distinct values over a wide range). Entry e of `values` has code e + 1.
//
// A tile with a few distinct values is coded by comparing vectors of labels
// with every entry; beyond that the entries are also placed in a cuckoo hash
// table, where each value sits in one of two slots, so that finding a code
// takes two loads and a select with no unpredictable branch. Four times as
// many slots as entries keep insertions short. 0 is never a labelled value,
// so it marks an empty slot.
#ifndef QUILLMAR_PAIR_COUNTS_DICTIONARY_H
#define QUILLMAR_PAIR_COUNTS_DICTIONARY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "pair_counts.h"

namespace quillmar {

struct Dictionary {
    static constexpr int slot_bits = 10;
    static constexpr std::size_t slots = std::size_t{1} << slot_bits;
    static_assert(slots >= 4 * max_dictionary, "keep the table sparse");

    std::int32_t values[max_dictionary];
    int count = 0;
    bool hashed = false;  // whether key and code hold every entry
    std::int32_t key[slots];
    std::uint8_t code[slots];

    void clear() {
        count = 0;
        hashed = false;
    }
    // Places values[0 .. count - 1] in the table; false if one finds no
    // slot, which leaves the dictionary unusable.
    bool hash_entries() {
        std::fill(key, key + slots, 0);
        hashed = true;
        for (int e = 0; e < count; ++e)
            if (!place(values[e], static_cast<std::uint8_t>(e + 1)))
                return false;
        return true;
    }
    bool contains(std::int32_t v) const {
        return key[first(v)] == v || key[second(v)] == v;
    }
    // Adds v to a hashed dictionary unless it is there; false when v would
    // be entry max_dictionary + 1 or finds no slot.
    bool insert(std::int32_t v) {
        if (contains(v))
            return true;
        if (count == max_dictionary)
            return false;
        values[count++] = v;
        return place(v, static_cast<std::uint8_t>(count));
    }
    // The code of v, which must be in a hashed dictionary.
    std::uint8_t code_of(std::int32_t v) const {
        const std::size_t a = first(v);
        return key[a] == v ? code[a] : code[second(v)];
    }

  private:
    static std::size_t first(std::int32_t v) {
        return (static_cast<std::uint32_t>(v) * 0x9E3779B1u) >> (32 - slot_bits);
    }
    static std::size_t second(std::int32_t v) {
        return (static_cast<std::uint32_t>(v) * 0x85EBCA77u + 0x165667B1u) >> (32 - slot_bits);
    }
    // Cuckoo insertion: take a free slot of the two, or evict the occupant of
    // one and move it to its other slot, and so on.
    bool place(std::int32_t v, std::uint8_t c) {
        std::size_t s = first(v);
        if (key[s] != 0 && key[second(v)] == 0)
            s = second(v);
        for (int kicks = 0; kicks < 64; ++kicks) {
            std::swap(v, key[s]);
            std::swap(c, code[s]);
            if (v == 0)
                return true;
            s = first(v) == s ? second(v) : first(v);
        }
        return false;
    }
};

}  // namespace quillmar

#endif
