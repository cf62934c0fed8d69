#pragma once
// Writes a file through a temporary file in the target folder that is then
// renamed into place, so a reader never sees a half-written file and a
// failed write leaves any earlier file untouched.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace sarnitex::support {

// The failure of a save: a kind (the system's error number, or one of the
// writer's own) and the text shown to the user.
struct SaveError {
  std::error_code code;
  std::string text;

  const std::string& message() const { return text; }
};

inline constexpr const char* kReadOnlyTarget = "the file is read-only; save a copy with Save As";
inline constexpr const char* kEveryTemporaryNameTaken = "every temporary file name tried is taken";
inline constexpr const char* kTemporarySuffix = ".sarnitex-tmp";

// Writes `data` to `target` so that the path always holds either the old
// file or the whole new one: a new file beside the target (created
// exclusively, never through a link) receives the data, is flushed to the
// disk and renamed into place, and the folder is flushed after the rename.
// A target without write permission for the caller is refused. The new
// file keeps the target's permission bits (0777 at most) and group; a new
// target gets 0666 less the umask.
std::expected<void, SaveError> save_atomically(const std::filesystem::path& target,
                                               std::span<const std::uint8_t> data);

// Gives the open temporary file `fd` the target's group and returns the
// permission bits it is to get: the target's (0777 at most), less the group
// and other bits when the group could not be given.
mode_t adopt_target_group(int fd, const struct stat& target);

// The temporary name's parts, for tests: the name prefix of a target and
// the SipHash-1-3 of an attempt number under a key.
std::string temporary_name_prefix(const std::filesystem::path& target);
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data);

// Forwards to save_atomically; the message is the error's text. the message names the step and the operating system's reason,
// e.g. "could not create a temporary file in /x: Permission denied".
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes);

// The whole file, read once into a buffer of its size. The buffer of a
// large file asks the kernel for huge pages, which makes the first touch of
// its memory much cheaper. The message is "cannot read PATH: REASON".
std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path);

// A file written piece by piece as it is produced: the pieces go through a
// small buffer into a temporary file in the target folder, and `commit`
// renames it into place. A writer destroyed without a successful commit
// removes its temporary file and leaves the target as it was.
class AtomicFileWriter {
 public:
  static std::expected<AtomicFileWriter, std::string> create(const std::filesystem::path& target);

  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  // Appends bytes. The first failure is kept and reported by `commit`;
  // later writes are dropped.
  void write(std::span<const std::uint8_t> bytes);
  // Bytes appended so far.
  std::uint64_t size() const { return flushed_ + buffer_.size(); }
  // Reads back appended bytes; false when they are not all there.
  bool read_back(std::uint64_t offset, std::span<std::uint8_t> into) const;
  // Flushes, syncs and renames the file into place.
  std::expected<void, std::string> commit();

 private:
  AtomicFileWriter(int fd, std::filesystem::path target, std::string temporary);
  void flush();
  void write_through(const std::uint8_t* bytes, std::size_t size);
  void fail(const std::string& what, int err);

  int fd_ = -1;
  std::filesystem::path target_;
  std::string temporary_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t flushed_ = 0;
  std::optional<std::string> error_;
};

}  // namespace sarnitex::support
