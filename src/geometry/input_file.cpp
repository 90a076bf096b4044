#include "geometry/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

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
int open_checked(const std::string& path, std::uint64_t limit, std::string& error, bool* missing,
                 std::uint64_t* length = nullptr) {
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
        if (length) *length = static_cast<std::uint64_t>(st.st_size);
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
    std::string text;
    if (!read_input_file_into(path, limit, text, error, missing)) return std::nullopt;
    return text;
}

bool read_input_file_into(const std::string& path, std::uint64_t limit, std::string& text,
                          std::string& error, bool* missing) {
    std::uint64_t length = 0;
    const int fd = open_checked(path, limit, error, missing, &length);
    if (fd < 0) return false;
    // Straight into the text, sized by the file's length and a byte more, so that one read
    // usually meets the end; a file that grows meanwhile still reads whole, up to the limit.
    const std::uint64_t most =
        limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
    text.resize(static_cast<size_t>(std::min(length + 1, most)));
    size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            if (used > limit) break;
            text.resize(static_cast<size_t>(
                std::min<std::uint64_t>(std::max<size_t>(2 * text.size(), READ_PIECE), most)));
        }
        const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::string("cannot be read: ") + std::strerror(errno);
            ::close(fd);
            return false;
        }
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    if (used > limit) {
        error = "is larger than " + size_text(limit);
        return false;
    }
    text.resize(used);
    return true;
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
