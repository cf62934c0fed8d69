#pragma once
// Writes a file through a temporary file in the target folder that is then
// renamed into place, so a reader never sees a half-written file and a
// failed write leaves any earlier file untouched.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sarnitex::support {

// On failure the message names the step and the operating system's reason,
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
