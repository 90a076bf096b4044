/*
 * Turns an input file, or a bare name for the canvas, into a Structure ready for the later
 * searches. read_structure picks the path by the name's ending, and start_structure first ties in
 * the settings, because the atom selection reads its criteria through that pointer. The CIF path
 * takes symmetry, cell and atoms from the file and then counts merged symmetry images; the XYZ and
 * canvas paths use the identity operation and a cube. Each path ends in set_derived_fields, which
 * needs the finished cell matrix.
 */
#include "crystal/structure.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "crystal/cif_reader.h"
#include "crystal/criteria.h"
#include "crystal/radii.h"
#include "crystal/xyz_reader.h"
#include "geometry/number_format.h"
#include "geometry/text.h"
#include "record/settings.h"
#include "record/warnings.h"

namespace kv {

namespace {

// Cells whose volume is below this fraction of a * b * c span no space: their angles sum to a
// flat angle (alpha = beta = gamma = 120 degrees) up to rounding.
constexpr double MIN_CELL_VOLUME_FACTOR = 1e-8;

// The largest radius that is a number, or not a number when none is.
double get_largest_radius(const std::vector<const SiteEntry*>& group) {
    // Starting from nan, the negated comparison accepts the first number, because an ordered
    // comparison with nan is false; a plain "greater than" would leave the result at nan. Radii
    // nan, 0.7 and 1.3 give 1.3.
    double largest = NAN;
    for (const SiteEntry* entry : group)
        if (!std::isnan(entry->radius) && !(entry->radius <= largest)) largest = entry->radius;
    return largest;
}

// "a = 4.0, ..., gamma = 120.0", to four decimals, angles in degrees.
std::string get_cell_text(const CellParams& params) {
    constexpr std::array<const char*, 6> NAMES{"a", "b", "c", "alpha", "beta", "gamma"};
    std::string text;
    for (size_t k = 0; k < 6; ++k) {
        const double value = k < 3 ? params[k] : deg(params[k]);
        text += std::string(k ? ", " : "") + NAMES[k] + " = " +
                repr_number(std::round(value * 1e4) / 1e4);
    }
    return text;
}

// Groups sites by exact position. Sites alone on their position come first in their old order,
// then one mixed site per shared position in order of first appearance: Fe1, O1, Co1 with Fe1 and
// Co1 together become O1, (Fe1,Co1).
SiteMap combine_sites_at_same_position(const SiteMap& selection) {
    std::map<Vec, std::vector<const SiteEntry*>> groups;
    std::vector<const Vec*> order;
    for (const SiteEntry& entry : selection) {
        auto [it, inserted] = groups.try_emplace(entry.vec_fract);
        // The pointer goes to the key inside the map; std::map does not move its nodes, so later
        // insertions leave it valid.
        if (inserted) order.push_back(&it->first);
        it->second.push_back(&entry);
    }
    if (groups.size() == selection.size()) return selection;
    SiteMap combined;
    for (const SiteEntry& entry : selection)
        if (groups.at(entry.vec_fract).size() == 1) combined.set(entry);
    for (const Vec* position : order) {
        const std::vector<const SiteEntry*>& group = groups.at(*position);
        if (group.size() == 1) continue;
        std::string name = "(", element = "(";
        for (size_t i = 0; i < group.size(); ++i) {
            name += (i ? "," : "") + group[i]->name;
            element += (i ? "," : "") + group[i]->element;
        }
        combined.set({name + ")", element + ")", *position, get_largest_radius(group)});
    }
    return combined;
}

Vec read_triple(const Value& value) {
    const Value::Items& items = value.items();
    if (items.size() != 3)
        throw LiteralError("a position needs three coordinates: " + to_text(value));
    return {items[0].as_number(), items[1].as_number(), items[2].as_number()};
}

void set_cube_cell(Structure& structure, double edge) {
    structure.cell_parameters = {edge, edge, edge, PI / 2, PI / 2, PI / 2};
    structure.matrix_to_cart = {Vec{edge, 0.0, 0.0}, Vec{0.0, edge, 0.0}, Vec{0.0, 0.0, edge}};
    const double inverse = 1.0 / edge;
    structure.matrix_to_fract = {Vec{inverse, 0.0, 0.0}, Vec{0.0, inverse, 0.0},
                                 Vec{0.0, 0.0, inverse}};
}

void set_cell(Structure& structure, const CellParams& params) {
    // Edges and angles that span no volume would turn every later position into nan.
    const double ca = std::cos(params[3]), cb = std::cos(params[4]), cg = std::cos(params[5]);
    // This is the square of volume / (a * b * c), so a limit of 1e-8 means a ratio of 1e-4. Angles
    // of 90, 90 and 120 degrees give 0.75; three of 120 give 1 - 0.75 - 0.25 = 0.
    const double volume_factor = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
    // Edges and angles need their own tests, as the factor ignores the edges and the cosine hides
    // the sign of an angle. The comparisons are written so that nan fails them.
    bool spans = volume_factor > MIN_CELL_VOLUME_FACTOR;
    for (size_t k = 0; k < 3; ++k)
        spans = spans && params[k] > 0.0 && std::isfinite(params[k]) && params[3 + k] > 0.0 &&
                params[3 + k] < PI;
    if (!spans)
        throw InputFileError("The cell of the input file '" + structure.source_name() +
                             "' has zero or negative volume (" + get_cell_text(params) +
                             "). Kestrovan needs positive edges and angles that span a cell.");
    structure.cell_parameters = params;
    structure.matrix_to_cart = get_transformation_matrix_to_cart(params);
    structure.matrix_to_fract = get_transformation_matrix_to_fract(params);
}

void set_identity_symmetry(Structure& structure) {
    structure.symmetry_coordinate_tuples = {IDENTITY_OPERATION()};
    structure.symmetry_operations =
        compile_symmetry_operations(structure.symmetry_coordinate_tuples, structure.file_name);
}

void read_cif(Structure& structure, const StructureSource& source, Value& warnings) {
    const std::string text = read_input_file(source.folder, source.file_name);
    CifContent content = read_cif_text(text, source.file_name, warnings, source.block_index);
    // Comes before the cell is checked, so that source_name() in those errors already names the
    // block. For several structures, "mix.cif" with block "b" is abbreviated to "mix_b".
    if (content.n_structure_blocks > 1) {
        structure.block_name = content.block_name;
        structure.abbreviated_file_name += "_" + structure.block_name;
    }
    structure.symmetry_coordinate_tuples = std::move(content.symmetry_coordinate_tuples);
    structure.symmetry_operations = std::move(content.symmetry_operations);
    CellParams params{};
    for (size_t k = 0; k < params.size(); ++k) {
        if (!content.cell[k])
            throw InputFileError("The input file '" + structure.source_name() +
                                 "' lacks the cell parameter '" +
                                 std::string(CELL_PARAMETER_ENTRIES[k]) + "'.");
        params[k] = *content.cell[k];
    }
    set_cell(structure, params);
    structure.read_atom_data(content.atom_rows);
}

// Runs the symmetry operations over the selected sites only for the merge count and drops the
// positions. It needs the selections, operations and matrix that read_cif has filled in. A name
// found in several selections is counted once.
void record_merged_images(const Structure& structure, Value& warnings) {
    MergeCount merged;
    std::set<std::string> seen;
    for (const SiteMap* selection :
         {&structure.dict_central, &structure.dict_ligand, &structure.dict_molecule})
        for (const SiteEntry& site : *selection)
            if (seen.insert(site.name).second)
                generate_equivalent_positions(structure.symmetry_operations,
                                              structure.matrix_to_cart, site.vec_fract, &merged);
    if (merged.n_merged > 0)
        add_warning(warnings, "merged_symmetry_images",
                    {{"file_name", structure.source_name()},
                     {"n_merged", static_cast<long long>(merged.n_merged)},
                     {"largest_distance", std::round(merged.largest_distance * 1e6) / 1e6}});
}

// The atoms can be read before the cell is set, since selecting them uses only the rows and the
// settings.
void read_xyz(Structure& structure, const StructureSource& source) {
    set_identity_symmetry(structure);
    const std::string text = read_input_file(source.folder, source.file_name);
    structure.read_atom_data(read_xyz_text(text, source.file_name));
    set_cube_cell(structure, XYZ_CELL_EDGE);
}

// What every structure derives from its cell and settings once its atoms are read.
void set_derived_fields(Structure& structure) {
    structure.smallest_cell_size = INFINITY;
    for (const Vec& v : CELL_EXTENSION_VECS)
        structure.smallest_cell_size = std::min(
            structure.smallest_cell_size, get_length(multiply_matrix(v, structure.matrix_to_cart)));
    const Value& axis = get_value(*structure.dict_input, "custom_axis");
    if (axis.is_collection() && axis.size() == 3) {
        const Vec v = read_triple(axis);
        // The axis is given along the cell edges and stored as a Cartesian unit vector. A zero
        // vector has no direction, so custom_axis then stays zero.
        if (v != Vec{0.0, 0.0, 0.0})
            structure.custom_axis = unit(multiply_matrix(v, structure.matrix_to_cart));
    }
}

Structure start_structure(const Value& settings, std::string file_name) {
    Structure structure;
    structure.dict_input = &settings;
    structure.file_name = std::move(file_name);
    structure.abbreviated_file_name = get_abbreviated_file_name(structure.file_name);
    return structure;
}

}  // namespace

std::string get_abbreviated_file_name(const std::string& file_name) {
    std::string name = file_name;
    // Each ending is tried once, in this order: "a.xyz.cif" becomes "a", but "a.cif.xyz" becomes
    // "a.cif".
    for (std::string_view ending : {".cif", ".xyz"})
        if (ends_with_ignoring_case(name, ending)) name.resize(name.size() - ending.size());
    return name;
}

Structure make_canvas_structure(const Value& settings, std::string name) {
    Structure structure = start_structure(settings, std::move(name));
    set_identity_symmetry(structure);
    set_cube_cell(structure, 1.0);
    set_derived_fields(structure);
    return structure;
}

Structure read_structure(const StructureSource& source, const Value& settings, Value& warnings) {
    // Endings are matched in any letter case: "Fe2O3.CIF" is a CIF file, not the canvas.
    const bool is_cif = ends_with_ignoring_case(source.file_name, ".cif");
    if (!is_cif && !ends_with_ignoring_case(source.file_name, ".xyz"))
        return make_canvas_structure(settings, source.file_name);
    Structure structure = start_structure(settings, source.file_name);
    try {
        if (is_cif) {
            read_cif(structure, source, warnings);
            record_merged_images(structure, warnings);
        } else {
            read_xyz(structure, source);
        }
    } catch (const InputFileError& failure) {
        throw RunFailure(failure.what());
    }
    set_derived_fields(structure);
    return structure;
}

void Structure::read_atom_data(const std::vector<AtomRow>& rows) {
    const Value& input = *dict_input;
    const Value& central_criteria = get_value(input, "central_atom_criteria");
    const Value& ligand_criteria = get_value(input, "ligand_atom_criteria");
    const Value& molecule_criteria = get_value(input, "molecule_atom_criteria");
    // Either inclusive criteria or the coordinates flag counts as specified. This decides whether
    // every atom is a centre by default: with nothing set, or with ligand criteria, yes; with
    // molecule criteria alone, no; with central_coordinates or molecules_are_nuclei, no in either
    // case.
    const bool ligands_specified =
        has_inclusive_criteria(ligand_criteria) || get_flag(input, "ligand_coordinates");
    const bool molecules_specified =
        has_inclusive_criteria(molecule_criteria) || get_flag(input, "molecule_coordinates");
    const bool other_centres =
        get_flag(input, "central_coordinates") || get_flag(input, "molecules_are_nuclei");
    const bool other_ligands = get_flag(input, "ligand_coordinates");

    // Other centres and molecules limit only the take-every-atom default; criteria the user
    // gave explicitly always select their atoms.
    dict_central = atom_search(rows, central_criteria,
                               !other_centres && (ligands_specified || !molecules_specified));
    dict_ligand = atom_search(rows, ligand_criteria, !other_ligands);
    // Molecule atoms are never taken by default, unlike ligands. Those chosen without a radius
    // fall back on the covalent one, which the two searches above do not supply.
    dict_molecule = atom_search(rows, molecule_criteria, false, DICT_COVALENT_RADII());
    combine_mixed_sites();
}

void Structure::combine_mixed_sites() {
    // Each selection is merged by itself, so a position may hold (Fe1,Co1) as ligand and plain Fe1
    // as centre.
    for (SiteMap* selection : {&dict_central, &dict_ligand, &dict_molecule})
        *selection = combine_sites_at_same_position(*selection);
}

void Structure::add_dummy_sites(SiteMap& selection, const Value& dummy_map, DummyKind kind) {
    const std::string element(dummy_element(kind));
    if (!dummy_map.is_map()) return;
    // n_dummy belongs to the structure, not the selection, so names go on across calls: after Aux0
    // and Aux1 the next call starts at Aux2. A radius that is not numeric is stored as nan.
    for (const auto& [position, radius] : dummy_map.entries()) {
        selection.set({"Aux" + std::to_string(n_dummy), element, read_triple(position),
                       radius.is_numeric() ? radius.as_number() : NAN});
        ++n_dummy;
    }
}

std::vector<std::string> list_structures_in_file(const std::string& input_dir,
                                                 const std::string& file_name) {
    if (!ends_with_ignoring_case(file_name, ".cif")) return {file_name};
    std::vector<std::string> blocks;
    try {
        blocks = list_structure_blocks(read_input_file(input_dir, file_name), file_name);
    } catch (const std::runtime_error&) {
        // The reading of the structure itself fails again, with the message the user sees.
        return {file_name};
    }
    // Matches read_cif, which sets the block name only when the file holds more than one
    // structure, so these names equal source_name() of the structures read.
    if (blocks.size() < 2) return {file_name};
    std::vector<std::string> names;
    for (const std::string& block : blocks)
        names.push_back(get_structure_source_name(file_name, block, blocks.size()));
    return names;
}

const Structure& ZERO_STRUCTURE() {
    // Must be static and come first: the structure keeps a pointer to this record, and statics are
    // destroyed in reverse order, so the record outlives it.
    static const Value empty_settings = Value::map();
    static const Structure structure = make_canvas_structure(empty_settings);
    return structure;
}

double get_narrowest_cell_width(const Structure& structure) {
    std::array<Vec, 3> edges;
    for (int k = 0; k < 3; ++k) {
        Vec unit_vec{0.0, 0.0, 0.0};
        unit_vec[k] = 1.0;
        edges[k] = multiply_matrix(unit_vec, structure.matrix_to_cart);
    }
    double narrowest = INFINITY;
    for (int k = 0; k < 3; ++k) {
        // The width across a pair of faces is the cell volume over the face's area: a cube of edge
        // 4 gives 64 / 16 = 4. Edges 4, 4, 5 with gamma = 120 degrees and the other angles 90 give
        // 3.46, 3.46 and 5, so 3.46 is returned.
        const Vec normal = cross(edges[(k + 1) % 3], edges[(k + 2) % 3]);
        const double length = get_length(normal);
        // Parallel edges give a zero normal; skipping them avoids dividing by zero.
        if (length > 0.0)
            narrowest = std::min(narrowest, std::fabs(dot(edges[k], normal)) / length);
    }
    return narrowest;
}

}  // namespace kv
