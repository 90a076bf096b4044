/*
 * Flattens a model precursor into the index-based form a fit works with, and then derives
 * everything that depends on the whole model. Belts come first, giving each its range in one
 * shared vertex list; free parameters and bundle variables follow and refer to belts by index. The
 * finishing step compiles the expressions, prepares a search plan for models with nothing but one
 * scale to fit, and tests whether a mirror maps the model onto itself. That test matches vertices,
 * then checks that each parameter and bundle variable is either unchanged or reflected about its
 * start, and leaves the answer per value in `mirror_reflects`.
 */
#include "fitting/fit_model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "fitting/rigid_alignment.h"
#include "models/precursor.h"

namespace kv {

namespace {

// Scale has no entry to look up: it acts on every vertex alike, so each gets factor 1. For other
// keys a missing entry throws, since an empty list would leave the belt unmoved without any sign
// of it.
std::vector<double> get_factors(const ModelPrecursor& precursor, size_t belt,
                                const std::string& key) {
    if (key == "sc") return std::vector<double>(precursor.prototype[belt].size(), 1.0);
    const std::vector<double>* f = precursor.belt_factors[belt].find(key);
    if (!f) throw std::logic_error("no belt factors for key '" + key + "' of " + precursor.name);
    return *f;
}

// The first match wins, and -1 means that no free parameter has the name. Callers store the result
// as it is, so -1 also ends up in fields such as `own_h`.
int find_free_parameter(const FitModel& model, const std::string& name) {
    for (size_t i = 0; i < model.parameters.size(); ++i)
        if (model.parameters[i].name == name) return static_cast<int>(i);
    return -1;
}

void add_belts(FitModel& model, const ModelPrecursor& precursor) {
    // Running offset: belt b owns the vertices from `start` up to but not including `start + size`
    // in the joined list. Belts of 3 and 4 vertices get starts 0 and 3.
    int start = 0;
    for (size_t b = 0; b < precursor.belts.size(); ++b) {
        const Belt& belt = precursor.belts[b];
        FitBelt fb;
        fb.start = start;
        fb.size = static_cast<int>(precursor.prototype[b].size());
        fb.n = belt.n;
        fb.w_init = belt.w_init;
        fb.has_erased = belt.n_eff < belt.n;
        // With several "~h" modulations the frequency of the last one stays.
        for (const Modulation& m : belt.modulations)
            if (m.prefix == "~h") {
                fb.has_h_modulation = true;
                fb.h_frq = m.frq;
            }
        fb.sc_name = belt.sc.name;
        start += fb.size;
        model.belts.push_back(std::move(fb));
        for (const Vec& v : precursor.prototype[b]) model.prototype.push_back(v);
        for (double a : precursor.dihedral_angles[b]) model.dihedral_angles.push_back(a);
    }
}

// Builds one free parameter per name, however many belts share it, with one use for each such
// belt. Types are kept even when they end up with no parameters, so readers of `types` must expect
// empty ones.
void add_free_parameters(FitModel& model, const ModelPrecursor& precursor) {
    for (const auto& [type, names] : precursor.dict_parameters) {
        ParameterType pt;
        pt.type = type;
        pt.family = get_parameter_family(type);
        // The prefix does not hide the family, which is read from the end of the type: "~h" is
        // both a modulation and of the Height family.
        pt.is_modulation = !type.empty() && type[0] == '~';
        pt.is_factor = !type.empty() && type[0] == '>';
        // Bundle variables do not become free parameters; add_bundles reads their start values
        // from the same dictionary.
        if (pt.family != ParameterFamily::Bundle) {
            for (const auto& [name, value] : names) {
                FreeParameter p{type, name, value, {}};
                for (size_t b = 0; b < precursor.belts.size(); ++b)
                    if (get_belt_parameter(precursor.belts[b], type).name == name)
                        p.uses.push_back({static_cast<int>(b), get_factors(precursor, b, type)});
                // The index is taken before the push, so it is the slot the parameter is about to
                // fill.
                pt.parameters.push_back(static_cast<int>(model.parameters.size()));
                model.parameters.push_back(std::move(p));
            }
        }
        model.types.push_back(std::move(pt));
    }
    // A second pass, because a belt's own height or width can be looked up only once all free
    // parameters are in the list. The index stays -1 when the name is not a free parameter, for
    // instance when it is constrained.
    for (size_t b = 0; b < precursor.belts.size(); ++b) {
        const Belt& belt = precursor.belts[b];
        FitBelt& fb = model.belts[b];
        if (belt.h.present()) {
            fb.own_h = find_free_parameter(model, belt.h.name);
            fb.own_h_sign = belt.h.sign;
        }
        if (belt.w.present()) {
            fb.own_w = find_free_parameter(model, belt.w.name);
            fb.own_w_sign = belt.w.sign;
        }
    }
}

// Returns the index of the constrained parameter, adding it at its first appearance. Several
// bundle variables may list the same name; they then share one entry, which keeps the expression
// it was first given.
int find_or_add_constrained(FitModel& model, const ModelPrecursor& precursor,
                            const std::string& name, const std::string& expression) {
    for (size_t i = 0; i < model.constrained.size(); ++i)
        if (model.constrained[i].name == name) return static_cast<int>(i);
    ConstrainedParameter q;
    q.name = name;
    q.expression = expression;
    // A name may be used under several keys, so each use carries its own family. Keys outside
    // height, width and turn add no use, but the parameter itself is still added and its
    // expression compiled.
    if (const auto* keys = precursor.dict_constrained_param_types.find(name))
        for (const std::string& key : *keys) {
            const ParameterFamily family = get_parameter_family(key);
            if (family != ParameterFamily::Height && family != ParameterFamily::Width &&
                family != ParameterFamily::Turn)
                continue;
            for (size_t b = 0; b < precursor.belts.size(); ++b)
                if (get_belt_parameter(precursor.belts[b], key).name == name)
                    q.uses.push_back({family, static_cast<int>(b), get_factors(precursor, b, key)});
        }
    model.constrained.push_back(std::move(q));
    return static_cast<int>(model.constrained.size() - 1);
}

void add_bundles(FitModel& model, const ModelPrecursor& precursor) {
    const OrderedMap<double>* initial = precursor.dict_parameters.find("b");
    for (const auto& [variable, expressions] : precursor.dict_bundles) {
        BundleVariable v;
        v.name = variable;
        // Start values are set in order of rising priority: the domain's own first, then the entry
        // under "b" in the parameter dictionary, which replaces it. The bounds come from the
        // domain alone.
        if (const BundleDomain* d = precursor.info.bundle_domains.find(variable)) {
            v.lower = d->lower;
            v.upper = d->upper;
            v.initial = d->init;
        }
        if (initial)
            if (const double* x = initial->find(variable)) v.initial = *x;
        for (const auto& [name, expression] : expressions)
            v.constrained.push_back(find_or_add_constrained(model, precursor, name, expression));
        model.bundle_variables.push_back(std::move(v));
    }
    // The order matters: auxiliaries are evaluated one after another in this order, so one may
    // build on those before it but not on those after it.
    for (const auto& [name, expression] : precursor.info.bundle_aux)
        model.auxiliaries.push_back({name, expression, {}});
}

}  // namespace

// The exact names are tested first, then the endings, so prefixed types fall into the family of
// their base type. The three endings differ in their last letter, so their order among themselves
// does not matter. An empty type gives Other.
ParameterFamily get_parameter_family(const std::string& type) {
    if (type == "b") return ParameterFamily::Bundle;
    if (type == "sc") return ParameterFamily::Scale;
    if (type.ends_with("phi")) return ParameterFamily::Turn;
    if (type.ends_with("w")) return ParameterFamily::Width;
    if (type.ends_with("h")) return ParameterFamily::Height;
    return ParameterFamily::Other;
}

// True when the single free parameter is a scale shared by all belts, so that the shape can only
// grow, shrink and be placed. It reads `has_scale`, so the flags must be set before it is called.
bool is_rigid(const FitModel& model) {
    if (model.parameters.size() != 1 || model.has_bundles() || !model.has_scale) return false;
    const FreeParameter& sc = model.parameters.front();
    if (get_parameter_family(sc.type) != ParameterFamily::Scale) return false;
    return std::all_of(model.belts.begin(), model.belts.end(),
                       [&](const FitBelt& b) { return b.sc_name == sc.name; });
}

// Builds the plan at the first call, and only once even when several threads ask together. It is
// made from the prototype as it stands at that call, so the prototype must not change afterwards
// without finish_fit_model being run again. Models that are not rigid have no holder and get one
// common empty plan.
const RigidSearchPlan& FitModel::get_rigid_search() const {
    static const RigidSearchPlan none;
    if (!rigid_search) return none;
    std::call_once(rigid_search->once,
                   [&] { rigid_search->plan = get_shared_rigid_search_plan(prototype); });
    return *rigid_search->plan;
}

// Free parameters come first, then bundle variables, the same layout as `mirror_reflects`. With 3
// parameters and 2 bundle variables, the second variable is at index 4.
std::vector<double> FitModel::get_initial_values() const {
    std::vector<double> values;
    values.reserve(parameters.size() + bundle_variables.size());
    for (const FreeParameter& p : parameters) values.push_back(p.initial);
    for (const BundleVariable& v : bundle_variables) values.push_back(v.initial);
    return values;
}

namespace {

// An improper symmetry of a model: a mirror in a plane through its axis, or a turn about the
// axis followed by the mirror in the equatorial plane (which takes belt b to the belt as far from
// the other end). Under the first a turn about the axis changes sense and heights stay; under
// the second turns keep their sense and heights change sign.
struct ImproperSymmetry {
    Mat matrix;
    // Selects which belt the images are looked for in, and whether turns or heights change sign.
    bool equatorial = false;
};

// Each prototype vertex's image under `q` (a vertex of its own belt, or of the opposite belt for
// an equatorial mirror); empty when some image is not a vertex.
std::vector<int> get_partners(const FitModel& model, const ImproperSymmetry& q) {
    // The tolerance grows with the vertex farthest from the origin but never drops below that of a
    // unit-sized model: a longest vertex of 3 triples it, one of 0.5 leaves it at
    // SYMMETRY_TOLERANCE.
    double size = 0.0;
    for (const Vec& v : model.prototype) size = std::max(size, get_length(v));
    const double tolerance = SYMMETRY_TOLERANCE * std::max(size, 1.0);
    const int nb = static_cast<int>(model.belts.size());
    std::vector<int> partner(model.prototype.size(), -1);
    for (int b = 0; b < nb; ++b) {
        // With 4 belts, belt 0 pairs with 3 and 1 with 2; with 3 belts the middle one pairs with
        // itself.
        const FitBelt& target = model.belts[q.equatorial ? nb - 1 - b : b];
        const FitBelt& belt = model.belts[b];
        // Belts that scale under different names can drift apart during a fit, so a symmetry
        // exchanging them would hold at the start only.
        if (target.size != belt.size || target.sc_name != belt.sc_name) return {};
        for (int i = belt.start; i < belt.start + belt.size; ++i) {
            const Vec image = multiply_matrix(model.prototype[i], q.matrix);
            // The loop stops at the first vertex close enough, so the lowest index wins.
            for (int j = target.start; j < target.start + target.size && partner[i] < 0; ++j)
                if (get_squared_distance(image, model.prototype[j]) <= tolerance * tolerance)
                    partner[i] = j;
            if (partner[i] < 0) return {};
        }
    }
    return partner;
}

// The mirrors and turned equatorial mirrors that could take the prototype onto itself: each
// takes vertex 0 of the first belt off the axis to some vertex of its own belt (a mirror) or of
// the opposite belt (an equatorial mirror). With every vertex on the axis, one mirror through
// it stands for all.
std::vector<ImproperSymmetry> get_symmetry_candidates(const FitModel& model) {
    const int nb = static_cast<int>(model.belts.size());
    std::vector<ImproperSymmetry> out;
    for (int b = 0; b < nb; ++b) {
        // Reads the belt's first vertex, so each belt must have at least one.
        const Vec& v0 = model.prototype[model.belts[b].start];
        if (std::hypot(v0[0], v0[1]) <= SYMMETRY_TOLERANCE) continue;
        const double t0 = std::atan2(v0[1], v0[0]);
        for (const bool equatorial : {false, true}) {
            const FitBelt& target = model.belts[equatorial ? nb - 1 - b : b];
            for (int j = target.start; j < target.start + target.size; ++j) {
                const Vec& v = model.prototype[j];
                const double t = std::atan2(v[1], v[0]);
                if (equatorial) {
                    // The difference of the angles is the turn that carries t0 to t, and the -1
                    // flips the height.
                    const double c = std::cos(t - t0), s = std::sin(t - t0);
                    out.push_back({Mat{{{c, -s, 0.0}, {s, c, 0.0}, {0.0, 0.0, -1.0}}}, true});
                } else {
                    // This mirror sends angle a to t + t0 - a, and so t0 to t. With t0 = 30 and t
                    // = 90 degrees the sum is 120, and 120 - 30 = 90.
                    const double c = std::cos(t + t0), s = std::sin(t + t0);
                    out.push_back({Mat{{{c, s, 0.0}, {s, -c, 0.0}, {0.0, 0.0, 1.0}}}, false});
                }
            }
        }
        // One off-axis vertex is enough: a symmetry of either kind is fixed by where it sends that
        // vertex, so other belts would add no new candidates. Whether the remaining vertices fit
        // is left to get_partners.
        return out;
    }
    // Every vertex on the axis: any mirror through it.
    out.push_back({Mat{{{1.0, 0.0, 0.0}, {0.0, -1.0, 0.0}, {0.0, 0.0, 1.0}}}, false});
    return out;
}

// Belt factors of one parameter spread over all vertices (0 where it does not act).
std::vector<double> spread_factors(const FitModel& model, const std::vector<int>& belts,
                                   const std::vector<const std::vector<double>*>& factors) {
    // `belts` and `factors` run in parallel. For a belt starting at 4, the factors 1, -1, 1 land
    // in slots 4, 5 and 6; a list shorter than its belt leaves zeros, and a longer one is cut off.
    std::vector<double> out(model.prototype.size(), 0.0);
    for (size_t u = 0; u < belts.size(); ++u) {
        const FitBelt& belt = model.belts[belts[u]];
        for (int k = 0; k < belt.size && k < static_cast<int>(factors[u]->size()); ++k)
            out[belt.start + k] = (*factors[u])[k];
    }
    return out;
}

// Whether the factors are equal (sign 1) or opposite (sign -1) on every vertex and its partner.
bool has_factor_parity(const std::vector<double>& factors, const std::vector<int>& partner,
                       double sign) {
    // Factors 0.5 and -0.5 on a vertex and its partner pass for sign -1 and fail for sign 1, where
    // they differ by 1. Factors that are all zero pass for both signs.
    for (size_t i = 0; i < factors.size(); ++i)
        if (std::fabs(factors[partner[i]] - sign * factors[i]) > SYMMETRY_TOLERANCE) return false;
    return true;
}

// How the symmetry acts on a parameter: it stays, it is reflected about its start, or neither
// describes it. A parameter moves each vertex by (value - start) times its factor, so it stays
// when the symmetry carries each vertex's move onto its partner's, and is reflected when it
// carries it onto the opposite of its partner's.
enum class MirrorAction { Keep, Reflect, None };

MirrorAction get_mirror_action(ParameterFamily family, const ImproperSymmetry& q,
                               const std::vector<double>& factors,
                               const std::vector<int>& partner) {
    // Whether the symmetry reverses this family's moves.
    bool reverses = false;
    switch (family) {
        case ParameterFamily::Turn:
            // A turn with factor 1 everywhere shows the effect: a mirror through the axis reverses
            // it, so Keep would need opposite factors on partners. They are equal, and the result
            // is Reflect.
            reverses = !q.equatorial;
            break;
        case ParameterFamily::Height:
            reverses = q.equatorial;
            break;
        case ParameterFamily::Width:
            break;
        case ParameterFamily::Scale:
            // Scale is either kept or rules the symmetry out; it has no reflected form.
            return has_factor_parity(factors, partner, 1.0) ? MirrorAction::Keep
                                                            : MirrorAction::None;
        default:
            return MirrorAction::None;
    }
    // Keep is tested first, so a parameter whose factors are all zero counts as kept.
    if (has_factor_parity(factors, partner, reverses ? -1.0 : 1.0)) return MirrorAction::Keep;
    if (has_factor_parity(factors, partner, reverses ? 1.0 : -1.0)) return MirrorAction::Reflect;
    return MirrorAction::None;
}

// Combines the actions of the uses of one parameter (all must agree).
MirrorAction combine(MirrorAction a, MirrorAction b) {
    return a == b ? a : MirrorAction::None;
}

// The action on a parameter with these uses, family by family.
template <class Use, class FamilyOf>
MirrorAction get_parameter_action(const FitModel& model, const ImproperSymmetry& q,
                                  const std::vector<Use>& uses, const std::vector<int>& partner,
                                  FamilyOf family_of) {
    // A parameter without uses moves nothing and therefore counts as kept.
    MirrorAction action = MirrorAction::Keep;
    std::vector<bool> done(uses.size(), false);
    for (size_t u = 0; u < uses.size(); ++u) {
        if (done[u]) continue;
        const ParameterFamily family = family_of(uses[u]);
        std::vector<int> belts;
        std::vector<const std::vector<double>*> factors;
        // All uses of one family are gathered before the test, since an equatorial mirror compares
        // a belt with the opposite one. Taken belt by belt, the partner's factors would read as 0
        // and a valid symmetry would be refused.
        for (size_t v = u; v < uses.size(); ++v)
            if (!done[v] && family_of(uses[v]) == family) {
                done[v] = true;
                belts.push_back(uses[v].belt);
                factors.push_back(&uses[v].factors);
            }
        const MirrorAction a =
            get_mirror_action(family, q, spread_factors(model, belts, factors), partner);
        // The first family sets the action instead of being combined with the initial Keep, which
        // would turn a Reflect into None.
        action = u == 0 ? a : combine(action, a);
    }
    return action;
}

// Whether acting on the bundle variables as `bundle_reflects` says (and on the free parameters
// as `mirror_reflects` says) moves each constrained parameter as `wanted` requires, checked at a
// few trial values: reflected about its value at the start, or unchanged.
bool bundles_follow(const FitModel& model, const std::vector<MirrorAction>& wanted,
                    const std::vector<char>& reflects) {
    const size_t nb = model.bundle_variables.size(), na = model.auxiliaries.size();
    const size_t np = model.parameters.size();
    // Fills the slots in the order of `expression_variables`: bundle variables, auxiliaries, free
    // parameters. The free parameters go in before the auxiliaries are worked out, because an
    // auxiliary may read them.
    auto evaluate = [&](const std::vector<double>& bundle, const std::vector<double>& free) {
        std::vector<double> vars(model.expression_variables.size(), 0.0);
        for (size_t i = 0; i < nb; ++i) vars[i] = bundle[i];
        for (size_t i = 0; i < np; ++i) vars[nb + na + i] = free[i];
        for (size_t i = 0; i < na; ++i)
            vars[nb + i] = evaluate_expression(model.auxiliaries[i].compiled, vars.data());
        std::vector<double> out;
        for (const ConstrainedParameter& q : model.constrained)
            out.push_back(evaluate_expression(q.compiled, vars.data()));
        return out;
    };
    std::vector<double> bundle0, free0;
    for (const BundleVariable& v : model.bundle_variables) bundle0.push_back(v.initial);
    for (const FreeParameter& p : model.parameters) free0.push_back(p.initial);
    const std::vector<double> start = evaluate(bundle0, free0);
    for (const double offset : {0.013, -0.029, 0.047}) {
        std::vector<double> bundle = bundle0, mirrored_bundle = bundle0, free = free0,
                            mirrored_free = free0;
        for (size_t i = 0; i < nb; ++i) {
            // Each variable gets a step of its own size, such as -0.029 and -0.058 for the first
            // two. With equal steps an expression like the difference of two variables would not
            // change, and a wrong choice of reflections could pass.
            const double step = offset * static_cast<double>(i + 1);
            bundle[i] += step;
            mirrored_bundle[i] += reflects[np + i] ? -step : step;
        }
        for (size_t i = 0; i < np; ++i) {
            free[i] += 0.5 * offset;
            mirrored_free[i] += reflects[i] ? -0.5 * offset : 0.5 * offset;
        }
        const std::vector<double> at = evaluate(bundle, free);
        const std::vector<double> mirrored = evaluate(mirrored_bundle, mirrored_free);
        for (size_t q = 0; q < at.size(); ++q) {
            // Reflection about the start value: from a start of 10, a value of 10.3 must become
            // 9.7.
            const double expected =
                wanted[q] == MirrorAction::Reflect ? 2.0 * start[q] - at[q] : at[q];
            // Written as a negated comparison so that NaN from a failed evaluation counts as a
            // mismatch. The allowed error is relative for values above 1 in size and absolute
            // below that.
            if (!(std::fabs(mirrored[q] - expected) <= 1e-9 * std::max(1.0, std::fabs(at[q]))))
                return false;
        }
    }
    return true;
}

// Fills `mirror_reflects` for the symmetry `q`; false when it does not describe the model.
bool describes_mirror(FitModel& model, const ImproperSymmetry& q) {
    // No partners means that the symmetry does not map the prototype onto itself; an empty
    // prototype ends here too. From here on `mirror_reflects` is overwritten, even when the answer
    // turns out to be false.
    const std::vector<int> partner = get_partners(model, q);
    if (partner.empty()) return false;
    const size_t np = model.parameters.size(), nb = model.bundle_variables.size();
    model.mirror_reflects.assign(np + nb, 0);
    MirrorAction reference_turn = MirrorAction::Keep;
    for (size_t i = 0; i < np; ++i) {
        const FreeParameter& p = model.parameters[i];
        const ParameterFamily family = get_parameter_family(p.type);
        // All uses of a free parameter have the family of its type, whereas the uses of a
        // constrained parameter below each name their own.
        const MirrorAction action = get_parameter_action(
            model, q, p.uses, partner, [&](const ParameterUse&) { return family; });
        if (action == MirrorAction::None) return false;
        model.mirror_reflects[i] = action == MirrorAction::Reflect;
        if (static_cast<int>(i) == model.phi_star) reference_turn = action;
    }
    // Polished turns are told relative to phi*, so they must move as it does.
    if (model.phi_star >= 0)
        for (size_t i = 0; i < np; ++i)
            if (model.parameters[i].type == "phi" &&
                (model.mirror_reflects[i] != 0) != (reference_turn == MirrorAction::Reflect))
                return false;
    if (!model.has_bundles()) return true;
    std::vector<MirrorAction> wanted;
    for (const ConstrainedParameter& c : model.constrained) {
        const MirrorAction action = get_parameter_action(
            model, q, c.uses, partner, [](const ConstrainedUse& u) { return u.family; });
        if (action == MirrorAction::None) return false;
        wanted.push_back(action);
    }
    // Each bundle variable kept or reflected; bundles have very few variables.
    if (nb > 8) return false;
    // Bit b of the mask says whether variable b is reflected: with two variables, mask 2 keeps the
    // first and reflects the second. Mask 0, everything kept, is tried first, and the first mask
    // that works stays in `mirror_reflects`. There are at most 256 to try.
    for (unsigned mask = 0; mask < (1u << nb); ++mask) {
        for (size_t b = 0; b < nb; ++b) model.mirror_reflects[np + b] = (mask >> b) & 1u;
        if (bundles_follow(model, wanted, model.mirror_reflects)) return true;
    }
    return false;
}

// Fills `mirror_reflects` and returns whether the model mirrors in place.
bool get_mirrors_in_place(FitModel& model) {
    model.mirror_reflects.assign(model.parameters.size() + model.bundle_variables.size(), 0);
    // Here the chiral flag alone decides. A lone scale is unchanged by a mirror, so the zeros just
    // assigned are already right.
    if (is_rigid(model)) return !model.chiral;
    if (model.chiral) return false;
    for (const ImproperSymmetry& q : get_symmetry_candidates(model))
        if (describes_mirror(model, q)) return true;
    // The failed attempts have left their marks in the list, so it is cleared again.
    model.mirror_reflects.assign(model.parameters.size() + model.bundle_variables.size(), 0);
    return false;
}

}  // namespace

// Derives all that follows from belts, parameters and expressions. The flags are reset and the
// lists cleared first, so it can be run again after the model has been edited. An expression that
// is malformed or uses an unknown name makes it throw ExpressionError.
void finish_fit_model(FitModel& model) {
    model.has_turn = model.has_scale = model.has_width = model.has_height = false;
    for (const ParameterType& t : model.types) {
        // A type without parameters, such as the bundle type, has nothing to fit and must not set
        // a flag.
        if (t.parameters.empty()) continue;
        switch (t.family) {
            case ParameterFamily::Turn:
                model.has_turn = true;
                break;
            case ParameterFamily::Scale:
                model.has_scale = true;
                break;
            case ParameterFamily::Width:
                model.has_width = true;
                break;
            case ParameterFamily::Height:
                model.has_height = true;
                break;
            default:
                break;
        }
    }
    // Stays -1 when the model has no such parameter; the mirror test then skips its comparison of
    // turns.
    model.phi_star = find_free_parameter(model, "phi*");
    model.dihedral_cosines.clear();
    model.dihedral_sines.clear();
    for (double a : model.dihedral_angles) {
        model.dihedral_cosines.push_back(std::cos(a));
        model.dihedral_sines.push_back(std::sin(a));
    }
    // The position in this list is the slot that compiled expressions read, so it must match the
    // order in which values are filled in at evaluation. With 2 bundle variables and 1 auxiliary,
    // the first free parameter is in slot 3.
    model.expression_variables.clear();
    for (const BundleVariable& v : model.bundle_variables)
        model.expression_variables.push_back(v.name);
    for (const AuxiliaryExpression& a : model.auxiliaries)
        model.expression_variables.push_back(a.name);
    for (const FreeParameter& p : model.parameters) model.expression_variables.push_back(p.name);
    // Compiled only now that the list of names is complete, because an expression may use any of
    // them.
    for (ConstrainedParameter& q : model.constrained)
        q.compiled = compile_expression(q.expression, model.expression_variables);
    for (AuxiliaryExpression& a : model.auxiliaries)
        a.compiled = compile_expression(a.expression, model.expression_variables);
    // A fresh holder drops a plan made from an earlier prototype. The plan itself is not computed
    // until it is first asked for.
    model.rigid_search = is_rigid(model) ? std::make_shared<LazyRigidSearchPlan>() : nullptr;
    // Comes last because it relies on `has_scale`, `phi_star` and the compiled expressions.
    model.mirrors_in_place = get_mirrors_in_place(model);
}

// The text must match exactly. An empty text is valid and means no shape type, while anything
// unknown throws, so a misspelt type stops the model from being built.
ShapeType get_shape_type(const std::string& text) {
    if (text == "spherical") return ShapeType::Spherical;
    if (text == "regular") return ShapeType::Regular;
    if (text == "planar") return ShapeType::Planar;
    if (text == "planar*") return ShapeType::PlanarStar;
    if (text == "linear") return ShapeType::Linear;
    if (text == "prolate") return ShapeType::Prolate;
    if (text == "oblate") return ShapeType::Oblate;
    if (text.empty()) return ShapeType::None;
    throw std::invalid_argument("unknown shape_type '" + text + "'");
}

FitModel make_fit_model(const ModelPrecursor& precursor) {
    FitModel model;
    model.name = precursor.name;
    model.shape_type = precursor.info.shape_type;
    model.shape = get_shape_type(model.shape_type);
    model.atom_centered = precursor.info.atom_centered;
    model.mol_exclusive = precursor.info.mol_exclusive;
    model.chiral = precursor.info.chiral;
    model.n_assignments = precursor.info.n_assignments;
    model.variable_count = precursor.info.variable_count;
    model.n_required_perspectives = precursor.n_required_perspectives;
    // The order is fixed: the free parameters write into the belts made here, and finishing needs
    // all names and expressions in place.
    add_belts(model, precursor);
    add_free_parameters(model, precursor);
    add_bundles(model, precursor);
    finish_fit_model(model);
    return model;
}

// Built at the first call and shared by all callers. It has a name but no belts or parameters and
// does not go through finish_fit_model, so its derived fields keep their defaults.
const FitModel& ZERO_FIT_MODEL() {
    static const FitModel zero = [] {
        FitModel m;
        m.name = ">";
        return m;
    }();
    return zero;
}

}  // namespace kv
