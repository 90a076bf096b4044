// Run driver: one MainProcess per run. It takes the settings record and the model library
// views, builds the structures of the input files, wraps their atom arrangements, runs the fits,
// prunes and counts the results and lays out the flat result list.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/value.h"

namespace kv {

struct Structure;

inline constexpr const char* INITIAL_ERROR_MESSAGE =
    "Something went wrong. Not sure what. Sorry about that.";

// The single catalogue that drivers built without one share for the program's lifetime.
Value& shared_warning_catalogue();

struct MainProcess {
    // The record and the catalogue are shared by reference with every stage of the run.
    Value& dict_input;
    Value& dict_warnings;
    std::string error_message = INITIAL_ERROR_MESSAGE;
    std::vector<std::unique_ptr<Structure>> structures;
    Value set_table_models_head = Value::set();
    Value set_all_blueprint_names = Value::set();
    Value set_auxiliary_model_names = Value::set();
    int n_structures = 0;
    int n_arrangements = 0;
    int n_models = 0;
    int n_unique_models = 0;
    int n_discarded_models = 0;
    int n_output = 0;

    // Builds the driver and writes the start line to standard output.
    explicit MainProcess(Value& dict_input, Value& dict_warnings = shared_warning_catalogue());
    ~MainProcess();
    MainProcess(const MainProcess&) = delete;
    MainProcess& operator=(const MainProcess&) = delete;

    // The whole run: structures (when none are held), arrangements, fits, counts, result list.
    void run_full();
    // The preview path: read the input files, then find the arrangements.
    void create_structures();
    void create_arrangement_objects();
    void count_objects();
    void create_object_list();
};

}  // namespace kv
