// Fits that do not depend on how an environment happens to lie: rotated, translated and
// reordered copies give every model the same delta, and a mirrored copy gives every achiral
// model the same delta while the two hands of a chiral model trade places. Cases include
// environments whose scatter axes are degenerate (a site on a threefold axis, a cube) and a
// distorted copy of every dynamic model of 4 to 12 vertices; the dynamic models, which reach a
// local minimum of their parameters, are held to it as well, and no fit may collapse.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>

#include "fitting/rigid_alignment.h"
#include "fitting_support.h"
#include "library_buckets.h"

namespace kv::testing {
namespace {

using Deltas = std::map<std::string, double>;

constexpr double TOLERANCE = 1e-4;

// Counts the fits compared and names each one that differs.
struct Agreement {
    std::string copy;  // the environment and copy being checked
    int total = 0, agreeing = 0;
    void check(const std::string& name, double expected, double actual) {
        const bool agree =
            expected == INF ? actual == INF : std::fabs(actual - expected) <= TOLERANCE;
        ++total;
        agreeing += agree;
        EXPECT_TRUE(agree) << copy << ", " << name << ": " << actual << " vs " << expected;
    }
    void report(const char* what) const {
        std::cout << what << ": fits agreeing " << agreeing << " of " << total << "\n";
    }
};

Deltas fit_bucket(const FitBucket& bucket, const std::vector<Vec>& ligands) {
    RunRecords run;
    std::vector<ArrangementAtom> atoms{{"Fe1", "Fe", get_centroid(ligands)}};
    for (size_t i = 0; i < ligands.size(); ++i)
        atoms.push_back({"O" + std::to_string(i + 1), "O", ligands[i]});
    AtomArrangement a(ArrangementSource{"t.cif"}, std::move(atoms), 1,
                      ArrangementType::Coordination, run.dict_input, run.dict_warnings,
                      bucket.library);
    Value head = Value::set();
    a.run_all_matching_blueprints(bucket.models, head, run.dict_warnings);
    Deltas out;
    for (const ModelFit& f : a.model_objects) out[f.name] = f.delta;
    return out;
}

// The name of the other hand of a chiral model's fit; other names stay.
std::string other_hand(std::string name) {
    static const std::pair<std::string, std::string> HANDS[] = {{"[dextro]", "[laevo]"},
                                                                {"[laevo]", "[dextro]"}};
    for (const auto& [from, to] : HANDS) {
        const size_t at = name.find(from);
        if (at != std::string::npos) return name.replace(at, from.size(), to);
    }
    return name;
}

std::vector<Vec> mirrored(std::vector<Vec> points) {
    for (Vec& p : points) p[0] = -p[0];
    return points;
}

struct Environment {
    std::string label;
    long long n;
    std::vector<Vec> ligands;
};

std::vector<Environment> environments() {
    std::vector<Environment> out;
    const std::vector<std::pair<long long, std::string>> shapes{{4, ">tetrahedron"},
                                                                {6, ">octahedron"},
                                                                {6, ">trigonal_prism"},
                                                                {6, ">regular_hexagon"},
                                                                {8, ">cube"},
                                                                {8, ">tetragonal_antiprism"},
                                                                {12, ">platonic_icosahedron"},
                                                                {12, ">archimedean_cuboctahedron"}};
    unsigned seed = 7;
    for (const auto& [n, shape] : shapes) {
        const std::vector<Vec> prototype =
            move_points(get_fit_bucket(n).model(shape).prototype, skew_rotation(0.0), 2.0);
        out.push_back({shape + " distorted", n, distort(prototype, 0.12, seed += 11)});
    }
    // Degenerate scatter axes: an octahedron stretched along a threefold axis, and a cube.
    const Vec axis = unit(Vec{1.0, 1.0, 1.0});
    std::vector<Vec> trigonal;
    for (const Vec& v : get_fit_bucket(6).model(">octahedron").prototype) {
        const Vec p = scale(v, 2.0);
        trigonal.push_back(add_vec(p, scale(axis, 0.3 * dot(p, axis))));
    }
    out.push_back({"trigonally stretched octahedron", 6, trigonal});
    out.push_back(
        {"ideal cube", 8,
         move_points(get_fit_bucket(8).model(">cube").prototype, skew_rotation(0.0), 2.0)});
    // Every dynamic model's own shape, distorted.
    for (long long n = 4; n <= 12; ++n) {
        const FitBucket& bucket = get_fit_bucket(n);
        for (const std::string& name : bucket.names) {
            const FitModel& model = bucket.model(name);
            if (is_rigid(model) || model.atom_centered) continue;
            const std::vector<Vec> prototype =
                move_points(model.prototype, skew_rotation(0.0), 2.0);
            out.push_back({name + " distorted", n, distort(prototype, 0.1, seed += 11)});
        }
    }
    return out;
}

TEST(Orientation, MovedReorderedAndMirroredCopiesGiveTheSameDeltas) {
    Agreement moved_copies, mirrored_copies;
    for (const Environment& e : environments()) {
        const FitBucket& bucket = get_fit_bucket(e.n);
        const Deltas original = fit_bucket(bucket, e.ligands);
        for (const auto& [name, delta] : original)
            EXPECT_LT(delta, FAILED_FIT_DELTA) << e.label << ", " << name << " collapsed";
        std::vector<Vec> reordered(e.ligands.rbegin(), e.ligands.rend());
        const std::vector<std::pair<std::string, std::vector<Vec>>> copies{
            {"rotated", move_points(e.ligands, skew_rotation(1.1), 1.0, {3.0, -2.0, 7.5})},
            {"turned about z", move_points(e.ligands, get_rotation_matrix({0, 0, 1}, 0.4))},
            {"reordered and rotated", move_points(reordered, skew_rotation(2.3))},
        };
        for (const auto& [label, points] : copies) {
            moved_copies.copy = e.label + ", " + label;
            const Deltas moved = fit_bucket(bucket, points);
            ASSERT_EQ(moved.size(), original.size());
            for (const auto& [name, delta] : original)
                moved_copies.check(name, delta, moved.at(name));
        }
        mirrored_copies.copy = e.label + ", mirrored";
        const Deltas mirror =
            fit_bucket(bucket, move_points(mirrored(e.ligands), skew_rotation(0.5)));
        for (const auto& [name, delta] : original)
            mirrored_copies.check(name, delta, mirror.at(other_hand(name)));
    }
    moved_copies.report("rotated, translated and reordered copies");
    mirrored_copies.report("mirrored copies");
}

}  // namespace
}  // namespace kv::testing
