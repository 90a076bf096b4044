// Cell-linked lists for neighbour searches: items binned on a regular grid over fractional
// space, so that the neighbours of a position are looked for only in the sub-cells around it. A
// sub-cell key is, per axis, the integer part of (coordinate + shift + extension) * n_subcells;
// the default extension (1, 1, 1) gives copies from one cell below on non-negative keys. There is
// no periodic wrap-around.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crystal/atom.h"
#include "geometry/vec.h"

namespace kv {

using SubcellKey = std::array<int, 3>;

struct SubcellKeyHash {
    size_t operator()(const SubcellKey& k) const noexcept {
        size_t h = static_cast<size_t>(static_cast<unsigned>(k[0]));
        h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<unsigned>(k[1]);
        h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<unsigned>(k[2]);
        return h ^ (h >> 29);
    }
};

// Fractional position of an item; overload for other item kinds (ring centroids, ...).
inline const Vec& get_vec_fract(const AtomPtr& atom) {
    return atom->vec_fract;
}

template <class Item>
struct BasicCellSubdivision {
    int n_subcells = 1;
    std::array<int, 3> cell_extensions{1, 1, 1};
    Vec cell_shifts{0.0, 0.0, 0.0};
    std::unordered_map<SubcellKey, std::vector<Item>, SubcellKeyHash> dict_subcells;

    explicit BasicCellSubdivision(int n_subcells, std::array<int, 3> cell_extensions = {1, 1, 1},
                                  Vec cell_shifts = {0.0, 0.0, 0.0})
        : n_subcells(n_subcells < 1 ? 1 : n_subcells),
          cell_extensions(cell_extensions),
          cell_shifts(cell_shifts) {}

    SubcellKey get_key(const Vec& vec_fract) const {
        SubcellKey key;
        for (int c = 0; c < 3; ++c)
            key[c] =
                truncate_to_key((vec_fract[c] + cell_shifts[c] + cell_extensions[c]) * n_subcells);
        return key;
    }

    void add(const Vec& vec_fract, Item item) {
        dict_subcells[get_key(vec_fract)].push_back(std::move(item));
    }

    // Bins every item by its fractional position, in order.
    void fill_subcells(const std::vector<Item>& items) {
        for (const Item& item : items) add(get_vec_fract(item), item);
    }

    // Calls visit(item) for every item in the (2 n_buffer + 1)^3 sub-cells around the sub-cell of
    // `vec_fract`: key offsets from -n_buffer to +n_buffer, first axis slowest, third fastest;
    // within a sub-cell in insertion order.
    template <class Visit>
    void visit_neighborhood(const Vec& vec_fract, Visit&& visit, int n_buffer = 1) const {
        const SubcellKey centre = get_key(vec_fract);
        for (int i = -n_buffer; i <= n_buffer; ++i)
            for (int j = -n_buffer; j <= n_buffer; ++j)
                for (int k = -n_buffer; k <= n_buffer; ++k) {
                    const auto it =
                        dict_subcells.find({centre[0] + i, centre[1] + j, centre[2] + k});
                    if (it == dict_subcells.end()) continue;
                    for (const Item& item : it->second) visit(item);
                }
    }

    std::vector<Item> generate_neighborhood(const Vec& vec_fract, int n_buffer = 1) const {
        std::vector<Item> found;
        visit_neighborhood(
            vec_fract, [&](const Item& item) { found.push_back(item); }, n_buffer);
        return found;
    }

  private:
    // Truncation toward zero; absurd positions are pinned far outside any real grid so that keys
    // never overflow.
    static int truncate_to_key(double x) {
        constexpr double LIMIT = 1e9;
        if (!(x > -LIMIT)) return static_cast<int>(-LIMIT);
        if (!(x < LIMIT)) return static_cast<int>(LIMIT);
        return static_cast<int>(std::trunc(x));
    }
};

using CellSubdivision = BasicCellSubdivision<AtomPtr>;

}  // namespace kv
