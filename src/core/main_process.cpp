/*
 * Drives a run over a settings record and a warning catalogue that are held by reference, so both
 * must outlive the MainProcess.
 */
#include "core/main_process.h"

#include <iostream>

#include "core/settings.h"
#include "core/warnings.h"

namespace kv {

Value& shared_warning_catalogue() {
    static Value catalogue = create_warning_catalogue();
    return catalogue;
}

struct Structure {};

MainProcess::MainProcess(Value& dict_input_, Value& dict_warnings_)
    : dict_input(dict_input_), dict_warnings(dict_warnings_) {
    std::cout << "started process - dict_input: " << to_text(dict_input) << std::endl;
}

// Defined here because the header only declares Structure; destroying the unique_ptr elements
// needs the complete type.
MainProcess::~MainProcess() = default;

void MainProcess::run_full() {
    set_table_models_head = Value::set();
    if (structures.empty()) {
        create_structures();
        create_arrangement_objects();
    }
    count_objects();
    create_object_list();
}

void MainProcess::create_structures() { structures.clear(); }

void MainProcess::create_arrangement_objects() { count_objects(); }

void MainProcess::count_objects() {
    n_structures = static_cast<int>(structures.size());
    n_arrangements = 0;
    n_models = 0;
    n_unique_models = 0;
}

void MainProcess::create_object_list() {}

}  // namespace kv
