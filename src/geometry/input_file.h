// Reading input files safely: only a regular file is read, opened without blocking
// (O_NONBLOCK), so a pipe or a device named as an input neither blocks the run nor feeds it
// without end; the kind and the size are checked on the opened descriptor, so what is checked
// is what is read; and no file is read past a stated size limit. Each refusal says why in
// words a user can act on ("is a pipe, not a regular file", "is larger than 64 MiB").
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace kv {

// Size limits, by what the file holds. A structure file of a quarter of a gigabyte already
// holds millions of atoms; configuration and settings files hold a few hundred lines; a file
// list names a few million paths; a shard summary of a large sweep runs to gigabytes.
inline constexpr std::uint64_t MIB = 1024 * 1024;
inline constexpr std::uint64_t STRUCTURE_FILE_SIZE_LIMIT = 256 * MIB;
inline constexpr std::uint64_t CONFIG_FILE_SIZE_LIMIT = 64 * MIB;
inline constexpr std::uint64_t FILE_LIST_SIZE_LIMIT = 256 * MIB;
inline constexpr std::uint64_t MERGE_FILE_SIZE_LIMIT = 4096 * MIB;

// "16 MiB", "4 GiB".
std::string size_text(std::uint64_t bytes);

// Why `path` may not be read as an input of at most `limit` bytes ("" when it may): missing,
// unreadable, not a regular file, too large. `missing` tells a file that does not exist.
std::string check_input_file(const std::string& path, std::uint64_t limit, bool* missing = nullptr);

// The whole text of a regular file of at most `limit` bytes; nullopt with the reason in
// `error` otherwise. `missing` tells a file that does not exist from one that cannot be read.
std::optional<std::string> read_input_file(const std::string& path, std::uint64_t limit,
                                           std::string& error, bool* missing = nullptr);
// The same into `text`, whose storage is reused (a buffer read into file after file); false with
// the reason in `error`, and then `text` holds nothing of use.
bool read_input_file_into(const std::string& path, std::uint64_t limit, std::string& text,
                          std::string& error, bool* missing = nullptr);

// All of a stream (standard input) up to `limit` bytes; nullopt with the reason beyond it.
std::optional<std::string> read_bounded(std::istream& in, std::uint64_t limit, std::string& error);

}  // namespace kv
