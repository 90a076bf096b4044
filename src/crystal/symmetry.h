// Symmetry operations of a structure: the operation texts compiled once into added and
// subtracted terms, evaluated on fractional positions; the images of a site, merged where they
// lie closer than SYMMETRY_MERGE_DISTANCE under periodic boundaries; and the two failures of
// reading a structure file.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/vec.h"

namespace kv {

// A reading failure whose message the user should see; the structure turns it into the driver's
// error message and a RunFailure.
struct InputFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file that cannot be read for a reason without a message of its own (a cell parameter
// missing, a file that exists but cannot be opened); the driver skips the file.
struct UnreadableFile : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One symmetry operation as texts, one coordinate expression per axis, e.g. ("-x+1/2", "y", "z").
using SymmetryCoordinates = std::vector<std::string>;

// A coordinate expression reduced to its terms. A term is an axis (0..2, the site's coordinate)
// or a constant (axis -1): a decimal or a fraction, any value; the value is the sum of the added
// terms minus the sum of the subtracted ones, reduced modulo 1.
struct SymmetryTerm {
    int axis = -1;
    double constant = 0.0;
};
struct SymmetryExpression {
    std::vector<SymmetryTerm> added;
    std::vector<SymmetryTerm> subtracted;
};
using SymmetryOperation = std::array<SymmetryExpression, 3>;

// The identity ("x", "y", "z").
const SymmetryCoordinates& IDENTITY_OPERATION();

// Compiles the operations in list order. A constant within SYMMETRY_CONSTANT_SNAP of a twelfth is
// that twelfth (0.6667 is 2/3). Throws InputFileError naming the first operation with a term that
// is neither x, y, z nor a number (or with other than three expressions) and its 1-based place in
// the list.
std::vector<SymmetryOperation> compile_symmetry_operations(
    const std::vector<SymmetryCoordinates>& operations, const std::string& file_name);

// v reduced into [0, 1).
double reduce_modulo_one(double v);

inline constexpr double SYMMETRY_CONSTANT_SNAP = 5e-4;

// Images of one site closer than this (Angstrom, under periodic boundaries) are one atom. Files
// give coordinates to 3-5 decimals, so the images of a site on a special position miss each other
// by up to a few hundredths of an Angstrom in a large cell; the shortest real distance between
// atoms, and the split positions of disordered sites, are ten times longer.
inline constexpr double SYMMETRY_MERGE_DISTANCE = 0.05;
// Images merged farther apart than this are counted as merged by the tolerance (closer ones are
// the same place up to floating-point noise).
inline constexpr double EXACT_MERGE_DISTANCE = 1e-6;

// What the merging of images did to one site or a whole structure.
struct MergeCount {
    size_t n_merged = 0;            // images merged at more than EXACT_MERGE_DISTANCE
    double largest_distance = 0.0;  // the largest distance at which images were merged
};

// The distinct images of a fractional position under the operations, in operation order, each
// reduced into the cell; an image closer than SYMMETRY_MERGE_DISTANCE (Cartesian, by
// `matrix_to_cart`, under periodic boundaries) to one already produced is dropped. The nearest
// periodic copy is found by rounding the fractional difference, which is exact for a tolerance
// below half the narrowest cell width.
std::vector<Vec> generate_equivalent_positions(const std::vector<SymmetryOperation>& operations,
                                               const Mat& matrix_to_cart, const Vec& vec_fract,
                                               MergeCount* merged = nullptr);

}  // namespace kv
