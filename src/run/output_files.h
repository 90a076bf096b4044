// Output files of a run: the output folder beside the input files, file names made safe from
// the input texts they are built from, the choice between overwriting and numbered copies
// (name_1 ... name_999), and whole-file writes through a temporary file created exclusively
// under an unpredictable name in the same folder (geometry/output_file.h) that is renamed into
// place (without replacing anything when the name is free or overwrite is off), so a refused or
// broken write never leaves a partial file under a reported name. Only a regular file is ever
// replaced: a link or anything else at an output name, or in place of the output folder,
// refuses the file.
//
// A write is two steps, so that the costly one runs in parallel: staging (the folder made, the
// text written into a temporary file) needs nothing but the folder and may run on any thread;
// placing (choosing the name, which depends on the files placed before, and renaming) is decided
// by the one thread that owns the OutputContext, in output order. With overwrite a name depends
// on nothing but the names claimed before it, so an OutputPlacer lets threads of its own make the
// links once the owner has claimed the names.
#pragma once

#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "crystal/structure.h"
#include "fitting/atom_arrangement.h"
#include "geometry/output_file.h"
#include "record/value.h"
#include "run/work_pool.h"

namespace kv {

// Name of the output folder inside input_dir.
inline constexpr std::string_view OUTPUT_FOLDER_NAME = "kestrovan_output/";
// Highest number of a numbered copy.
inline constexpr int MAX_FILE_NUMBER = 999;

// "{input_dir}kestrovan_output/".
std::string get_output_folder(const Value& dict_input);

// A file-name part built from input (file names, atom labels, model names) made safe: every
// "/", backslash, ":" (drive letters), NUL and other control character becomes "_", so the
// part can name nothing outside the folder it is written to. Other characters are kept.
std::string sanitize_name_part(std::string_view part);

// A file that the output step did not write, with the reason.
struct SkippedOutput {
    std::string path;
    std::string message;
};

// What the writers of one output step share. Built by the driver for each output step.
struct OutputContext {
    const Value& dict_input;
    Value& dict_warnings;
    std::string folder;  // output folder, ending in "/"
    bool overwrite = true;
    // Paths written in this step, and with overwrite also those tried and refused: an
    // overwriting writer never uses one of them again, so two arrangements (or models) that
    // would share a name both keep their file, and a name depends only on the names before it.
    std::unordered_set<std::string> claimed;
    std::vector<std::string> written;    // in writing order
    std::vector<SkippedOutput> skipped;  // refused or failed files
    // Message of the last file skipped for an unforeseen reason (output folder missing or not
    // a folder); empty when there was none.
    std::string error_message;

    OutputContext(const Value& dict_input, Value& dict_warnings);
    int n_written() const { return static_cast<int>(written.size()); }
};

// Exclusive use of an output folder by one run: an advisory lock (flock) on the file
// OUTPUT_LOCK_NAME in it, held while the object lives and dropped by the system when the
// process ends, however it ends. Two runs into one folder would otherwise mix their tables,
// logs and summaries.
inline constexpr std::string_view OUTPUT_LOCK_NAME = ".kestrovan_lock";
class OutputFolderLock {
  public:
    OutputFolderLock() = default;
    ~OutputFolderLock();
    OutputFolderLock(OutputFolderLock&& other) noexcept;
    OutputFolderLock& operator=(OutputFolderLock&&) = delete;
    OutputFolderLock(const OutputFolderLock&) = delete;

    // Creates `folder` (one level) when missing and takes its lock without waiting. "" on
    // success, else why not (another run holds it, the folder cannot be made).
    std::string take(const std::string& folder);

  private:
    int fd_ = -1;
};

// How a write ended.
enum class WriteResult {
    written,
    refused,     // permission, a directory in the way, a full disk, all numbers taken
    unforeseen,  // the output folder cannot be made or is not a folder
};

// Creates `folder` (one level; an existing folder is fine) and chooses the path to write:
// with overwrite the first of base+ending, base_1+ending, ... that is not in `claimed`;
// without it the first that neither exists nor is claimed. No path when all 999 numbers are
// taken. Throws std::filesystem::filesystem_error when the folder cannot be made.
std::optional<std::string> get_file(const std::string& folder, const std::string& base,
                                    const std::string& ending, bool overwrite,
                                    const std::unordered_set<std::string>& claimed = {});

// A text written whole into a temporary file of the output folder, waiting for its name; the
// file is removed when the StagedFile goes without being placed.
struct StagedFile {
    TemporaryFile temp;  // empty when staging failed
    // Why staging failed (empty when it did not): the folder cannot be used, or the temporary
    // file cannot be written.
    std::string reason;
    WriteResult failure = WriteResult::written;
    bool folder_failed = false;
};

// Makes `folder` (as get_file does) and writes `text` into a temporary file there. Touches
// nothing shared, so any thread may stage into the folder of a context another thread owns.
StagedFile stage_output_file(const std::string& folder, std::string_view text);

// The two halves of stage_output_file, so that several files staged together check their folder
// once (four system calls, as many as the staging itself): whether `folder` can take files (made
// as get_file does; nothing when it can, else a StagedFile that carries why not), and the
// staging into a folder so checked.
std::optional<StagedFile> check_staging_folder(const std::string& folder);
StagedFile stage_into_checked_folder(const std::string& folder, std::string_view text);

// Places a staged file as base+ending (base sanitised) in the context's folder, choosing the
// name as get_file does, and records it as write_output_file does.
WriteResult place_output_file(OutputContext& context, const std::string& base,
                              const std::string& ending, StagedFile& staged,
                              const std::string& name_output_file);

// Places staged files as place_output_file does, and records each in the context in handing
// order when the owner settles. The names are chosen and claimed when a file is handed over, on
// the owner's thread; with overwrite and placing threads those threads make the links meanwhile,
// otherwise the file is placed at once. So the names, the files and the records are the same
// with and without threads. Settling waits for every file handed over; so does the destructor.
class OutputPlacer {
  public:
    // No threads when n_threads is 0.
    OutputPlacer(OutputContext& context, int n_threads);
    ~OutputPlacer();
    OutputPlacer(const OutputPlacer&) = delete;
    OutputPlacer& operator=(const OutputPlacer&) = delete;

    OutputContext& context() { return context_; }
    void place(const std::string& base, const std::string& ending,
               std::shared_ptr<StagedFile> staged, const std::string& name_output_file);
    // Records a file that could not be composed ("what" its name), in turn.
    void fail(const std::string& what, const std::string& message);
    // Lets the placing threads place the files handed over since the last time, as one task,
    // and records those placed by now that nothing before them waits for.
    void hand_over();
    // Waits for every file handed over and records them all, in the order handed.
    void settle();

  private:
    struct Handed {
        std::string base, ending, name_output_file;
        std::string path;  // as claimed; empty when the file was refused before placing
        std::shared_ptr<StagedFile> staged;
        WriteResult result = WriteResult::refused;
        std::string reason;
        std::string unforeseen;           // a failure nobody foresaw: the file is skipped with it
        std::shared_future<void> placed;  // of its batch; none when placed at once
    };
    void record(Handed& handed);
    OutputContext& context_;
    std::deque<Handed> handed_;
    std::vector<Handed*> unsubmitted_;
    std::unique_ptr<WorkPool> pool_;
};

// Writes `text` whole as base+ending (base sanitised) in the context's folder, choosing the
// name as get_file does. A refused write records writing_permission_denied with
// `name_output_file`; an unforeseen failure sets the context's error_message. Either way the
// file is listed in `skipped` and no partial file is left.
WriteResult write_output_file(OutputContext& context, const std::string& base,
                              const std::string& ending, const std::string& text,
                              const std::string& name_output_file);

// Like write_output_file without recording anything; `reason` receives the failure text.
WriteResult write_output_file_quietly(OutputContext& context, const std::string& base,
                                      const std::string& ending, const std::string& text,
                                      std::string& reason);

}  // namespace kv
