// A set of keys that are all the same number of 64-bit words, for the searches that must skip
// what they have already met (pairings, belt fillings) many times per fit: the keys lie one
// after the other in one buffer and are found by open addressing, so an insertion allocates
// nothing but the occasional growth.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv {

class FlatKeySet {
  public:
    // Room for `expected` keys before the first growth.
    explicit FlatKeySet(size_t width, size_t expected = 0)
        : width_(std::max<size_t>(1, width)), slots_(get_slot_count(expected), 0) {
        keys_.reserve(expected * width_);
    }

    size_t width() const { return width_; }

    // Adds the key (`width` words); false when it was there already.
    bool insert(const std::uint64_t* key) {
        const size_t k = find_slot(key);
        if (slots_[k] != 0) return false;
        keys_.insert(keys_.end(), key, key + width_);
        slots_[k] = count();
        // Kept at most half full; growing places every key again.
        if (2 * count() > slots_.size()) {
            std::fill(slots_.begin(), slots_.end(), 0);
            slots_.resize(2 * slots_.size(), 0);
            for (size_t f = 0; f < count(); ++f) slots_[find_slot(&keys_[f * width_])] = f + 1;
        }
        return true;
    }

    bool contains(const std::uint64_t* key) const { return slots_[find_slot(key)] != 0; }

  private:
    size_t count() const { return keys_.size() / width_; }

    // A power of two, at least 64, that holds `expected` keys at most half full.
    static size_t get_slot_count(size_t expected) {
        size_t slots = 64;
        while (slots < 2 * expected + 2) slots *= 2;
        return slots;
    }

    // The slot holding the key, or the free slot where it would go.
    size_t find_slot(const std::uint64_t* key) const {
        std::uint64_t h = 0;
        for (size_t w = 0; w < width_; ++w) h = (h ^ key[w]) * 0x9E3779B97F4A7C15ull;
        size_t k = static_cast<size_t>(h >> 32) & (slots_.size() - 1);
        while (slots_[k] != 0 &&
               !std::equal(key, key + width_, keys_.begin() + (slots_[k] - 1) * width_))
            k = (k + 1) & (slots_.size() - 1);
        return k;
    }

    size_t width_;
    std::vector<std::uint64_t> keys_;
    std::vector<size_t> slots_;  // index + 1 of the key in each slot, 0 when free
};

}  // namespace kv
