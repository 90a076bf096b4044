// kestrovan-batch: the run pipeline from the command line, for scripts, clusters and tests.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "geometry/output_file.h"
#include "run/batch.h"

namespace {

// The signal that asked the run to stop; read by the pipeline between arrangements.
std::atomic<int> stop_signal{0};
// A signal handler may use an atomic only if it is lock-free: with a hidden lock, a handler that
// interrupts the thread holding it would wait for ever. On such a platform the build stops here.
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// Only stores the number, since little else is allowed in a signal handler. 0 stands for no
// signal, and a later signal overwrites an earlier one: SIGINT then SIGTERM leaves SIGTERM.
extern "C" void request_stop(int signal) {
    stop_signal.store(signal);
}

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    // A reader that goes away (standard output into "| head -1") ends the run as SIGTERM does:
    // the files in hand are finished and the temporary ones removed.
    for (int signal : {SIGINT, SIGTERM, SIGPIPE}) sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Kestrovan batch tool: fits model polyhedra to atom arrangements of crystal "
        "structures"};
    kv::BatchOptions opt;
    bool progress = false, quiet = false;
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
    app.add_option("--files-from", opt.files_from,
                   "more input files, one path a line (\"-\": standard input)");
    app.add_option("--jobs", opt.jobs, "worker threads (default: all cores)")
        ->check(CLI::PositiveNumber);
    app.add_option("--shard", opt.shard, "process only inputs i with i mod N = K-1 (K/N)");
    app.add_option("--output-dir", opt.output_dir,
                   "write every output file and kestrovan_summary.json into this folder");
    app.add_option("--merge", opt.merge_dirs,
                   "merge the shard output folders into the --output-dir folder")
        ->allow_extra_args(true);
    app.add_option("--config-dir", opt.config_dir,
                   "folder of custom_models.cfg, blocked_models.cfg and settings.cfg "
                   "(default: the working directory)");
    std::vector<std::string> shape_map;
    app.add_option("--shape-map", shape_map, "A,B PATH.png: plot S(A) against S(B), CSV beside it")
        ->expected(2)
        ->allow_extra_args(false);
    auto* shown = app.add_flag("--progress", progress, "progress on standard error");
    app.add_flag("--quiet", quiet, "no progress")->excludes(shown);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    if (shape_map.size() == 2) {
        opt.shape_map = shape_map[0];
        opt.shape_map_png = shape_map[1];
    }
    opt.err_is_terminal = ::isatty(STDERR_FILENO) != 0;
    opt.progress = progress ? 1 : quiet ? 0 : -1;
    opt.stop_signal = &stop_signal;
    install_stop_handlers();
    // The run's results are left to the end of the process rather than freed one by one (tens
    // of milliseconds on a large cell, on one thread); held from a global, they stay reachable.
    // While this is the only thread: growing the table of open files later stalls every thread.
    kv::reserve_unnamed_file_descriptors();
    static auto* leftovers = new std::vector<std::shared_ptr<void>>;
    opt.leftovers = leftovers;
    return kv::run_batch(opt, std::cout, std::cerr);
}
