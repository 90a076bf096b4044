// Vector, matrix and cell kit: free functions on 3-vectors (plain std::array triples) and 3x3
// matrices (triples of rows). Angles are radians; degrees only via rad()/deg() at the edges.
#pragma once

#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kv {

using Vec = std::array<double, 3>;
using Mat = std::array<Vec, 3>;
// Cell parameters (a, b, c, alpha, beta, gamma): lengths in Angstrom, angles in radians.
using CellParams = std::array<double, 6>;

inline constexpr double PI = std::numbers::pi;

// A fixed reference direction (9/11, 2/11, 6/11) that lies along no usual symmetry direction.
inline constexpr Vec CROOKED_VEC{0.8181818181818182, 0.18181818181818182, 0.5454545454545454};

// The 13 fractional lattice directions whose shortest Cartesian length is the smallest cell size.
inline constexpr std::array<Vec, 13> CELL_EXTENSION_VECS{{{1, 0, 0},
                                                          {0, 1, 0},
                                                          {0, 0, 1},
                                                          {1, 1, 0},
                                                          {1, 0, 1},
                                                          {0, 1, 1},
                                                          {1, -1, 0},
                                                          {1, 0, -1},
                                                          {0, 1, -1},
                                                          {1, 1, 1},
                                                          {1, 1, -1},
                                                          {1, -1, 1},
                                                          {-1, 1, 1}}};

// Raised by unit() for a zero vector; callers catch it and fall back in their own way.
struct ZeroDivision : std::domain_error {
    ZeroDivision() : std::domain_error("division by zero: unit vector of a zero-length vector") {}
};

inline Vec add_vec(const Vec& a, const Vec& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
inline Vec diff(const Vec& a, const Vec& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline double dot(const Vec& a, const Vec& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline Vec cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Vec scale(const Vec& v, double f) {
    return {f * v[0], f * v[1], f * v[2]};
}
inline Vec invert(const Vec& v) {
    return {-v[0], -v[1], -v[2]};
}
inline double get_squared_length(const Vec& v) {
    return dot(v, v);
}
inline double get_length(const Vec& v) {
    return std::sqrt(dot(v, v));
}
inline Vec remove_vec_component(const Vec& v, const Vec& k) {
    return diff(v, scale(k, dot(v, k)));
}
inline Vec unit(const Vec& v) {
    const double len = get_length(v);
    if (len == 0.0) throw ZeroDivision();
    return {v[0] / len, v[1] / len, v[2] / len};
}
inline double get_distance(const Vec& a, const Vec& b) {
    return get_length(diff(a, b));
}
inline double get_squared_distance(const Vec& a, const Vec& b) {
    return get_squared_length(diff(a, b));
}
inline double get_triangle_area(const Vec& a, const Vec& b, const Vec& c) {
    return 0.5 * get_length(cross(diff(c, a), diff(a, b)));
}
Vec get_centroid(const std::vector<Vec>& vs);
double get_total_squared_size(const std::vector<Vec>& vs);
inline Vec get_cell_indices(const Vec& v) {
    return {std::floor(v[0]), std::floor(v[1]), std::floor(v[2])};
}
inline bool is_in_unit_cell(const Vec& v) {
    for (double x : v)
        if (!(x >= 0.0 && x <= 1.0)) return false;
    return true;
}

inline double rad(double d) {
    return PI * d / 180.0;
}
inline double deg(double r) {
    return 180.0 * r / PI;
}
double get_angle(const Vec& a, const Vec& b);
double get_dihedral_angle(const Vec& a, const Vec& b, const Vec& k);
Vec rotate(const Vec& v, const Vec& k, double theta);
Mat get_rotation_matrix(const Vec& k, double theta);
inline Vec multiply_matrix(const Vec& v, const Mat& m) {
    return {dot(m[0], v), dot(m[1], v), dot(m[2], v)};
}
// Principal axes of a point set as unit vectors by increasing spread: plane normal first, line
// last.
std::array<Vec, 3> get_covariance_matrix_eigenvectors(const std::vector<Vec>& vs);
// M*v using only the upper triangle of M (fractional <-> Cartesian conversions).
inline Vec coordinate_transformation(const Vec& v, const Mat& m) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][1] * v[1] + m[1][2] * v[2],
            m[2][2] * v[2]};
}
Mat get_transformation_matrix_to_cart(const CellParams& p);
Mat get_transformation_matrix_to_fract(const CellParams& p);

// (mean, population standard deviation) of a non-empty sequence.
std::pair<double, double> get_avg_with_std_deviation(const std::vector<double>& values);

}  // namespace kv
