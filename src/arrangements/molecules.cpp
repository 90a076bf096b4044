#include "arrangements/molecules.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "arrangements/coordination.h"
#include "crystal/criteria.h"
#include "crystal/radii.h"
#include "geometry/number_format.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "topology/carving.h"

namespace kv {

namespace {

// (site name, equivalent position) of a copy: the key under which a cluster records the
// translation at which it met that site position.
using SitePosition = std::pair<std::string, int>;

struct SitePositionHash {
    size_t operator()(const SitePosition& p) const noexcept {
        return std::hash<std::string>()(p.first) * 31u + static_cast<size_t>(p.second);
    }
};

struct SymmetryIdHash {
    size_t operator()(const SymmetryId& id) const noexcept {
        size_t h = std::hash<std::string>()(id.name);
        h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<size_t>(id.index_point_group_symmetry);
        for (int t : id.translation_vec) h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<unsigned>(t);
        return h ^ (h >> 29);
    }
};

// Grows one cluster from `representative`, marking every site it reaches as placed.
Cluster grow_cluster(const AtomPtr& representative, const CellSubdivision& grid,
                     std::unordered_set<std::string>& placed) {
    Cluster cluster;
    cluster.atoms.push_back(representative);
    placed.insert(representative->name);
    std::unordered_map<SitePosition, TranslationVec, SitePositionHash> translations;
    translations.emplace(
        SitePosition{representative->name, representative->index_point_group_symmetry},
        representative->translation_vec);
    std::vector<AtomPtr> shell{representative};
    while (!shell.empty()) {
        std::vector<AtomPtr> next_shell;
        for (const AtomPtr& a : shell)
            grid.visit_neighborhood(a->vec_fract, [&](const AtomPtr& b) {
                if (!are_bonded(*a, *b)) return;
                const auto [it, inserted] = translations.try_emplace(
                    SitePosition{b->name, b->index_point_group_symmetry}, b->translation_vec);
                if (!inserted) {
                    for (int k = 0; k < 3; ++k)
                        if (it->second[k] != b->translation_vec[k]) cluster.infinite_axes[k] = 1;
                    return;
                }
                next_shell.push_back(b);
                cluster.atoms.push_back(b);
                placed.insert(b->name);
            });
        shell = std::move(next_shell);
    }
    return cluster;
}

// The copies of the cluster's site positions at every block translation -1..1 along the
// infinite axes (0 on the others), first axis slowest; copies that were never made are left out.
std::vector<AtomPtr> complete_network(
    const Cluster& cluster, const std::unordered_map<SymmetryId, AtomPtr, SymmetryIdHash>& copies) {
    std::vector<AtomPtr> network;
    const auto range = [&](int k) { return cluster.infinite_axes[k] ? 1 : 0; };
    for (int x = -range(0); x <= range(0); ++x)
        for (int y = -range(1); y <= range(1); ++y)
            for (int z = -range(2); z <= range(2); ++z)
                for (const AtomPtr& atom : cluster.atoms) {
                    const auto it = copies.find(
                        SymmetryId{atom->name, atom->index_point_group_symmetry, {x, y, z}});
                    if (it != copies.end()) network.push_back(it->second);
                }
    return network;
}

// The molecule sites' radii: an entered radius, else the default of the element (given by the
// atom search); a dummy molecule atom without one takes the default radius of "Mol".
void give_dummies_default_radius(SiteMap& sites) {
    const double dummy_radius = lookup_radius(DICT_COVALENT_RADII(), "Mol");
    std::vector<SiteEntry> missing;
    for (const SiteEntry& site : sites)
        if (site.element == "Mol" && std::isnan(site.radius)) missing.push_back(site);
    for (SiteEntry& site : missing) {
        site.radius = dummy_radius;
        sites.set(std::move(site));
    }
}

}  // namespace

bool are_bonded(const Atom& a, const Atom& b) {
    return get_distance(a.vec_cart, b.vec_cart) <= a.radius + b.radius;
}

int get_bond_grid_size(const Structure& structure, const std::vector<AtomPtr>& atoms) {
    double r_max = 0.0;
    for (const AtomPtr& atom : atoms)
        if (atom->radius > r_max) r_max = atom->radius;
    if (!(r_max > 0.0)) return 1;
    const double n = std::floor(get_narrowest_cell_width(structure) / (2.0 * r_max));
    if (!(n >= 1.0)) return 1;
    return static_cast<int>(std::min(n, double(MAX_BOND_SUBCELLS)));
}

std::vector<Cluster> generate_clusters(const std::vector<AtomPtr>& representatives,
                                       const std::vector<AtomPtr>& atoms,
                                       const CellSubdivision& grid) {
    std::vector<Cluster> clusters;
    std::unordered_set<std::string> placed;
    std::unordered_map<SymmetryId, AtomPtr, SymmetryIdHash> copies;
    for (const AtomPtr& representative : representatives) {
        if (placed.count(representative->name)) continue;
        Cluster cluster = grow_cluster(representative, grid, placed);
        if (cluster.infinite_axes != std::array<int, 3>{0, 0, 0}) {
            if (copies.empty())
                for (const AtomPtr& atom : atoms) copies.try_emplace(atom->symmetry_id(), atom);
            cluster.atoms = complete_network(cluster, copies);
        }
        clusters.push_back(std::move(cluster));
    }
    return clusters;
}

std::vector<CarvingScheme> read_carving_instructions(const Value& dict_input) {
    std::vector<CarvingScheme> schemes;
    const Value& instructions = get_value(dict_input, "carving_instructions");
    if (!(instructions.is_seq() || instructions.is_tuple())) return schemes;
    for (const Value& entry : instructions.items()) {
        if (!entry.is_text()) {
            schemes.push_back(read_carving_scheme(entry));
            continue;
        }
        const Value* record = find_carving_scheme(DICT_CARVING_INSTRUCTIONS(), entry.as_text());
        if (!record)
            throw InvalidCarvingScheme("Carving scheme undefined: '" + entry.as_text() + "'.");
        schemes.push_back(read_carving_scheme(*record, entry.as_text()));
    }
    return schemes;
}

std::vector<Section> generate_carved_sections(Structure& structure, const Cluster& cluster,
                                              const std::vector<CarvingScheme>& schemes) {
    const bool nuclei = get_flag(*structure.dict_input, "molecules_are_nuclei");
    const auto make_section = [&](std::vector<AtomPtr> atoms) {
        if (!nuclei) return Section{0, std::move(atoms)};
        Section nucleus{static_cast<int>(atoms.size()), std::move(atoms)};
        for (const AtomPtr& ligand : coordinate_multiple_atoms(structure, nucleus.atoms))
            nucleus.atoms.push_back(ligand);
        return nucleus;
    };
    if (schemes.empty()) return {make_section(cluster.atoms)};
    std::vector<Section> sections;
    const int n_subcells = get_bond_grid_size(structure, cluster.atoms);
    for (const CarvingScheme& scheme : schemes) {
        try {
            for (std::vector<AtomPtr>& atoms :
                 carve(cluster.atoms, cluster.infinite_axes, scheme, structure.smallest_cell_size,
                       n_subcells, {.stop = structure.stop_signal}))
                sections.push_back(make_section(std::move(atoms)));
        } catch (const TopologyOverload&) {
            sections.push_back({0, cluster.atoms});
            std::vector<std::string> elements;
            std::vector<Vec> positions;
            for (const AtomPtr& atom : cluster.atoms) {
                elements.push_back(atom->element);
                positions.push_back(atom->vec_fract);
            }
            if (structure.dict_warnings)
                add_warning(*structure.dict_warnings, "topology_overload",
                            {{"file_name", structure.file_name},
                             {"composition", get_composition(elements)},
                             {"centroid", rounded_vec_string(get_centroid(positions), 3)}});
        }
    }
    return sections;
}

void create_molecules(Structure& structure) {
    std::vector<CarvingScheme> schemes;
    try {
        schemes = read_carving_instructions(*structure.dict_input);
    } catch (const InvalidCarvingScheme& e) {
        *structure.error_message = e.what();
        throw RunFailure(e.what());
    }
    structure.add_dummy_sites(structure.dict_molecule,
                              get_value(*structure.dict_input, "molecule_coordinates"), "Mol");
    give_dummies_default_radius(structure.dict_molecule);
    if (structure.dict_molecule.empty()) return;
    const Supercell supercell = create_supercell(structure, structure.dict_molecule, 1);
    CellSubdivision grid(get_bond_grid_size(structure, supercell.representatives));
    grid.fill_subcells(supercell.atoms);
    for (const Cluster& cluster :
         generate_clusters(supercell.representatives, supercell.atoms, grid))
        for (Section& section : generate_carved_sections(structure, cluster, schemes)) {
            if (section.n_central_atoms == 1) continue;
            structure.data_for_arrangements.push_back(
                {std::move(section.atoms), nullptr, section.n_central_atoms, "molecule"});
        }
}

std::vector<std::string> get_elements_without_radius(const Structure& structure) {
    std::vector<std::string> elements;
    for (const SiteEntry& site : structure.dict_molecule)
        if (std::isnan(site.radius) &&
            std::find(elements.begin(), elements.end(), site.element) == elements.end())
            elements.push_back(site.element);
    return elements;
}

}  // namespace kv
