// Atom records of a structure: the row a file yields for one atom, the site entry of a
// selection (a row with a radius), the ordered site map that keeps insertion order and replaces
// a repeated name in place, and the atom object that arrangements, networks and views share.
#pragma once

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geometry/vec.h"

namespace kv {

using TranslationVec = std::array<int, 3>;

// Dummy atoms stand at positions the user gives instead of atoms of the file; their element is
// the text of their kind, which the radius tables and the viewers know.
enum class DummyKind { central, ligand, molecule };

constexpr std::string_view dummy_element(DummyKind kind) {
    switch (kind) {
        case DummyKind::central:
            return "Cen";
        case DummyKind::ligand:
            return "Lig";
        case DummyKind::molecule:
            return "Mol";
    }
    return "";
}

// What a file yields for one atom: name, element symbol and fractional position.
struct AtomRow {
    std::string name;
    std::string element;
    Vec vec_fract{};
};

// An atom site of a selection: the row with its radius in Angstrom (not a number when none).
struct SiteEntry {
    std::string name;
    std::string element;
    Vec vec_fract{};
    double radius = NAN;
};

// Ordered map from site name to site entry. Setting a name that is already present replaces its
// entry and keeps its place, so two rows of the same name leave one site where the first stood.
class SiteMap {
  public:
    void set(SiteEntry entry) {
        const auto [it, inserted] = index_.try_emplace(entry.name, entries_.size());
        if (inserted)
            entries_.push_back(std::move(entry));
        else
            entries_[it->second] = std::move(entry);
    }
    const SiteEntry* find(const std::string& name) const {
        const auto it = index_.find(name);
        return it == index_.end() ? nullptr : &entries_[it->second];
    }
    const std::vector<SiteEntry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

  private:
    std::vector<SiteEntry> entries_;
    std::unordered_map<std::string, size_t> index_;
};

// Identifies one copy of a site in a supercell: site name, equivalent position, translation.
struct SymmetryId {
    std::string name;
    int index_point_group_symmetry = 0;
    TranslationVec translation_vec{};
    friend bool operator==(const SymmetryId&, const SymmetryId&) = default;
    friend auto operator<=>(const SymmetryId&, const SymmetryId&) = default;
};

// Index of the empty atom, which belongs to no collection.
inline constexpr long NO_ATOM_INDEX = -1;

// The atom object of every arrangement, molecule, network and view. Atoms are compared by
// identity (held through AtomPtr); `index` is the running number within the collection that
// made the atom. A mixed site has name "(Fe1,Co1)" and element "(Fe,Co)".
struct Atom {
    long index = NO_ATOM_INDEX;
    std::string name;
    std::string element;
    Vec vec_cart{};
    Vec vec_fract{};
    double radius = NAN;
    int index_point_group_symmetry = 0;
    TranslationVec translation_vec{};

    SymmetryId symmetry_id() const { return {name, index_point_group_symmetry, translation_vec}; }
};

using AtomPtr = std::shared_ptr<Atom>;

// The empty atom: no index, no name or element, the crooked vector as both positions.
inline const Atom ZERO_ATOM{NO_ATOM_INDEX, "", "", CROOKED_VEC, CROOKED_VEC, 0.0, 0, {0, 0, 0}};

}  // namespace kv
