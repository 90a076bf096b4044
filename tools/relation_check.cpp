// Checks and derives the symmetry relations between models.
//
// Check (default): every instruction of the built-in relation table against the built-in library:
// both models present with equal vertex counts and the parent before the child in its bucket;
// every parent vertex used once; the child's belt sizes; each child belt at its heights along a
// common axis; the child fitted to the parent's prototype through the instruction reaches a delta
// below 1e-4 with every vertex kept on its belt; no instruction repeated. Prints the counts per
// vertex count and every failure.
//
// Derive (--derive FILE): FILE holds relation lines in the table's form in which a parent with
// an empty tuple () asks for derivation (other instructions are copied as they stand). The parent
// is first taken to generic parameter values (fitted to its prototype with every vertex moved by
// a fixed pseudo-random offset), so that the accidental symmetry of its prototype adds nothing.
// Every placement of the child's belt structure on it is then enumerated: along each candidate
// axis the vertices fall into levels of equal height; the child's belts, split by their height
// modulation into groups of equal height, are laid on the levels (in the order of the child's
// prototype heights, and in every order when that finds nothing), each level split among its
// groups in every way that keeps a belt without width modulation on one radius. Each candidate is
// fitted; those that take the parent's shape exactly with every vertex kept on its belt are the
// placements. Of these one is kept per line of the child's axis (placements along one axis differ
// by a turn about it), and one of those that describe the same family of shapes: a kept
// placement covers the images, through its fitted pairing, of the child's own placements on an
// instance of itself (the axes that its symmetry maps onto each other, such as the three
// fourfold axes of a cubic model). The parent's own belts come first ("same"), then the lowest
// vertex numbers. Prints the completed lines on standard output and the notes on standard error.
//
// Usage: relation_check [--verbose]
//        relation_check --derive FILE [CHILD...]
// Exit status 1 when an instruction fails or a derivation finds nothing exact, 2 for unusable
// arguments.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fitting/atom_arrangement.h"
#include "fitting/model_fit.h"
#include "geometry/vec.h"
#include "models/library.h"
#include "models/precursor.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "trees/symmetry_relations.h"

using namespace kv;

namespace {

using Placement = std::vector<std::vector<int>>;

struct Models {
    std::map<std::string, std::unique_ptr<ModelPrecursor>> precursors;
    const ModelPrecursor* get(const std::string& name) {
        if (auto it = precursors.find(name); it != precursors.end()) return it->second.get();
        const auto& by_name = DICT_BLUEPRINTS_BY_NAME();
        const auto it = by_name.find(name);
        if (it == by_name.end()) return nullptr;
        const Blueprint& b = *it->second;
        auto p = std::make_unique<ModelPrecursor>(b.name, b.info, b.belts);
        const ModelPrecursor* raw = p.get();
        precursors.emplace(name, std::move(p));
        return raw;
    }
};

std::vector<Vec> flat_points(const ModelPrecursor& p) {
    std::vector<Vec> out;
    for (const auto& belt : p.prototype) out.insert(out.end(), belt.begin(), belt.end());
    return out;
}

// Library position of every model: (vertex count, index in its bucket).
std::map<std::string, std::pair<long long, size_t>> library_positions() {
    std::map<std::string, std::pair<long long, size_t>> out;
    for (const LibraryBucket& bucket : DICT_BLUEPRINTS())
        for (size_t i = 0; i < bucket.blueprints.size(); ++i)
            out[bucket.blueprints[i].name] = {bucket.n_vertices, i};
    return out;
}

Placement sorted_placement(Placement p) {
    for (auto& belt : p) std::sort(belt.begin(), belt.end());
    return p;
}

// The representative of a placement under the child's belt symmetry.
Placement canonical(const Placement& p, bool reversible) {
    Placement a = sorted_placement(p);
    if (!reversible) return a;
    Placement b(a.rbegin(), a.rend());
    return std::min(a, b);
}

bool reads_same_from_bottom(const ModelPrecursor& child) {
    return child.n_required_perspectives == 1;
}

Placement parent_belts(const ModelPrecursor& parent) {
    return get_instruction_belts(parent, RelationInstruction{true, {}});
}

bool belt_sizes_equal(const ModelPrecursor& a, const ModelPrecursor& b) {
    if (a.prototype.size() != b.prototype.size()) return false;
    for (size_t i = 0; i < a.prototype.size(); ++i)
        if (a.prototype[i].size() != b.prototype[i].size()) return false;
    return true;
}

// Levels of equal height along the axis, from the top.
std::vector<std::vector<int>> levels_along(const std::vector<Vec>& pts, const Vec& axis) {
    std::vector<std::pair<double, int>> h;
    for (size_t i = 0; i < pts.size(); ++i) h.emplace_back(dot(pts[i], axis), static_cast<int>(i));
    std::sort(h.begin(), h.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::vector<int>> levels;
    double last = INF;
    for (const auto& [t, i] : h) {
        if (levels.empty() || last - t > 1e-5) levels.emplace_back();
        levels.back().push_back(i);
        last = t;
    }
    return levels;
}

// A group of a child belt's vertices that share their height pattern; the unit laid on a level.
struct Group {
    size_t belt = 0;
    size_t size = 0;
    double height = 0.0;      // in the child's prototype
    bool one_radius = false;  // the belt has no width modulation: its vertices share a radius
};

std::vector<Group> child_groups(const ModelPrecursor& child) {
    std::vector<Group> groups;
    const auto height_groups = get_height_groups(child);
    for (size_t b = 0; b < height_groups.size(); ++b) {
        bool one_radius = true;
        for (const Modulation& m : child.belts[b].modulations)
            if (m.coordinate == Coordinate::Width) one_radius = false;
        for (const auto& g : height_groups[b]) {
            double h = 0.0;
            for (int i : g) h += child.prototype[b][static_cast<size_t>(i)][2];
            groups.push_back({b, g.size(), h / static_cast<double>(g.size()), one_radius});
        }
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& x, const Group& y) { return x.height > y.height + 1e-9; });
    return groups;
}

// Enumeration of the placements along one axis: the groups are laid on the levels (in height
// order when `ordered`, consecutive groups sharing a level), then each level's vertices are
// split among its groups in every way that keeps a one-radius group on one radius.
struct Enumeration {
    const std::vector<Group>& groups;
    const std::vector<std::vector<int>>& levels;
    const std::vector<double>& radius;
    size_t n_belts;
    bool ordered;
    size_t budget;  // steps left; the enumeration stops when it runs out
    std::function<void(const Placement&)> emit;

    std::vector<size_t> level_of;  // per group
    std::vector<size_t> room;      // per level

    void run() {
        level_of.assign(groups.size(), 0);
        room.clear();
        for (const auto& l : levels) room.push_back(l.size());
        assign(0, 0);
    }

    void assign(size_t g, size_t first_level) {
        if (budget == 0) return;
        --budget;
        if (g == groups.size()) {
            for (size_t r : room)
                if (r != 0) return;
            Placement p(n_belts);
            split(0, p);
            return;
        }
        for (size_t l = ordered ? first_level : 0; l < levels.size(); ++l) {
            if (room[l] < groups[g].size) continue;
            room[l] -= groups[g].size;
            level_of[g] = l;
            assign(g + 1, l);
            room[l] += groups[g].size;
        }
    }

    // Splits level `l` among its groups, then goes on with the next level.
    void split(size_t l, Placement& p) {
        if (budget == 0) return;
        if (l == levels.size()) {
            emit(p);
            return;
        }
        std::vector<size_t> members;
        for (size_t g = 0; g < groups.size(); ++g)
            if (level_of[g] == l) members.push_back(g);
        std::vector<bool> used(levels[l].size(), false);
        choose(l, members, 0, 0, used, p);
    }

    void choose(size_t l, const std::vector<size_t>& members, size_t m, size_t start,
                std::vector<bool>& used, Placement& p) {
        if (budget == 0) return;
        --budget;
        if (m == members.size()) {
            split(l + 1, p);
            return;
        }
        const Group& group = groups[members[m]];
        std::vector<int>& belt = p[group.belt];
        const size_t before = belt.size();
        std::function<void(size_t, double)> pick = [&](size_t from, double r) {
            if (belt.size() - before == group.size) {
                choose(l, members, m + 1, 0, used, p);
                return;
            }
            for (size_t i = from; i < levels[l].size(); ++i) {
                if (used[i]) continue;
                const int v = levels[l][i];
                if (group.one_radius && belt.size() > before &&
                    std::abs(radius[static_cast<size_t>(v)] - r) > 1e-5)
                    continue;
                used[i] = true;
                belt.push_back(v);
                pick(i + 1, belt.size() - before == 1 ? radius[static_cast<size_t>(v)] : r);
                belt.pop_back();
                used[i] = false;
            }
        };
        pick(start, 0.0);
    }
};

struct Derived {
    Placement placement;
    RelationFit fit;
};

// The parent at generic parameter values, so that placements that only its prototype's extra
// symmetry allows are not derived: the parent fitted (through its own belts) to its prototype
// with every vertex moved by a fixed pseudo-random offset. Vertices in prototype order.
std::vector<Vec> generic_instance(const ModelPrecursor& parent) {
    std::vector<Vec> points = flat_points(parent);
    unsigned long long state = 0x9e3779b97f4a7c15ULL;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53) * 2.0 - 1.0;
    };
    for (Vec& p : points)
        for (int c = 0; c < 3; ++c) p[static_cast<size_t>(c)] += 0.04 * next();
    static const Value dict_input = create_dict_input();
    static Value dict_warnings = create_warning_catalogue();
    std::vector<ArrangementAtom> atoms;
    for (const Vec& p : points) atoms.push_back({"X", "X", p});
    const AtomArrangement arrangement(ArrangementSource{parent.name}, std::move(atoms), 0,
                                      ArrangementType::Molecule, dict_input, dict_warnings,
                                      SelectedLibrary{});
    BeltAssignment assignment{arrangement.vecs_to_fit, {}};
    for (size_t i = 0; i < points.size(); ++i) assignment.indices.push_back(static_cast<int>(i));
    const PreparedModel model = prepare_model(parent);
    ModelFit fit = arrangement.run_assignment(assignment, model.versions.front(),
                                              model.version_precursors.front());
    fit.optimize(MAX_WINNER_PASSES, MIN_WINNER_PASSES);
    return fit.belts_model;
}

constexpr size_t ENUMERATION_BUDGET = 2000000;

std::vector<Derived> derive(const ModelPrecursor& child, const ModelPrecursor& parent, bool ordered,
                            bool& cut) {
    const std::vector<Vec> pts = generic_instance(parent);
    const std::vector<Group> groups = child_groups(child);
    const bool reversible = reads_same_from_bottom(child);
    std::set<Placement> candidates;
    if (belt_sizes_equal(child, parent))
        candidates.insert(canonical(parent_belts(parent), reversible));
    for (const Vec& axis : get_candidate_axes(pts))
        for (const Vec& a : {axis, invert(axis)}) {
            std::vector<double> radius;
            for (const Vec& p : pts) radius.push_back(get_length(remove_vec_component(p, a)));
            const auto levels = levels_along(pts, a);
            Enumeration e{groups,
                          levels,
                          radius,
                          child.prototype.size(),
                          ordered,
                          ENUMERATION_BUDGET,
                          [&](const Placement& p) { candidates.insert(canonical(p, reversible)); },
                          {},
                          {}};
            e.run();
            if (e.budget == 0) cut = true;
        }
    std::vector<Derived> out;
    for (const Placement& p : candidates) out.push_back({p, fit_child_to_points(child, pts, p)});
    return out;
}

std::string placement_text(const Placement& p) {
    return to_text(instruction_to_value({false, p}));
}

// The placements of the child on an instance of itself at generic parameter values, in its own
// vertex numbers: the belt partitions that its symmetry maps onto each other.
const std::vector<Placement>& self_placements(const ModelPrecursor& child, bool& cut) {
    static std::map<std::string, std::vector<Placement>> cache;
    if (const auto it = cache.find(child.name); it != cache.end()) return it->second;
    std::vector<Placement>& out = cache[child.name];
    for (const Derived& d : derive(child, child, false, cut)) {
        if (d.fit.exact())
            out.push_back(d.placement);
        else if (d.fit.delta < 1.0)
            std::cerr << "      not a self-placement: " << placement_text(d.placement) << " delta "
                      << d.fit.delta << (d.fit.belts_kept ? "" : " (belts changed)") << "\n";
    }
    std::cerr << "    " << child.name << " has " << out.size() << " self-placements\n";
    return out;
}

RelationInstruction as_instruction(const ModelPrecursor& parent, const Placement& p) {
    if (sorted_placement(p) == parent_belts(parent)) return {true, {}};
    return {false, p};
}

int run_derive(const std::string& file, const std::set<std::string>& only) {
    std::ifstream in(file);
    if (!in) {
        std::cerr << "cannot read " << file << "\n";
        return 2;
    }
    Models models;
    int status = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            std::cout << line << "\n";
            continue;
        }
        const Value record = parse_literal(line);
        const std::string child_name = record.items()[0].as_text();
        if (!only.empty() && !only.count(child_name)) continue;
        const ModelPrecursor* child = models.get(child_name);
        if (!child) {
            std::cerr << child_name << ": not in the library\n";
            status = 1;
            continue;
        }
        ParentSchemes schemes;
        for (const auto& [key, value] : record.items()[1].entries()) {
            const std::string parent_name = key.as_text();
            const ModelPrecursor* parent = models.get(parent_name);
            if (!value.items().empty()) {
                // Fixed instructions are taken as they stand.
                const std::string one = "('x', {'" + parent_name + "': " + to_text(value) + "})";
                schemes[parent_name] = read_relations_text(one).entries[0].second.at(parent_name);
                continue;
            }
            if (!parent) {
                std::cerr << child_name << " <- " << parent_name << ": parent not in the library\n";
                status = 1;
                continue;
            }
            bool cut = false;
            std::vector<Derived> found = derive(*child, *parent, true, cut);
            const auto any_exact = [](const std::vector<Derived>& ds) {
                return std::any_of(ds.begin(), ds.end(),
                                   [](const Derived& d) { return d.fit.exact(); });
            };
            if (!any_exact(found)) {
                std::cerr << child_name << " <- " << parent_name
                          << ": nothing exact in height order, trying every order\n";
                found = derive(*child, *parent, false, cut);
            }
            if (cut) std::cerr << "    enumeration cut short: too many splits\n";
            Instructions instructions;
            double best = INF;
            for (const Derived& d : found)
                if (d.fit.belts_kept) best = std::min(best, d.fit.delta);
            std::cerr << child_name << " <- " << parent_name << ": " << found.size()
                      << " candidates, best delta " << best << "\n";
            const bool exact = best < RELATION_FIT_TOLERANCE;
            // One placement per line of the child's axis (placements along one axis differ only
            // by a turn of the child about it), and one of the placements that the child's own
            // symmetry maps onto each other: a chosen placement covers the images of the child's
            // self-placements through its pairing. The parent's own belts first, then the lowest
            // numbers.
            std::vector<const Derived*> order;
            for (const Derived& d : found) {
                const bool keep =
                    d.fit.belts_kept &&
                    (exact ? d.fit.exact() : d.fit.delta < best + RELATION_FIT_TOLERANCE);
                std::cerr << "    " << (keep ? "+ " : "  ") << placement_text(d.placement)
                          << "  delta " << d.fit.delta
                          << (d.fit.belts_kept ? "" : " (belts changed)") << "\n";
                if (keep) order.push_back(&d);
            }
            std::stable_sort(order.begin(), order.end(), [&](const Derived* a, const Derived* b) {
                return as_instruction(*parent, a->placement).same &&
                       !as_instruction(*parent, b->placement).same;
            });
            const std::vector<Placement>& self = self_placements(*child, cut);
            const bool reversible = reads_same_from_bottom(*child);
            std::vector<const Derived*> chosen;
            std::set<Placement> covered;
            for (const Derived* d : order) {
                const bool on_chosen_axis =
                    std::any_of(chosen.begin(), chosen.end(), [&](const Derived* c) {
                        return std::abs(dot(c->fit.axis, d->fit.axis)) > 1.0 - 1e-6;
                    });
                if (on_chosen_axis || covered.count(d->placement)) continue;
                chosen.push_back(d);
                for (const Placement& s : self) {
                    Placement image;
                    for (const auto& belt : s) {
                        image.emplace_back();
                        for (int c : belt)
                            image.back().push_back(d->fit.pairing[static_cast<size_t>(c)]);
                    }
                    covered.insert(canonical(image, reversible));
                }
            }
            for (const Derived* d : chosen)
                instructions.push_back(as_instruction(*parent, d->placement));
            std::sort(instructions.begin(), instructions.end(), [](const auto& a, const auto& b) {
                return a.same != b.same ? a.same : a.belts < b.belts;
            });
            if (!exact) {
                std::cerr << "    NOT EXACT: the child cannot take the parent's shape\n";
                status = 1;
            }
            schemes[parent_name] = std::move(instructions);
        }
        std::cout << format_relation_line(child_name, schemes) << "\n";
    }
    return status;
}

int run_check(bool verbose) {
    const SymmetryRelations& relations = DICT_SYMMETRY_RELATIONS();
    const auto positions = library_positions();
    Models models;
    int failures = 0;
    std::map<long long, RelationCounts> per_count;
    for (const auto& [child_name, schemes] : relations.entries) {
        const ModelPrecursor* child = models.get(child_name);
        if (!child) {
            std::cout << "FAIL " << child_name << ": not in the library\n";
            ++failures;
            continue;
        }
        const auto child_pos = positions.at(child_name);
        RelationCounts& counts = per_count[child_pos.first];
        ++counts.children;
        for (const auto& [parent_name, instructions] : schemes) {
            ++counts.links;
            const std::string link = child_name + " <- " + parent_name;
            const ModelPrecursor* parent = models.get(parent_name);
            if (!parent) {
                std::cout << "FAIL " << link << ": parent not in the library\n";
                ++failures;
                continue;
            }
            const auto parent_pos = positions.at(parent_name);
            if (parent_pos.first != child_pos.first || parent_pos.second >= child_pos.second) {
                std::cout << "FAIL " << link << ": the parent does not precede the child in "
                          << "its bucket\n";
                ++failures;
            }
            std::set<Placement> placements;
            for (size_t i = 0; i < instructions.size(); ++i) {
                const RelationInstruction& ins = instructions[i];
                ++(ins.same ? counts.same : counts.mappings);
                const std::string where = link + " #" + std::to_string(i + 1);
                const auto faults = check_relation_instruction(*child, *parent, ins);
                for (const std::string& f : faults)
                    std::cout << "FAIL " << where << ": " << f << "\n";
                if (!faults.empty()) {
                    ++failures;
                    continue;
                }
                const Placement p =
                    canonical(get_instruction_belts(*parent, ins), reads_same_from_bottom(*child));
                if (!placements.insert(p).second) {
                    std::cout << "FAIL " << where << ": repeats an earlier placement\n";
                    ++failures;
                }
                const RelationFit fit = fit_child_to_parent(*child, *parent, ins);
                if (!fit.exact()) {
                    std::cout << "FAIL " << where << ": the fit through it ends at delta "
                              << fit.delta
                              << (fit.belts_kept ? "" : " with vertices on other belts") << "\n";
                    ++failures;
                }
                if (verbose) std::cout << "ok   " << where << "  delta " << fit.delta << "\n";
            }
        }
    }
    RelationCounts total;
    std::cout << "vertices  children  links  same  mappings\n";
    for (const auto& [n, c] : per_count) {
        std::printf("%8lld  %8d  %5d  %4d  %8d\n", n, c.children, c.links, c.same, c.mappings);
        total.children += c.children;
        total.links += c.links;
        total.same += c.same;
        total.mappings += c.mappings;
    }
    std::printf("   total  %8d  %5d  %4d  %8d\n", total.children, total.links, total.same,
                total.mappings);
    std::cout << failures << " failures\n";
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (!args.empty() && args[0] == "--derive") {
            if (args.size() < 2) {
                std::cerr << "usage: relation_check --derive FILE [CHILD...]\n";
                return 2;
            }
            return run_derive(args[1], std::set<std::string>(args.begin() + 2, args.end()));
        }
        if (args.size() > 1 || (args.size() == 1 && args[0] != "--verbose")) {
            std::cerr << "usage: relation_check [--verbose] | --derive FILE [CHILD...]\n";
            return 2;
        }
        return run_check(!args.empty());
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
