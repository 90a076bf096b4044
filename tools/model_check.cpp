// Checks model blueprints: for every built-in model (or the names given, or the blueprint lines
// of a file) it builds the precursor and prints the prototype's vertex count, centroid, mean
// distance per scale parameter, shortest edge with its multiplicity and the distinct distances,
// perspectives, ambiguity and the degrees of freedom, then checks the validity rules (centroid
// at the origin, unit mean distance per scale parameter, balanced height and turn parameters,
// no two equal belts, bundle expressions that reproduce the prototype). --summary prints the
// figures of the whole set beside those of the planned library. Exit status 1 when a model
// fails a rule or cannot be read, 2 for unusable arguments.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "geometry/number_format.h"
#include "models/blueprint.h"
#include "models/bundle_check.h"
#include "models/invariants.h"
#include "models/library.h"
#include "models/precursor.h"

using namespace kv;

namespace {

// The planned library: models per vertex count, in library order.
const std::vector<std::pair<long long, std::vector<std::string>>> PLANNED_MODELS{
    {3,
     {">regular_triangle", ">equidistant_linear_molecule", ">psi-1_planar_triangle",
      ">psi-2_tetrahedron", ">right_angle", ">isosceles_triangle", ">equidistant_kinked_molecule",
      ">heterolinear_molecule"}},
    {4,
     {">square", ">tetrahedron", ">trigonal_star", ">psi-1_tetrahedron", ">fac-psi-3_octahedron",
      ">T_shape", ">rectangle", ">rhombus", ">disphenoid", ">trigonal_pyramid", ">tripod",
      ">heterodisphenoid", ">twisted_disphenoid", ">parallelogram", ">trapezoid"}},
    {5,
     {">regular_pentagon", ">trigonal_bipyramid[J12]", ">tetragonal_pyramid[J1]",
      ">tetragonal_star", ">psi-1_trigonal_bipyramid", ">trigonal_bipyramid", ">tetragonal_pyramid",
      ">tetrapod", ">rhombic_pyramid", ">rectangular_pyramid", ">trigonal_heterobipyramid"}},
    {6,
     {">regular_hexagon",
      ">octahedron",
      ">equilateral_trigonal_prism",
      ">pentagonal_pyramid[J2]",
      ">psi-1_octahedron",
      ">trigonal_prism",
      ">trigonal_antiprism",
      ">bailar_twist",
      ">trigonal_frustum",
      ">trigonal_antifrustum",
      ">twisted_trigonal_prism",
      ">tetragonal_bipyramid",
      ">pentagonal_pyramid",
      ">didigonal_scalenohedron",
      ">rectangular_bipyramid",
      ">rhombic_bipyramid",
      ">tetragonal_heterobipyramid",
      ">parallelogrammic_bipyramid",
      ">ethene_unit",
      ">isosceles_wedge"}},
    {7,
     {">regular_heptagon", ">pentagonal_bipyramid[J13]", ">monocapped_trigonal_prism[J49]",
      ">psi-1_pentagonal_bipyramid", ">hexagonal_pyramid", ">pentagonal_bipyramid",
      ">monocapped_isosceles_wedge", ">monocapped_trigonal_frustum",
      ">monocapped_trigonal_antifrustum", ">pentagonal_heterobipyramid"}},
    {8,
     {">regular_octagon",
      ">cube",
      ">triangular_dodecahedron[J84]",
      ">gyrobifastigium[J26]",
      ">bicapped_trigonal_prism[J50]",
      ">equilateral_tetragonal_antiprism",
      ">edge-sharing_tetrahedron_doublet",
      ">rhombohedron",
      ">triakis_tetrahedron",
      ">hexagonal_bipyramid",
      ">tetragonal_prism",
      ">tetragonal_antiprism",
      ">tetragonal_frustum",
      ">tetragonal_antifrustum",
      ">twisted_tetragonal_prism",
      ">rhombic_prism",
      ">cuboid",
      ">anticuboid",
      ">elongated_trigonal_bipyramid",
      ">bicapped_trigonal_antiprism",
      ">dynamic_triangular_dodecahedron",
      ">dynamic_gyrobifastigium",
      ">dynamic_digonal_orthobicupola",
      ">biaugmented_isosceles_wedge",
      ">hexagonal_heterobipyramid",
      ">parallelogrammic_prism"}},
    {9,
     {">tricapped_trigonal_prism[J51]", ">tridiminished_icosahedron[J63]", ">monocapped_cube[J8]",
      ">monocapped_tetragonal_antiprism[J10]", ">trigonal_cupola[J3]", ">tricapped_trigonal_prism",
      ">trigonal_cupola", ">monocapped_tetragonal_frustum", ">monocapped_tetragonal_antifrustum"}},
    {10,
     {">adamantane_cage", ">sphenocorona[J86]", ">bicapped_tetragonal_antiprism[J17]",
      ">trans-bicapped_cube[J15]", ">rigid_cis-bicapped_cube", ">equilateral_pentagonal_prism",
      ">equilateral_pentagonal_antiprism", ">meta-bidiminished_icosahedron[J62]",
      ">naphthalene_skeleton", ">tetracapped_octahedron", ">pentagonal_prism",
      ">pentagonal_antiprism", ">twisted_pentagonal_prism", ">bicapped_tetragonal_prism",
      ">bicapped_tetragonal_antiprism", ">monocapped_trigonal_cupola", ">fulvalene_skeleton"}},
    {11,
     {">rigid_edshammar_polyhedron", ">face-sharing_octahedron_doublet",
      ">rigid_fac-tricapped_cube", ">rigid_mer-tricapped_cube", ">monodiminished_icosahedron[J11]",
      ">monocapped_pentagonal_prism[J9]", ">dynamic_edshammar_polyhedron",
      ">fully_capped_trigonal_prism", ">monocapped_pentagonal_frustum",
      ">monocapped_pentagonal_antifrustum"}},
    {12,
     {">platonic_icosahedron",
      ">archimedean_cuboctahedron",
      ">bicapped_pentagonal_prism[J16]",
      ">archimedean_truncated_tetrahedron",
      ">anticuboctahedron[J27]",
      ">rigid_tetracapped_cube",
      ">equilateral_hexagonal_prism",
      ">equilateral_hexagonal_antiprism",
      ">rigid_elongated_gyrobifastigium",
      ">dynamic_snub_trigonal_antiprism",
      ">dynamic_trigonal_orthobicupola",
      ">hexagonal_prism",
      ">hexagonal_antiprism",
      ">dynamic_trigonal_gyrobicupola",
      ">tetracapped_tetragonal_prism",
      ">bicapped_pentagonal_prism",
      ">pyritohedral_icosahedron",
      ">elpasolite_cuboctahedron",
      ">dynamic_truncated_tetrahedron",
      ">distorted_cuboctahedron[-42m_a]",
      ">distorted_cuboctahedron[-42m_b]",
      ">distorted_cuboctahedron[mmm_a]",
      ">distorted_cuboctahedron[mmm_b]",
      ">distorted_cuboctahedron[4mm]",
      ">distorted_cuboctahedron[4/m]",
      ">distorted_cuboctahedron[422]",
      ">distorted_cuboctahedron[3m]",
      ">distorted_cuboctahedron[-3]",
      ">distorted_cuboctahedron[32]",
      ">bicapped_pentagonal_antiprism",
      ">twisted_biphenyl_skeleton"}},
    {13,
     {">rigid_pentacapped_cube", ">monocapped_hexagonal_frustum",
      ">monocapped_hexagonal_antifrustum"}},
    {14,
     {">rhombic_dodecahedron", ">fully_capped_cube", ">heptagonal_prism", ">heptagonal_antiprism",
      ">bicapped_hexagonal_prism", ">bicapped_hexagonal_antiprism",
      ">fully_capped_tetragonal_prism"}},
    {15, {">tricapped_ditrigonal_prism", ">pentacapped_pentagonal_prism"}},
    {16,
     {">disphenocingulum[J90]", ">snub_tetragonal_antiprism[J85]",
      ">rigid_hexakis_truncated_tetrahedron", ">dynamic_hexakis_truncated_tetrahedron",
      ">octagonal_prism", ">octagonal_antiprism"}},
    {17, {">fully_capped_pentagonal_prism"}},
    {18,
     {">rigid_elongated_rhombic_dodecahedron", ">elongated_trigonal_orthobicupola[J35]",
      ">elongated_trigonal_gyrobicupola[J36]", ">gyroelongated_trigonal_bicupola[J44]",
      ">hexacapped_cuboctahedron", ">enneagonal_prism", ">enneagonal_antiprism",
      ">hexacapped_hexagonal_prism", ">dynamic_18-crown-6_skeleton",
      ">dynamic_elongated_rhombic_dodecahedron"}},
    {20,
     {">platonic_dodecahedron", ">pyritohedron", ">faceted_pyritohedron",
      ">fully_capped_hexagonal_prism"}},
    {24,
     {">archimedean_truncated_octahedron", ">archimedean_rhombicuboctahedron",
      ">archimedean_truncated_cube", ">archimedean_snub_cube",
      ">elongated_tetragonal_gyrobicupola[J37]", ">rigid_porphyrin_skeleton",
      ">dynamic_rhombicuboctahedron", ">dynamic_truncated_octahedron", ">dynamic_truncated_cube",
      ">truncated_hexagonal_trapezohedron", ">dynamic_porphyrin_skeleton"}},
    {26, {">deltoidal_icositetrahedron", ">fully_capped_cuboctahedron"}},
    {28, {">rigid_truncated_triakis_tetrahedron", ">truncated_triakis_tetrahedron"}},
    {30,
     {">archimedean_icosidodecahedron", ">pentagonal_orthobirotunda[J34]",
      ">hexacapped_dynamic_truncated_cube"}},
    {32,
     {">rigid_chamfered_cube", ">rhombic_triacontahedron", ">dynamic_chamfered_cube",
      ">fully_capped_platonic_dodecahedron"}},
    {38, {">pentagonal_icositetrahedron"}},
    {48, {">archimedean_truncated_cuboctahedron", ">faujasite_supercage"}},
    {60, {">archimedean_truncated_icosahedron"}},
};

// A model can carry several tags, so these counts overlap. #rigid and #dynamic are meant to
// exclude each other and cover everything: 87 + 129 = 216, the number of models planned above.
// check_model warns about a model that breaks this.
const std::vector<std::pair<std::string, int>> PLANNED_TAGS{
    {"#symmetry_aligned", 129},
    {"#dynamic", 129},
    {"#rigid", 87},
    {"#essential", 69},
    {"#equilateral", 67},
    {"#equidistant", 67},
    {"#johnson", 28},
    {"#planar", 20},
    {"#constrained_parameters", 19},
    {"#prism", 13},
    {"#pseudopolyhedron", 12},
    {"#antiprism", 11},
    {"#pyramid", 10},
    {"#frank_kasper", 10},
    {"#molecule", 9},
    {"#bipyramid", 9},
    {"#archimedean", 9},
    {"#equator-capped_prism", 8},
    {"#capped_cube", 8},
    {"#deltahedron", 7},
    {"#regular_polygon", 6},
    {"#axis-capped_prism", 6},
    {"#fullerene", 6},
    {"#platonic", 5},
    {"#twisted_prism", 5},
    {"#scalenohedron", 5},
    {"#oblate", 4},
    {"#heterobipyramid", 4},
    {"#capped_frustum", 4},
    {"#capped_antifrustum", 4},
    {"#fully_capped_prism", 4},
    {"#catalan", 4},
    {"#antifrustum", 3},
    {"#chiral", 3},
    {"#frustum", 2},
    {"#occupied", 2},
    {"#cage", 2},
    {"#prolate", 2},
};
// Each model has one shape type or none, so the counts add up to 216. The key (none) stands for an
// empty shape_type and has to match the text print_summary uses. The planned 0 for oblate gives
// that type a row, so a model that uses it shows up as a difference.
const std::vector<std::pair<std::string, int>> PLANNED_SHAPE_TYPES{
    {"spherical", 52}, {"regular", 7}, {"planar", 7}, {"planar*", 6},
    {"linear", 2},     {"prolate", 2}, {"oblate", 0}, {"(none)", 140}};
// The counts add up to 216, one entry for each model. The 87 models with one variable equal the 87
// planned #rigid tags, in line with the warning in check_model for a rigid model with any other
// count.
const std::vector<std::pair<long long, int>> PLANNED_VARIABLE_COUNTS{{1, 87}, {2, 48}, {3, 46},
                                                                     {4, 22}, {5, 10}, {6, 3}};
// Keyed by the number of belts in the blueprint; these counts also add up to 216.
const std::vector<std::pair<long long, int>> PLANNED_BELT_COUNTS{
    {1, 10}, {2, 61}, {3, 72}, {4, 38}, {5, 18}, {6, 7}, {7, 6}, {8, 3}, {9, 1}};
// The keys are looked up as text in the tally of print_summary, so a changed spelling on one side
// makes the row read 0. A model may count in several rows or in none.
const std::vector<std::pair<std::string, int>> PLANNED_FLAGS{
    {"atom_centered", 14}, {"mol_exclusive", 13},     {"n_assignments set", 9},
    {"chiral", 3},         {"parameter_bundles", 18}, {"bundle_aux", 3}};
// The first two rows split the library, 151 + 65 = 216, while the third counts models already in
// one of them.
const std::vector<std::pair<std::string, int>> PLANNED_PREPARATION{
    {"one perspective", 151}, {"two perspectives", 65}, {"ambiguity above 1", 4}};

// A record that has been read as a name, info and belts but not yet checked; check_model does
// that.
struct Source {
    std::string label;     // "file line 3" or "bucket 6"
    long long bucket = 0;  // vertex count the model is filed under (0: not filed)
    Blueprint blueprint;
};

// The outcome for one record. info is filled before precursor, so a set precursor implies a set
// info, but info can be present alone when building the precursor threw. Unreadable lines have
// neither, so users have to test the optionals first.
struct Result {
    std::string name;
    std::string label;
    long long bucket = 0;
    std::optional<BlueprintInfo> info;
    std::optional<ModelPrecursor> precursor;
    size_t n_belts = 0;
    std::vector<std::string> failures;  // rule violations and read faults
    std::vector<std::string> warnings;  // degrees of freedom and tag consistency
};

// Grouped pair distances of one vertex set; with fewer than two vertices the list stays empty and
// the figures stay 0.
struct Distances {
    double shortest = 0.0;
    size_t shortest_count = 0;
    std::vector<std::pair<double, size_t>> distinct;  // length, multiplicity
};

// Takes each pair once, so n vertices give n(n - 1)/2 lengths. A regular octahedron with vertices
// at distance 1 has 15 pairs: 12 edges of about 1.414 and 3 diagonals of 2, so the result is two
// groups with the shortest counted 12 times.
Distances get_distances(const std::vector<Vec>& vertices) {
    std::vector<double> d;
    for (size_t i = 0; i < vertices.size(); ++i)
        for (size_t j = i + 1; j < vertices.size(); ++j)
            d.push_back(get_distance(vertices[i], vertices[j]));
    // The grouping below compares with the last group only, so equal lengths have to be
    // neighbours.
    std::sort(d.begin(), d.end());
    Distances out;
    for (double x : d) {
        // The comparison is with the first length of the group, not the latest, so a chain of
        // small steps cannot stretch a group. Lengths 1.0, 1.0000006 and 1.0000012 give two
        // groups: the second is within 1e-6 of 1.0, the third is not. The test for an empty list
        // comes first because back() needs an element.
        if (out.distinct.empty() || x - out.distinct.back().first > 1e-6) {
            out.distinct.push_back({x, 1});
        } else {
            ++out.distinct.back().second;
        }
    }
    if (!out.distinct.empty()) {
        out.shortest = out.distinct.front().first;
        out.shortest_count = out.distinct.front().second;
    }
    return out;
}

// Joins the belts in their order, so the result has one entry for each vertex of the prototype.
std::vector<Vec> flatten(const std::vector<std::vector<Vec>>& belts) {
    std::vector<Vec> all;
    for (const auto& b : belts) all.insert(all.end(), b.begin(), b.end());
    return all;
}

// Compares the whole text including the leading '#'.
bool has_tag(const BlueprintInfo& info, const std::string& tag) {
    return std::find(info.tags.begin(), info.tags.end(), tag) != info.tags.end();
}

// Prepares one record and collects what is wrong with it. A record that cannot be prepared ends
// here with a single failure, since the later rules all read the precursor. After that nothing
// stops the check, so one run lists all the rules a model breaks. Failures decide the exit status
// in main; warnings are only printed and counted.
Result check_model(const Source& source) {
    Result r;
    r.name = source.blueprint.name;
    r.label = source.label;
    r.bucket = source.bucket;
    Blueprint bp = source.blueprint;
    try {
        // The record is checked before its info and belts are read. The order of the next lines
        // also fixes what a caught exception leaves behind: a failure in the last step still keeps
        // info and n_belts for the summary.
        check_blueprint(bp);
        r.info = get_info(bp);
        r.n_belts = bp.belts.items().size();
        r.precursor.emplace(bp);
    } catch (const std::exception& e) {
        r.failures.push_back(std::string("cannot be prepared: ") + e.what());
        return r;
    }
    const ModelPrecursor& p = *r.precursor;
    const long long count = get_vertex_count(bp);
    if (source.bucket && count != source.bucket)
        r.failures.push_back("has " + std::to_string(count) + " vertices but is filed under " +
                             std::to_string(source.bucket));
    for (const InvariantFailure& f : check_invariants(p))
        r.failures.push_back("[" + std::to_string(f.invariant) + "] " + f.message);
    // check_invariants supplies its own rule numbers, but the bundle check returns plain messages,
    // so the number 5 is put in front here.
    for (const std::string& f : check_bundle_expressions(p)) r.failures.push_back("[5] " + f);
    // Counts the degrees of freedom from the precursor and compares them with the number the
    // record states. A record that says 3 where the count gives 2 gets a warning and still passes.
    const long long counted = count_free_parameters(p);
    if (counted != r.info->variable_count)
        r.warnings.push_back("variable_count " + std::to_string(r.info->variable_count) +
                             " but the belts and bundles give " + std::to_string(counted));
    const bool rigid = has_tag(*r.info, "#rigid"), dynamic = has_tag(*r.info, "#dynamic");
    // Equality catches both wrong cases at once: both tags present, or both absent.
    if (rigid == dynamic) r.warnings.push_back("carries both or neither of #rigid and #dynamic");
    if (rigid && r.info->variable_count != 1)
        r.warnings.push_back("#rigid with variable_count " +
                             std::to_string(r.info->variable_count));
    if (r.info->chiral != has_tag(*r.info, "#chiral"))
        r.warnings.push_back("the chiral flag and the #chiral tag disagree");
    return r;
}

// Prints one block for a model. Without a precursor only the heading and the messages below
// appear.
void print_model(const Result& r) {
    std::cout << r.name << "  (" << r.label << ")\n";
    if (r.precursor) {
        const ModelPrecursor& p = *r.precursor;
        const std::vector<Vec> all = flatten(p.prototype);
        const Vec c = get_prototype_centroid(p);
        // At 6 places an offset of 1e-8 would read as zero, so the squared length follows, written
        // through repr_number instead of that rounding.
        std::cout << "  vertices " << all.size() << ", belts " << r.n_belts << ", centroid "
                  << rounded_vec_string(c, 6) << " (squared length "
                  << repr_number(get_squared_length(c)) << ")\n";
        std::cout << "  mean distance:";
        const auto means = get_scale_means(p);
        if (means.empty()) std::cout << " (no scale parameter)";
        for (const auto& [name, mean] : means)
            std::cout << " " << name << " " << rounded_string(mean, 6);
        std::cout << "\n";
        const Distances d = get_distances(all);
        std::cout << "  shortest distance " << rounded_string(d.shortest, 6) << " x"
                  << d.shortest_count << "; distinct distances " << d.distinct.size() << ":";
        // Shows at most 8 groups, shortest first because the lengths were sorted. With 11 distinct
        // distances the line says 11, lists 8 and ends in dots.
        const size_t shown = std::min<size_t>(d.distinct.size(), 8);
        for (size_t i = 0; i < shown; ++i)
            std::cout << " " << rounded_string(d.distinct[i].first, 6) << " x"
                      << d.distinct[i].second;
        if (shown < d.distinct.size()) std::cout << " ...";
        std::cout << "\n";
        // info can be read without a test here, because check_model sets it before the precursor.
        std::cout << "  perspectives " << p.n_required_perspectives << ", ambiguity " << p.ambiguity
                  << ", variable_count " << r.info->variable_count << " vs counted "
                  << count_free_parameters(p) << "\n";
    }
    for (const std::string& f : r.failures) std::cout << "  FAIL " << f << "\n";
    for (const std::string& w : r.warnings) std::cout << "  WARN " << w << "\n";
    // Looks at failures only, so a model with warnings still gets this line.
    if (r.failures.empty()) std::cout << "  rules: ok\n";
}

// Writes one count beside its planned value, so a count of 3 against a planned 2 gets the mark at
// the end of the line. The key goes through a stream so that numbers and text share one function,
// and snprintf keeps the line within the buffer however long the key is.
template <class K>
void print_row(const K& key, int count, int target) {
    std::ostringstream k;
    k << key;
    char line[160];
    std::snprintf(line, sizeof line, "  %-28s %5d   planned %5d%s\n", k.str().c_str(), count,
                  target, count == target ? "" : "   <-- differs");
    std::cout << line;
}

// Works in two passes: the first tallies all results into maps, the second prints each map against
// its table. The [] lookups add a 0 for a planned key that no model has, so its row is still
// printed. Nothing here affects the exit status.
void print_summary(const std::vector<Result>& results) {
    std::map<long long, int> buckets, variable_counts, belt_counts, n_assignment_values;
    std::map<std::string, int> tags, shapes, flags, prep;
    for (const Result& r : results) {
        // Results without info are left out of the tallies but still count in the row "all", so
        // the rows of a table can add up to less than that figure.
        if (!r.info) continue;
        const BlueprintInfo& i = *r.info;
        // A model whose info could be read but whose precursor failed is filed under 0, which is
        // not in the plan and so gets a row of its own.
        ++buckets[r.precursor ? static_cast<long long>(flatten(r.precursor->prototype).size()) : 0];
        for (const auto& t : i.tags) ++tags[t];
        ++shapes[i.shape_type.empty() ? "(none)" : i.shape_type];
        ++variable_counts[i.variable_count];
        ++belt_counts[static_cast<long long>(r.n_belts)];
        // Adding the bool creates the key even when the flag is false, and counts 1 only when it
        // is true.
        flags["atom_centered"] += i.atom_centered;
        flags["mol_exclusive"] += i.mol_exclusive;
        flags["chiral"] += i.chiral;
        flags["parameter_bundles"] += !i.parameter_bundles.empty();
        flags["bundle_aux"] += !i.bundle_aux.empty();
        if (r.precursor) {
            const ModelPrecursor& p = *r.precursor;
            // Asks whether the record sets the key, because the value in info can be read either
            // way and would not tell.
            if (p.dict_info.contains("n_assignments")) {
                ++flags["n_assignments set"];
                ++n_assignment_values[i.n_assignments];
            }
            ++prep[p.n_required_perspectives == 1 ? "one perspective" : "two perspectives"];
            // Independent of the line above: such a model is counted there too.
            prep["ambiguity above 1"] += p.ambiguity > 1;
        }
    }
    std::cout << "models per vertex count:\n";
    int total = 0;
    for (const auto& [n, names] : PLANNED_MODELS) {
        print_row(n, buckets[n], static_cast<int>(names.size()));
        total += static_cast<int>(names.size());
    }
    // Prints the vertex counts that the plan does not have. Their target is 0 and their count at
    // least 1, so they are marked as differing.
    for (const auto& [n, c] : buckets)
        if (std::none_of(PLANNED_MODELS.begin(), PLANNED_MODELS.end(),
                         [&](const auto& b) { return b.first == n; }))
            print_row(n, c, 0);
    // Uses the number of results, unreadable lines included, against the sum of the planned names,
    // which is 216.
    print_row("all", static_cast<int>(results.size()), total);

    std::cout << "tags:\n";
    for (const auto& [t, target] : PLANNED_TAGS) print_row(t, tags[t], target);
    for (const auto& [t, c] : tags)
        if (std::none_of(PLANNED_TAGS.begin(), PLANNED_TAGS.end(),
                         [&](const auto& p) { return p.first == t; }))
            print_row(t, c, 0);
    std::cout << "shape types:\n";
    for (const auto& [s, target] : PLANNED_SHAPE_TYPES) print_row(s, shapes[s], target);
    std::cout << "variable_count:\n";
    for (const auto& [v, target] : PLANNED_VARIABLE_COUNTS)
        print_row(v, variable_counts[v], target);
    // The plan ends at 6 variables, so higher counts are listed here against 0; the belts below do
    // the same after 9.
    for (const auto& [v, c] : variable_counts)
        if (v > 6) print_row(v, c, 0);
    std::cout << "flags and bundles:\n";
    for (const auto& [f, target] : PLANNED_FLAGS) print_row(f, flags[f], target);
    std::cout << "    n_assignments values:";
    // Prints each value with the number of models that set it, so "4 x2" means that two models set
    // 4.
    for (const auto& [v, c] : n_assignment_values) std::cout << " " << v << " x" << c;
    std::cout << "\n";
    std::cout << "belts per model:\n";
    for (const auto& [b, target] : PLANNED_BELT_COUNTS) print_row(b, belt_counts[b], target);
    for (const auto& [b, c] : belt_counts)
        if (b > 9) print_row(b, c, 0);
    std::cout << "preparation:\n";
    for (const auto& [k, target] : PLANNED_PREPARATION) print_row(k, prep[k], target);
    // Names the models behind the last planned row, since the count alone does not say which they
    // are.
    for (const Result& r : results)
        if (r.precursor && r.precursor->ambiguity > 1)
            std::cout << "    ambiguity " << r.precursor->ambiguity << ": " << r.name << "\n";
}

// Names of the planned library that are missing, unplanned, or out of planned order.
void print_name_check(const Library& library) {
    std::cout << "names against the planned library:\n";
    size_t missing = 0, unplanned = 0, misplaced = 0;
    // Looks names up in the whole library, not in one bucket. A name planned for 6 vertices but
    // filed under 7 is therefore not missing; the last loop reports it as unplanned in bucket 7.
    const auto by_name = make_library_by_name(library);
    for (const auto& [n, names] : PLANNED_MODELS) {
        for (const std::string& name : names) {
            if (!by_name.count(name)) {
                std::cout << "  missing    " << name << " (" << n << " vertices)\n";
                ++missing;
            }
        }
        // Both lists hold the names found in plan and bucket alike, one in bucket order and one in
        // plan order, so missing or extra models do not count as a wrong order. Plan A, B, C
        // against bucket C, X, A compares C, A with A, C and is reported; bucket X, A, C is not.
        std::vector<std::string> present;
        for (const Blueprint& b : get_bucket(library, n))
            if (std::find(names.begin(), names.end(), b.name) != names.end())
                present.push_back(b.name);
        std::vector<std::string> planned;
        for (const std::string& name : names)
            if (std::find(present.begin(), present.end(), name) != present.end())
                planned.push_back(name);
        if (present != planned) {
            std::cout << "  order of the " << n << "-vertex bucket differs from the plan\n";
            ++misplaced;
        }
    }
    for (const LibraryBucket& bucket : library) {
        for (const Blueprint& b : bucket.blueprints) {
            const auto planned =
                std::find_if(PLANNED_MODELS.begin(), PLANNED_MODELS.end(),
                             [&](const auto& p) { return p.first == bucket.n_vertices; });
            // The test for end() has to come first, because the second part reads the entry found.
            if (planned == PLANNED_MODELS.end() ||
                std::find(planned->second.begin(), planned->second.end(), b.name) ==
                    planned->second.end()) {
                std::cout << "  unplanned  " << b.name << " (" << bucket.n_vertices
                          << " vertices)\n";
                ++unplanned;
            }
        }
    }
    std::cout << "  " << missing << " missing, " << unplanned << " unplanned, " << misplaced
              << " buckets out of order\n";
}

// Comments: one entry per model, most of them non-empty, none for unknown models.
// Returns false when the comment records cannot be read.
bool print_comment_check(const Library& library) {
    std::cout << "model comments:\n";
    std::unordered_map<std::string, std::string> comments;
    // Only records that cannot be read make the result false. Unknown names, models without an
    // entry and counts off the plan are printed, and the function still returns true.
    try {
        comments = read_comments_text(EMBEDDED_COMMENTS_TEXT);
    } catch (const LibraryError& e) {
        std::cout << "  FAIL " << e.what() << "\n";
        return false;
    }
    const auto by_name = make_library_by_name(library);
    int non_empty = 0;
    for (const auto& [name, text] : comments) {
        non_empty += !text.empty();
        if (!by_name.count(name)) std::cout << "  comment for unknown model " << name << "\n";
    }
    for (const LibraryBucket& bucket : library)
        for (const Blueprint& b : bucket.blueprints)
            if (!comments.count(b.name)) std::cout << "  no comment entry for " << b.name << "\n";
    // The 216 entries match the number of planned models; an entry with empty text counts here but
    // not in the next row.
    print_row("entries", static_cast<int>(comments.size()), 216);
    print_row("non-empty", non_empty, 146);
    return true;
}

// Every record line of a text (blank lines and '#' lines skipped); lines that do not read as a
// (name, info, belts) record become failing results, so one faulty line hides nothing else.
std::vector<Source> read_records(std::string_view text, const std::string& origin,
                                 std::vector<Result>& unreadable) {
    std::vector<Source> sources;
    size_t number = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline ends at the end of the text. For "a", newline, "b" the
        // second pass sets end to 3 and pos to 4, which is past the size and ends the loop.
        if (end == std::string_view::npos) end = text.size();
        const std::string line(text.substr(pos, end - pos));
        pos = end + 1;
        // Counted before blank and '#' lines are skipped, so the label gives the line's place in
        // the text itself.
        ++number;
        // The carriage return is in the set, so an empty line with Windows line endings counts as
        // blank. A '#' may be indented.
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        const std::string label = origin + " line " + std::to_string(number);
        try {
            Value record = parse_literal(line);
            // The order matters: the kind is tested before items() is called, and the size before
            // the first item is read.
            const bool triple = (record.is_tuple() || record.is_seq()) &&
                                record.items().size() == 3 && record.items()[0].is_text();
            // Thrown inside the try block, so a record of the wrong form ends up in the same
            // handler as a line that does not parse.
            if (!triple) throw BlueprintError("not a (name, info, belts) record");
            sources.push_back(
                {label, 0,
                 Blueprint{record.items()[0].as_text(), record.items()[1], record.items()[2]}});
        } catch (const std::exception& e) {
            // The result carries no info, which keeps it out of the tallies and the name check. It
            // goes straight into the caller's list, so it stays there, and makes the run fail,
            // even when main later narrows the sources to the names given.
            Result r;
            r.name = "(unreadable)";
            r.label = label;
            r.failures.push_back(e.what());
            unreadable.push_back(std::move(r));
        }
    }
    return sources;
}

// Binary mode passes the bytes on unchanged, so carriage returns reach read_records. An empty file
// gives an empty string; a file that cannot be opened throws, which main turns into exit status 2.
std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Library-wide faults of the built-in records: names must begin with '>' and be unique.
void check_library_names(std::vector<Result>& results) {
    std::map<std::string, std::string> seen;
    for (Result& r : results) {
        // Unreadable lines all share one placeholder name and would otherwise be reported as
        // duplicates of each other.
        if (!r.info) continue;
        if (!r.name.starts_with(">")) r.failures.push_back("library names begin with '>'");
        const auto [it, fresh] = seen.emplace(r.name, r.label);
        if (!fresh) r.failures.push_back("the name is already used on " + it->second);
    }
}

// Returns the status for unusable arguments so that a caller can print and return in one
// statement; the help option ignores it and returns 0.
int usage() {
    std::cerr << "usage: model_check [--summary] [--file PATH] [NAME...]\n";
    return 2;
}

}  // namespace

// Reads the arguments, loads the records, checks each one and then prints either a block per model
// or the summary. Unusable input returns 2 before any model is checked. The results list starts
// with the unreadable lines, followed by the checked models in record order, or in the order of
// the names given.
int main(int argc, char** argv) {
    bool summary = false;
    std::string file;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--summary") {
            summary = true;
        } else if (arg == "--file") {
            // Moves on to the path, so the loop does not read it as a name; an option at the end
            // with nothing after it is a usage error.
            if (++i == argc) return usage();
            file = argv[i];
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else if (arg.starts_with("--")) {
            // Only a double dash marks an unknown option. An argument such as -x is taken as a
            // model name and ends below with "no model named".
            return usage();
        } else {
            names.push_back(arg);
        }
    }

    std::vector<Result> results;
    std::vector<Source> sources;
    const bool built_in = file.empty();
    std::string text;
    try {
        text = built_in ? std::string(EMBEDDED_LIBRARY_TEXT) : read_whole_file(file);
    } catch (const std::exception& e) {
        std::cerr << "model_check: " << e.what() << "\n";
        return 2;
    }
    sources = read_records(text, built_in ? "built-in library" : file, results);
    if (!names.empty()) {
        std::vector<Source> chosen;
        for (const std::string& name : names) {
            // Takes the first record with the name. Names are matched exactly, '>' included, so in
            // a shell the argument needs quotes.
            const auto it = std::find_if(sources.begin(), sources.end(),
                                         [&](const Source& s) { return s.blueprint.name == name; });
            if (it == sources.end()) {
                std::cerr << "model_check: no model named " << name << "\n";
                return 2;
            }
            // Copied, not moved, because the list is searched again for the next name.
            chosen.push_back(*it);
        }
        sources = std::move(chosen);
    }
    for (const Source& s : sources) results.push_back(check_model(s));
    // Has to run after the models are checked, since it skips results without info, and before the
    // counts below, since it adds failures. Records from a file are not held to these naming
    // rules.
    if (built_in) check_library_names(results);

    bool comments_ok = true;
    size_t failing = 0, warned = 0;
    for (const Result& r : results) {
        // Adds 1 for a model however many faults it has, so the last line counts models and not
        // messages.
        failing += !r.failures.empty();
        warned += !r.warnings.empty();
    }
    if (summary) {
        print_summary(results);
        // Comparing with the plan needs the whole built-in set; for a few chosen names nearly all
        // the others would be listed as missing.
        if (built_in && names.empty()) {
            Library library;
            for (const Source& s : sources) {
                // The try block is inside the loop, so a record that is refused is left out of
                // this library and the rest are still added.
                try {
                    check_blueprint(s.blueprint);
                    add_blueprint(library, s.blueprint);
                } catch (const BlueprintError&) {
                    // already reported with its model
                }
            }
            print_name_check(library);
            // The only part of the summary that reaches the exit status; differences in names or
            // counts do not.
            comments_ok = print_comment_check(library);
        }
        // The summary does not call print_model, so the messages are listed here with the model's
        // name in front.
        std::cout << "models with faults:\n";
        for (const Result& r : results) {
            for (const std::string& f : r.failures)
                std::cout << "  FAIL " << r.name << ": " << f << "\n";
            for (const std::string& w : r.warnings)
                std::cout << "  WARN " << r.name << ": " << w << "\n";
        }
    } else {
        for (const Result& r : results) print_model(r);
    }
    std::cout << results.size() << " models checked, " << failing << " failing, " << warned
              << " with warnings\n";
    // Unreadable lines count as failing results and so give 1 as well; warnings alone leave the
    // status at 0.
    return (failing || !comments_ok) ? 1 : 0;
}
