// The built-in library's models of one vertex count prepared for fitting, and reproducible
// distortions of their prototypes, for tests that run whole buckets.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fitting/atom_arrangement.h"
#include "models/library.h"
#include "models/precursor.h"

namespace kv::testing {

struct FitBucket {
    std::vector<std::unique_ptr<ModelPrecursor>> precursors;
    PreparedModels models;
    SelectedLibrary library;
    std::vector<std::string> names;  // library order

    explicit FitBucket(long long n) {
        for (const Blueprint& bp : get_bucket(DICT_BLUEPRINTS(), n)) {
            Blueprint copy = bp;
            precursors.push_back(std::make_unique<ModelPrecursor>(copy));
            const ModelPrecursor& p = *precursors.back();
            models.emplace(p.name, prepare_model(p));
            library[n].push_back({p.name, p.info.atom_centered, p.info.mol_exclusive});
            names.push_back(p.name);
        }
    }
    const FitModel& model(const std::string& name) const {
        return models.at(name).versions.front();
    }
};

inline const FitBucket& get_fit_bucket(long long n) {
    static std::map<long long, std::unique_ptr<FitBucket>> buckets;
    auto& b = buckets[n];
    if (!b) b = std::make_unique<FitBucket>(n);
    return *b;
}

// Each coordinate moved by up to `amount`, from a fixed seed.
inline std::vector<Vec> distort(std::vector<Vec> points, double amount, unsigned seed) {
    unsigned state = seed;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return static_cast<double>((state >> 8) & 0xffff) / 65535.0 - 0.5;
    };
    for (Vec& p : points)
        for (double& x : p) x += 2.0 * amount * next();
    return points;
}

}  // namespace kv::testing
