/*
 * Measures a built ModelPrecursor against the conditions a valid model has to meet. The measures
 * read the precursor without changing it and can be called singly, for callers that word their own
 * messages. check_invariants runs the four checks in a fixed order and gathers their failures
 * instead of stopping at the first.
 */
#include "models/invariants.h"

#include <algorithm>
#include <optional>

#include "geometry/number_format.h"

namespace kv {

// Vertices are pooled over the belts, so a belt weighs by its vertex count; averaging the belt
// centroids would give another point. A model without vertices counts as centred.
Vec get_prototype_centroid(const ModelPrecursor& precursor) {
    std::vector<Vec> all;
    for (const auto& belt : precursor.prototype) all.insert(all.end(), belt.begin(), belt.end());
    return all.empty() ? Vec{0.0, 0.0, 0.0} : get_centroid(all);
}

OrderedMap<double> get_scale_means(const ModelPrecursor& precursor) {
    OrderedMap<std::pair<double, size_t>> sums;
    for (size_t b = 0; b < precursor.belts.size(); ++b) {
        const ParameterRef& sc = precursor.belts[b].sc;
        if (!sc.present()) continue;
        // The sign is put back into the key, so a name written with a minus is averaged apart from
        // the same name without one.
        auto& [sum, count] = sums[sc.sign < 0 ? "-" + sc.name : sc.name];
        // The mean runs over vertices, not belts: 3 vertices at 1.2 and 6 at 0.9 give (3.6 + 5.4)
        // / 9 = 1.
        for (const Vec& v : precursor.prototype[b]) sum += get_length(v);
        count += precursor.prototype[b].size();
    }
    OrderedMap<double> means;
    // A name whose belts have no vertices gets 0, which the unit test in check_invariants then
    // reports.
    for (const auto& [name, s] : sums)
        means[name] = s.second ? s.first / static_cast<double>(s.second) : 0.0;
    return means;
}

namespace {

// (parameter as written, {type}_off, {type}_frq, n); absent values stay absent.
struct BalanceEntry {
    std::string parameter;
    std::optional<Value> off;
    std::optional<Value> frq;
    long long n;

    // Two absent values compare equal, but an absent offset differs from one stored as 0.
    bool same_place(const BalanceEntry& o) const {
        return off == o.off && frq == o.frq && n == o.n;
    }
};

std::optional<Value> get_optional(const Value& belt, const std::string& key) {
    if (const Value* v = belt.find(key)) return *v;
    return std::nullopt;
}

}  // namespace

// Groups the entries by written name and place, matches each plain name against its "-" form, and
// then asks whether the entries left unmatched have a balancing name beside them.
bool check_balance(const ModelPrecursor& precursor, std::string_view type) {
    const std::string key(type);
    const std::string balancing = key + "*";
    std::vector<BalanceEntry> entries;
    for (const Value& belt : precursor.belt_dicts.items()) {
        const ParameterRef ref = get_parameter_ref(belt, key);
        if (!ref.present() || precursor.dict_constrained_param_types.contains(ref.name)) continue;
        entries.push_back({belt.at(key).as_text(), get_optional(belt, key + "_off"),
                           get_optional(belt, key + "_frq"), belt.at("n").as_int()});
    }
    std::vector<std::string> recorded;
    std::vector<BalanceEntry> paired;
    size_t pairs = 0;
    auto equal_to = [](const BalanceEntry& a, const BalanceEntry& b, const std::string& param) {
        return b.parameter == param && a.same_place(b);
    };
    for (const BalanceEntry& e : entries) {
        const std::string bare = e.parameter.starts_with("-") ? e.parameter.substr(1) : e.parameter;
        if (std::find(recorded.begin(), recorded.end(), bare) == recorded.end())
            recorded.push_back(bare);
        // Entries with the same name and place were counted together when the first of them was
        // handled; without this test their pairs would be added again.
        const bool already = std::any_of(paired.begin(), paired.end(), [&](const BalanceEntry& p) {
            return equal_to(p, e, p.parameter);
        });
        // Negative entries are skipped because they are counted from the plain side. One with no
        // plain partner stays unmatched and shows up in the total below.
        if (e.parameter == balancing || e.parameter.starts_with("-") || already) continue;
        const auto plus = std::count_if(entries.begin(), entries.end(), [&](const BalanceEntry& o) {
            return equal_to(e, o, e.parameter);
        });
        const auto minus =
            std::count_if(entries.begin(), entries.end(),
                          [&](const BalanceEntry& o) { return equal_to(e, o, "-" + e.parameter); });
        // The entry counts itself, so plus is at least 1 and equality means that real partners
        // exist.
        if (plus == minus) {
            paired.push_back(e);
            pairs += static_cast<size_t>(plus);
        } else if (minus > 0) {
            return false;
        }
    }
    const bool has_balancing =
        std::find(recorded.begin(), recorded.end(), balancing) != recorded.end();
    // Each pair covers two entries. With h1, -h1 and h2 there is one pair, and 3 > 2 demands an
    // h*; with h1 and -h1 alone, 2 > 2 is false and no h* is needed.
    if (entries.size() > 2 * pairs && !has_balancing) return false;
    // The balancing name needs another name to balance against. Signs are stripped in recorded, so
    // h* together with -h* still counts as one name.
    if (has_balancing && recorded.size() == 1) return false;
    return true;
}

std::pair<int, int> find_identical_belts(const ModelPrecursor& precursor) {
    const auto& r = precursor.belt_dicts.items();
    for (size_t i = 0; i < r.size(); ++i)
        for (size_t j = i + 1; j < r.size(); ++j)
            if (r[i] == r[j]) return {static_cast<int>(i), static_cast<int>(j)};
    return {-1, -1};
}

long long count_free_parameters(const ModelPrecursor& precursor) {
    long long count = 0;
    for (const auto& [type, values] : precursor.dict_parameters) {
        // Under "b" every name counts; the exception for h* and phi* applies to the other types
        // only.
        if (type == "b") {
            count += static_cast<long long>(values.size());
            continue;
        }
        for (const auto& [name, value] : values)
            if (name != "h*" && name != "phi*") ++count;
    }
    return count;
}

std::vector<InvariantFailure> check_invariants(const ModelPrecursor& precursor) {
    std::vector<InvariantFailure> failures;
    const Vec c = get_prototype_centroid(precursor);
    // The limit is on the squared length, so the centroid may lie up to 0.00001 from the origin.
    if (get_squared_length(c) > 1e-10)
        failures.push_back({1, "centroid " + rounded_vec_string(c, 6) + " is off the origin"});
    for (const auto& [name, mean] : get_scale_means(precursor))
        if (!(mean >= 0.99999 && mean <= 1.00001))
            failures.push_back({2, "mean distance of the vertices scaled by '" + name + "' is " +
                                       rounded_string(mean, 6) + ", not 1"});
    for (const char* type : {"h", "phi"})
        if (!check_balance(precursor, type))
            failures.push_back({3, std::string("the '") + type + "' parameters do not balance"});
    // The indices count from 0, the message from 1.
    if (const auto [i, j] = find_identical_belts(precursor); i >= 0)
        failures.push_back({4, "belts " + std::to_string(i + 1) + " and " + std::to_string(j + 1) +
                                   " are identical"});
    return failures;
}

}  // namespace kv
