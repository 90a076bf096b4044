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

// An image of a molecule site in the unit cell: a node of the periodic bond graph.
struct SiteImage {
    const SiteEntry* site = nullptr;
    int k = 0;  // which equivalent position of the site
    Vec vec_fract{};
};

// A bond from one image to another image translated by a lattice vector.
struct PeriodicBond {
    int to = 0;
    TranslationVec translation{};
};

// The periodic bond graph of the molecule sites: each in-cell image and its bonds to the images
// of every neighbouring cell. Dummy molecule atoms are one image at their own position.
struct BondGraph {
    std::vector<SiteImage> images;
    std::vector<std::vector<PeriodicBond>> bonds;
    std::vector<int> representatives;  // per site: the image a cluster grows from
};

Vec add_translation(const Vec& v, const TranslationVec& t) {
    return {v[0] + t[0], v[1] + t[1], v[2] + t[2]};
}

TranslationVec add_translations(const TranslationVec& a, const TranslationVec& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

// How many cells a bond may reach: one, or more when twice the largest radius exceeds the
// narrowest cell width (a tiny cell with long bonds), at most MAX_BOND_REACH.
int get_bond_reach(const Structure& structure, double r_max) {
    const double width = get_narrowest_cell_width(structure);
    if (!(r_max > 0.0) || !(width > 0.0)) return 1;
    const double reach = 1.0 + std::floor(2.0 * r_max / width);
    return static_cast<int>(std::min(reach, double(MAX_BOND_REACH)));
}

BondGraph build_bond_graph(const Structure& structure, const SiteMap& sites) {
    BondGraph graph;
    double r_max = 0.0;
    for (const SiteEntry& site : sites) {
        if (site.radius > r_max) r_max = site.radius;
        const std::vector<Vec> positions =
            site.element == dummy_element(DummyKind::molecule)
                ? std::vector<Vec>{site.vec_fract}
                : structure.generate_equivalent_coordinates_in_cell(site.vec_fract);
        for (int k = 0; k < static_cast<int>(positions.size()); ++k)
            graph.images.push_back({&site, k, positions[k]});
        // The untranslated copy of the site's last equivalent position.
        graph.representatives.push_back(static_cast<int>(graph.images.size()) - 1);
    }
    graph.bonds.resize(graph.images.size());
    const int reach = get_bond_reach(structure, r_max);
    int n_subcells = 1;
    if (r_max > 0.0) {
        const double n = std::floor(get_narrowest_cell_width(structure) / (2.0 * r_max));
        n_subcells = n >= 1.0 ? static_cast<int>(std::min(n, double(MAX_BOND_SUBCELLS))) : 1;
    }
    // The copies of every image over the reach that can bond to an image, binned once: those
    // within a bond length of the images' bounding box (in fractions of the narrowest cell width,
    // which bounds every axis). Each image then looks at the sub-cells around it; a sub-cell is
    // at least as wide as the longest bond.
    const double margin = 2.0 * r_max / get_narrowest_cell_width(structure) + 1e-9;
    Vec lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    for (const SiteImage& image : graph.images)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], image.vec_fract[k] - margin);
            hi[k] = std::max(hi[k], image.vec_fract[k] + margin);
        }
    struct Copy {
        int image;
        TranslationVec translation;
        Vec vec_cart;
    };
    BasicCellSubdivision<int> grid(n_subcells, {reach, reach, reach});
    std::vector<Copy> copies;
    for (int i = 0; i < static_cast<int>(graph.images.size()); ++i)
        for (int x = -reach; x <= reach; ++x)
            for (int y = -reach; y <= reach; ++y)
                for (int z = -reach; z <= reach; ++z) {
                    const TranslationVec t{x, y, z};
                    const Vec fract = add_translation(graph.images[i].vec_fract, t);
                    bool near = true;
                    for (int k = 0; k < 3; ++k)
                        near = near && lo[k] <= fract[k] && fract[k] <= hi[k];
                    if (!near) continue;
                    grid.add(fract, static_cast<int>(copies.size()));
                    copies.push_back(
                        {i, t, coordinate_transformation(fract, structure.matrix_to_cart)});
                }
    for (int i = 0; i < static_cast<int>(graph.images.size()); ++i) {
        const SiteImage& a = graph.images[i];
        const Vec cart = coordinate_transformation(a.vec_fract, structure.matrix_to_cart);
        grid.visit_neighborhood(a.vec_fract, [&](int c) {
            const Copy& copy = copies[static_cast<size_t>(c)];
            if (copy.image == i && copy.translation == TranslationVec{0, 0, 0}) return;
            const SiteImage& b = graph.images[static_cast<size_t>(copy.image)];
            if (get_distance(cart, copy.vec_cart) <= a.site->radius + b.site->radius)
                graph.bonds[i].push_back({copy.image, copy.translation});
        });
    }
    return graph;
}

// The atom of image `i` translated by `t`; atoms are numbered in the order made.
AtomPtr make_image_atom(const Structure& structure, const BondGraph& graph, int i,
                        const TranslationVec& t, long& n_made) {
    const SiteImage& image = graph.images[static_cast<size_t>(i)];
    const Vec fract = add_translation(image.vec_fract, t);
    return std::make_shared<Atom>(Atom{n_made++, image.site->name, image.site->element,
                                       coordinate_transformation(fract, structure.matrix_to_cart),
                                       fract, image.site->radius, image.k, t});
}

// Grows one cluster over the bond graph from image `start` at translation 0, each image reached
// once with the translation at which it was met; marks the sites it reaches as placed. Meeting
// an image again at another translation makes the cluster infinite along the axes that differ.
// Finite clusters are made of the images at their growth translations, so a molecule spans as
// many cells as it needs; infinite ones of their images at every block translation -1..1 along
// the infinite axes.
Cluster grow_cluster(const Structure& structure, const BondGraph& graph, int start,
                     std::unordered_set<std::string>& placed, long& n_made) {
    Cluster cluster;
    std::unordered_map<int, TranslationVec> translations{{start, {0, 0, 0}}};
    std::vector<int> order{start};
    placed.insert(graph.images[static_cast<size_t>(start)].site->name);
    std::vector<int> shell{start};
    while (!shell.empty()) {
        std::vector<int> next_shell;
        for (int i : shell) {
            const TranslationVec at = translations.at(i);
            for (const PeriodicBond& bond : graph.bonds[static_cast<size_t>(i)]) {
                const TranslationVec t = add_translations(at, bond.translation);
                const auto [it, inserted] = translations.try_emplace(bond.to, t);
                if (!inserted) {
                    for (int k = 0; k < 3; ++k)
                        if (it->second[k] != t[k]) cluster.infinite_axes[k] = 1;
                    continue;
                }
                next_shell.push_back(bond.to);
                order.push_back(bond.to);
                placed.insert(graph.images[static_cast<size_t>(bond.to)].site->name);
            }
        }
        shell = std::move(next_shell);
    }
    if (cluster.infinite_axes == std::array<int, 3>{0, 0, 0}) {
        for (int i : order)
            cluster.atoms.push_back(
                make_image_atom(structure, graph, i, translations.at(i), n_made));
        return cluster;
    }
    const auto range = [&](int k) { return cluster.infinite_axes[k] ? 1 : 0; };
    for (int x = -range(0); x <= range(0); ++x)
        for (int y = -range(1); y <= range(1); ++y)
            for (int z = -range(2); z <= range(2); ++z)
                for (int i : order)
                    cluster.atoms.push_back(
                        make_image_atom(structure, graph, i, {x, y, z}, n_made));
    return cluster;
}

// The molecule sites' radii: an entered radius, else the default of the element (given by the
// atom search); a dummy molecule atom without one takes the default radius of "Mol".
void give_dummies_default_radius(SiteMap& sites) {
    const std::string_view dummy = dummy_element(DummyKind::molecule);
    const double dummy_radius = lookup_radius(DICT_COVALENT_RADII(), dummy);
    std::vector<SiteEntry> missing;
    for (const SiteEntry& site : sites)
        if (site.element == dummy && std::isnan(site.radius)) missing.push_back(site);
    for (SiteEntry& site : missing) {
        site.radius = dummy_radius;
        sites.set(std::move(site));
    }
}

}  // namespace

bool are_bonded(const Atom& a, const Atom& b) {
    // A missing radius is NaN, which makes the sum NaN and the comparison false. Radii 0.7 and 0.8
    // bond up to and including a distance of 1.5.
    return get_distance(a.vec_cart, b.vec_cart) <= a.radius + b.radius;
}

int get_bond_grid_size(const Structure& structure, const std::vector<AtomPtr>& atoms) {
    double r_max = 0.0;
    for (const AtomPtr& atom : atoms)
        if (atom->radius > r_max) r_max = atom->radius;
    if (!(r_max > 0.0)) return 1;
    // A sub-cell must be at least 2 * r_max wide, the longest possible bond, or the neighbouring
    // sub-cells would not cover every partner. Width 10 with r_max 1.5 gives floor(10 / 3) = 3
    // sub-cells, each about 3.33 wide.
    const double n = std::floor(get_narrowest_cell_width(structure) / (2.0 * r_max));
    // Written as a negation so that a NaN width also ends in one sub-cell. The cap below is
    // applied before the cast, which keeps a huge quotient from overflowing int.
    if (!(n >= 1.0)) return 1;
    return static_cast<int>(std::min(n, double(MAX_BOND_SUBCELLS)));
}

std::vector<Cluster> generate_clusters(const Structure& structure, const SiteMap& sites) {
    const BondGraph graph = build_bond_graph(structure, sites);
    std::vector<Cluster> clusters;
    std::unordered_set<std::string> placed;
    long n_made = 0;
    for (int representative : graph.representatives)
        if (!placed.count(graph.images[static_cast<size_t>(representative)].site->name))
            clusters.push_back(grow_cluster(structure, graph, representative, placed, n_made));
    return clusters;
}

std::vector<CarvingScheme> read_carving_instructions(const Value& dict_input) {
    std::vector<CarvingScheme> schemes;
    const Value& instructions = get_value(dict_input, "carving_instructions");
    // Any other kind of value means no carving, and clusters are then passed on whole.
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
                                              const std::vector<CarvingScheme>& schemes,
                                              Value& warnings) {
    const bool nuclei = get_flag(*structure.dict_input, "molecules_are_nuclei");
    const auto make_section = [&](std::vector<AtomPtr> atoms) {
        if (!nuclei) return Section{0, std::move(atoms)};
        Section nucleus{static_cast<int>(atoms.size()), std::move(atoms)};
        for (const AtomPtr& ligand : coordinate_multiple_atoms(structure, nucleus.atoms, warnings))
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
            add_warning(warnings, "topology_overload",
                        {{"file_name", structure.file_name},
                         {"composition", get_composition(elements)},
                         {"centroid", rounded_vec_string(get_centroid(positions), 3)}});
        }
    }
    return sections;
}

void create_molecules(Structure& structure, Value& warnings) {
    std::vector<CarvingScheme> schemes;
    try {
        schemes = read_carving_instructions(*structure.dict_input);
    } catch (const InvalidCarvingScheme& e) {
        throw RunFailure(e.what());
    }
    structure.add_dummy_sites(structure.dict_molecule,
                              get_value(*structure.dict_input, "molecule_coordinates"),
                              DummyKind::molecule);
    give_dummies_default_radius(structure.dict_molecule);
    if (structure.dict_molecule.empty()) return;
    for (const Cluster& cluster : generate_clusters(structure, structure.dict_molecule))
        for (Section& section : generate_carved_sections(structure, cluster, schemes, warnings)) {
            if (section.n_central_atoms == 1) continue;
            structure.data_for_arrangements.push_back({std::move(section.atoms), nullptr,
                                                       section.n_central_atoms,
                                                       ArrangementType::Molecule});
        }
}

std::vector<std::string> get_elements_without_radius(const Structure& structure) {
    // A radius of zero is not reported, since only NaN counts as missing.
    std::vector<std::string> elements;
    for (const SiteEntry& site : structure.dict_molecule)
        if (std::isnan(site.radius) &&
            std::find(elements.begin(), elements.end(), site.element) == elements.end())
            elements.push_back(site.element);
    return elements;
}

}  // namespace kv
