// Minimal crystallographic information files of a fitted model, for outside structure viewers:
// the Cartesian file puts the centroid, the central atoms, the real vertices and the model
// vertices in a cubic 20 Angstrom box with the model axis turned onto +z (true to scale, not to
// the cell); the fractional file puts them at their place in the structure's own cell. One
// symmetry operation (x, y, z), one atom line per point.
#pragma once

#include <string>
#include <string_view>

#include "crystal/structure.h"
#include "fitting/atom_arrangement.h"
#include "fitting/model_fit.h"
#include "geometry/vec.h"
#include "run/output_files.h"

namespace kv {

// The cell of the Cartesian file.
inline const CellParams CELL_PARAMETERS_MINICIF_CART{20.0, 20.0, 20.0, PI / 2, PI / 2, PI / 2};

enum class MinicifKind { minicart, minifract };

// "0.5 0.5 0.6": for each component x, 0.5 + 0.05 x (an offset in Angstrom from the centre
// of the 20 Angstrom box as a fractional coordinate), rounded to 8 decimals.
std::string minicart_vec_string(const Vec& v);
// Each component rounded to 8 decimals, joined by blanks.
std::string minifract_vec_string(const Vec& v);

// The rotation that turns the model axis onto +z (the identity for an axis along +z).
Mat get_minicif_rotation(const Vec& model_axis);

// A value as one CIF token: bare where CIF reads it back unchanged, else between single or
// double quotes (one that is never followed by a blank inside), else as a text field. Quoted:
// empty, "?" and ".", a leading _ # $ ' " [ ] ;, the reserved words (data_..., save_...,
// loop_, global_, stop_) and anything holding a blank or a control character.
std::string cif_value(std::string_view value);

// "{file}_{kind}_{central atom}_{model without '>', '/' as '_'}_{integer part of delta or S}",
// every part sanitised; without the ending ".cif".
std::string get_minicif_base_name(const Structure& structure, const AtomArrangement& arrangement,
                                  const ModelFit& fit, MinicifKind kind, const Value& dict_input);

// The whole file text.
std::string get_minicif_text(const Structure& structure, const AtomArrangement& arrangement,
                             const ModelFit& fit, MinicifKind kind);

// Writes the enabled kinds (output_minicart, output_minifract) of one reported model; a refused
// file records writing_permission_denied and the other kind is still written. Returns the
// number of files written.
int write_minicifs(const Structure& structure, const AtomArrangement& arrangement,
                   const ModelFit& fit, OutputContext& context);

}  // namespace kv
