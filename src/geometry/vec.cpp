/*
 * Computes centroids, angles, rotations, principal axes and cell matrices on plain vectors, with
 * Eigen used only for the eigenvectors. Spread and principal axes are both taken about the
 * centroid. The functions keep no state, and angles are in radians throughout. Rotation axes are
 * used as given, without normalizing, so callers pass unit vectors.
 */
#include "geometry/vec.h"

#include <Eigen/Eigenvalues>
#include <algorithm>

namespace kv {

Vec get_centroid(const std::vector<Vec>& vs) {
    if (vs.empty()) return {0.0, 0.0, 0.0};
    Vec s{0.0, 0.0, 0.0};
    for (const Vec& v : vs) s = add_vec(s, v);
    return scale(s, 1.0 / static_cast<double>(vs.size()));
}

double get_total_squared_size(const std::vector<Vec>& vs) {
    const Vec c = get_centroid(vs);
    double total = 0.0;
    for (const Vec& v : vs) total += get_squared_distance(v, c);
    return total;
}

double get_angle(const Vec& a, const Vec& b) {
    const double norm = get_length(a) * get_length(b);
    if (norm == 0.0) return 0.0;
    const double c = dot(a, b) / norm;
    // Rounding can push the cosine of parallel vectors just past 1 or -1, where acos would give
    // NaN.
    if (c > 1.0) return 0.0;
    if (c < -1.0) return PI;
    return std::acos(c);
}

// The turn about k that leads from b to a, from 0 up to a full circle. With k of unit length and a
// and b perpendicular to it, p and q are proportional to the cosine and sine of that turn. For b
// along x, a along y and k along z, p is 0 and q is 1, giving PI / 2.
double get_dihedral_angle(const Vec& a, const Vec& b, const Vec& k) {
    const Vec c = cross(k, b);
    const double p = dot(a, b);
    const double q = dot(a, c);
    if (p == 0.0 && q == 0.0) return 0.0;
    double ratio = p / std::sqrt(p * p + q * q);
    ratio = std::clamp(ratio, -1.0, 1.0);
    const double phi = std::acos(ratio);
    // acos covers only half a circle; a negative q places the turn in the other half.
    return q >= 0.0 ? phi : 2.0 * PI - phi;
}

// Rodrigues' formula, which preserves the length of v only if k has unit length.
Vec rotate(const Vec& v, const Vec& k, double theta) {
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    return add_vec(add_vec(scale(v, c), scale(cross(k, v), s)), scale(k, dot(k, v) * (1.0 - c)));
}

Mat get_rotation_matrix(const Vec& k, double theta) {
    const double x = k[0], y = k[1], z = k[2];
    const double c = std::cos(theta), s = std::sin(theta), d = 1.0 - c;
    return {{{x * x * d + c, x * y * d - z * s, x * z * d + y * s},
             {x * y * d + z * s, y * y * d + c, y * z * d - x * s},
             {x * z * d - y * s, y * z * d + x * s, z * z * d + c}}};
}

std::array<Vec, 3> get_covariance_matrix_eigenvectors(const std::vector<Vec>& vs) {
    const Vec c = get_centroid(vs);
    Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
    for (const Vec& v : vs) {
        const Eigen::Vector3d d(v[0] - c[0], v[1] - c[1], v[2] - c[2]);
        // The sum is not divided by the number of points; that would scale the eigenvalues but
        // leave the axes unchanged.
        m += d * d.transpose();
    }
    // Symmetric solver: eigenvalues come sorted ascending with orthonormal eigenvectors.
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(m);
    std::array<Vec, 3> axes;
    for (int i = 0; i < 3; ++i) {
        const Eigen::Vector3d e = solver.eigenvectors().col(i);
        const Vec v{e[0], e[1], e[2]};
        // Axes run from the least spread to the greatest.
        axes[i] = get_squared_length(v) > 0.0 ? unit(v) : Vec{0.0, 0.0, 0.0};
    }
    return axes;
}

// The columns are the cell edges: the first lies along x, the second in the xy plane. p holds
// three lengths, then the angles between edges 2 and 3, 1 and 3, and 1 and 2. The sine of the last
// angle and v, the volume for unit edges, must not be zero.
Mat get_transformation_matrix_to_cart(const CellParams& p) {
    const double a = p[0], b = p[1], c = p[2];
    const double ca = std::cos(p[3]), cb = std::cos(p[4]), cg = std::cos(p[5]), sg = std::sin(p[5]);
    const double v = std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg);
    return {{{a, b * cg, c * cb}, {0.0, b * sg, c * (ca - cb * cg) / sg}, {0.0, 0.0, c * v / sg}}};
}

// The inverse of the matrix above written out, so both must keep the same axis convention.
Mat get_transformation_matrix_to_fract(const CellParams& p) {
    const double a = p[0], b = p[1], c = p[2];
    const double ca = std::cos(p[3]), cb = std::cos(p[4]), cg = std::cos(p[5]), sg = std::sin(p[5]);
    const double v = std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg);
    return {{{1.0 / a, -cg / (a * sg), (ca * cg - cb) / (a * sg * v)},
             {0.0, 1.0 / (b * sg), (cb * cg - ca) / (b * sg * v)},
             {0.0, 0.0, sg / (c * v)}}};
}

// Divides by n, not n - 1: the values 1 and 3 give mean 2 and deviation 1. An empty list gives NaN
// for both.
std::pair<double, double> get_avg_with_std_deviation(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    const double n = static_cast<double>(values.size());
    const double mean = sum / n;
    double sq = 0.0;
    for (double v : values) sq += (v - mean) * (v - mean);
    return {mean, std::sqrt(sq / n)};
}

}  // namespace kv
