#include "run/output_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "record/settings.h"
#include "record/warnings.h"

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

// Writes `text` into a new file of its own in `folder`; 0 or the errno of the failure, in which
// case no file is left behind.
int write_temporary(const std::string& folder, const std::string& text, std::string& temp_path) {
    static unsigned long counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path = folder + ".kestrovan_tmp_" + std::to_string(::getpid()) + "_" +
                    std::to_string(++counter);
        const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        size_t done = 0;
        int error = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            done += static_cast<size_t>(n);
        }
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error != 0) ::unlink(temp_path.c_str());
        return error;
    }
    return EEXIST;
}

// Puts the finished temporary file under `target`: replacing what is there (overwrite), or only
// if nothing is there (a hard link fails on an existing name, so a file that appeared since the
// name was chosen is never replaced). 0 or the errno; the temporary file is gone on success.
int place_file(const std::string& temp_path, const std::string& target, bool overwrite) {
    if (overwrite) return ::rename(temp_path.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (::link(temp_path.c_str(), target.c_str()) == 0) {
        ::unlink(temp_path.c_str());
        return 0;
    }
    const int error = errno;
    if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != EMLINK) return error;
    // A file system without hard links: check, then rename.
    if (path_is_taken(target)) return EEXIST;
    return ::rename(temp_path.c_str(), target.c_str()) == 0 ? 0 : errno;
}

}  // namespace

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
            reason =
                "the output folder '" + context.folder + "' cannot be used: " + e.code().message();
            return is_permission_error(e.code()) ? WriteResult::refused : WriteResult::unforeseen;
        }
        if (!target) {
            if (!temp_path.empty()) ::unlink(temp_path.c_str());
            reason = "all numbered names up to _" + std::to_string(MAX_FILE_NUMBER) + " are taken";
            return WriteResult::refused;
        }
        if (temp_path.empty()) {
            const int error = write_temporary(context.folder, text, temp_path);
            if (error != 0) {
                reason = std::strerror(error);
                return WriteResult::refused;
            }
        }
        const int error = place_file(temp_path, *target, context.overwrite);
        if (error == 0) {
            context.claimed.insert(*target);
            context.written.push_back(*target);
            return WriteResult::written;
        }
        if (error == EEXIST && !context.overwrite) continue;
        ::unlink(temp_path.c_str());
        reason = std::strerror(error);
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

}  // namespace kv
