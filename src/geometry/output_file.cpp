/*
 * Puts a text under a path by writing it whole to a temporary file in the target's folder and then
 * renaming or linking it into place, so the text appears under the target's name complete or not
 * at all. write_file_replacing does this in one call; TemporaryFile splits it into write and a
 * later place_new or replace, owning the file in between. A process-wide count limits how many of
 * its files are held open without a name; beyond that it falls back to named ones. For outputs
 * that may be streams, route_output picks the way first and write_output_text follows it, while
 * FdStreamBuf buffers stream output over a descriptor.
 */
#include "geometry/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>

namespace kv {

namespace {

// Attempts at a fresh name before giving up: with 64 random bits a clash is already unlikely.
constexpr int TEMPORARY_NAME_ATTEMPTS = 16;

// Asks the kernel without waiting; a short or failed read falls through to the generator. The
// counter there is seeded once per process and moved on atomically, so threads calling at the same
// time seed their generators differently.
std::uint64_t random_bits() {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits))
        return bits;
    // No entropy at hand (early boot): a seeded generator still gives names nobody can
    // predict from the pid alone.
    static std::atomic<std::uint64_t> counter{std::random_device{}()};
    return std::mt19937_64(counter.fetch_add(0x9e3779b97f4a7c15ULL))();
}

// Fills from the last digit backwards, four bits a step, so the width stays 16 with leading zeros:
// 0x2f gives fourteen zeros and then "2f".
std::string hex(std::uint64_t x) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, x >>= 4) s[static_cast<size_t>(i)] = DIGITS[x & 15];
    return s;
}

}  // namespace

PathKind get_path_kind(const std::string& path) {
    struct stat st {};
    // Any failure of lstat counts as missing, a folder that may not be searched as well as an
    // absent name; the real error then shows when the file is created or renamed.
    if (::lstat(path.c_str(), &st) != 0) return PathKind::missing;
    if (S_ISLNK(st.st_mode)) return PathKind::symlink;
    if (S_ISREG(st.st_mode)) return PathKind::regular;
    if (S_ISDIR(st.st_mode)) return PathKind::directory;
    return PathKind::other;
}

std::string check_output_target(const std::string& path) {
    switch (get_path_kind(path)) {
        case PathKind::missing:
        case PathKind::regular:
            return "";
        case PathKind::symlink:
            return "is a symbolic link";
        case PathKind::directory:
            return "is a folder";
        case PathKind::other:
            break;
    }
    return "is not a regular file";
}

// A write may take just part of the text, so the written front is cut off and the rest tried
// again. An empty text succeeds without a system call.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

int create_temporary_file(const std::string& folder, std::string& temp_path) {
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        temp_path = folder + std::string(TEMPORARY_PREFIX) + hex(random_bits());
        // O_EXCL makes the open fail on a taken name, even one held by a dangling link, so a
        // descriptor returned here belongs to a file this call made.
        const int fd =
            ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        // Only a taken name is worth another try; a missing folder or lacking permission would
        // fail the same way each time. The errno is negated because zero and above are valid
        // descriptors.
        if (errno != EEXIST) return -errno;
    }
    return -EEXIST;
}

int write_temporary_file(const std::string& folder, std::string_view text, std::string& temp_path,
                         bool to_disk, std::optional<mode_t> mode) {
    const int fd = create_temporary_file(folder, temp_path);
    if (fd < 0) return -fd;
    int error = 0;
    // The mode given to open is cut by the umask, so exact permissions need fchmod. It comes
    // before the text, so the contents are never there under other permissions.
    if (mode && ::fchmod(fd, *mode) != 0) error = errno;
    if (error == 0 && !write_all(fd, text)) error = errno;
    if (error == 0 && to_disk && ::fsync(fd) != 0) error = errno;
    // Some file systems report a failed write first at close, so its result counts too. An earlier
    // error is kept, as it is the cause.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) ::unlink(temp_path.c_str());
    return error;
}

std::string place_temporary_file(const std::string& temp_path, const std::string& target) {
    std::string reason = check_output_target(target);
    // The target is checked again here because something may have come to stand there while the
    // text was being written. If the rename fails, errno is read before the unlink can overwrite
    // it.
    if (reason.empty() && ::rename(temp_path.c_str(), target.c_str()) == 0) return "";
    if (reason.empty()) reason = std::strerror(errno);
    ::unlink(temp_path.c_str());
    return reason;
}

namespace {

// Files without a name are held open until placed: at most this share of the open-file limit,
// so that the files a run reads can still be opened.
constexpr rlim_t UNNAMED_SHARE_OF_FILE_LIMIT = 4;
// Descriptors beyond that share reserved for files opened by name.
constexpr long RESERVED_NAMED_DESCRIPTORS = 64;

// Unnamed files now held by all TemporaryFile objects of the process. Each claim must be given
// back once, in remove() or on the fallback path of write().
std::atomic<long> unnamed_held{0};

long unnamed_budget() {
    // Worked out once, so later changes of the limit have no effect. A limit of 1024 gives 256
    // files; 0 turns unnamed files off.
    static const long budget = [] {
        // Placing a file without a name links it through /proc.
        if (::access("/proc/self/fd", X_OK) != 0) return 0L;
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0L;
        return static_cast<long>(limit.rlim_cur / UNNAMED_SHARE_OF_FILE_LIMIT);
    }();
    return budget;
}

}  // namespace

void reserve_unnamed_file_descriptors() {
    static const bool reserved = [] {
        const long budget = unnamed_budget();
        struct rlimit limit {};
        if (budget <= 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
        // Room for the files a run reads and writes by name as well.
        const long highest = std::min<long>(budget + RESERVED_NAMED_DESCRIPTORS,
                                            static_cast<long>(limit.rlim_cur) - 1);
        const int any = ::open("/", O_PATH | O_CLOEXEC);
        if (any < 0) return false;
        // F_DUPFD_CLOEXEC gives the lowest free descriptor not below `highest`, which makes the
        // kernel grow the table that far. Both descriptors are closed at once; the table keeps its
        // size.
        const int far = ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(highest));
        if (far >= 0) ::close(far);
        ::close(any);
        return far >= 0;
    }();
    (void)reserved;
}

namespace {

std::string proc_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// The /proc entry is a link to the open file, so AT_SYMLINK_FOLLOW is needed to link the file
// itself rather than the entry. A taken target fails with EEXIST and is left alone.
int link_unnamed(int fd, const std::string& target) {
    return ::linkat(AT_FDCWD, proc_path(fd).c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) ==
                   0
               ? 0
               : errno;
}

// Renames a named temporary file to `target` only if nothing stands there: in one step where the
// file system can, else by a hard link (which fails on a taken name), else by a check and a
// rename.
int place_named(const std::string& temp_path, const std::string& target) {
    if (::renameat2(AT_FDCWD, temp_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    // These two mean that the file system or the kernel does not know RENAME_NOREPLACE. Anything
    // else, EEXIST above all, is the answer for the caller.
    if (error != EINVAL && error != ENOSYS) return error;
    if (::link(temp_path.c_str(), target.c_str()) == 0) {
        ::unlink(temp_path.c_str());
        return 0;
    }
    error = errno;
    // These errors say that a hard link cannot be made here, not that the name is taken, so the
    // last way is still worth trying.
    if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != EMLINK) return error;
    if (get_path_kind(target) != PathKind::missing) return EEXIST;
    return ::rename(temp_path.c_str(), target.c_str()) == 0 ? 0 : errno;
}

}  // namespace

TemporaryFile::~TemporaryFile() {
    remove();
}

// The descriptor takes its share of unnamed_held along, so the count stays as it is. Exchanging
// fd_ and path_ leaves `other` empty, and its destructor then removes nothing.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::exchange(other.path_, {})),
      folder_(std::move(other.folder_)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        // The file held so far must go first, or its descriptor and its place in the count would
        // be lost.
        remove();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::exchange(other.path_, {});
        folder_ = std::move(other.folder_);
    }
    return *this;
}

// Closing the last descriptor of an unnamed file frees it, unless it was linked under a name
// before. Both fields are reset on the way, so a second call does nothing. folder_ is kept, since
// replace() goes on using it.
void TemporaryFile::remove() {
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
        unnamed_held.fetch_sub(1);
    }
    if (!path_.empty()) ::unlink(std::exchange(path_, {}).c_str());
}

int TemporaryFile::write(const std::string& folder, std::string_view text) {
    remove();
    folder_ = folder;
    reserve_unnamed_file_descriptors();
    // The place is claimed before the comparison, so threads arriving together cannot exceed the
    // budget: with 256, the caller that sees 255 is the last to get one.
    if (unnamed_held.fetch_add(1) < unnamed_budget()) {
        const int fd =
            ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            // A failure at this point, such as a full disk, is returned rather than tried again by
            // name. remove() may change errno, so it is saved first.
            if (write_all(fd, text)) return 0;
            const int error = errno;
            remove();
            return error;
        }
        // No files without a name here: a named one says whether the folder takes files at all.
    }
    // No unnamed file was made, whether for lack of budget or of support, so the claim is
    // returned.
    if (fd_ < 0) unnamed_held.fetch_sub(1);
    return write_temporary_file(folder, text, path_);
}

int TemporaryFile::place_new(const std::string& target) {
    if (fd_ >= 0) {
        const int error = link_unnamed(fd_, target);
        // The file now lives on under the target's name, so this just closes the descriptor and
        // gives back its place in the count.
        if (error == 0) remove();
        return error;
    }
    const int error = place_named(path_, target);
    // The name has gone to the target; forgetting it keeps the destructor from unlinking a path
    // that is no longer this object's.
    if (error == 0) path_.clear();
    return error;
}

int TemporaryFile::replace(const std::string& target) {
    if (fd_ >= 0) {
        // A rename needs a name: an unpredictable one, as a named temporary file has.
        std::string name;
        int error = EEXIST;
        for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS && error == EEXIST; ++attempt) {
            name = folder_ + std::string(TEMPORARY_PREFIX) + hex(random_bits());
            error = link_unnamed(fd_, name);
        }
        if (error != 0) return error;
        // The order matters: remove() would unlink whatever path_ names, so the new name is stored
        // after it. From here the object owns a named file, which is still held if the rename
        // below fails.
        remove();
        path_ = std::move(name);
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
    path_.clear();
    return 0;
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens a pipe or a terminal for writing without waiting for a reader.
OutputPlace open_stream(const std::string& path) {
    OutputPlace place;
    // With O_NONBLOCK a pipe without a reader fails with ENXIO instead of blocking. O_NOCTTY keeps
    // a terminal from becoming the controlling one of the process.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        place.reason = errno == ENXIO ? "is a pipe without a reader" : std::strerror(errno);
        return place;
    }
    struct stat st {};
    // The check is made on the opened descriptor, so it holds for the very file that will be
    // written. Character devices that are not terminals, /dev/null for one, end here.
    if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || ::isatty(fd))) {
        ::close(fd);
        place.reason = "is a device, neither a pipe nor a terminal";
        return place;
    }
    // Writes wait for a slow reader, as they would on standard output.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    place.route = OutputRoute::stream;
    place.fd = fd;
    return place;
}

}  // namespace

OutputPlace route_output(const std::string& path) {
    OutputPlace place;
    if (path == "-") {
        place.route = OutputRoute::standard_output;
        return place;
    }
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) {
        const std::string folder = folder_part(path);
        // A bare name has no folder part and needs no check.
        if (!folder.empty() && get_path_kind(folder) == PathKind::missing) {
            place.reason = "is in a folder that does not exist";
            return place;
        }
        place.route = OutputRoute::file;
        return place;
    }
    // A regular file named directly is replaced even when standard output is redirected into it;
    // names_standard_output leaves out regular files to agree with this.
    if (S_ISREG(own.st_mode)) {
        place.route = OutputRoute::file;
        return place;
    }
    struct stat target {
    }, standard{};
    const bool resolves = ::stat(path.c_str(), &target) == 0;
    // Device and inode numbers are compared after following links, so /dev/stdout is recognised
    // whether standard output is a terminal, a pipe or a redirected file.
    if (resolves && ::fstat(STDOUT_FILENO, &standard) == 0 && same_file(target, standard)) {
        place.route = OutputRoute::standard_output;
        return place;
    }
    if (resolves && (S_ISFIFO(target.st_mode) || S_ISCHR(target.st_mode))) {
        place = open_stream(path);
        return place;
    }
    place.reason = S_ISLNK(own.st_mode)   ? "is a symbolic link"
                   : S_ISDIR(own.st_mode) ? "is a folder"
                                          : "is not a regular file";
    return place;
}

bool names_standard_output(const std::string& path) {
    if (path == "-") return true;
    struct stat own {
    }, target{}, standard{};
    return ::lstat(path.c_str(), &own) == 0 && !S_ISREG(own.st_mode) &&
           ::stat(path.c_str(), &target) == 0 && ::fstat(STDOUT_FILENO, &standard) == 0 &&
           same_file(target, standard);
}

std::string write_output_text(const std::string& path, std::string_view text,
                              std::ostream& standard_output) {
    OutputPlace place = route_output(path);
    switch (place.route) {
        case OutputRoute::file:
            return write_file_replacing(path, text);
        case OutputRoute::standard_output:
            standard_output.write(text.data(), static_cast<std::streamsize>(text.size()));
            standard_output.flush();
            return standard_output ? "" : "could not write '" + path + "' (standard output)";
        case OutputRoute::stream: {
            const bool ok = write_all(place.fd, text);
            // Saved before close, which may overwrite it; it has a meaning only when the write
            // failed.
            const int error = errno;
            ::close(place.fd);
            return ok ? "" : "could not write '" + path + "': " + std::strerror(error);
        }
        case OutputRoute::refused:
            break;
    }
    return "'" + path + "' " + place.reason + "; nothing was written there";
}

std::string folder_part(const std::string& path) {
    const size_t slash = path.rfind('/');
    // The slash is kept so that a file name can be appended directly: "a/b.txt" gives "a/",
    // "/b.txt" gives "/".
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string write_file_replacing(const std::string& target, std::string_view text, bool to_disk) {
    // Checked before writing, so a refused target costs no temporary file; place_temporary_file
    // checks once more just before the rename.
    if (std::string reason = check_output_target(target); !reason.empty())
        return "'" + target + "' " + reason + "; it was left as it is";
    std::string temp;
    if (const int error = write_temporary_file(folder_part(target), text, temp, to_disk))
        return "could not write '" + target + "': " + std::strerror(error);
    if (std::string reason = place_temporary_file(temp, target); !reason.empty())
        return "could not write '" + target + "': " + reason;
    return "";
}

FdStreamBuf::FdStreamBuf(int fd) : fd_(fd) {
    setp(buffer_, buffer_ + sizeof buffer_);
}

FdStreamBuf::~FdStreamBuf() {
    // A destructor has no way to report a failed write, so a caller who needs to know must flush
    // before.
    drain();
}

bool FdStreamBuf::drain() {
    const std::string_view pending(pbase(), static_cast<size_t>(pptr() - pbase()));
    // Resetting the pointers leaves the bytes in place, so `pending` is still valid for the write.
    // After a failure the buffer is empty too, and the same text is not sent twice.
    setp(buffer_, buffer_ + sizeof buffer_);
    return write_all(fd_, pending);
}

FdStreamBuf::int_type FdStreamBuf::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    // Called with end-of-file there is no character to store, and the call is just a drain.
    // Otherwise the emptied buffer has room for it.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int FdStreamBuf::sync() {
    return drain() ? 0 : -1;
}

std::streamsize FdStreamBuf::xsputn(const char* s, std::streamsize n) {
    const std::streamsize room = epptr() - pptr();
    if (n <= room) {
        std::memcpy(pptr(), s, static_cast<size_t>(n));
        pbump(static_cast<int>(n));
        return n;
    }
    // Text larger than the room left goes straight to the descriptor, after the buffered text so
    // that the order holds. With 10 bytes free, 11 bytes take this way and 10 are copied.
    if (!drain() || !write_all(fd_, std::string_view(s, static_cast<size_t>(n)))) return 0;
    return n;
}

}  // namespace kv
