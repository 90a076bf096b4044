#include "geometry/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv {

namespace {

// Reads are made in pieces of this size; a file that grows while it is read stops at the limit.
constexpr size_t READ_PIECE = 1 << 16;

std::string kind_text(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder, not a file";
    if (S_ISFIFO(mode)) return "is a pipe, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

// Opens `path` for reading and checks it; the descriptor, or -1 with the reason.
int open_checked(const std::string& path, std::uint64_t limit, std::string& error, bool* missing) {
    if (missing) *missing = false;
    // Without O_NONBLOCK, opening a pipe waits for a writer; O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (missing) *missing = errno == ENOENT;
        error = errno == ENOENT ? "does not exist"
                                : std::string("cannot be opened: ") + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::string("cannot be read: ") + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = kind_text(st.st_mode);
    } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
        error = "is larger than " + size_text(limit);
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
    if (bytes >= 1024 * MIB && bytes % (1024 * MIB) == 0)
        return std::to_string(bytes / (1024 * MIB)) + " GiB";
    if (bytes >= MIB && bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string check_input_file(const std::string& path, std::uint64_t limit, bool* missing) {
    std::string error;
    const int fd = open_checked(path, limit, error, missing);
    if (fd >= 0) ::close(fd);
    return error;
}

std::optional<std::string> read_input_file(const std::string& path, std::uint64_t limit,
                                           std::string& error, bool* missing) {
    const int fd = open_checked(path, limit, error, missing);
    if (fd < 0) return std::nullopt;
    std::string text;
    char piece[READ_PIECE];
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::string("cannot be read: ") + std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (text.size() + static_cast<size_t>(n) > limit) {
            error = "is larger than " + size_text(limit);
            ::close(fd);
            return std::nullopt;
        }
        text.append(piece, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

std::optional<std::string> read_bounded(std::istream& in, std::uint64_t limit, std::string& error) {
    std::string text;
    char piece[READ_PIECE];
    while (in) {
        in.read(piece, sizeof piece);
        const auto n = static_cast<size_t>(in.gcount());
        if (text.size() + n > limit) {
            error = "holds more than " + size_text(limit);
            return std::nullopt;
        }
        text.append(piece, n);
    }
    if (in.bad()) {
        error = "could not be read";
        return std::nullopt;
    }
    return text;
}

}  // namespace kv
