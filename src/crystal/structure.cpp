/*
 * Turns an input file or the empty canvas into a cell with its compiled symmetry operations, and
 * for files also into three atom selections. The constructor picks the path by the file ending;
 * each path sets the operations and the two cell matrices, on which the later steps of the
 * constructor depend. Symmetry texts are parsed once, so that producing the images of a site only
 * sums numbers. Images are told apart by rounded coordinates, whereas sites are merged only when
 * their positions are exactly equal.
 */
#include "crystal/structure.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <unordered_set>

#include "crystal/cif_reader.h"
#include "crystal/criteria.h"
#include "crystal/radii.h"
#include "crystal/xyz_reader.h"
#include "geometry/text.h"
#include "record/settings.h"
#include "record/warnings.h"

namespace kv {

namespace {

// The terms a symmetry operation may use besides x, y and z; values beyond 1 are reduced.
const std::vector<std::pair<std::string_view, double>>& SYMMETRY_CONSTANTS() {
    // Terms are matched as whole texts, so "2/4" or "0.50" is refused although its value is
    // listed. "1" stands for 0.0 because a whole cell step vanishes modulo 1.
    static const std::vector<std::pair<std::string_view, double>> table{
        {"1/6", 1.0 / 6.0}, {"1/3", 1.0 / 3.0}, {"2/3", 2.0 / 3.0}, {"5/6", 5.0 / 6.0},
        {"1/2", 0.5},       {"1/4", 0.25},      {"3/4", 0.75},      {"0.5", 0.5},
        {"0.25", 0.25},     {"0.75", 0.75},     {"1", 0.0},         {"5/4", 0.25},
        {"3/2", 0.5},       {"7/4", 0.75}};
    return table;
}

std::optional<SymmetryTerm> read_symmetry_term(std::string_view text) {
    // Only a lone lower-case letter is an axis: "y" gives axis 1, while "Y" or "2x" makes the
    // expression invalid.
    if (text.size() == 1 && text[0] >= 'x' && text[0] <= 'z')
        return SymmetryTerm{text[0] - 'x', 0.0};
    for (const auto& [name, value] : SYMMETRY_CONSTANTS())
        if (name == text) return SymmetryTerm{-1, value};
    return std::nullopt;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        // For the last part `at` is npos, and the huge count is cut by substr to the end of the
        // text. The parts are views into `text` and must not outlive it.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// Splits at "+", then each piece at "-": a piece's first part (when not empty) is added, every
// further part subtracted. Empty when a term is not valid.
std::optional<SymmetryExpression> compile_expression(std::string_view text) {
    SymmetryExpression expression;
    for (std::string_view piece : split(text, '+')) {
        const std::vector<std::string_view> parts = split(piece, '-');
        for (size_t i = 0; i < parts.size(); ++i) {
            // A leading minus leaves an empty first part. "-x+1/2" gives the pieces "-x" and
            // "1/2"; the first splits into "" and "x", so x is subtracted and 1/2 added. An empty
            // part further on, as in "x--y", is no valid term.
            if (i == 0 && parts[0].empty()) continue;
            const std::optional<SymmetryTerm> term = read_symmetry_term(parts[i]);
            if (!term) return std::nullopt;
            (i == 0 ? expression.added : expression.subtracted).push_back(*term);
        }
    }
    return expression;
}

double evaluate_expression(const SymmetryExpression& expression, const Vec& v) {
    // With x = 0.75, "-x+1/2" has 0.5 added and 0.75 subtracted; the sum -0.25 is reduced to 0.75.
    const auto value = [&](const SymmetryTerm& t) { return t.axis < 0 ? t.constant : v[t.axis]; };
    double added = 0.0, subtracted = 0.0;
    for (const SymmetryTerm& t : expression.added) added += value(t);
    for (const SymmetryTerm& t : expression.subtracted) subtracted += value(t);
    return reduce_modulo_one(added - subtracted);
}

struct SignatureHash {
    size_t operator()(const std::array<long long, 3>& k) const {
        // Unsigned arithmetic lets the products wrap without undefined behaviour and also accepts
        // the key -1.
        const auto u = [](long long x) { return static_cast<unsigned long long>(x); };
        return std::hash<unsigned long long>()((u(k[0]) * 1000003ULL + u(k[1])) * 1000003ULL +
                                               u(k[2]));
    }
};

// Coordinates in [0, 1) rounded to 5 decimals; 1.00000 is the same place as 0.00000. A
// coordinate that is not finite gets the key -1.
std::array<long long, 3> get_position_signature(const Vec& v) {
    // The remainder joins both ends of the cell: 0.999996 rounds to 100000 and becomes 0, like
    // 0.000004. Finite coordinates give keys from 0 to 99999, so -1 never meets one of them.
    // Converting a nan to an integer would be undefined, hence the test.
    std::array<long long, 3> key{};
    for (size_t k = 0; k < 3; ++k)
        key[k] =
            std::isfinite(v[k]) ? static_cast<long long>(std::nearbyint(v[k] * 1e5)) % 100000 : -1;
    return key;
}

// The largest radius that is a number, or not a number when none is.
double get_largest_radius(const std::vector<const SiteEntry*>& group) {
    double largest = NAN;
    // The negated comparison is also true while `largest` is still nan, which lets the first real
    // number in.
    for (const SiteEntry* entry : group)
        if (!std::isnan(entry->radius) && !(entry->radius <= largest)) largest = entry->radius;
    return largest;
}

SiteMap combine_sites_at_same_position(const SiteMap& selection) {
    // The groups point at the entries of `selection`, so it must stay unchanged until the combined
    // map is complete. Positions that differ in the last digit form separate groups.
    std::map<Vec, std::vector<const SiteEntry*>> groups;
    // The map sorts by coordinates; this list keeps the order of first appearance for the mixed
    // sites. Pointers to its keys stay valid because std::map does not move its nodes.
    std::vector<const Vec*> order;
    for (const SiteEntry& entry : selection) {
        auto [it, inserted] = groups.try_emplace(entry.vec_fract);
        if (inserted) order.push_back(&it->first);
        it->second.push_back(&entry);
    }
    // As many groups as sites means that no position is shared.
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

// The LiteralError is not an InputFileError, so the constructor does not turn it into a
// RunFailure.
Vec read_triple(const Value& value) {
    const Value::Items& items = value.items();
    if (items.size() != 3)
        throw LiteralError("a position needs three coordinates: " + to_text(value));
    return {items[0].as_number(), items[1].as_number(), items[2].as_number()};
}

}  // namespace

const SymmetryCoordinates& IDENTITY_OPERATION() {
    static const SymmetryCoordinates identity{"x", "y", "z"};
    return identity;
}

double reduce_modulo_one(double v) {
    // Rounding down rather than towards zero brings negative values into the cell: -0.25 - (-1) =
    // 0.75. A nan passes through and is handled by get_position_signature.
    const double r = v - std::floor(v);
    // A tiny negative v rounds up to 1.0, which is the cell's origin again.
    return r >= 1.0 ? 0.0 : r;
}

std::vector<SymmetryOperation> compile_symmetry_operations(
    const std::vector<SymmetryCoordinates>& operations, const std::string& file_name) {
    std::vector<SymmetryOperation> compiled;
    compiled.reserve(operations.size());
    for (size_t i = 0; i < operations.size(); ++i) {
        const SymmetryCoordinates& texts = operations[i];
        SymmetryOperation operation;
        bool valid = texts.size() == 3;
        // `valid` ends the loop at the first bad expression, and the size test before it keeps
        // texts[k] within bounds.
        for (size_t k = 0; valid && k < 3; ++k) {
            const std::optional<SymmetryExpression> expression = compile_expression(texts[k]);
            valid = expression.has_value();
            if (valid) operation[k] = *expression;
        }
        if (!valid)
            throw InputFileError("The input file '" + file_name +
                                 "' seems to contain invalid symmetry operations: '" +
                                 to_text(Value::tuple(Value::Items(texts.begin(), texts.end()))) +
                                 "' was found in the list of symmetry operations at line " +
                                 std::to_string(i + 1) + " of that list.");
        compiled.push_back(std::move(operation));
    }
    return compiled;
}

std::vector<Vec> generate_equivalent_positions(const std::vector<SymmetryOperation>& operations,
                                               const Vec& vec_fract) {
    std::vector<Vec> positions;
    std::unordered_set<std::array<long long, 3>, SignatureHash> signatures;
    signatures.reserve(operations.size());
    for (const SymmetryOperation& operation : operations) {
        const Vec position{evaluate_expression(operation[0], vec_fract),
                           evaluate_expression(operation[1], vec_fract),
                           evaluate_expression(operation[2], vec_fract)};
        // The first image of a place is kept with its unrounded coordinates. At x = 0.25 the
        // expressions "x" and "-x+1/2" both give 0.25, so a site on a symmetry element is listed
        // once.
        if (signatures.insert(get_position_signature(position)).second)
            positions.push_back(position);
    }
    return positions;
}

std::string get_abbreviated_file_name(const std::string& file_name) {
    std::string name = file_name;
    // The order of the endings counts: "a.xyz.cif" loses both and becomes "a", but "a.cif.xyz"
    // becomes "a.cif".
    for (std::string_view ending : {".cif", ".xyz"})
        if (ends_with_ignoring_case(name, ending)) name.resize(name.size() - ending.size());
    return name;
}

// The abbreviated name is made from the member file_name, since `name` has been moved from by
// then. This relies on file_name being declared before abbreviated_file_name in the class.
Structure::Structure(std::string name, const Value& input, Value& warnings, std::string& message)
    : dict_input(&input),
      dict_warnings(&warnings),
      error_message(&message),
      file_name(std::move(name)),
      abbreviated_file_name(get_abbreviated_file_name(file_name)) {
    try {
        // Endings are matched in any letter case: "Fe2O3.CIF" is a CIF file, not the canvas.
        if (ends_with_ignoring_case(file_name, ".cif")) {
            read_cif();
        } else if (ends_with_ignoring_case(file_name, ".xyz")) {
            read_xyz();
        } else {
            symmetry_coordinate_tuples = {IDENTITY_OPERATION()};
            symmetry_operations =
                compile_symmetry_operations(symmetry_coordinate_tuples, file_name);
            set_cube_cell(1.0);
        }
    } catch (const InputFileError& failure) {
        // UnreadableFile is not derived from InputFileError and leaves the constructor unchanged,
        // without setting the message.
        message = failure.what();
        throw RunFailure(message);
    }
    // Has to follow the reading, which sets matrix_to_cart.
    smallest_cell_size = INFINITY;
    for (const Vec& v : CELL_EXTENSION_VECS)
        smallest_cell_size =
            std::min(smallest_cell_size, get_length(multiply_matrix(v, matrix_to_cart)));

    const Value& axis = get_value(input, "custom_axis");
    // The axis is given in fractional coordinates. A value without exactly three items is ignored,
    // and a zero vector, which has no direction, leaves custom_axis at zero.
    if (axis.is_collection() && axis.size() == 3) {
        const Vec v = read_triple(axis);
        if (v != Vec{0.0, 0.0, 0.0}) custom_axis = unit(multiply_matrix(v, matrix_to_cart));
    }
}

void Structure::read_cif() {
    const std::string text = read_input_file(get_text(*dict_input, "input_dir"), file_name);
    CifContent content = read_cif_text(text, file_name, *dict_warnings);
    symmetry_coordinate_tuples = std::move(content.symmetry_coordinate_tuples);
    symmetry_operations = std::move(content.symmetry_operations);
    read_atom_data(content.atom_rows);
    CellParams params{};
    for (size_t k = 0; k < params.size(); ++k) {
        // All six parameters must be present before set_cell may use them; the exception names the
        // first one missing.
        if (!content.cell[k])
            throw UnreadableFile(file_name + " lacks " + std::string(CELL_PARAMETER_ENTRIES[k]));
        params[k] = *content.cell[k];
    }
    set_cell(params);
}

void Structure::read_xyz() {
    symmetry_coordinate_tuples = {IDENTITY_OPERATION()};
    symmetry_operations = compile_symmetry_operations(symmetry_coordinate_tuples, file_name);
    const std::string text = read_input_file(get_text(*dict_input, "input_dir"), file_name);
    read_atom_data(read_xyz_text(text, file_name));
    // Must be the same edge by which read_xyz_text divided: 2.5 Angstrom is stored as 0.0025 and
    // 0.0025 * 1000 gives 2.5 again.
    set_cube_cell(XYZ_CELL_EDGE);
}

void Structure::set_cube_cell(double edge) {
    // Angles are in radians. The edge must not be zero, as its inverse fills the second matrix;
    // with the canvas edge 1.0 fractional and Cartesian coordinates coincide.
    cell_parameters = {edge, edge, edge, PI / 2, PI / 2, PI / 2};
    matrix_to_cart = {Vec{edge, 0.0, 0.0}, Vec{0.0, edge, 0.0}, Vec{0.0, 0.0, edge}};
    const double inverse = 1.0 / edge;
    matrix_to_fract = {Vec{inverse, 0.0, 0.0}, Vec{0.0, inverse, 0.0}, Vec{0.0, 0.0, inverse}};
}

void Structure::set_cell(const CellParams& params) {
    // Edges and angles that span no volume would turn every later position into nan.
    const double ca = std::cos(params[3]), cb = std::cos(params[4]), cg = std::cos(params[5]);
    // The square of the cell volume divided by the product of the edges. Right angles give 1;
    // angles of 30, 30 and 90 degrees give 1 - 0.75 - 0.75 = -0.5, so they close no cell although
    // each is valid by itself.
    const double volume_factor = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
    // The comparisons are negated so that a nan is refused as well.
    for (size_t k = 0; k < 3; ++k)
        if (!(params[k] > 0.0) || !(params[3 + k] > 0.0 && params[3 + k] < PI))
            throw UnreadableFile(file_name + " has cell parameters that span no cell");
    if (!(volume_factor > 0.0))
        throw UnreadableFile(file_name + " has cell parameters that span no cell");
    // Members are set only after both checks, so a refused cell leaves them untouched.
    cell_parameters = params;
    matrix_to_cart = get_transformation_matrix_to_cart(params);
    matrix_to_fract = get_transformation_matrix_to_fract(params);
}

void Structure::read_atom_data(const std::vector<AtomRow>& rows) {
    const Value& input = *dict_input;
    const Value& central_criteria = get_value(input, "central_atom_criteria");
    const Value& ligand_criteria = get_value(input, "ligand_atom_criteria");
    const Value& molecule_criteria = get_value(input, "molecule_atom_criteria");
    // With nothing specified, every atom is taken as centre and as ligand. Molecule criteria alone
    // switch off the default for centres; adding ligand criteria switches it on again, unless
    // other centres are given.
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
    // Molecule atoms are never taken by default, and only this search is handed the covalent
    // radii.
    dict_molecule = atom_search(rows, molecule_criteria, false, DICT_COVALENT_RADII());
    combine_mixed_sites();
}

// Each selection is merged by itself, so a central site and a ligand site at one position stay
// separate.
void Structure::combine_mixed_sites() {
    for (SiteMap* selection : {&dict_central, &dict_ligand, &dict_molecule})
        *selection = combine_sites_at_same_position(*selection);
}

void Structure::add_dummy_sites(SiteMap& selection, const Value& dummy_map,
                                const std::string& element) {
    if (!dummy_map.is_map()) return;
    for (const auto& [position, radius] : dummy_map.entries()) {
        // n_dummy runs on over all calls, so dummy sites in different selections get different
        // names. A radius that is not numeric is stored as nan.
        selection.set({"Aux" + std::to_string(n_dummy), element, read_triple(position),
                       radius.is_numeric() ? radius.as_number() : NAN});
        ++n_dummy;
    }
}

const Structure& ZERO_STRUCTURE() {
    // The structure keeps pointers to these three objects. As statics declared before it, they are
    // destroyed after it.
    static const Value empty_settings = Value::map();
    static Value warnings = create_warning_catalogue();
    static std::string message;
    static const Structure structure("canvas", empty_settings, warnings, message);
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
        // The normal of the face spanned by the other two edges has the face's area as its length,
        // so volume divided by area is the height over that face. A 2 x 3 x 4 box gives 24 / 12 =
        // 2 for k = 0, the narrowest width.
        const Vec normal = cross(edges[(k + 1) % 3], edges[(k + 2) % 3]);
        const double length = get_length(normal);
        // Parallel edges span no face; skipping them avoids a division by zero.
        if (length > 0.0)
            narrowest = std::min(narrowest, std::fabs(dot(edges[k], normal)) / length);
    }
    return narrowest;
}

}  // namespace kv
