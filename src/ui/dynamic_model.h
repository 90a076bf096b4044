// The moving preview of a model built from its blueprint: every parameter swings about its
// start value, value = start + amplitude · sin(0.1 · phase · cos k) with the phase growing by
// 0.6 per frame for the k-th parameter while it moves; bundle variables swing across their
// visual domain and drive the constrained parameters through the bundle expressions. Each frame
// deforms the prototype anew from baseline copies, type by type (scale, heights, widths, turns,
// modulations), so no error builds up; rigid models get visual correction factors that make
// the motion of each belt visible.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "geometry/vec.h"
#include "models/precursor.h"
#include "record/ordered_map.h"
#include "record/value.h"
#include "ui/visual_scene.h"

namespace kv::ui {

// Animation state of one parameter box.
struct ParameterAnimation {
    std::string type;
    std::string name;
    bool moving = true;
    double phase = 0.0;
};

// Bundle variable domains used for the animation instead of the blueprint's: (model, variable)
// -> (minimum, maximum, initial).
const std::map<std::pair<std::string, std::string>, BundleDomain>& FIXED_VISUAL_DOMAINS();

inline constexpr double DYNAMIC_SCALE = 0.72;
inline constexpr double PHASE_STEP = 0.6;

struct DynamicModel {
    ModelPrecursor precursor;  // own copy: its prototype and parameters change every frame
    OrderedMap<OrderedMap<double>> baseline_parameters;
    std::vector<std::vector<Vec>> baseline_prototype;
    std::vector<ParameterAnimation> animations;
    std::map<std::string, double> correction_factors;                  // parameter -> factor
    std::vector<std::pair<std::string, std::string>> aux_expressions;  // name, text
    std::map<std::string, double> constrained_initial;  // constrained parameter -> start value
    long long n_h_star = 0, n_phi_star = 0, n_max = 1;
    bool centre_shown = false;  // a dummy central vertex leads the model vertices
    bool has_bundles = false;

    explicit DynamicModel(const ModelPrecursor& precursor, bool centre_shown);
};

// The dynamic-model view: the model of the first frame, its edges, labels and toggles.
VisualScene create_model_scene(DynamicModel& model, const Value& dict_input,
                               const VisualPreferences& prefs);
// Whether the view shows a dummy central vertex for this model and settings.
bool shows_dummy_centre(const ModelPrecursor& precursor, const Value& dict_input);

// One frame: advances the moving parameters, applies bundle values and the deformations and
// writes the model vertices and their coordinate texts into the scene. Throws
// ExpressionError for a bundle expression that cannot be read.
void advance_dynamic_model(DynamicModel& model, VisualScene& scene);

}  // namespace kv::ui
