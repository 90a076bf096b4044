// kestrovan._core: the compiled half of the Python package. It hands the batch tool's run, its
// model listing and the fit of a bare arrangement to the core with the GIL released, and turns
// the progress of a run into calls of a Python callable. The package (kestrovan/__init__.py)
// turns arguments and results into Python objects.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "run/embedded_run.h"

namespace py = pybind11;

namespace {

struct RunArguments {
    std::vector<std::string> files;
    std::vector<std::string> assignments;
    std::string central, ligand, molecule, models;
    int jobs = 0;
    std::string output_dir;
    std::string config_dir = ".";
    bool preview = false;
    bool list_models = false;
};

// (exit status, summary JSON text, messages). The callback gets (files done, files, arrangements
// done); returning False or raising stops the run, and what it raised is raised again here.
py::tuple run_batch(const RunArguments& arguments, py::object progress) {
    kv::BatchOptions options;
    options.files = arguments.files;
    options.assignments = arguments.assignments;
    options.central = arguments.central;
    options.ligand = arguments.ligand;
    options.molecule = arguments.molecule;
    options.models = arguments.models;
    options.jobs = arguments.jobs;
    options.output_dir = arguments.output_dir;
    options.config_dir = arguments.config_dir;
    options.preview = arguments.preview;
    options.list_models = arguments.list_models;

    std::optional<py::error_already_set> raised;
    // Progress is also where Ctrl-C reaches a long run.
    const kv::EmbeddedProgressCallback on_progress = [&](const kv::EmbeddedProgress& p) {
        py::gil_scoped_acquire gil;
        if (raised) return false;
        try {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (!progress.is_none()) {
                const py::object answer = progress(p.files_done, p.n_files, p.arrangements_done);
                if (answer.is(py::bool_(false))) return false;
            }
        } catch (py::error_already_set& e) {
            raised.emplace(std::move(e));
            return false;
        }
        return true;
    };
    kv::EmbeddedRun run;
    {
        py::gil_scoped_release release;
        run = kv::run_batch_embedded(options, on_progress);
    }
    if (raised) throw std::move(*raised);
    return py::make_tuple(run.status, py::bytes(run.summary_json), run.messages);
}

std::string fit_points(const std::vector<kv::Vec>& points, std::optional<kv::Vec> centre,
                       const std::string& models, const std::vector<std::string>& assignments,
                       const std::string& config_dir) {
    kv::PointsFitRequest request{points, centre, models, assignments, config_dir};
    py::gil_scoped_release release;
    return kv::fit_points_json(request);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "Compiled core of the kestrovan package; use the functions of kestrovan itself.";
    py::class_<RunArguments>(m, "RunArguments")
        .def(py::init<>())
        .def_readwrite("files", &RunArguments::files)
        .def_readwrite("assignments", &RunArguments::assignments)
        .def_readwrite("central", &RunArguments::central)
        .def_readwrite("ligand", &RunArguments::ligand)
        .def_readwrite("molecule", &RunArguments::molecule)
        .def_readwrite("models", &RunArguments::models)
        .def_readwrite("jobs", &RunArguments::jobs)
        .def_readwrite("output_dir", &RunArguments::output_dir)
        .def_readwrite("config_dir", &RunArguments::config_dir)
        .def_readwrite("preview", &RunArguments::preview)
        .def_readwrite("list_models", &RunArguments::list_models);
    m.def("run_batch", &run_batch, py::arg("arguments"), py::arg("progress") = py::none());
    m.def("fit_points", &fit_points, py::arg("points"), py::arg("centre"), py::arg("models"),
          py::arg("assignments"), py::arg("config_dir"));
    m.attr("BATCH_DONE") = static_cast<int>(kv::BATCH_DONE);
    m.attr("BATCH_RUN_FAILED") = static_cast<int>(kv::BATCH_RUN_FAILED);
    m.attr("BATCH_BAD_ARGUMENTS") = static_cast<int>(kv::BATCH_BAD_ARGUMENTS);
    m.attr("BATCH_FILES_SKIPPED") = static_cast<int>(kv::BATCH_FILES_SKIPPED);
}
