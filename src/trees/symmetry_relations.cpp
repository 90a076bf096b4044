/*
 * Handles the instructions that place a child model's vertices on those of a parent model.
 * Relation lines are parsed into an ordered list with an index by child name, and can be written
 * back in the same form. An instruction is checked in stages: vertex and belt counts, then that
 * each parent vertex is used once, then whether some axis gives the belts heights that the child's
 * modulations allow. Fitting a child to a parent goes through this check first, then optimizes the
 * child's versions on the parent's points and keeps the best result.
 */
#include "trees/symmetry_relations.h"

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "fitting/atom_arrangement.h"
#include "models/library.h"
#include "models/precursor.h"
#include "record/settings.h"
#include "record/warnings.h"

namespace kv {

namespace {

// Checks form alone: the parent's size is not known here, so numbers that are too large or
// repeated pass and are caught by check_relation_instruction. Faults are thrown with `where` in
// front, so the message names the line and the parent.
RelationInstruction read_instruction(const Value& v, const std::string& where) {
    RelationInstruction instruction;
    if (v.is_text()) {
        if (v.as_text() != "same")
            throw RelationError(where + ": the only text instruction is 'same', not '" +
                                v.as_text() + "'");
        instruction.same = true;
        return instruction;
    }
    if (!v.is_seq() && !v.is_tuple())
        throw RelationError(where + ": an instruction is 'same' or a list of belts");
    for (const Value& belt : v.items()) {
        if (!belt.is_seq() && !belt.is_tuple())
            throw RelationError(where + ": each belt of a mapping is a list of vertex numbers");
        std::vector<int> numbers;
        for (const Value& n : belt.items()) {
            if (!n.is_int() || n.as_int() < 0)
                throw RelationError(where + ": vertex numbers are integers from 0");
            numbers.push_back(static_cast<int>(n.as_int()));
        }
        // An empty belt or an empty list of belts is refused at once, so a parsed instruction is
        // either "same" or has at least one vertex in each belt.
        if (numbers.empty()) throw RelationError(where + ": a mapping has an empty belt");
        instruction.belts.push_back(std::move(numbers));
    }
    if (instruction.belts.empty()) throw RelationError(where + ": a mapping has no belts");
    return instruction;
}

// Long lines are cut to 60 characters and marked with "..." to keep the error messages readable.
std::string describe_line(size_t number, std::string_view line) {
    std::string excerpt(line.substr(0, 60));
    if (line.size() > 60) excerpt += "...";
    return "symmetry relations line " + std::to_string(number) + " (" + excerpt + ")";
}

// Joins the belts in order, which defines the vertex numbers used in instructions: with belts of 3
// and 3, the first holds vertices 0 to 2 and the second 3 to 5.
std::vector<Vec> flat_prototype(const ModelPrecursor& precursor) {
    std::vector<Vec> out;
    for (const auto& belt : precursor.prototype) out.insert(out.end(), belt.begin(), belt.end());
    return out;
}

std::vector<size_t> belt_sizes(const ModelPrecursor& precursor) {
    std::vector<size_t> sizes;
    for (const auto& belt : precursor.prototype) sizes.push_back(belt.size());
    return sizes;
}

// The direction most nearly perpendicular to every chord inside the flat belts.
Vec get_chord_axis(const std::vector<Vec>& points, const std::vector<std::vector<int>>& belts,
                   const std::vector<size_t>& n_groups) {
    // Sums the outer products of the chords. For a unit vector a, the product a·S·a is then the
    // sum of the squared chord components along a, so the direction with the least sum is the
    // eigenvector of the smallest eigenvalue.
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
    for (size_t b = 0; b < belts.size(); ++b) {
        // A belt with one height group lies in a plane across the axis, so its chords must be
        // perpendicular to the axis. Belts with several groups say nothing of the kind and would
        // tilt the result.
        if (n_groups[b] != 1) continue;
        // Chords from the first vertex are enough, as any other chord of the belt is a difference
        // of two of them.
        for (size_t j = 1; j < belts[b].size(); ++j) {
            const Vec c = diff(points[static_cast<size_t>(belts[b][j])],
                               points[static_cast<size_t>(belts[b][0])]);
            const Eigen::Vector3d e(c[0], c[1], c[2]);
            scatter += e * e.transpose();
        }
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(scatter);
    // Eigen sorts the eigenvalues in increasing order, so column 0 belongs to the smallest.
    // Without flat belts the matrix is zero and the axis is arbitrary; the caller then relies on
    // the candidate axes.
    const Eigen::Vector3d axis = solver.eigenvectors().col(0);
    return {axis[0], axis[1], axis[2]};
}

// Number of distinct heights of the vertices along the axis.
size_t count_heights(const std::vector<Vec>& points, const std::vector<int>& belt, const Vec& axis,
                     double tolerance) {
    std::vector<double> t;
    for (int v : belt) t.push_back(dot(points[static_cast<size_t>(v)], axis));
    std::sort(t.begin(), t.end());
    size_t n = t.empty() ? 0 : 1;
    // Sorted neighbours are compared, so a new height begins at each gap wider than the tolerance:
    // 0, 0.01 and 1 with a tolerance of 0.1 make two heights.
    for (size_t i = 1; i < t.size(); ++i)
        if (t[i] - t[i - 1] > tolerance) ++n;
    return n;
}

// The first belt (1-based) that takes more heights along the axis than its pattern allows, or 0.
size_t first_uneven_belt(const std::vector<Vec>& points, const std::vector<std::vector<int>>& belts,
                         const std::vector<size_t>& n_groups, const Vec& axis, double tolerance) {
    // Fewer heights than groups are accepted, since different groups may happen to lie level.
    // Counting belts from 1 leaves 0 free to mean that all belts fit.
    for (size_t b = 0; b < belts.size(); ++b)
        if (count_heights(points, belts[b], axis, tolerance) > n_groups[b]) return b + 1;
    return 0;
}

}  // namespace

// The pointer leads into `entries`, so it holds only as long as the relations exist and that list
// is not changed.
const ParentSchemes* SymmetryRelations::find(const std::string& child) const {
    const auto it = index.find(child);
    return it == index.end() ? nullptr : &entries[it->second].second;
}

// An unknown child gives an empty list, the same as a model without parents.
std::vector<std::string> SymmetryRelations::get_parent_names(const std::string& child) const {
    std::vector<std::string> names;
    if (const ParentSchemes* schemes = find(child))
        for (const auto& [parent, instructions] : *schemes) names.push_back(parent);
    return names;
}

// Stops at the first faulty line by throwing, so a caller never receives a partly read set.
// Children keep the order of the text, while the index serves the lookup by name.
SymmetryRelations read_relations_text(std::string_view text) {
    SymmetryRelations relations;
    for_each_record_line(text, [&](size_t number, std::string_view line) {
        const std::string where = describe_line(number, line);
        Value record;
        // Errors of the literal parser are thrown again as RelationError, so callers have one type
        // to catch and see the line concerned.
        try {
            record = parse_literal(line);
        } catch (const LiteralError& e) {
            throw RelationError(where + ": " + e.what());
        }
        // The order of the conditions matters: the size is confirmed before the two items are
        // accessed.
        const bool shaped = (record.is_tuple() || record.is_seq()) && record.items().size() == 2 &&
                            record.items()[0].is_text() && record.items()[1].is_map();
        if (!shaped)
            throw RelationError(where + ": expected ('>child', {'>parent': (instruction, ...)})");
        const std::string& child = record.items()[0].as_text();
        if (relations.index.count(child))
            throw RelationError(where + ": the child " + child + " is listed twice");
        ParentSchemes schemes;
        for (const auto& [key, value] : record.items()[1].entries()) {
            if (!key.is_text()) throw RelationError(where + ": parent names are texts");
            const std::string& parent = key.as_text();
            const std::string at = where + ", parent " + parent;
            if (parent == child) throw RelationError(at + ": a model is not its own parent");
            if (!value.is_tuple() && !value.is_seq())
                throw RelationError(at + ": the instructions are a tuple");
            if (value.items().empty()) throw RelationError(at + ": no instruction");
            Instructions instructions;
            for (const Value& v : value.items()) instructions.push_back(read_instruction(v, at));
            schemes[parent] = std::move(instructions);
        }
        if (schemes.empty()) throw RelationError(where + ": the child " + child + " has no parent");
        // The index takes the current size as the position, which is the place the next line
        // fills. Swapping the two lines would make each index point one past its child.
        relations.index.emplace(child, relations.entries.size());
        relations.entries.emplace_back(child, std::move(schemes));
    });
    return relations;
}

// The embedded text is parsed on the first call and the result is shared by later ones. A fault in
// the text therefore shows up at that first call, as a RelationError.
const SymmetryRelations& DICT_SYMMETRY_RELATIONS() {
    static const SymmetryRelations relations = read_relations_text(EMBEDDED_RELATIONS_TEXT);
    return relations;
}

// The reverse of read_instruction: "same" becomes the text and a mapping becomes a list of lists
// of vertex numbers.
Value instruction_to_value(const RelationInstruction& instruction) {
    if (instruction.same) return Value("same");
    Value belts = Value::seq();
    for (const auto& belt : instruction.belts) {
        Value numbers = Value::seq();
        for (int n : belt) numbers.push_back(Value(n));
        belts.push_back(std::move(numbers));
    }
    return belts;
}

// Builds the pair of child name and parent map that read_relations_text expects, with the
// instructions as a tuple even when there is just one.
std::string format_relation_line(const std::string& child, const ParentSchemes& schemes) {
    Value parents = Value::map();
    for (const auto& [parent, instructions] : schemes) {
        Value list = Value::tuple();
        for (const RelationInstruction& i : instructions) list.push_back(instruction_to_value(i));
        parents.set(Value(parent), std::move(list));
    }
    return to_text(Value::tuple({Value(child), std::move(parents)}));
}

RelationCounts count_relations(const SymmetryRelations& relations) {
    RelationCounts counts;
    for (const auto& [child, schemes] : relations.entries) {
        ++counts.children;
        for (const auto& [parent, instructions] : schemes) {
            ++counts.links;
            // The conditional picks the counter itself, not its value, so the increment goes to
            // one of the two fields. A child with two parents, one "same" and one with two
            // mappings, counts as 1 child, 2 links, 1 same and 2 mappings.
            for (const RelationInstruction& i : instructions)
                ++(i.same ? counts.same : counts.mappings);
        }
    }
    return counts;
}

// Sorts the vertices of each belt by the cosines of its height modulations; vertices with equal
// cosines belong to one height group. A belt without height modulations has an empty key for all
// vertices and so forms a single group, which marks it as flat.
std::vector<std::vector<std::vector<int>>> get_height_groups(const ModelPrecursor& child) {
    std::vector<std::vector<std::vector<int>>> out;
    for (const Belt& belt : child.belts) {
        std::vector<std::vector<double>> keys;
        std::vector<std::vector<int>> groups;
        for (size_t i = 0; i < belt.indices.size(); ++i) {
            std::vector<double> key;
            for (const Modulation& m : belt.modulations)
                if (m.coordinate == Coordinate::Height) {
                    // The vertex's own index in the pattern goes into the cosine, not its place in
                    // the list. With n = 4, frq = 2 and off = 0, indices 0 to 3 give 1, -1, 1, -1
                    // and so two groups.
                    const double k = static_cast<double>(belt.indices[i]);
                    const double c =
                        std::cos(2.0 * PI * (k + m.off) * m.frq / static_cast<double>(belt.n));
                    // Rounding to nine decimals makes cosines that differ by floating-point noise
                    // compare equal; without it, level vertices could fall into separate groups.
                    key.push_back(std::round(c * 1e9) / 1e9);
                }
            const auto it = std::find(keys.begin(), keys.end(), key);
            if (it == keys.end()) {
                keys.push_back(key);
                // Groups hold places within the belt, counted from 0, rather than the pattern
                // indices.
                groups.push_back({static_cast<int>(i)});
            } else {
                groups[static_cast<size_t>(it - keys.begin())].push_back(static_cast<int>(i));
            }
        }
        out.push_back(std::move(groups));
    }
    return out;
}

// Collects directions that a symmetric set of points is likely to have as an axis: the coordinate
// axes, the points, sums and differences of pairs, and cross products. The points are taken as
// vectors from the origin, so they should be centred there.
std::vector<Vec> get_candidate_axes(const std::vector<Vec>& points) {
    std::vector<Vec> raw{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    std::vector<Vec> chords;
    for (size_t i = 0; i < points.size(); ++i) {
        raw.push_back(points[i]);
        for (size_t j = i + 1; j < points.size(); ++j) {
            raw.push_back(add_vec(points[i], points[j]));
            chords.push_back(diff(points[i], points[j]));
            raw.push_back(chords.back());
            // Relies on the three coordinate axes being the first entries of `raw`.
            for (int c = 0; c < 3; ++c)
                raw.push_back(cross(chords.back(), raw[static_cast<size_t>(c)]));
        }
    }
    // The number of pairs grows with the fourth power of the number of points: 6 points have 15
    // chords and 105 pairs of them.
    for (size_t a = 0; a < chords.size(); ++a)
        for (size_t b = a + 1; b < chords.size(); ++b) raw.push_back(cross(chords[a], chords[b]));
    std::set<std::array<long long, 3>> seen;
    std::vector<Vec> out;
    for (const Vec& v : raw) {
        const double length = get_length(v);
        // Opposite points add up to zero and parallel chords have a zero cross product; neither
        // gives a direction.
        if (length < 1e-9) continue;
        Vec u = scale(v, 1.0 / length);
        // An axis and its reverse are the same here, so the first component that is not near zero
        // is made positive: (0, -1, 0) becomes (0, 1, 0). The loop ends at that component.
        for (int c = 0; c < 3; ++c) {
            if (std::abs(u[c]) < 1e-9) continue;
            if (u[c] < 0) u = invert(u);
            break;
        }
        std::array<long long, 3> key;
        for (int c = 0; c < 3; ++c)
            key[static_cast<size_t>(c)] = std::llround(u[static_cast<size_t>(c)] * 1e6);
        // Directions that agree when rounded to six decimals count as one, and the first found is
        // kept, so the order of `raw` carries over to the result.
        if (seen.insert(key).second) out.push_back(u);
    }
    return out;
}

// Writes "same" out as explicit belts by numbering the parent's vertices in order, so later steps
// treat both kinds of instruction alike: belts of 4 and 2 become 0 to 3 and 4 to 5.
std::vector<std::vector<int>> get_instruction_belts(const ModelPrecursor& parent,
                                                    const RelationInstruction& instruction) {
    if (!instruction.same) return instruction.belts;
    std::vector<std::vector<int>> belts;
    int number = 0;
    for (const auto& belt : parent.prototype) {
        std::vector<int> numbers;
        for (size_t k = 0; k < belt.size(); ++k) numbers.push_back(number++);
        belts.push_back(std::move(numbers));
    }
    return belts;
}

// Returns the faults as texts; an empty list means the instruction can be used. The stages build
// on one another, and those that would make a later stage index out of range return early.
std::vector<std::string> check_relation_instruction(const ModelPrecursor& child,
                                                    const ModelPrecursor& parent,
                                                    const RelationInstruction& instruction) {
    std::vector<std::string> faults;
    const std::vector<Vec> points = flat_prototype(parent);
    const std::vector<size_t> child_sizes = belt_sizes(child);
    size_t n_child = 0;
    for (size_t s : child_sizes) n_child += s;
    if (n_child != points.size()) {
        faults.push_back("the child has " + std::to_string(n_child) + " vertices, the parent " +
                         std::to_string(points.size()));
        return faults;
    }
    if (instruction.same && belt_sizes(parent) != child_sizes) {
        faults.push_back("'same' needs equal belt sizes");
        return faults;
    }
    const std::vector<std::vector<int>> belts = get_instruction_belts(parent, instruction);
    // The loop below reads the child's size for each belt of the instruction, so the two counts
    // have to agree first.
    if (belts.size() != child_sizes.size()) {
        faults.push_back(std::to_string(belts.size()) + " belts for a child of " +
                         std::to_string(child_sizes.size()));
        return faults;
    }
    // Counting the uses shows both omissions and repeats: a valid mapping takes each parent vertex
    // exactly once.
    std::vector<int> uses(points.size(), 0);
    for (size_t b = 0; b < belts.size(); ++b) {
        if (belts[b].size() != child_sizes[b])
            faults.push_back("belt " + std::to_string(b + 1) + " takes " +
                             std::to_string(belts[b].size()) + " vertices, the child's has " +
                             std::to_string(child_sizes[b]));
        for (int v : belts[b]) {
            // The range is tested before the number is used as an index, and the function returns
            // because the usage counts would be incomplete.
            if (v < 0 || static_cast<size_t>(v) >= points.size()) {
                faults.push_back("vertex number " + std::to_string(v) + " out of range");
                return faults;
            }
            ++uses[static_cast<size_t>(v)];
        }
    }
    for (size_t v = 0; v < uses.size(); ++v)
        if (uses[v] != 1)
            faults.push_back("parent vertex " + std::to_string(v) + " is used " +
                             std::to_string(uses[v]) + " times");
    // The height test below looks up points by these numbers and compares belt by belt, so it runs
    // only on a complete one-to-one mapping.
    if (!faults.empty()) return faults;

    // The tolerance scales with the root mean square distance of the points from the origin, so a
    // prototype of twice the size gets twice the tolerance. The floor keeps it above zero when all
    // points lie at the origin.
    double size = 0.0;
    for (const Vec& p : points) size += get_squared_length(p);
    const double tolerance = RELATION_HEIGHT_TOLERANCE *
                             std::max(std::sqrt(size / static_cast<double>(points.size())), 1e-12);
    std::vector<size_t> n_groups;
    for (const auto& groups : get_height_groups(child)) n_groups.push_back(groups.size());
    // The chords of the flat belts fix the axis in most cases; otherwise any candidate will do.
    const size_t uneven = first_uneven_belt(points, belts, n_groups,
                                            get_chord_axis(points, belts, n_groups), tolerance);
    if (uneven == 0) return faults;
    // The wider search runs only after the chord axis has failed, as it tries many directions. The
    // first axis that suits all belts ends it, with the fault list still empty.
    for (const Vec& axis : get_candidate_axes(points))
        if (first_uneven_belt(points, belts, n_groups, axis, tolerance) == 0) return faults;
    faults.push_back("no axis puts the vertices of each belt at its heights (belt " +
                     std::to_string(uneven) + " along the chords' normal)");
    return faults;
}

// An instruction that fails the check gives a default RelationFit rather than an error. The check
// also ensures that the vertex numbers passed on are valid for the parent's points.
RelationFit fit_child_to_parent(const ModelPrecursor& child, const ModelPrecursor& parent,
                                const RelationInstruction& instruction) {
    if (!check_relation_instruction(child, parent, instruction).empty()) return {};
    return fit_child_to_points(child, flat_prototype(parent),
                               get_instruction_belts(parent, instruction));
}

// Does not check the belts itself: their numbers must be valid positions in `points`, and together
// they must supply the vertices in the child's order.
RelationFit fit_child_to_points(const ModelPrecursor& child, const std::vector<Vec>& points,
                                const std::vector<std::vector<int>>& belts) {
    // The input record and the warning catalogue are built on the first call and used again by
    // later ones.
    static const Value dict_input = create_dict_input();
    static Value dict_warnings = create_warning_catalogue();
    std::vector<ArrangementAtom> atoms;
    for (const Vec& p : points) atoms.push_back({"X", "X", p});
    AtomArrangement arrangement(ArrangementSource{child.name}, std::move(atoms), 0,
                                ArrangementType::Molecule, dict_input, dict_warnings,
                                SelectedLibrary{});
    // The child is fitted to the points as they stand.
    arrangement.use_mirrored_space(false);
    // Points and numbers are appended in step, so entry i of both belongs to the child's vertex i.
    // Belts {0, 2} and {1, 3} give the order 0, 2, 1, 3.
    BeltAssignment assignment;
    for (const auto& belt : belts)
        for (int v : belt) {
            assignment.reals.push_back(arrangement.vecs_to_fit[static_cast<size_t>(v)]);
            assignment.indices.push_back(v);
        }
    const PreparedModel model = prepare_model(child);
    RelationFit best;
    for (size_t j = 0; j < model.versions.size(); ++j) {
        ModelFit fit =
            arrangement.run_assignment(assignment, model.versions[j], model.version_precursors[j]);
        // Written as a negated comparison so that a NaN is skipped along with an infinite delta.
        if (!(fit.delta < INF)) continue;
        fit.optimize(MAX_WINNER_PASSES, MIN_WINNER_PASSES);
        // Some children creep onto an exact shape slowly; they get further passes.
        if (!(fit.delta < RELATION_FIT_TOLERANCE))
            fit.optimize(RELATION_FIT_PASSES, RELATION_FIT_PASSES);
        RelationFit result{fit.delta, true, fit.model_axis, fit.map_belts};
        // Marks where the current belt starts in the flat list of final vertices: belts of 4 and 2
        // take entries 0 to 3 and 4 to 5.
        size_t i = 0;
        for (const auto& belt : belts) {
            std::vector<int> ended(fit.map_belts.begin() + static_cast<long>(i),
                                   fit.map_belts.begin() + static_cast<long>(i + belt.size()));
            // Both lists are sorted before comparing, so vertices may trade places within a belt;
            // a vertex that ended up in another belt makes belts_kept false for the whole result.
            std::vector<int> given = belt;
            std::sort(ended.begin(), ended.end());
            std::sort(given.begin(), given.end());
            result.belts_kept = result.belts_kept && ended == given;
            i += belt.size();
        }
        // Keeping the belts counts for more than a small delta: a fit that keeps them beats one
        // that does not, even with a larger delta. Delta decides between fits that are equal in
        // this respect.
        const bool better =
            result.belts_kept != best.belts_kept ? result.belts_kept : result.delta < best.delta;
        if (better) best = result;
    }
    // If no version of the model could be fitted, this is still the default RelationFit.
    return best;
}

}  // namespace kv
