// Supercells and buffered cells: every copy of a site map at its symmetry-equivalent positions
// translated over a block of cells, copies of one site closer than SAME_ATOM_DISTANCE made once
// (a registry of Cartesian buckets one distance wide, so a copy is compared only with the copies
// in the 27 buckets around it); and the copies within a distance of the unit cell. The building
// blocks that the environment, Voronoi and viewer steps share.
#pragma once

#include <array>
#include <unordered_map>
#include <vector>

#include "crystal/atom.h"
#include "crystal/structure.h"
#include "geometry/vec.h"

namespace kv {

// Cell translations reach at most this many cells, so that an absurd buffer or search radius
// cannot explode an enumeration.
inline constexpr int MAX_TRANSLATION_REACH = 20;

// Copies of one site closer than this are one atom: images of a site on (or, with coordinates
// rounded in the file, near) a special position, or translations that coincide. The test is by
// distance, so float noise can never split one atom into two as rounding positions to a grid
// would when they straddle a grid boundary.
inline constexpr double SAME_ATOM_DISTANCE = 0.1;

class CopyRegistry {
  public:
    // True, and the copy is registered, when no copy of `site` was registered that close yet.
    bool insert(int site, const Vec& cart);
    void clear() { buckets_.clear(); }

  private:
    using Key = std::array<long long, 4>;
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept {
            size_t h = 0;
            for (long long x : k) h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<size_t>(x);
            return h ^ (h >> 31);
        }
    };
    static long long bucket(double x);
    std::unordered_map<Key, std::vector<Vec>, KeyHash> buckets_;
};

// The atom of a site at one position and translation.
AtomPtr make_site_atom(long index, const SiteEntry& site, const Vec& vec_cart, const Vec& vec_fract,
                       int index_point_group_symmetry, const TranslationVec& translation);

// Calls emit(cart, fract, k, translation) for each copy of a (non-dummy) site that a supercell
// makes, in the supercell's order: equivalent positions k in order, translations
// -buffer..buffer with the first axis slowest; a copy closer than SAME_ATOM_DISTANCE to an
// earlier copy of the site (registered in `registry` under `site_index`) is left out.
template <class Emit>
void for_each_site_copy(const Structure& structure, const SiteEntry& site, int buffer,
                        CopyRegistry& registry, int site_index, Emit&& emit) {
    const std::vector<Vec> positions =
        structure.generate_equivalent_coordinates_in_cell(site.vec_fract);
    // Translations of one position lie a cell apart, so only several positions can coincide.
    const bool check_copies =
        positions.size() > 1 || !(structure.smallest_cell_size >= SAME_ATOM_DISTANCE);
    for (int k = 0; k < static_cast<int>(positions.size()); ++k)
        for (int x = -buffer; x <= buffer; ++x)
            for (int y = -buffer; y <= buffer; ++y)
                for (int z = -buffer; z <= buffer; ++z) {
                    const TranslationVec t{x, y, z};
                    const Vec fract = add_vec(positions[k], Vec{double(x), double(y), double(z)});
                    const Vec cart = coordinate_transformation(fract, structure.matrix_to_cart);
                    if (check_copies && !registry.insert(site_index, cart)) continue;
                    emit(cart, fract, k, t);
                }
}

struct Supercell {
    std::vector<AtomPtr> atoms;            // numbered 0, 1, ... in the order made
    std::vector<AtomPtr> representatives;  // one per site, in site order
};
// Copies of every site at its equivalent positions translated by -buffer..buffer along each
// axis (buffer at most MAX_TRANSLATION_REACH), copies of one site at the same place made once;
// dummy molecule atoms ("Mol") once, at their own position.
Supercell create_supercell(const Structure& structure, const SiteMap& sites, int buffer = 1);

// The copies within `buffer` Angstrom of the unit cell, each followed by a copy one cell further
// along every axis on which its fractional coordinate is exactly 1.
std::vector<AtomPtr> get_atoms_in_buffered_cell(const Structure& structure,
                                                const std::vector<AtomPtr>& atoms,
                                                double buffer = 5.5);

}  // namespace kv
