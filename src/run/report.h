// The two plain-text reports of an atom arrangement: the general report (".out": sizes, hull,
// generic shape measures, the run's settings and, per reported model, delta, volumes, average
// deviations and fitted parameters) and the atom-specific report (".aso": atom positions and,
// per reported model, every real vertex paired with its model vertex and their differences).
// Texts are built whole in memory from the arrangement and fit fields, then written in one go.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crystal/structure.h"
#include "fitting/atom_arrangement.h"
#include "fitting/model_fit.h"
#include "geometry/vec.h"
#include "record/value.h"
#include "run/output_files.h"

namespace kv {

// Arrangement type -> the words the reports use for it.
inline constexpr std::pair<std::string_view, std::string_view> DICT_PROPER_TYPES[] = {
    {"coordination", "coordination environment"},
    {"molecule", "molecule"},
    {"voronoi", "Voronoi polyhedron"},
};
// The type word, or the type itself when the table lacks it.
std::string get_proper_type(const std::string& type);

// Width of the separator line before every model block.
inline constexpr int SEPARATOR_WIDTH = 152;

// "{abbreviated file name}_{central atom name}" with both parts sanitised.
std::string get_report_name(const Structure& structure, const AtomArrangement& arrangement);

// The atoms whose vectors the model's map_belts index: all atoms (central atoms first) for an
// atom-centred model or a molecule fitted with its central atoms, else the ligands.
std::span<const ArrangementAtom> get_fitted_atoms(const AtomArrangement& arrangement,
                                                  const ModelFit& fit);

// Whether a structure of this file name was read from a CIF file: only then are positions in
// the model blocks printed as fractional coordinates in the cell.
bool is_cif_file_name(const std::string& file_name);

// Fractional form of a Cartesian vector by the structure's matrix.
Vec to_fract(const AtomArrangement& arrangement, const Vec& vec_cart);

// Surface area and volume of the arrangement's Voronoi polyhedron; without one, of the convex
// hull of its Voronoi vertices; not a number when it has none or the hull cannot be built.
std::pair<double, double> get_voronoi_area_and_volume(const AtomArrangement& arrangement);

// The fits listed in models_to_write_home_about, in that order.
std::vector<const ModelFit*> get_reported_models(const AtomArrangement& arrangement);

// Point group of the fit's model in the notation of the settings; "?" when unknown.
std::string get_point_group_text(const ModelFit& fit, const Value& dict_input);

// One model block of each report.
std::string get_general_output_text(const AtomArrangement& arrangement, const ModelFit& fit,
                                    const Value& dict_input);
std::string get_atom_specific_output_text(const AtomArrangement& arrangement, const ModelFit& fit,
                                          const Value& dict_input);

// Whole report texts with one block per given model; empty when the arrangement has fewer than
// two atoms to fit.
std::string get_general_output(const AtomArrangement& arrangement,
                               const std::vector<const ModelFit*>& models, const Value& dict_input);
std::string get_atom_specific_output(const AtomArrangement& arrangement,
                                     const std::vector<const ModelFit*>& models,
                                     const Value& dict_input);

// Write the arrangement's report for its reported models into the context's folder. Nothing is
// written when the arrangement has fewer than two atoms to fit; a refused file records
// writing_permission_denied with the unnumbered path. True when the file was written.
bool write_general_output(const Structure& structure, const AtomArrangement& arrangement,
                          OutputContext& context);
bool write_atom_specific_output(const Structure& structure, const AtomArrangement& arrangement,
                                OutputContext& context);

// x rounded to `places` decimals (half to even) in shortest round-trip form: 0.5, 1e-05.
std::string rounded_repr(double x, int places);

}  // namespace kv
