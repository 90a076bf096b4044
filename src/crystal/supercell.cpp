/*
 * Builds the block of atom copies around a unit cell, and trims such a block to the atoms near
 * that cell. create_supercell walks the sites in map order, lets for_each_site_copy produce the
 * translated images and appends each as a new Atom, while one CopyRegistry shared by the sites
 * filters coinciding copies. get_atoms_in_buffered_cell takes a list of atoms, tests each against
 * the cell's three pairs of faces and adds shifted copies numbered after the largest index passed
 * in.
 */
#include "crystal/supercell.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

Vec to_cart(const Structure& structure, const Vec& vec_fract) {
    return coordinate_transformation(vec_fract, structure.matrix_to_cart);
}

}  // namespace

bool CopyRegistry::insert(int site, const Vec& cart) {
    Key key{site, bucket(cart[0]), bucket(cart[1]), bucket(cart[2])};
    // Two copies closer than one bucket width can still fall in neighbouring buckets: at width
    // 0.1, x = 0.19 and x = 0.21 give 1 and 2, so offsets of one on each axis must be searched
    // too.
    for (long long i = -1; i <= 1; ++i)
        for (long long j = -1; j <= 1; ++j)
            for (long long k = -1; k <= 1; ++k) {
                const auto it = buckets_.find({site, key[1] + i, key[2] + j, key[3] + k});
                if (it == buckets_.end()) continue;
                for (const Vec& other : it->second)
                    if (get_distance(other, cart) < SAME_ATOM_DISTANCE) return false;
            }
    buckets_[key].push_back(cart);
    return true;
}

long long CopyRegistry::bucket(double x) {
    const double b = std::floor(x / SAME_ATOM_DISTANCE);
    // The clamp keeps the cast, and the offsets of one added in insert, within long long;
    // infinities and NaN share bucket 0.
    return std::isfinite(b) ? static_cast<long long>(std::clamp(b, -1e15, 1e15)) : 0;
}

AtomPtr make_site_atom(long index, const SiteEntry& site, const Vec& vec_cart, const Vec& vec_fract,
                       int index_point_group_symmetry, const TranslationVec& translation) {
    return std::make_shared<Atom>(Atom{index, site.name, site.element, vec_cart, vec_fract,
                                       site.radius, index_point_group_symmetry, translation});
}

Supercell create_supercell(const Structure& structure, const SiteMap& sites, int buffer) {
    buffer = std::clamp(buffer, 0, MAX_TRANSLATION_REACH);
    Supercell cell;
    CopyRegistry registry;
    const size_t side = static_cast<size_t>(1 + 2 * buffer);
    // Counted from the end, the untranslated copy is in the middle of a position's block: with
    // buffer 1 there are 27 copies, back is 14, and size - 14 is the 14th of them, translation (0,
    // 0, 0).
    const size_t back = (side * side * side + 1) / 2;
    int site_index = 0;
    for (const SiteEntry& site : sites) {
        if (site.element == dummy_element(DummyKind::molecule)) {
            const AtomPtr atom =
                make_site_atom(static_cast<long>(cell.atoms.size()), site,
                               to_cart(structure, site.vec_fract), site.vec_fract, 0, {0, 0, 0});
            cell.atoms.push_back(atom);
            cell.representatives.push_back(atom);
            ++site_index;
            continue;
        }
        for_each_site_copy(structure, site, buffer, registry, site_index,
                           [&](const Vec& cart, const Vec& fract, int k, const TranslationVec& t) {
                               cell.atoms.push_back(make_site_atom(
                                   static_cast<long>(cell.atoms.size()), site, cart, fract, k, t));
                           });
        // The untranslated copy of the site's last equivalent position, when none was dropped.
        if (!cell.atoms.empty())
            cell.representatives.push_back(
                cell.atoms[cell.atoms.size() >= back ? cell.atoms.size() - back : 0]);
        ++site_index;
    }
    return cell;
}

std::vector<AtomPtr> get_atoms_in_buffered_cell(const Structure& structure,
                                                const std::vector<AtomPtr>& atoms, double buffer) {
    const std::array<Vec, 3> edges{to_cart(structure, {1, 0, 0}), to_cart(structure, {0, 1, 0}),
                                   to_cart(structure, {0, 0, 1})};
    std::array<Vec, 3> normals;
    std::array<double, 3> widths;
    for (int k = 0; k < 3; ++k) {
        normals[k] = unit(cross(edges[(k + 1) % 3], edges[(k + 2) % 3]));
        widths[k] = dot(edges[k], normals[k]);
    }
    long next_index = -1;
    for (const AtomPtr& atom : atoms) next_index = std::max(next_index, atom->index);
    ++next_index;
    std::vector<AtomPtr> kept;
    for (const AtomPtr& atom : atoms) {
        bool inside = true;
        for (int k = 0; k < 3 && inside; ++k) {
            const double h = dot(atom->vec_cart, normals[k]);
            inside = -buffer <= h && h <= widths[k] + buffer;
        }
        if (!inside) continue;
        kept.push_back(atom);
        for (int k = 0; k < 3; ++k) {
            // Each shift starts from the original atom, so one at (1, 1, 0) gains copies at (2, 1,
            // 0) and (1, 2, 0) but not at (2, 2, 0).
            if (atom->vec_fract[k] != 1.0) continue;
            Atom copy = *atom;
            copy.index = next_index++;
            copy.vec_fract[k] += 1.0;
            copy.vec_cart = add_vec(copy.vec_cart, edges[k]);
            copy.translation_vec[k] += 1;
            kept.push_back(std::make_shared<Atom>(std::move(copy)));
        }
    }
    return kept;
}

}  // namespace kv
