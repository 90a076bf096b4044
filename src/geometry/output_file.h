// Safe writing of whole files: the text goes into a temporary file of its own, created
// exclusively (O_CREAT | O_EXCL | O_NOFOLLOW) under an unpredictable name in the target's
// folder, and is then renamed over the target. So nothing is ever written through a symbolic
// link planted under a guessable name, two processes (even with the same pid, in two
// containers) never share a temporary file, and a broken write never leaves a partial file
// under the target's name. What already stands at a target is replaced only when it is a
// regular file: a symbolic link, a folder, a device or a pipe there is left as it is and the
// write refused. Also a stream buffer over a file descriptor, for output that goes into a
// stream (standard output, a pipe, a terminal) rather than into a file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

namespace kv {

// What stands at a path; a final symbolic link is not followed.
enum class PathKind { missing, regular, directory, symlink, other };
PathKind get_path_kind(const std::string& path);

// Why an output file may not be put at `path`, or "" when it may (nothing or a regular file
// stands there): "is a symbolic link", "is a folder", "is not a regular file".
std::string check_output_target(const std::string& path);

// Prefix of every temporary file name.
inline constexpr std::string_view TEMPORARY_PREFIX = ".kestrovan_tmp_";

// Creates a new empty file exclusively in `folder` (ending in "/", or empty for the working
// folder) for writing. Returns its descriptor and path, or -errno.
int create_temporary_file(const std::string& folder, std::string& temp_path);

// Creates a new file exclusively in `folder` (ending in "/", or empty for the working folder)
// and writes `text` into it whole; with `to_disk` it is flushed to the disk too, with `mode` it
// gets exactly those permissions (else 0666 less the umask). Returns 0 and the file's path, or
// the errno of the failure, in which case no file is left.
int write_temporary_file(const std::string& folder, std::string_view text, std::string& temp_path,
                         bool to_disk = false, std::optional<mode_t> mode = std::nullopt);

// Renames a finished temporary file over `target` when check_output_target allows it.
// Returns "" on success; otherwise the reason, and the temporary file is removed.
std::string place_temporary_file(const std::string& temp_path, const std::string& target);

// Grows the process's table of open files at once to what the files without a name may take.
// Each time the kernel grows it for a process with threads it waits for every processor to pass
// a quiescent point (here 10-20 ms with every thread of a run stalled behind the one that
// opened the file), and the table doubles each time; grown before the threads start it costs
// nothing, and later only once. Called by the first file without a name anyway.
void reserve_unnamed_file_descriptors();

// A finished temporary file waiting to be put in place, owned until then. Where the file system
// allows it and within a budget of open files, the file has no name at all (O_TMPFILE, held
// open), so making it takes no lock on the folder and nothing is left of it however the process
// ends; otherwise it is one of write_temporary_file. A file whose owner goes without placing it
// is removed, so a text that is never delivered (a stopped or failed run) leaves nothing behind.
class TemporaryFile {
  public:
    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool empty() const { return fd_ < 0 && path_.empty(); }
    // Writes `text` whole into a new temporary file in `folder` (ending in "/"). 0, or the errno
    // of the failure, and then nothing is held.
    int write(const std::string& folder, std::string_view text);
    // Puts the file under `target` only if nothing (not even a dangling link) stands there, in
    // one step. 0, and the file is the target's; else the errno (EEXIST when the name is taken)
    // and the file is still held.
    int place_new(const std::string& target);
    // Renames the file over `target`; what stands there is the caller's to check. 0 or the
    // errno, the file then still held.
    int replace(const std::string& target);
    // Removes the file now.
    void remove();

  private:
    int fd_ = -1;       // a file without a name
    std::string path_;  // or a named one
    std::string folder_;
};

// write_temporary_file into the target's folder, then place_temporary_file. Returns "" on
// success, else a message naming the target; the old target is then unchanged.
std::string write_file_replacing(const std::string& target, std::string_view text,
                                 bool to_disk = false);

// Where an output that may also go into a stream is written when `path` is given for it: into
// a file (written beside and renamed into place), onto standard output (the path names the
// same file, as /dev/stdout does), into a stream opened here (a pipe, or a terminal; `fd` is
// open for writing and owned by the caller), or nowhere (`reason` says why: a link to anything
// else, a folder, a device, a pipe without a reader, a missing folder).
enum class OutputRoute { file, standard_output, stream, refused };
struct OutputPlace {
    OutputRoute route = OutputRoute::refused;
    int fd = -1;
    std::string reason;
};
OutputPlace route_output(const std::string& path);
// Whether route_output would send `path` to standard output ("-" included); opens nothing.
bool names_standard_output(const std::string& path);

// Writes a whole text at `path` as route_output says, `standard_output` standing for standard
// output ("-" as path too). "" or a message naming the path.
std::string write_output_text(const std::string& path, std::string_view text,
                              std::ostream& standard_output);

// The folder part of a path with its "/", or "" for a bare name.
std::string folder_part(const std::string& path);

// Output stream buffer over an open file descriptor (not closed by it). Writes go out in
// whole once the buffer fills or on flush; a failed write leaves the stream bad.
class FdStreamBuf : public std::streambuf {
  public:
    explicit FdStreamBuf(int fd);
    ~FdStreamBuf() override;
    FdStreamBuf(const FdStreamBuf&) = delete;
    FdStreamBuf& operator=(const FdStreamBuf&) = delete;

  protected:
    int_type overflow(int_type c) override;
    int sync() override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

  private:
    bool drain();
    int fd_;
    char buffer_[1 << 16];
};

// Writes all of `text` to `fd`, going on after interruptions; false on failure (errno set).
bool write_all(int fd, std::string_view text);

}  // namespace kv
