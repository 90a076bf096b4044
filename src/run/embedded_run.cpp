/*
 * Runs the batch tool inside a host process and fits bare points without input files. For a run,
 * stream buffers stand in for the terminal: progress lines are parsed and passed to the callback,
 * whose answer can set the stop flag, while the summary travels through a temporary file. For
 * points, the settings, library and driver are built directly, one arrangement is made from the
 * points, and its fits become JSON. There the matching model names must reach the driver before
 * prepare_models, and the fit comes after that.
 */
#include "run/embedded_run.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "fitting/atom_arrangement.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "run/configuration.h"
#include "run/json_stream.h"
#include "run/json_summary.h"
#include "run/main_process.h"
#include "run/pipeline.h"
#include "run/report.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// The batch tool's standard error taken apart line by line: its updating progress line ("F/N
// files, A arrangements, ..." ended by a carriage return) goes to the callback, every other
// line is kept. Workers may write too, so lines are put together under a lock.
class MessageBuffer : public std::streambuf {
  public:
    // Callback and stop flag are held by reference, so both must outlive the buffer.
    MessageBuffer(const EmbeddedProgressCallback& on_progress, std::atomic<int>& stop)
        : on_progress_(on_progress), stop_(stop) {}

    // Ends the current line first, so that a last message without a newline is not lost. It takes
    // no lock and empties the list, so call it once, after the writers have finished.
    std::vector<std::string> take_messages() {
        end_line();
        return std::move(messages_);
    }

  protected:
    // The buffer sets up no put area, so characters arrive here one at a time. Returning eof would
    // mark the stream as failed, hence not_eof.
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const std::lock_guard lock(mutex_);
        if (c == '\r' || c == '\n')
            end_line();
        else
            line_ += static_cast<char>(c);
        return c;
    }

  private:
    static constexpr const char* ERASE_TO_END = "\x1b[K";

    // When called from overflow the mutex is held, also during the callback, so the callback must
    // not write to this stream. Empty lines are dropped, which makes "\r\n" count as one line end.
    void end_line() {
        std::string line = std::move(line_);
        line_.clear();
        if (const auto at = line.find(ERASE_TO_END); at != std::string::npos) line.erase(at);
        if (line.empty()) return;
        EmbeddedProgress p;
        char tail = 0;
        // The fourth conversion proves that the whole word matched, since a mismatch after the
        // third number would still return 3. "3/10 files, 25 arrangements" yields 3, 10, 25 and
        // 's'; after "1 arrangement," the tail is ','.
        if (std::sscanf(line.c_str(), "%d/%d files, %d arrangement%c", &p.files_done, &p.n_files,
                        &p.arrangements_done, &tail) == 4) {
            if (on_progress_ && !on_progress_(p)) stop_.store(SIGINT);
            return;
        }
        messages_.push_back(std::move(line));
    }

    const EmbeddedProgressCallback& on_progress_;
    std::atomic<int>& stop_;
    std::mutex mutex_;
    std::string line_;
    std::vector<std::string> messages_;
};

// Output written to it is dropped.
class NullBuffer : public std::streambuf {
  protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// The process id keeps processes apart and the counter keeps calls within one process apart, so
// runs side by side get different names.
fs::path temporary_summary_path() {
    static std::atomic<long> counter{0};
    return fs::temp_directory_path() / ("kestrovan_embedded_" + std::to_string(::getpid()) + "_" +
                                        std::to_string(counter++) + ".json");
}

// A file that cannot be opened gives an empty string, which is how a run without a summary shows
// in summary_json. A failed removal is ignored.
std::string read_and_remove(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    std::error_code ec;
    fs::remove(path, ec);
    return text.str();
}

// The summary's members of one model, the fitted vertices added.
OrderedJson fit_json(const AtomArrangement& arrangement, const ListedFit& listed, size_t n_points) {
    const ModelFit& fit = *listed.fit;
    std::vector<std::string> parents;
    for (const std::string& p : listed.parents)
        if (p != ">") parents.push_back(p);
    // map_belts indexes the fitted atoms: the central atom first when the model has a vertex
    // there, then the points.
    const bool with_centre =
        get_fitted_atoms(arrangement, fit).size() > n_points && arrangement.n_central_atoms == 1;
    // Shifts atom indices to point indices. With a fitted centre, atom 3 is the third point,
    // vertices[2]; without one it is vertices[3].
    const size_t offset = with_centre ? 1 : 0;
    OrderedJson vertices = OrderedJson::array();
    // Filling with null first keeps one entry per point, in input order, even for a point that no
    // vertex is mapped to.
    for (size_t i = 0; i < n_points; ++i) vertices.push_back(nullptr);
    OrderedJson centre_vertex = nullptr;
    const Vec& centroid = arrangement.coordinates_fitted_centroid_cart;
    for (size_t k = 0; k < fit.belts_model.size() && k < fit.map_belts.size(); ++k) {
        // Entry k of map_belts names the atom that vertex k belongs to; a negative value means
        // none. Index 0 is dealt with first when there is a centre, so the unsigned subtraction
        // below cannot wrap.
        const int index = fit.map_belts[k];
        if (index < 0) continue;
        // belts_model is taken relative to the fitted centroid; adding the centroid puts the
        // vertex in the coordinates of the input points.
        const OrderedJson vertex = vec_json(add_vec(centroid, fit.belts_model[k]));
        if (with_centre && index == 0)
            centre_vertex = vertex;
        else if (static_cast<size_t>(index) - offset < n_points)
            vertices[static_cast<size_t>(index) - offset] = vertex;
    }
    OrderedJson json = model_json(fit, parents);
    json["vertices"] = vertices;
    json["centre_vertex"] = centre_vertex;
    return json;
}

bool is_finite(const Vec& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

EmbeddedRun run_batch_embedded(BatchOptions options, const EmbeddedProgressCallback& on_progress) {
    std::atomic<int> stop{0};
    MessageBuffer err_buffer(on_progress, stop);
    NullBuffer null_buffer;
    std::ostream err(&err_buffer);
    std::ostream human(&null_buffer);
    const fs::path summary_path = temporary_summary_path();
    options.json_path = summary_path.string();
    // The updating form of the progress line comes after every arrangement.
    options.progress = 1;
    options.err_is_terminal = true;
    options.stop_signal = &stop;
    EmbeddedRun run;
    run.status = run_batch(options, human, err);
    err.flush();
    run.summary_json = read_and_remove(summary_path);
    // Must follow run_batch, when no more lines are being written.
    run.messages = err_buffer.take_messages();
    return run;
}

std::string fit_points_json(const PointsFitRequest& request) {
    if (request.points.empty()) throw std::invalid_argument("a fit needs at least one point");
    for (const Vec& p : request.points)
        if (!is_finite(p)) throw std::invalid_argument("every point needs three finite numbers");
    if (request.centre && !is_finite(*request.centre))
        throw std::invalid_argument("the centre needs three finite numbers");

    BatchOptions options;
    options.models = request.models;
    options.assignments = request.assignments;
    options.config_dir = request.config_dir;
    Value dict_input = build_batch_settings(options);
    std::ostringstream config_messages;
    const BatchLibrary config = read_batch_library(options.config_dir, dict_input, config_messages);
    Value catalogue = create_warning_catalogue();
    NullBuffer null_buffer;
    std::ostream start_line(&null_buffer);
    MainProcess driver(dict_input, catalogue, config.full, *config.minimal, start_line);

    std::vector<ArrangementAtom> atoms;
    // The centre has to be the first atom, because fit_json takes index 0 as the centre and the
    // rest as points in request order. Labels run "Cen", "Lig1", "Lig2", or "Mol1", "Mol2" without
    // a centre.
    if (request.centre) atoms.push_back({"Cen", "Cen", *request.centre});
    const char* element = request.centre ? "Lig" : "Mol";
    for (size_t i = 0; i < request.points.size(); ++i)
        atoms.push_back({element + std::to_string(i + 1), element, request.points[i]});
    ArrangementSource source;
    source.file_name = "points";
    ArrangementResult result;
    result.arrangement = std::make_shared<AtomArrangement>(
        source, std::move(atoms), request.centre ? 1 : 0,
        request.centre ? ArrangementType::Coordination : ArrangementType::Molecule, dict_input,
        catalogue, driver.get_selected_library());
    for (const LibraryEntry& entry : result.arrangement->matching_blueprints)
        driver.set_all_blueprint_names.insert(Value(entry.name));
    driver.prepare_models();
    fit_arrangement_alone(result, driver, driver.get_auxiliary_model_names(),
                          get_number(dict_input, "delta_max"));
    // A failure is recorded in the result rather than returned, so it is turned into an exception
    // here, before the fits are read.
    if (!result.failure.empty()) throw std::runtime_error(result.failure);
    // A bare arrangement is one call's whole input: points no model can tell apart are refused
    // rather than answered with an empty list.
    if (const Value* coincident = result.dict_warnings.find(Value("coincident_ligands"));
        coincident && coincident->size() > 0)
        throw std::invalid_argument(
            "two or more points lie closer than 0.1 Angstrom to each other; no model can tell "
            "them apart");

    OrderedJson fits = OrderedJson::array();
    for (const ListedFit& listed : result.listed)
        fits.push_back(fit_json(*result.arrangement, listed, request.points.size()));
    return dump_json(fits);
}

}  // namespace kv
