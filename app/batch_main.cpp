// kestrovan-batch: the run pipeline from the command line, for scripts, clusters and tests.
#include <CLI/CLI.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "run/batch.h"

int main(int argc, char** argv) {
    CLI::App app{
        "Kestrovan batch tool: fits model polyhedra to atom arrangements of crystal "
        "structures"};
    kv::BatchOptions opt;
    app.add_option("files", opt.files, "structure files (CIF, XYZ)");
    app.add_option("--settings", opt.settings_path,
                   "settings file: lines 'key';literal as in settings.cfg");
    app.add_option("--set", opt.assignments, "one setting KEY=LITERAL; repeatable")
        ->allow_extra_args(false);
    app.add_option("--central", opt.central, "central atom criteria, e.g. \"Fe, Co\"");
    app.add_option("--ligand", opt.ligand, "ligand atom criteria, e.g. \"O (r = 2.3)\"");
    app.add_option("--molecule", opt.molecule, "molecular connectivity criteria");
    app.add_option("--models", opt.models, "model criteria, e.g. \"octahedron~\"");
    app.add_flag("--preview", opt.preview, "read structures and find arrangements only; no fits");
    app.add_option("--json", opt.json_path, "machine-readable summary (\"-\": standard output)");
    app.add_flag("--list-models", opt.list_models, "print the model library instead of running");
    app.add_option("--config-dir", opt.config_dir,
                   "folder of custom_models.cfg, blocked_models.cfg and settings.cfg "
                   "(default: the working directory)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    return kv::run_batch(opt, std::cout, std::cerr);
}
