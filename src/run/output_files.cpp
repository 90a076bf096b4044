/*
 * Writes the output files of a run in two steps: a text is staged as a temporary file in the
 * output folder, then linked or renamed to a name chosen from base, base_1 and so on.
 * place_quietly chooses and places, and record_result notes the outcome in the OutputContext;
 * write_output_file runs staging, placing and recording in a row. OutputPlacer queues staged files
 * instead, claims names on the calling thread and may leave the placing to a pool whose tasks
 * never touch the context. Its order is place or fail, then hand_over at will, then settle.
 * OutputFolderLock separately keeps a second run out of the folder.
 */
#include "run/output_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "geometry/output_file.h"
#include "record/settings.h"
#include "record/warnings.h"

namespace kv {

namespace fs = std::filesystem;

// No separator is added, so input_dir must bring its own: "run1/" gives "run1/kestrovan_output/",
// and an empty one gives a folder relative to the working directory.
std::string get_output_folder(const Value& dict_input) {
    return get_text(dict_input, "input_dir") + std::string(OUTPUT_FOLDER_NAME);
}

std::string sanitize_name_part(std::string_view part) {
    std::string out(part);
    for (char& c : out) {
        // Where char is signed, the bytes of a UTF-8 character such as "°" are negative and would
        // pass the test for control characters; the cast keeps them as they are. "a/b:c" becomes
        // "a_b_c".
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f) c = '_';
    }
    return out;
}

// The context keeps references to both records, so they must outlive it. The folder and the
// overwrite flag are read once here and do not follow later changes of the settings.
OutputContext::OutputContext(const Value& dict_input_, Value& dict_warnings_)
    : dict_input(dict_input_),
      dict_warnings(dict_warnings_),
      folder(get_output_folder(dict_input_)),
      overwrite(get_flag(dict_input_, "overwrite_output")) {}

namespace {

std::string all_numbers_taken() {
    return "all numbered names up to _" + std::to_string(MAX_FILE_NUMBER) + " are taken";
}

bool path_is_taken(const std::string& path) {
    // When the status cannot be read, the type is something other than not_found, so such a name
    // counts as taken too.
    std::error_code ec;
    // A dangling link counts as taken: nothing is ever written through a link.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Number 0 is the plain name: folder "f/", base "m" and ending ".cif" give "f/m.cif" for k = 0 and
// "f/m_2.cif" for k = 2. The folder must end in "/".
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
    // The slashes are stripped first because a path such as "link/" resolves to the folder behind
    // the link, which would hide the link from this test.
    if (!bare.empty() && get_path_kind(bare) == PathKind::symlink)
        throw fs::filesystem_error("is a symbolic link", folder,
                                   std::make_error_code(std::errc::too_many_symbolic_link_levels));
    fs::create_directory(folder, ec);
    // An existing entry is no error yet; the next test tells a folder, which is fine, from a file
    // of the same name, which is not.
    if (ec && ec != std::errc::file_exists) throw fs::filesystem_error("cannot create", folder, ec);
    if (!fs::is_directory(folder, ec))
        throw fs::filesystem_error("not a folder", folder,
                                   std::make_error_code(std::errc::not_a_directory));
}

// Sorts folder failures for check_staging_folder: these count as refused and end in a warning, all
// others, a symbolic link included, as unforeseen.
bool is_permission_error(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
           ec == std::errc::read_only_file_system;
}

// The first of base+ending, base_1+ending, ... that is not claimed and, without overwrite, not
// taken; none when all numbers are.
std::optional<std::string> choose_name(const std::string& folder, const std::string& base,
                                       const std::string& ending, bool overwrite,
                                       const std::unordered_set<std::string>& claimed) {
    // Tries up to 1000 names, the plain one and the numbers 1 to 999. With overwrite, base "m" and
    // "m.cif" already claimed, the result is "m_1.cif", whether or not that file exists.
    for (int k = 0; k <= MAX_FILE_NUMBER; ++k) {
        std::string path = numbered_name(folder, base, ending, k);
        if (claimed.count(path)) continue;
        if (!overwrite && path_is_taken(path)) continue;
        return path;
    }
    return std::nullopt;
}

// Puts the finished temporary file under `target`: where nothing stands, or (overwrite)
// replacing a regular file, never a link or anything else. A file that appeared since the name
// was chosen is never replaced without overwrite. "" or the reason; the temporary file is gone
// either way, except when the name is taken without overwrite (`taken`), so that the caller can
// try the next name.
std::string place_at(TemporaryFile& temp, const std::string& target, bool overwrite, bool& taken) {
    taken = false;
    // Placing without replacement comes first even with overwrite: the attempt itself tells
    // whether the name is free, so no gap opens between a test and the placing.
    int error = temp.place_new(target);
    if (error == 0) return "";
    if (error == EEXIST && !overwrite) {
        taken = true;
        return std::strerror(error);
    }
    if (error == EEXIST) {
        // Only an existing target that passes this check is replaced; for any other the temporary
        // file is dropped and the target stays untouched.
        if (std::string why = check_output_target(target); !why.empty()) {
            temp.remove();
            return "'" + target + "' " + why + "; it was left as it is";
        }
        error = temp.replace(target);
        if (error == 0) return "";
    }
    temp.remove();
    return std::strerror(error);
}

// Touches the context's claimed and written lists but neither skipped nor the warnings; these are
// left to record_result, so the quiet writer can hand its reason to the caller instead.
WriteResult place_quietly(OutputContext& context, const std::string& base,
                          const std::string& ending, StagedFile& staged, std::string& reason) {
    // Without a usable folder no name can be tried, so the failure and reason found while staging
    // are passed on unchanged.
    if (staged.folder_failed) {
        reason = staged.reason;
        return staged.failure;
    }
    const std::string safe_base = sanitize_name_part(base);
    const std::string safe_ending = sanitize_name_part(ending);
    if (staged.temp.empty()) {
        // Nothing to place; the reason is the one a write in one step would have given.
        reason =
            choose_name(context.folder, safe_base, safe_ending, context.overwrite, context.claimed)
                ? staged.reason
                : all_numbers_taken();
        return WriteResult::refused;
    }
    // Existing files are not looked up beforehand. Without overwrite, place_at reports a name as
    // taken and the loop goes on with the next number; with overwrite, taken stays false, so the
    // first unclaimed name decides the outcome.
    for (int k = 0; k <= MAX_FILE_NUMBER; ++k) {
        std::string path = numbered_name(context.folder, safe_base, safe_ending, k);
        if (context.claimed.count(path)) continue;
        bool taken = false;
        reason = place_at(staged.temp, path, context.overwrite, taken);
        // With overwrite a refused name is claimed as well, so that no later name depends on
        // whether this file was written.
        if (reason.empty() || context.overwrite) context.claimed.insert(path);
        if (reason.empty()) {
            context.written.push_back(std::move(path));
            return WriteResult::written;
        }
        // Another number would not help against a full disk or missing permission, so only a taken
        // name continues the loop. place_at has already removed the temporary file here.
        if (!taken) return WriteResult::refused;
    }
    // place_at kept the temporary file after each taken name for the next try; with no number left
    // it has to be removed here.
    staged.temp.remove();
    reason = all_numbers_taken();
    return WriteResult::refused;
}

WriteResult record_result(OutputContext& context, const std::string& base,
                          const std::string& ending, WriteResult result, const std::string& reason,
                          const std::string& name_output_file) {
    // A written file needs no record here, as whoever placed it has already added its final path,
    // possibly numbered, to the written list.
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

void record_unforeseen(OutputContext& context, const std::string& what,
                       const std::string& message) {
    context.skipped.push_back({what, message});
    context.error_message = "Couldn't write the output file '" + what + "': " + message;
}

}  // namespace

OutputFolderLock::~OutputFolderLock() {
    // Closing the descriptor releases the lock, while the lock file itself stays in the folder. A
    // default or moved-from object holds -1 and closes nothing.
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
    // O_NOFOLLOW makes a link under the lock name fail instead of opening its target, and
    // O_CLOEXEC keeps a program started by this run from inheriting the descriptor and with it the
    // lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot lock the output folder '" + folder + "': " + std::strerror(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The error is saved before close, which may change errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return "another run is writing into the output folder '" + folder +
                   "'; wait until it ends or choose another folder";
        return "cannot lock the output folder '" + folder + "': " + std::strerror(error);
    }
    // An earlier lock is given up only once the new one is held, so a failed take leaves the
    // object as it was.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return "";
}

std::optional<std::string> get_file(const std::string& folder, const std::string& base,
                                    const std::string& ending, bool overwrite,
                                    const std::unordered_set<std::string>& claimed) {
    make_folder(folder);
    return choose_name(folder, base, ending, overwrite, claimed);
}

// Turns the exceptions of make_folder into a StagedFile, so a folder failure travels the same way
// as a failed write and is reported when the file is placed.
std::optional<StagedFile> check_staging_folder(const std::string& folder) {
    try {
        make_folder(folder);
    } catch (const fs::filesystem_error& e) {
        StagedFile failed;
        const bool link = e.code() == std::errc::too_many_symbolic_link_levels;
        failed.reason = "the output folder '" + folder + "' cannot be used: " +
                        (link ? "it is a symbolic link" : e.code().message());
        failed.failure =
            is_permission_error(e.code()) ? WriteResult::refused : WriteResult::unforeseen;
        failed.folder_failed = true;
        return failed;
    }
    return std::nullopt;
}

StagedFile stage_into_checked_folder(const std::string& folder, std::string_view text) {
    StagedFile staged;
    // folder_failed stays false here: the folder is usable and only this file could not be
    // written, so place_quietly still checks whether a name would have been free.
    if (const int error = staged.temp.write(folder, text); error != 0) {
        staged.reason = std::strerror(error);
        staged.failure = WriteResult::refused;
    }
    return staged;
}

StagedFile stage_output_file(const std::string& folder, std::string_view text) {
    if (std::optional<StagedFile> failed = check_staging_folder(folder)) return std::move(*failed);
    return stage_into_checked_folder(folder, text);
}

WriteResult place_output_file(OutputContext& context, const std::string& base,
                              const std::string& ending, StagedFile& staged,
                              const std::string& name_output_file) {
    std::string reason;
    const WriteResult result = place_quietly(context, base, ending, staged, reason);
    return record_result(context, base, ending, result, reason, name_output_file);
}

WriteResult write_output_file_quietly(OutputContext& context, const std::string& base,
                                      const std::string& ending, const std::string& text,
                                      std::string& reason) {
    StagedFile staged = stage_output_file(context.folder, text);
    return place_quietly(context, base, ending, staged, reason);
}

WriteResult write_output_file(OutputContext& context, const std::string& base,
                              const std::string& ending, const std::string& text,
                              const std::string& name_output_file) {
    StagedFile staged = stage_output_file(context.folder, text);
    return place_output_file(context, base, ending, staged, name_output_file);
}

}  // namespace kv

namespace kv {

OutputPlacer::OutputPlacer(OutputContext& context, int n_threads) : context_(context) {
    // Without overwrite the choice of a name depends on which files exist at that moment, so
    // placing must stay in sequence on the owner's thread; the pool is made only when names follow
    // from the claims alone.
    if (n_threads > 0 && context.overwrite) pool_ = std::make_unique<WorkPool>(n_threads);
}

OutputPlacer::~OutputPlacer() {
    settle();
}

void OutputPlacer::place(const std::string& base, const std::string& ending,
                         std::shared_ptr<StagedFile> staged, const std::string& name_output_file) {
    // The entry is queued before anything is tried, so a file that fails early still gets its
    // record in its turn. Its result starts as refused, which the early return for exhausted
    // numbers relies on.
    Handed& handed = handed_.emplace_back();
    handed.base = base;
    handed.ending = ending;
    handed.name_output_file = name_output_file;
    handed.staged = std::move(staged);
    StagedFile& file = *handed.staged;
    try {
        // A file that failed staging has nothing to link, so it takes the direct path even when
        // there is a pool.
        if (!pool_ || file.folder_failed || file.temp.empty()) {
            handed.result = place_quietly(context_, base, ending, file, handed.reason);
            return;
        }
        const std::optional<std::string> path =
            choose_name(context_.folder, sanitize_name_part(base), sanitize_name_part(ending), true,
                        context_.claimed);
        if (!path) {
            file.temp.remove();
            handed.reason = all_numbers_taken();
            return;
        }
        // The claim is made now, before the file exists, so that a second "m.cif" handed over in
        // the meantime gets "m_1.cif" and two tasks never aim at one path.
        context_.claimed.insert(*path);
        handed.path = *path;
    } catch (const std::exception& e) {
        // The entry stays queued with its message but is not submitted, so no task touches it and
        // it is recorded as skipped.
        handed.unforeseen = e.what();
        return;
    }
    // A deque keeps its elements in place as it grows at the end.
    unsubmitted_.push_back(&handed);
}

void OutputPlacer::hand_over() {
    if (!unsubmitted_.empty()) {
        // The list is emptied while the batch keeps the pointers, so no entry is submitted twice.
        // The entries must stay in the queue until their task is done.
        std::vector<Handed*> batch = std::exchange(unsubmitted_, {});
        const std::shared_future<void> placed = pool_->submit([batch] {
            for (Handed* h : batch) {
                // Caught per file, so that one failure leaves the rest of the batch to be placed.
                try {
                    bool taken = false;
                    h->reason = place_at(h->staged->temp, h->path, true, taken);
                    h->result = h->reason.empty() ? WriteResult::written : WriteResult::refused;
                } catch (const std::exception& e) {
                    h->unforeseen = e.what();
                }
            }
        });
        // Only this thread reads the futures; the task touches the other members.
        for (Handed* h : batch) h->placed = placed;
    }
    // What is placed already is recorded now, in order, so that little is left for the end
    // (40,000 records of one large structure took the last 10 ms of its run).
    while (!handed_.empty()) {
        // Recording stops at the first file whose batch is still running, even if later ones are
        // done, because records must follow handing order. An entry without a future was settled
        // in place or fail and never blocks.
        Handed& front = handed_.front();
        if (front.placed.valid() &&
            front.placed.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            break;
        record(front);
        handed_.pop_front();
    }
}

void OutputPlacer::record(Handed& handed) {
    if (handed.placed.valid()) {
        // Waits for the batch and must come before result, reason and unforeseen are read, since
        // the task writes them on another thread.
        handed.placed.get();
        // Only files placed by the pool are added here; place_quietly has already listed those
        // placed directly, and adding them again would count them twice.
        if (handed.result == WriteResult::written && handed.unforeseen.empty())
            context_.written.push_back(std::move(handed.path));
    }
    if (!handed.unforeseen.empty()) {
        record_unforeseen(context_, handed.base + handed.ending, handed.unforeseen);
        return;
    }
    record_result(context_, handed.base, handed.ending, handed.result, handed.reason,
                  handed.name_output_file);
}

void OutputPlacer::fail(const std::string& what, const std::string& message) {
    // The entry has no staged file and no future; its message alone sends it to record_unforeseen
    // when its turn comes.
    Handed& handed = handed_.emplace_back();
    handed.base = what;
    handed.unforeseen = message;
}

void OutputPlacer::settle() {
    // Files not yet submitted must go to the pool first: without a future, record would take them
    // for finished and report them as refused. The loop after it then waits wherever a batch is
    // still running.
    if (pool_) hand_over();
    for (Handed& handed : handed_) record(handed);
    handed_.clear();
}

}  // namespace kv
