#pragma once
// Writes a file through a temporary file in the target folder that is then
// renamed into place, so a reader never sees a half-written file and a
// failed write leaves any earlier file untouched.
#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <mutex>
#include <system_error>
#include <thread>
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

// Many files saved one after another, each as `save_atomically` saves it,
// but written and flushed to the disk by threads side by side while the
// caller produces the next file. A file is renamed into place only once it
// is on the disk, in the order the files were added, and the folder is
// flushed once for each run of renames before the run counts as saved.
// The first failure stops the queue: the files before it stay in place,
// the temporary files of it and of every later file are removed.
class AtomicSaveQueue {
 public:
  struct Failure {
    std::filesystem::path target;
    SaveError error;
  };
  using Data = std::shared_ptr<const std::vector<std::uint8_t>>;

  // At most `in_flight` files, and `in_flight_bytes` of their data (one
  // file at least), are queued and not yet in place at a time; `add`
  // waits for room.
  explicit AtomicSaveQueue(std::size_t threads = 8, std::size_t in_flight = 64,
                           std::size_t in_flight_bytes = std::size_t{16} << 20);
  // Waits for every file added, as `finish` does.
  ~AtomicSaveQueue();
  AtomicSaveQueue(const AtomicSaveQueue&) = delete;
  AtomicSaveQueue& operator=(const AtomicSaveQueue&) = delete;

  // Queues the data for the target. False once the queue has failed: the
  // caller stops adding, and `finish` tells the failure.
  bool add(std::filesystem::path target, Data data);
  // The targets put in place since the last call, in the order added.
  std::vector<std::filesystem::path> take_saved();
  // Waits until every file added is in place, or the queue has failed
  // and every temporary file is gone; the first failure in file order.
  std::expected<void, Failure> finish();

 private:
  struct Entry {
    std::filesystem::path target;
    Data data;
    std::string temporary;  // empty when none is left
    std::filesystem::path folder;
    bool flushed = false;
    std::optional<SaveError> error;
  };

  void flush_loop();
  void commit_loop();
  void fail_locked(std::uint64_t index, Failure failure);

  std::mutex mutex_;
  std::condition_variable work_;       // writers: a file to write, or stop
  std::condition_variable committer_;  // the committer: a file flushed, or stop
  std::condition_variable progress_;   // callers: room, files saved, or done
  std::deque<Entry> entries_;          // from index `committed_` on
  std::uint64_t committed_ = 0;        // files before this one are dealt with
  std::uint64_t next_flush_ = 0;       // the next file a writer takes
  std::size_t in_flight_;
  std::size_t in_flight_bytes_;
  std::size_t queued_bytes_ = 0;
  std::optional<std::pair<std::uint64_t, Failure>> failure_;
  std::vector<std::filesystem::path> saved_;
  bool stopping_ = false;
  bool threaded_ = false;
  std::vector<std::thread> flushers_;
  std::thread commit_thread_;
};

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
