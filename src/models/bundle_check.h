// Bundle expressions against the prototype: every auxiliary and bundle expression must evaluate
// to a finite number at the lower bound, the upper bound and the initial value of its variables,
// the initial value must lie inside its domain, every constrained parameter must be used on a
// belt, and at the initial values the parameters that set a belt's height, width or turn
// directly (keys h, w, phi) must equal what the prototype shows: the same sign-weighted means
// from which free parameters get their initial values. Modulation and factor parameters are
// left out: the fit applies only their changes, so their absolute values are a convention.
//
// Header-only so that only the checking tool and the tests depend on the expression evaluator.
#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "geometry/expression.h"
#include "geometry/number_format.h"
#include "models/precursor.h"

namespace kv {

namespace bundle_check_detail {

using Variables = std::vector<std::pair<std::string, double>>;

// The bundle variables at their initial values, with `variable` set to `value`, followed by the
// auxiliary quantities. Throws ExpressionError when an auxiliary fails.
inline Variables get_variables(const ModelPrecursor& p, const std::string& variable, double value) {
    Variables vars;
    for (const auto& [name, domain] : p.info.bundle_domains)
        vars.emplace_back(name, name == variable ? value : domain.init);
    for (const auto& [name, expression] : p.info.bundle_aux) {
        const double x = parse_math(expression, vars);
        if (!std::isfinite(x)) throw ExpressionError("auxiliary '" + name + "' is not finite");
        vars.emplace_back(name, x);
    }
    return vars;
}

// The value the prototype gives a parameter used under `key` ("h", "w" or "phi").
inline double get_prototype_value(const ModelPrecursor& p, const std::string& key,
                                  const std::string& name) {
    double num = 0.0, den = 0.0;
    for (size_t b = 0; b < p.belts.size(); ++b) {
        const ParameterRef ref = get_parameter_ref(p.belt_dicts.items()[b], key);
        if (ref.name != name) continue;
        if (key == "phi") {
            num += static_cast<double>(p.belts[b].n) * p.belts[b].phi_init * ref.sign;
            den += static_cast<double>(p.belts[b].n);
            continue;
        }
        for (const Vec& v : p.prototype[b]) {
            num += (key == "h" ? v[2] : std::hypot(v[0], v[1])) * ref.sign;
            den += 1.0;
        }
    }
    return den == 0.0 ? 0.0 : num / den;
}

}  // namespace bundle_check_detail

// Faults of the bundles of a prepared model, one message each (empty when there are none).
inline std::vector<std::string> check_bundle_expressions(const ModelPrecursor& p) {
    using namespace bundle_check_detail;
    std::vector<std::string> faults;
    for (const auto& [variable, parameters] : p.dict_bundles) {
        const BundleDomain& d = p.info.bundle_domains.at(variable);
        if (!(d.lower <= d.init && d.init <= d.upper))
            faults.push_back("the initial value " + repr_number(d.init) + " of '" + variable +
                             "' lies outside (" + repr_number(d.lower) + ", " +
                             repr_number(d.upper) + ")");
        for (const auto& [parameter, expression] : parameters)
            if (!p.dict_constrained_param_types.contains(parameter))
                faults.push_back("'" + parameter + "' of bundle '" + variable +
                                 "' is used on no belt");
        for (const double value : {d.lower, d.upper, d.init}) {
            const std::string at = variable + " = " + repr_number(value);
            try {
                const Variables vars = get_variables(p, variable, value);
                for (const auto& [parameter, expression] : parameters) {
                    if (!std::isfinite(parse_math(expression, vars)))
                        faults.push_back("'" + parameter + "' is not finite at " + at);
                }
            } catch (const ExpressionError& e) {
                faults.push_back("cannot evaluate at " + at + ": " + e.what());
            }
        }
    }
    if (!faults.empty() || p.dict_bundles.empty()) return faults;

    const Variables vars = get_variables(p, "", 0.0);
    for (const auto& [parameter, keys] : p.dict_constrained_param_types) {
        const std::string* expression = nullptr;
        for (const auto& [variable, parameters] : p.dict_bundles)
            if ((expression = parameters.find(parameter))) break;
        const double value = parse_math(*expression, vars);
        for (const std::string& key : keys) {
            if (key != "h" && key != "w" && key != "phi") continue;
            const double shown = get_prototype_value(p, key, parameter);
            if (std::fabs(value - shown) > 1e-6)
                faults.push_back(
                    "'" + parameter + "' under '" + key + "' is " + repr_number(value) +
                    " at the initial values, but the prototype has " + repr_number(shown));
        }
    }
    return faults;
}

}  // namespace kv
