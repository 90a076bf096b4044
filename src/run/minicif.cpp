/*
 * Turns one fit of an arrangement into small CIF files that show the real points and the model
 * vertices together. write_minicifs loops over the two kinds, and for each one switched on in the
 * settings it builds a name and a text and hands both to the output step. The text puts the cell
 * and the type symbols first, then one atom-site loop. Frame places each point other than the
 * centroid: minicart centres the centroid in a fixed cell and rotates the points by the model
 * axis, while minifract keeps the structure's own cell and fractional coordinates.
 */
#include "run/minicif.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>
#include <vector>

#include "geometry/number_format.h"
#include "record/settings.h"
#include "run/report.h"

namespace kv {

// Takes a Cartesian offset from the centroid. The centroid lands at 0.5 and one unit of length
// spans 0.05 of the cell edge, so an offset of 2.0 gives 0.6, and offsets beyond 10 leave the
// range 0 to 1.
std::string minicart_vec_string(const Vec& v) {
    return rounded_repr(0.5 + 0.05 * v[0], 8) + " " + rounded_repr(0.5 + 0.05 * v[1], 8) + " " +
           rounded_repr(0.5 + 0.05 * v[2], 8);
}

std::string minifract_vec_string(const Vec& v) {
    return rounded_repr(v[0], 8) + " " + rounded_repr(v[1], 8) + " " + rounded_repr(v[2], 8);
}

Mat get_minicif_rotation(const Vec& model_axis) {
    const Vec z{0.0, 0.0, 1.0};
    const Vec turn = cross(model_axis, z);
    // An axis already along z gives a zero cross product, which has no direction to normalise; the
    // axis itself then serves, since a turn about it leaves it on the same line.
    const Vec turning_axis = get_length(turn) > 0.0 ? unit(turn) : model_axis;
    return get_rotation_matrix(turning_axis, get_angle(model_axis, z));
}

namespace {

// Only the text is lowered, so the prefix must be passed in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// A bare ? or . is a CIF placeholder for a missing value, so the literal characters need quotes.
bool needs_quotes(std::string_view value) {
    if (value.empty() || value == "?" || value == ".") return true;
    if (std::string_view("_#$'\"[];").find(value.front()) != std::string_view::npos) return true;
    // These words are reserved as prefixes and the next three only as whole words: data_1 gets
    // quotes, loop_1 stays bare.
    for (std::string_view word : {"data_", "save_"})
        if (starts_with_ignoring_case(value, word)) return true;
    for (std::string_view word : {"loop_", "global_", "stop_"})
        if (value.size() == word.size() && starts_with_ignoring_case(value, word)) return true;
    for (char c : value)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return true;
    return false;
}

// Whether `quote` can delimit the value: inside, it must never be followed by a blank.
bool can_delimit(std::string_view value, char quote) {
    // The last character needs no check because the closing quote follows it, not a blank. So O5'
    // can stand between single quotes, while a' b cannot and gets double ones.
    for (size_t i = 0; i + 1 < value.size(); ++i)
        if (value[i] == quote && (value[i + 1] == ' ' || value[i + 1] == '\t')) return false;
    return value.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

std::string cif_value(std::string_view value) {
    if (!needs_quotes(value)) return std::string(value);
    for (char quote : {'\'', '"'})
        if (can_delimit(value, quote)) return quote + std::string(value) + quote;
    // A text field; a line of it that begins with ';' would end it, so such a line gets a blank.
    std::string text;
    // In a \r\n; sequence only the \n stands directly before the semicolon, so a single blank is
    // added.
    for (size_t i = 0; i < value.size(); ++i) {
        text += value[i];
        if ((value[i] == '\n' || value[i] == '\r') && i + 1 < value.size() && value[i + 1] == ';')
            text += ' ';
    }
    return "\n;" + text + "\n;\n";
}

namespace {

const char* kind_word(MinicifKind kind) {
    return kind == MinicifKind::minicart ? "minicart" : "minifract";
}

// Integer part of the fit value, truncated toward zero.
std::string integer_part(double x) {
    // Converting a non-finite or too large double to long long is undefined, so such values are
    // printed as they are; 1e18 stays below the type's limit of about 9.2e18.
    if (!std::isfinite(x) || std::fabs(x) >= 1e18) return repr_number(x);
    return std::to_string(static_cast<long long>(std::trunc(x)));
}

// Drops one leading > and replaces each slash, so >a/b becomes a_b.
std::string model_name_part(const std::string& name) {
    std::string part = !name.empty() && name[0] == '>' ? name.substr(1) : name;
    std::replace(part.begin(), part.end(), '/', '_');
    return part;
}

// Holds the arrangement by reference, so it must not outlive it. The rotation is used for minicart
// only.
struct Frame {
    Vec centre;
    const AtomArrangement& arrangement;
    MinicifKind kind;
    Mat rotation;

    // A position relative to the centroid.
    std::string relative(const Vec& r) const {
        if (kind == MinicifKind::minicart) return minicart_vec_string(multiply_matrix(r, rotation));
        // The conversion to fractional axes is linear, so an offset can be converted alone and the
        // fractional centroid added afterwards.
        return minifract_vec_string(add_vec(to_fract(arrangement, r), centre));
    }
    // An atom at its Cartesian position.
    std::string atom(const ArrangementAtom& a) const {
        // Minicart needs the offset from the centroid before rotating; minifract converts the
        // absolute position directly.
        if (kind == MinicifKind::minicart)
            return relative(diff(a.vec_cart, arrangement.coordinates_fitted_centroid_cart));
        return minifract_vec_string(to_fract(arrangement, a.vec_cart));
    }
};

// Type symbols in order of first appearance, without duplicates: the atoms' elements, then Z for
// the centroid, the letter of the model vertices and, for Voronoi arrangements, Vor.
std::vector<std::string> element_set(const AtomArrangement& arrangement,
                                     const std::string& letter) {
    std::vector<std::string> elements;
    const auto add = [&](const std::string& e) {
        if (std::find(elements.begin(), elements.end(), e) == elements.end()) elements.push_back(e);
    };
    for (const ArrangementAtom& a : arrangement.atom_data) add(a.element);
    add("Z");
    add(letter);
    if (arrangement.kind == ArrangementType::Voronoi) add("Vor");
    return elements;
}

// The angles are held in radians and written in degrees. Space group 1 with the identity alone
// keeps a viewer from multiplying the listed atoms by symmetry.
std::string cell_lines(const CellParams& cell) {
    return "loop_\n_cell_length_a " + repr_number(cell[0]) + "\n_cell_length_b " +
           repr_number(cell[1]) + "\n_cell_length_c " + repr_number(cell[2]) +
           "\n_cell_angle_alpha " + rounded_repr(deg(cell[3]), 4) + "\n_cell_angle_beta " +
           rounded_repr(deg(cell[4]), 4) + "\n_cell_angle_gamma " + rounded_repr(deg(cell[5]), 4) +
           "\n_symmetry_Int_Tables_number 1\n" +
           "loop_\n_symmetry_equiv_pos_site_id\n_symmetry_equiv_pos_as_xyz\n1 'x, y, z'\n";
}

}  // namespace

std::string get_minicif_base_name(const Structure& structure, const AtomArrangement& arrangement,
                                  const ModelFit& fit, MinicifKind kind, const Value& dict_input) {
    // The name ends in the integer part of the metric chosen in the settings: a delta of 12.7 ends
    // it in _12.
    const double value =
        get_text(dict_input, "fit_metric") == "delta" ? fit.delta : fit.get_shape_measure();
    return sanitize_name_part(structure.abbreviated_file_name) + "_" + kind_word(kind) + "_" +
           sanitize_name_part(arrangement.central_atom_name) + "_" +
           sanitize_name_part(model_name_part(fit.name)) + "_" + integer_part(value);
}

std::string get_minicif_text(const Structure& structure, const AtomArrangement& arrangement,
                             const ModelFit& fit, MinicifKind kind) {
    const bool cart = kind == MinicifKind::minicart;
    const bool voronoi = arrangement.kind == ArrangementType::Voronoi;
    const std::string letter = arrangement.kind == ArrangementType::Molecule ? "A" : "L";
    const Frame frame{cart ? Vec{0.5, 0.5, 0.5} : arrangement.coordinates_fitted_centroid_fract,
                      arrangement, kind, get_minicif_rotation(fit.model_axis)};

    std::string out = "\ndata_minimal\n";
    out += cell_lines(cart ? CELL_PARAMETERS_MINICIF_CART : structure.cell_parameters);
    out += "loop_\n_atom_type_symbol\n";
    for (const std::string& e : element_set(arrangement, letter)) out += cif_value(e) + "\n";
    out +=
        "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n"
        "_atom_site_fract_y\n_atom_site_fract_z\n";
    out += "Z Z " + minifract_vec_string(frame.centre) + "\n";
    // A fit without a model counts as not atom-centred. Central atoms get rows of their own here
    // only if neither condition holds.
    const bool atom_centered = fit.model && fit.model->atom_centered;
    const bool molecule_with_centre =
        arrangement.kind == ArrangementType::Molecule && arrangement.fits_include_central_atoms;
    if (!atom_centered && !molecule_with_centre)
        for (const ArrangementAtom& a : arrangement.central_data)
            out += cif_value(a.name) + " " + cif_value(a.element) + " " + frame.atom(a) + "\n";
    // The real points of a Voronoi fit are written below as Vor points without atom names, so the
    // ligands are listed here separately.
    if (voronoi)
        for (const ArrangementAtom& a : arrangement.ligand_data)
            out += cif_value(a.name) + " " + cif_value(a.element) + " " + frame.atom(a) + "\n";
    const auto& fitted = get_fitted_atoms(arrangement, fit);
    for (size_t k = 0; k < fit.belts_real.size(); ++k) {
        const std::string number = std::to_string(k + 1);
        if (voronoi) {
            out += "Vor" + number + " Vor " + frame.relative(fit.belts_real[k]) + "\n";
            continue;
        }
        // A missing or out-of-range map entry leaves the point in the file with an unknown atom
        // instead of reading past the fitted atoms.
        const int index = k < fit.map_belts.size() ? fit.map_belts[k] : -1;
        const bool known = index >= 0 && index < static_cast<int>(fitted.size());
        const std::string name = known ? fitted[index].name : "?";
        const std::string element = known ? fitted[index].element : "?";
        // Atom O1 at k = 0 becomes O1_L1, or O1_A1 in a molecule. The unknown element bypasses
        // cif_value, which would quote the ? and make it literal text.
        out += cif_value(name + "_" + letter + number) + " " + (known ? cif_value(element) : "?") +
               " " + frame.relative(fit.belts_real[k]) + "\n";
    }
    // Vertices are numbered like the real points above, so L1 stands beside O1_L1.
    for (size_t k = 0; k < fit.belts_model.size(); ++k)
        out += letter + std::to_string(k + 1) + " " + letter + " " +
               frame.relative(fit.belts_model[k]) + "\n";
    return out;
}

// Returns how many files were written, 0 to 2; a kind that is switched off or whose write gives
// another result is not counted.
int write_minicifs(const Structure& structure, const AtomArrangement& arrangement,
                   const ModelFit& fit, OutputContext& context) {
    int written = 0;
    for (MinicifKind kind : {MinicifKind::minicart, MinicifKind::minifract}) {
        const char* setting =
            kind == MinicifKind::minicart ? "output_minicart" : "output_minifract";
        if (!get_flag(context.dict_input, setting)) continue;
        const std::string name =
            get_minicif_base_name(structure, arrangement, fit, kind, context.dict_input);
        const std::string text = get_minicif_text(structure, arrangement, fit, kind);
        if (write_output_file(context, name, ".cif", text, context.folder + name + ".cif") ==
            WriteResult::written)
            ++written;
    }
    return written;
}

}  // namespace kv
