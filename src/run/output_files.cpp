#include "run/output_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "geometry/number_format.h"
#include "geometry/output_file.h"
#include "hull_voronoi/convex_hull.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "run/main_process.h"
#include "run/minicif.h"
#include "run/report.h"
#include "run/tables.h"

namespace kv {

namespace fs = std::filesystem;

std::string get_output_folder(const Value& dict_input) {
    return get_text(dict_input, "input_dir") + std::string(OUTPUT_FOLDER_NAME);
}

std::string sanitize_name_part(std::string_view part) {
    std::string out(part);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f) c = '_';
    }
    return out;
}

OutputContext::OutputContext(const Value& dict_input_, Value& dict_warnings_)
    : dict_input(dict_input_),
      dict_warnings(dict_warnings_),
      folder(get_output_folder(dict_input_)),
      overwrite(get_flag(dict_input_, "overwrite_output")) {}

namespace {

bool path_is_taken(const std::string& path) {
    std::error_code ec;
    // A dangling link counts as taken: nothing is ever written through a link.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

std::string numbered_name(const std::string& folder, const std::string& base,
                          const std::string& ending, int k) {
    return folder + base + (k == 0 ? "" : "_" + std::to_string(k)) + ending;
}

void make_folder(const std::string& folder) {
    std::error_code ec;
    // Output goes into a folder, never through a link: a link planted in place of the output
    // folder would send every file elsewhere.
    std::string bare = folder;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    if (!bare.empty() && get_path_kind(bare) == PathKind::symlink)
        throw fs::filesystem_error("is a symbolic link", folder,
                                   std::make_error_code(std::errc::too_many_symbolic_link_levels));
    fs::create_directory(folder, ec);
    if (ec && ec != std::errc::file_exists) throw fs::filesystem_error("cannot create", folder, ec);
    if (!fs::is_directory(folder, ec))
        throw fs::filesystem_error("not a folder", folder,
                                   std::make_error_code(std::errc::not_a_directory));
}

bool is_permission_error(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
           ec == std::errc::read_only_file_system;
}

// Puts the finished temporary file under `target`: replacing a regular file there (overwrite,
// never a link or anything else), or only if nothing is there (a hard link fails on an
// existing name, so a file that appeared since the name was chosen is never replaced). "" or
// the reason; the temporary file is gone either way, except when the name was taken since
// (`taken`), so that the caller can try the next name.
std::string place_file(const std::string& temp_path, const std::string& target, bool overwrite,
                       bool& taken) {
    taken = false;
    if (overwrite) {
        if (std::string why = check_output_target(target); !why.empty()) {
            ::unlink(temp_path.c_str());
            return "'" + target + "' " + why + "; it was left as it is";
        }
        return place_temporary_file(temp_path, target);
    }
    if (::link(temp_path.c_str(), target.c_str()) == 0) {
        ::unlink(temp_path.c_str());
        return "";
    }
    int error = errno;
    if (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK) {
        // A file system without hard links: check, then rename.
        error = path_is_taken(target)                              ? EEXIST
                : ::rename(temp_path.c_str(), target.c_str()) == 0 ? 0
                                                                   : errno;
        if (error == 0) return "";
    }
    if (error == EEXIST) {
        taken = true;
        return std::strerror(error);
    }
    ::unlink(temp_path.c_str());
    return std::strerror(error);
}

}  // namespace

OutputFolderLock::~OutputFolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

OutputFolderLock::OutputFolderLock(OutputFolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

std::string OutputFolderLock::take(const std::string& folder) {
    try {
        make_folder(folder);
    } catch (const fs::filesystem_error& e) {
        const bool link = e.code() == std::errc::too_many_symbolic_link_levels;
        return "cannot use the output folder '" + folder +
               "': " + (link ? "it is a symbolic link" : e.code().message());
    }
    const std::string path = folder + std::string(OUTPUT_LOCK_NAME);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot lock the output folder '" + folder + "': " + std::strerror(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return "another run is writing into the output folder '" + folder +
                   "'; wait until it ends or choose another folder";
        return "cannot lock the output folder '" + folder + "': " + std::strerror(error);
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return "";
}

std::optional<std::string> get_file(const std::string& folder, const std::string& base,
                                    const std::string& ending, bool overwrite,
                                    const std::set<std::string>& claimed) {
    make_folder(folder);
    for (int k = 0; k <= MAX_FILE_NUMBER; ++k) {
        std::string path = numbered_name(folder, base, ending, k);
        if (claimed.count(path)) continue;
        if (!overwrite && path_is_taken(path)) continue;
        return path;
    }
    return std::nullopt;
}

WriteResult write_output_file_quietly(OutputContext& context, const std::string& base,
                                      const std::string& ending, const std::string& text,
                                      std::string& reason) {
    const std::string safe_base = sanitize_name_part(base);
    const std::string safe_ending = sanitize_name_part(ending);
    std::string temp_path;
    // The name is chosen again when a file appears under it before it is placed.
    for (int attempt = 0; attempt <= MAX_FILE_NUMBER; ++attempt) {
        std::optional<std::string> target;
        try {
            target = get_file(context.folder, safe_base, safe_ending, context.overwrite,
                              context.claimed);
        } catch (const fs::filesystem_error& e) {
            if (!temp_path.empty()) ::unlink(temp_path.c_str());
            const bool link = e.code() == std::errc::too_many_symbolic_link_levels;
            reason = "the output folder '" + context.folder +
                     "' cannot be used: " + (link ? "it is a symbolic link" : e.code().message());
            return is_permission_error(e.code()) ? WriteResult::refused : WriteResult::unforeseen;
        }
        if (!target) {
            if (!temp_path.empty()) ::unlink(temp_path.c_str());
            reason = "all numbered names up to _" + std::to_string(MAX_FILE_NUMBER) + " are taken";
            return WriteResult::refused;
        }
        if (temp_path.empty()) {
            const int error = write_temporary_file(context.folder, text, temp_path);
            if (error != 0) {
                reason = std::strerror(error);
                return WriteResult::refused;
            }
        }
        bool taken = false;
        reason = place_file(temp_path, *target, context.overwrite, taken);
        if (reason.empty()) {
            context.claimed.insert(*target);
            context.written.push_back(*target);
            return WriteResult::written;
        }
        if (taken) continue;
        return WriteResult::refused;
    }
    ::unlink(temp_path.c_str());
    reason = "no free name";
    return WriteResult::refused;
}

WriteResult write_output_file(OutputContext& context, const std::string& base,
                              const std::string& ending, const std::string& text,
                              const std::string& name_output_file) {
    std::string reason;
    const WriteResult result = write_output_file_quietly(context, base, ending, text, reason);
    if (result == WriteResult::written) return result;
    const std::string path = context.folder + sanitize_name_part(base) + ending;
    context.skipped.push_back({path, reason});
    if (result == WriteResult::refused) {
        add_warning(context.dict_warnings, "writing_permission_denied",
                    {{Value("name_output_file"), Value(name_output_file)}});
    } else {
        context.error_message = "Couldn't write the output file '" + path + "': " + reason;
    }
    return result;
}

namespace {

bool is_unhullable_shape(const std::string& shape_type) {
    return shape_type == "regular" || shape_type == "planar" || shape_type == "planar*" ||
           shape_type == "linear";
}

void build_model_hull(const AtomArrangement& arrangement, ModelFit& fit, Value& dict_warnings) {
    try {
        fit.model_hull = std::make_shared<const ConvexHull>(fit.belts_model, true);
        return;
    } catch (const std::exception&) {
        fit.model_hull.reset();
    }
    const bool due = fit.n_belts() > 1 &&
                     !(fit.model && is_unhullable_shape(fit.model->shape_type)) &&
                     arrangement.delta_planar > 0.1;
    if (!due) return;
    add_warning(dict_warnings, "convex_hull_model",
                {{Value("file_name"), Value(arrangement.source.file_name)},
                 {Value("coordinates"),
                  Value(rounded_vec_string(arrangement.coordinates_fitted_centroid_fract, 3))},
                 {Value("composition"), Value(arrangement.identifier)},
                 {Value("model_name"), Value(fit.name)}});
}

// The reported models of an arrangement as indices into its model_objects.
std::vector<int> choose_models_to_write_home_about(const AtomArrangement& arrangement,
                                                   bool only_best) {
    std::vector<int> chosen;
    const auto& models = arrangement.model_objects;
    if (only_best && !models.empty()) {
        int best = 0;
        for (int i = 1; i < static_cast<int>(models.size()); ++i)
            if (models[i].delta_taxed < models[best].delta_taxed) best = i;
        chosen.push_back(best);
        return chosen;
    }
    for (int i = 0; i < static_cast<int>(models.size()); ++i) chosen.push_back(i);
    return chosen;
}

// Runs one writer; a failure nobody foresaw skips that file only.
template <class Writer>
void guarded(OutputContext& context, const std::string& what, Writer&& writer) {
    try {
        writer();
    } catch (const RunFailure&) {
        throw;
    } catch (const std::exception& e) {
        context.skipped.push_back({what, e.what()});
        context.error_message = "Couldn't write the output file '" + what + "': " + e.what();
    }
}

}  // namespace

void write_arrangement_outputs(const Structure& structure, AtomArrangement& arrangement,
                               OutputContext& context) {
    const Value& dict_input = context.dict_input;
    const bool any_minicif =
        get_flag(dict_input, "output_minicart") || get_flag(dict_input, "output_minifract");
    arrangement.models_to_write_home_about = choose_models_to_write_home_about(
        arrangement, get_flag(dict_input, "output_only_best_model"));
    for (int index : arrangement.models_to_write_home_about) {
        ModelFit& fit = arrangement.model_objects[index];
        build_model_hull(arrangement, fit, context.dict_warnings);
        if (any_minicif)
            guarded(context,
                    get_minicif_base_name(structure, arrangement, fit, MinicifKind::minicart,
                                          dict_input),
                    [&] { write_minicifs(structure, arrangement, fit, context); });
    }
    const std::string report = get_report_name(structure, arrangement);
    if (get_flag(dict_input, "output_general"))
        guarded(context, report + ".out",
                [&] { write_general_output(structure, arrangement, context); });
    if (get_flag(dict_input, "output_atom_specific"))
        guarded(context, report + ".aso",
                [&] { write_atom_specific_output(structure, arrangement, context); });
}

OutputContext write_output_files(MainProcess& process) {
    OutputContext context(process.dict_input, process.dict_warnings);
    const Value& dict_input = process.dict_input;
    process.n_output = 0;
    for (const auto& structure : process.structures)
        for (const auto& arrangement : structure->arrangement_objects)
            write_arrangement_outputs(*structure, *arrangement, context);
    if (get_flag(dict_input, "output_tables")) {
        guarded(context, "real_atom_arrangements.csv",
                [&] { write_table_arrangements(process, context); });
        guarded(context, "model_fits.csv", [&] { write_table_models(process, context); });
    }
    process.n_output = context.n_written();
    if (!context.error_message.empty()) process.error_message = context.error_message;
    if (get_flag(dict_input, "output_log")) {
        write_logfile(process, context);
        process.n_output = context.n_written();
    }
    return context;
}

}  // namespace kv
