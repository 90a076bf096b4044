// The model library as the batch tool lists it (--list-models): one text line per model, or with
// --json a JSON document with each model's prototype; with --models or a °f_max setting, only
// the models they select, their auxiliary models marked.
#pragma once

#include <ostream>
#include <string>

#include "models/library.h"
#include "record/value.h"
#include "run/batch_inputs.h"

namespace kv {

// Lists the models of `library` that the settings record `base` selects on `out`, or into the
// JSON file the options name; returns what went wrong writing it (empty when nothing did).
std::string list_library_models(Value& base, const Library& library, const BatchOptions& options,
                                std::ostream& out);

}  // namespace kv
