// Custom models: the user's own blueprints, one per line of custom_models.cfg in literal form,
// filed into the working library beside the built-in models. A custom model is accepted only
// when its name is one a user may enter, fit for files and carried by no built-in model (names
// key every table, so two models of one name would fit the wrong blueprint), and when the
// precursor built from it satisfies the library invariants (centred prototype, unit mean radius
// per scale parameter, balanced height and turn parameters, no two equal belts). An accepted
// model carries "#custom" among its tags and its belt records as completed by the precursor.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "models/blueprint.h"
#include "models/library.h"
#include "record/ordered_map.h"

namespace kv {

struct CustomModelError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view CUSTOM_TAG = "#custom";

// Why a name may not be given to a custom model, or "" when it may.
std::string check_custom_model_name(std::string_view name);
// Whether a built-in model carries the name.
bool is_builtin_model_name(std::string_view name);

// Checks a blueprint as a custom model (name, structure, invariants) and returns it with
// "#custom" among its tags and its belt records completed. Throws CustomModelError.
Blueprint prepare_custom_model(Blueprint blueprint);

// One line of custom_models.cfg, read and prepared. Throws CustomModelError.
Blueprint read_custom_model_line(std::string_view line);
// The line of a custom model: its literal form.
std::string format_custom_model_line(const Blueprint& blueprint);

// Files a prepared custom model: an earlier custom model of the same name is replaced (in place
// when its vertex count is unchanged, else removed from its old bucket, which stays), the model
// is stored under its name in `custom` and filed in the library under its vertex count.
void file_custom_model(Library& library, OrderedMap<Blueprint>& custom, Blueprint blueprint);
// Removes a custom model from the library (its bucket stays, possibly empty) and from `custom`.
void remove_custom_model(Library& library, OrderedMap<Blueprint>& custom, std::string_view name);

}  // namespace kv
