/*
 * Swings the parameters of a model's belts about their start values and rebuilds its vertices from
 * them, frame by frame. The constructor stores baseline parameters and vertices, one animation per
 * parameter and the factors that spread the belts apart. Each frame restores the baselines, moves
 * the parameters, evaluates the bundle expressions from the moved variables, deforms the belts and
 * writes the scene, in that order. Edges are found once, after a first frame, and refer to
 * vertices by index, so later frames must keep the order and number of vertices.
 */
#include "ui/dynamic_model.h"

#include <algorithm>
#include <cmath>

#include "geometry/expression.h"
#include "geometry/number_format.h"
#include "models/belt.h"
#include "record/settings.h"

namespace kv::ui {

namespace {

double factor_of(const std::map<std::string, double>& factors, const ParameterRef& p) {
    if (!p.present()) return 1.0;
    const auto it = factors.find(p.name);
    return it == factors.end() ? 1.0 : it->second;
}

// Factors are keyed by parameter name alone, whatever the type. Scales get 1.0, 1.16, 1.32 and so
// on in dict order.
void set_visual_correction_factors(DynamicModel& m) {
    const ModelPrecursor& p = m.precursor;
    if (const auto* sc = p.dict_parameters.find("sc")) {
        int k = 0;
        for (const auto& [name, value] : *sc) m.correction_factors[name] = 1.0 + 0.16 * k++;
    }
    if (m.has_bundles) return;
    const double n_belts = static_cast<double>(p.belts.size());
    if (const auto* h = p.dict_parameters.find("h")) {
        const double n_h = static_cast<double>(h->size());
        // Applies only when each height has at least two belts on average. Four belts and two
        // heights give (0.4 + 0.6) · 1.0 = 1.0 for the first height and 1 - 0.5^1.4 ≈ 0.62 for the
        // second.
        if (n_h > 0 && n_h <= n_belts / 2.0) {
            int k = 0;
            for (const auto& [name, value] : *h)
                m.correction_factors[name] =
                    (0.4 + 0.15 * n_belts) * (1.0 - std::pow(k++ / n_h, 1.4));
        }
    }
    if (p.belts.size() > 1)
        for (size_t b = 0; b < p.belts.size(); ++b) {
            const Belt& belt = p.belts[b];
            // Belts that share a width keep the factor set by the first of them.
            if (!belt.w.present() || m.correction_factors.count(belt.w.name)) continue;
            const double n = static_cast<double>(belt.n);
            // t runs evenly from 0.8 at the first belt to -0.8 at the last, so the middle belts
            // become widest: three belts of four vertices get about 0.82, 1.2 and 0.82. A single
            // belt would make the divisor zero, hence the size check above.
            const double t = 0.8 - 1.6 * static_cast<double>(b) / (n_belts - 1.0);
            m.correction_factors[belt.w.name] =
                std::sqrt(0.6 + 0.15 * n) * std::sqrt(std::max(0.0, 1.2 - t * t));
        }
    for (const Belt& belt : p.belts) {
        if (belt.h.present())
            if (double* v = m.baseline_parameters["h"].find(belt.h.name))
                *v = std::fabs(belt.h_init);
        if (belt.w.present())
            if (double* v = m.baseline_parameters["w"].find(belt.w.name))
                *v = std::fabs(belt.w_init);
    }
}

// Auxiliary expressions are evaluated in list order and each result joins the variables at once,
// so an expression can use the bundle variables and the expressions before it.
ExpressionVariables bundle_variables(const DynamicModel& m,
                                     const OrderedMap<double>& variable_values) {
    ExpressionVariables vars;
    for (const auto& [name, value] : variable_values) vars.emplace_back(name, value);
    for (const auto& [name, text] : m.aux_expressions)
        vars.emplace_back(name, parse_math(text, vars));
    return vars;
}

void prepare_bundles(DynamicModel& m) {
    const BlueprintInfo& info = m.precursor.info;
    for (const auto& [name, text] : info.bundle_aux) m.aux_expressions.emplace_back(name, text);
    if (!m.has_bundles) return;
    OrderedMap<double> start;
    for (const auto& [variable, domain] : info.bundle_domains) start[variable] = domain.init;
    const ExpressionVariables vars = bundle_variables(m, start);
    // deform measures displacements from these values, so constrained parameters displace nothing
    // while the variables are at their start.
    for (const auto& [variable, parameters] : m.precursor.dict_bundles)
        for (const auto& [parameter, text] : parameters)
            m.constrained_initial[parameter] = parse_math(text, vars);
    if (auto* b = m.baseline_parameters.find("b"))
        for (auto& [variable, value] : *b)
            if (const BundleDomain* d = info.bundle_domains.find(variable)) value = d->init;
}

BundleDomain visual_domain(const DynamicModel& m, const std::string& variable) {
    const auto& fixed = FIXED_VISUAL_DOMAINS();
    const auto it = fixed.find({m.precursor.name, variable});
    if (it != fixed.end()) return it->second;
    const BundleDomain* d = m.precursor.info.bundle_domains.find(variable);
    return d ? *d : BundleDomain{};
}

// k advances for resting parameters too, so stopping one leaves the pace of the others unchanged.
// The first has cos 0 = 1 and gains 0.06 per frame inside the sine, a full swing in about 105
// frames; the third has cos 2 ≈ -0.42 and sets off the other way.
void move_parameters(DynamicModel& m) {
    auto& current = m.precursor.dict_parameters;
    const double n_max = static_cast<double>(std::max<long long>(m.n_max, 1));
    int k = 0;
    for (ParameterAnimation& a : m.animations) {
        // A stopped parameter keeps its phase: it rests where it was and later goes on without a
        // jump.
        if (a.moving) a.phase += PHASE_STEP;
        const double s = std::sin(0.1 * a.phase * std::cos(static_cast<double>(k++)));
        const double base = m.baseline_parameters[a.type][a.name];
        double value = base;
        // The largest belt limits the turn: six vertices give ±30°. The "~phi" test must precede
        // the one for a leading "~", which the type "~phi" would also meet.
        if (a.type == "phi")
            value = base + PI * s / n_max;
        else if (a.type.ends_with("~phi"))
            value = base + 0.5 * PI * s / n_max;
        else if (!a.type.empty() && a.type.front() == '~')
            value = base + 0.25 * s;
        else if (a.type == "b") {
            // The swing is centred on the middle of the domain, not on the start value: 0.2 to 0.5
            // gives 0.35 ± 0.15.
            const BundleDomain d = visual_domain(m, a.name);
            value = 0.5 * (d.lower + d.upper) + 0.5 * (d.upper - d.lower) * s;
        } else
            value = base + 0.2 * s;
        current[a.type][a.name] = value;
    }
    // phi* follows from the other turns, so it is set after the loop: the turns weighted by belt
    // size must add up to zero. A belt of four turned by 0.3 against six phi* vertices gives -0.2.
    const double* phi_star = current["phi"].find("phi*");
    if (phi_star && m.n_phi_star > 0) {
        double sum = 0.0;
        for (const Belt& belt : m.precursor.belts)
            if (belt.phi.present() && belt.phi.name != "phi*")
                if (const double* v = current["phi"].find(belt.phi.name))
                    sum += static_cast<double>(belt.n) * *v;
        current["phi"]["phi*"] = -sum / static_cast<double>(m.n_phi_star);
    }
}

// Must follow move_parameters, whose "b" values it reads. Each result replaces the parameter's own
// swing under every type listed for it.
void insert_bundle_values(DynamicModel& m) {
    if (!m.has_bundles) return;
    auto& current = m.precursor.dict_parameters;
    OrderedMap<double> values;
    if (const auto* b = current.find("b"))
        for (const auto& [name, value] : *b) values[name] = value;
    const ExpressionVariables vars = bundle_variables(m, values);
    for (const auto& [variable, parameters] : m.precursor.dict_bundles)
        for (const auto& [parameter, text] : parameters) {
            const double value = parse_math(text, vars);
            if (const auto* types = m.precursor.dict_constrained_param_types.find(parameter))
                for (const std::string& type : *types) current[type][parameter] = value;
        }
}

double baseline_of(const DynamicModel& m, const std::string& type, const std::string& name) {
    const auto it = m.constrained_initial.find(name);
    if (it != m.constrained_initial.end()) return it->second;
    if (const auto* values = m.baseline_parameters.find(type))
        if (const double* v = values->find(name)) return *v;
    return 0.0;
}

// Suffix tests let modulated types such as "~h" act like the plain ones, with f setting the share
// and sign of each vertex. Scaling ignores f, and an unmatched type leaves the vertex alone.
void deform_vertex(Vec& v, std::string_view type, double d, double f) {
    if (type == "sc") {
        v = scale(v, 1.0 + d);
    } else if (type.ends_with("h")) {
        v[2] += d * f;
    } else if (type.ends_with("w")) {
        const double r = std::hypot(v[0], v[1]);
        if (r == 0.0) return;  // a vertex on the axis has no outward direction
        // Shifts along the outward direction in the xy plane: (3, 4) with d · f = 0.5 becomes
        // (3.3, 4.4), so the radius grows from 5 to 5.5.
        v[0] += d * f * v[0] / r;
        v[1] += d * f * v[1] / r;
    } else if (type.ends_with("phi")) {
        const double c = std::cos(d * f), s = std::sin(d * f);
        v = {c * v[0] - s * v[1], s * v[0] + c * v[1], v[2]};
    }
}

// Types are applied in dict order, which counts: a scale acts on shifts made before it but not on
// later ones. The prototype is changed in place, so it must be a fresh baseline copy.
void deform(DynamicModel& m) {
    ModelPrecursor& p = m.precursor;
    const auto& current = p.dict_parameters;
    for (const auto& [type, values] : current) {
        if (type == "b") continue;
        for (size_t b = 0; b < p.belts.size() && b < p.prototype.size(); ++b) {
            const ParameterRef ref = get_belt_parameter(p.belts[b], type);
            if (!ref.present()) continue;
            const double* value = current.find(type)->find(ref.name);
            if (!value) continue;
            double d = *value - baseline_of(m, type, ref.name);
            const bool constrained = p.dict_constrained_param_types.contains(ref.name);
            // A constrained length is multiplied by the current scale of its belt; angles do not
            // depend on size and are left out.
            if (p.belts[b].sc.present() && constrained && !type.ends_with("phi"))
                if (const double* sc =
                        current.find("sc") ? current.find("sc")->find(p.belts[b].sc.name) : nullptr)
                    d *= *sc;
            const std::vector<double>* factors =
                b < p.belt_factors.size() ? p.belt_factors[b].find(type) : nullptr;
            auto& belt = p.prototype[b];
            for (size_t i = 0; i < belt.size(); ++i) {
                const double f = factors && i < factors->size() ? (*factors)[i] : 1.0;
                deform_vertex(belt[i], type, d, f);
            }
        }
    }
    // The stretch comes after the displacements and so enlarges the motion as well.
    if (!m.has_bundles)
        for (size_t b = 0; b < p.belts.size() && b < p.prototype.size(); ++b) {
            const Belt& belt = p.belts[b];
            const double sc = factor_of(m.correction_factors, belt.sc);
            const double xy = factor_of(m.correction_factors, belt.w) * sc;
            const double z = factor_of(m.correction_factors, belt.h) * sc;
            for (Vec& v : p.prototype[b]) v = {v[0] * xy, v[1] * xy, v[2] * z};
        }
    // Has to come last, when the other heights are final. The h* belts move so that all z add up
    // to zero: a sum of 1.2 over six such vertices lowers each by 0.2.
    if (m.n_h_star > 0) {
        double sum = 0.0;
        for (const auto& belt : p.prototype)
            for (const Vec& v : belt) sum += v[2];
        const double shift = -sum / static_cast<double>(m.n_h_star);
        for (size_t b = 0; b < p.belts.size() && b < p.prototype.size(); ++b)
            if (p.belts[b].h.name == "h*")
                for (Vec& v : p.prototype[b]) v[2] += shift;
    }
}

// The first frame appends vertices and later ones overwrite them in place, which keeps labels and
// edges attached. Only the texts are rounded.
void write_model_vertices(const DynamicModel& m, VisualScene& scene) {
    size_t k = 0;
    const auto put = [&](const Vec& v) {
        if (k < scene.model.size()) {
            scene.model.vecs[k] = v;
            scene.model.coords[k] = rounded_vec_string(v, 4);
        } else {
            scene.model.add(v, "", rounded_vec_string(v, 4), MODEL_VERTEX_COLOUR);
        }
        ++k;
    };
    if (m.centre_shown) put({0.0, 0.0, 0.0});
    for (const auto& belt : m.precursor.prototype)
        for (const Vec& v : belt) put(v);
}

}  // namespace

const std::map<std::pair<std::string, std::string>, BundleDomain>& FIXED_VISUAL_DOMAINS() {
    static const std::map<std::pair<std::string, std::string>, BundleDomain> domains{
        {{">ethene_unit", "v1"}, {0.6, 1.4, 1.0}},
        {{">fulvalene_skeleton", "v1"}, {0.45, 0.75, 0.6014272595598467}},
        {{">pyritohedral_icosahedron", "v1"}, {0.0, PI / 4.0, 0.0}},
        {{">twisted_biphenyl_skeleton", "v1"}, {0.2, 0.4, 0.29986055720629134}},
        {{">truncated_hexagonal_trapezohedron", "v1"}, {0.2, 0.6, 1.0}},
        {{">truncated_hexagonal_trapezohedron", "v2"}, {1.0, 2.4, 1.0}},
        {{">truncated_hexagonal_trapezohedron", "v3"}, {1.4, 3.2, 1.0}},
        {{">dynamic_porphyrin_skeleton", "v1"}, {0.2, 0.5, 0.35}},
    };
    return domains;
}

DynamicModel::DynamicModel(const ModelPrecursor& p, bool centre)
    : precursor(p), centre_shown(centre) {
    has_bundles = !precursor.dict_bundles.empty();
    for (const Belt& belt : precursor.belts) {
        if (belt.h.name == "h*") n_h_star += belt.n;
        if (belt.phi.name == "phi*") n_phi_star += belt.n;
        n_max = std::max(n_max, belt.n);
    }
    // Copied before the two preparation steps, since both write start values into it; the
    // precursor gets the result back below.
    baseline_parameters = precursor.dict_parameters;
    prepare_bundles(*this);
    // The order of this list sets each parameter's k. "sc1" rests from the start, so other scales
    // swing against a fixed one.
    for (const auto& [type, values] : precursor.dict_parameters)
        for (const auto& [name, value] : values)
            animations.push_back({type, name, name != "sc1", 0.0});
    set_visual_correction_factors(*this);
    precursor.dict_parameters = baseline_parameters;
    baseline_prototype = precursor.prototype;
}

bool shows_dummy_centre(const ModelPrecursor& precursor, const Value& dict_input) {
    return get_flag(dict_input, "fit_includes_central_atoms") && !precursor.info.mol_exclusive &&
           !precursor.info.atom_centered;
}

// The scene is written last, so a bundle expression that throws leaves the previous frame's
// vertices in place, though the phases have moved on.
void advance_dynamic_model(DynamicModel& m, VisualScene& scene) {
    m.precursor.dict_parameters = m.baseline_parameters;
    m.precursor.prototype = m.baseline_prototype;
    move_parameters(m);
    insert_bundle_values(m);
    deform(m);
    write_model_vertices(m, scene);
}

VisualScene create_model_scene(DynamicModel& m, const Value& dict_input,
                               const VisualPreferences& prefs) {
    (void)dict_input;
    VisualScene scene;
    scene.view = ViewKind::DynamicModel;
    scene.toggles.fill(ToggleState::Absent);
    for (Toggle t : {Toggle::Labels, Toggle::Coords, Toggle::Axes})
        scene.toggle(t) = prefs[t] ? ToggleState::On : ToggleState::Off;
    scene.scale_factor *= DYNAMIC_SCALE;
    // The first frame gives the vertices the edges are found from; it leaves the phases alone.
    const std::vector<ParameterAnimation> start = m.animations;
    advance_dynamic_model(m, scene);
    m.animations = start;
    const ModelPrecursor& p = m.precursor;
    const bool first_is_centre = m.centre_shown || p.info.atom_centered;
    for (size_t i = 0; i < scene.model.size(); ++i) {
        if (p.info.mol_exclusive)
            scene.model.labels[i] = "A" + std::to_string(i + 1);
        else if (first_is_centre)
            scene.model.labels[i] = i == 0 ? "Z" : "L" + std::to_string(i);
        else
            scene.model.labels[i] = "L" + std::to_string(i + 1);
    }
    // Distances come from the baseline, free of swing and correction factors. A shortest distance
    // of 1.5 gives each vertex a radius of 0.825, so a pair adds up to 1.65, a tenth above it.
    if (p.info.atom_centered || p.info.mol_exclusive) {
        std::vector<Vec> flat;
        for (const auto& belt : m.baseline_prototype)
            flat.insert(flat.end(), belt.begin(), belt.end());
        double smallest = INFINITY;
        for (size_t i = 0; i < flat.size(); ++i)
            for (size_t j = i + 1; j < flat.size(); ++j)
                smallest = std::min(smallest, get_distance(flat[i], flat[j]));
        bool too_many = false;
        const std::vector<double> radii(flat.size(), 0.55 * smallest);
        // Bond indices count prototype vertices only; a dummy centre at index 0 moves them up by
        // one.
        const int offset = m.centre_shown ? 1 : 0;
        for (Edge e : get_bonds(flat, radii, too_many))
            scene.model_edges.emplace_back(e.first + offset, e.second + offset);
        if (too_many) {
            scene.message = TOO_MANY_BONDS;
            scene.message_is_error = true;
        }
    } else {
        // The hull is built on the scene's own vertices, so its indices need no offset. A failure
        // costs only the edges and leaves a message.
        try {
            scene.model_edges = get_hull_edges(scene.model.vecs);
        } catch (const std::exception& e) {
            scene.message = std::string("No edges drawn: ") + e.what();
            scene.message_is_error = true;
        }
    }
    scene.toggle(Toggle::Model) = ToggleState::On;
    scene.toggle(Toggle::ModelAxis) = prefs[Toggle::ModelAxis] ? ToggleState::On : ToggleState::Off;
    double largest = 0.0;
    for (const Vec& v : scene.model.vecs) largest = std::max(largest, get_length(v));
    // Dividing by the longest vertex distance brings models of different size to the same extent:
    // 1.8 turns a factor of 0.72 into 0.4. With all vertices at the origin the scale stays as it
    // is.
    if (largest > 0.0) scene.scale_factor /= largest;
    return scene;
}

}  // namespace kv::ui
