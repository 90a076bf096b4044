/*
 * Re-poses an already measured rigid fit: align_rigid proposes a rotation and a pairing, a trial
 * copy is rebuilt from the prototype with them, and only a strictly smaller delta moves the
 * trial's lists, values and axis into the fit, which otherwise stays untouched.
 */
#include "fitting/global_pairing.h"

#include "fitting/arrangement_view.h"
#include "fitting/fit_model.h"
#include "fitting/model_fit.h"
#include "fitting/rigid_alignment.h"

namespace kv {

bool refine_by_global_pairing(ModelFit& fit) {
    const FitModel& model = *fit.model;
    const ArrangementView& arrangement = *fit.arrangement;
    if (!is_rigid(model) || fit.delta == INF) return false;
    if (arrangement.has_fixed_axis()) return false;
    const std::vector<Vec>& reals = arrangement.get_vecs_for(model.atom_centered);
    const RigidAlignment best = align_rigid(model.prototype, reals, fit.map_belts,
                                            arrangement.frame, &model.get_rigid_search());
    if (best.pairing.size() != reals.size()) return false;
    double sum_model = 0.0;
    for (const Vec& m : model.prototype) sum_model += get_squared_length(m);
    if (best.cross <= 0.0 || sum_model <= 0.0) return false;
    // Minimising the sum of |s p - q|^2 over s gives sum(p.q) / sum(|p|^2); the test above keeps
    // divisor and scale positive.
    const double s = best.cross / sum_model;
    ModelFit trial = fit.copy();
    double sum_length = 0.0;
    for (size_t i = 0; i < reals.size(); ++i) {
        trial.belts_model[i] = scale(multiply_matrix(model.prototype[i], best.rotation), s);
        trial.belts_real[i] = reals[best.pairing[i]];
        trial.map_belts[i] = best.pairing[i];
        sum_length += get_length(trial.belts_model[i]);
    }
    // The one value of a rigid model is its scale, given as the mean length of the scaled
    // vertices.
    trial.values[0] = sum_length / static_cast<double>(reals.size());
    trial.model_axis = multiply_matrix(Vec{0.0, 0.0, 1.0}, best.rotation);
    if (!(trial.measure_delta() < fit.delta)) return false;
    fit.belts_model = std::move(trial.belts_model);
    fit.belts_real = std::move(trial.belts_real);
    fit.map_belts = std::move(trial.map_belts);
    fit.values = std::move(trial.values);
    fit.model_axis = trial.model_axis;
    fit.delta = trial.delta;
    return true;
}

}  // namespace kv
