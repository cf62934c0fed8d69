#include "support/file_write.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <fmt/format.h>

#include "support/thread_name.hpp"
#include "support/utf8.hpp"

namespace sarnitex::support {
namespace {

constexpr std::size_t kBufferSize = 1u << 20;

std::string os_error(int err) { return std::strerror(err); }

struct Temporary {
  int fd = -1;
  std::string path;
  std::filesystem::path folder;
};
std::expected<Temporary, SaveError> open_temporary(const std::filesystem::path& target, int access);
void sync_folder(const std::filesystem::path& folder);

}  // namespace

std::expected<AtomicFileWriter, std::string> AtomicFileWriter::create(const std::filesystem::path& target) {
  // Read and write: a save reads back what it wrote before it commits.
  auto opened = open_temporary(target, O_RDWR);
  if (!opened) return std::unexpected(opened.error().text);
  return AtomicFileWriter(opened->fd, target, std::move(opened->path));
}

AtomicFileWriter::AtomicFileWriter(int fd, std::filesystem::path target, std::string temporary)
    : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)) {
  buffer_.reserve(kBufferSize);
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      buffer_(std::move(other.buffer_)),
      flushed_(other.flushed_),
      error_(std::move(other.error_)) {
  other.temporary_.clear();
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void AtomicFileWriter::fail(const std::string& what, int err) {
  if (!error_) error_ = fmt::format("{} {}: {}", what, target_.string(), os_error(err));
}

void AtomicFileWriter::write_through(const std::uint8_t* p, std::size_t left) {
  const std::size_t total = left;
  while (left > 0 && !error_) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("could not write", errno);
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  flushed_ += total;
}

void AtomicFileWriter::flush() {
  write_through(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void AtomicFileWriter::write(std::span<const std::uint8_t> bytes) {
  if (error_) return;
  if (buffer_.size() + bytes.size() <= kBufferSize) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return;
  }
  flush();
  // A large piece goes to the file directly, without passing the buffer.
  if (bytes.size() < kBufferSize) buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  else write_through(bytes.data(), bytes.size());
}

bool AtomicFileWriter::read_back(std::uint64_t offset, std::span<std::uint8_t> into) const {
  if (error_ || offset > size() || into.size() > size() - offset) return false;
  std::size_t done = 0;
  while (done < into.size() && offset + done < flushed_) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(into.size() - done, flushed_ - offset - done));
    ssize_t n = ::pread(fd_, into.data() + done, want, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  if (done < into.size()) {
    const std::size_t from = static_cast<std::size_t>(offset + done - flushed_);
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(from), into.size() - done, into.begin() + done);
  }
  return true;
}

std::expected<void, std::string> AtomicFileWriter::commit() {
  if (fd_ < 0) return std::unexpected(fmt::format("could not write {}: the file was already closed", target_.string()));
  flush();
  if (!error_ && ::fsync(fd_) != 0) fail("could not write", errno);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) fail("could not write", errno);
  if (error_) return std::unexpected(*error_);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    fail("could not replace", errno);
    return std::unexpected(*error_);
  }
  temporary_.clear();
  sync_folder(target_.parent_path().empty() ? std::filesystem::path(".") : target_.parent_path());
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path) {
  auto fail = [&](int err) { return std::unexpected(fmt::format("cannot read {}: {}", path.string(), os_error(err))); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);

  std::vector<std::uint8_t> out;
  const std::size_t expected = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
  constexpr std::uintptr_t kHugePage = 2u << 20;
  if (expected >= 2 * kHugePage) {
    out.reserve(expected);
    const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
    const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned < begin + expected) ::madvise(reinterpret_cast<void*>(aligned), begin + expected - aligned, MADV_HUGEPAGE);
  }
  // Read to the end: a file that grows or shrinks meanwhile is read as it
  // ends up. The buffer grows only past the size the file had.
  out.resize(expected);
  std::size_t filled = 0;
  std::uint8_t spill[65536];
  for (;;) {
    const bool full = filled == out.size();
    std::uint8_t* into = full ? spill : out.data() + filled;
    const ssize_t n = ::read(fd, into, full ? sizeof spill : out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    if (full) out.insert(out.end(), spill, spill + n);
    filled += static_cast<std::size_t>(n);
  }
  out.resize(filled);
  return out;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes) {
  auto r = save_atomically(target, bytes);
  if (!r) return std::unexpected(std::move(r.error().text));
  return {};
}

// ---------------------------------------------------------------- save_atomically

namespace {

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

SaveError system_error(int err) { return SaveError{std::error_code(err, std::generic_category()), os_error(err)}; }
SaveError own_error(std::errc kind, const char* text) { return SaveError{std::make_error_code(kind), text}; }

// Each thread's key pair: drawn once from the system, the first word
// advanced by every call.
struct KeyPair {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  bool drawn = false;
};
thread_local KeyPair tls_keys;

std::pair<std::uint64_t, std::uint64_t> next_key_pair() {
  if (!tls_keys.drawn) {
    std::uint64_t words[2] = {0, 0};
    std::size_t got = 0;
    auto* p = reinterpret_cast<unsigned char*>(words);
    while (got < sizeof words) {
      const ssize_t n = ::getrandom(p + got, sizeof words - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;  // the exclusive create still keeps names from colliding
      }
      got += static_cast<std::size_t>(n);
    }
    tls_keys = KeyPair{words[0], words[1], true};
  }
  const std::pair<std::uint64_t, std::uint64_t> key{tls_keys.k0, tls_keys.k1};
  ++tls_keys.k0;
  return key;
}

int retry_eintr(auto call) {
  int r;
  do r = call();
  while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ull, v1 = k1 ^ 0x646f72616e646f6dull;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ull, v3 = k1 ^ 0x7465646279746573ull;
  const std::size_t n = data.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= std::uint64_t{data[i + b]} << (8 * b);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  std::uint64_t last = std::uint64_t{n & 0xff} << 56;
  for (std::size_t b = 0; i + b < n; ++b) last |= std::uint64_t{data[i + b]} << (8 * b);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string temporary_name_prefix(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "save";
  std::size_t cut = 0;
  while (cut < name.size()) {
    const unsigned char lead = static_cast<unsigned char>(name[cut]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (cut + len > 128) break;
    cut += len;
  }
  return name.substr(0, cut);
}

mode_t adopt_target_group(int fd, const struct stat& target) {
  const mode_t mode = target.st_mode & 0777;
  struct stat own {};
  if (::fstat(fd, &own) == 0 && own.st_gid == target.st_gid) return mode;
  if (::fchown(fd, static_cast<uid_t>(-1), target.st_gid) == 0) return mode;
  return mode & ~static_cast<mode_t>(077);
}

namespace {

// Steps shared by every writer: refuse a read-only target, create the
// temporary file beside it and give it the target's group and mode.
std::expected<Temporary, SaveError> open_temporary(const std::filesystem::path& target, int access) {
  // A read-only target is refused before anything is created: by its
  // permission bits, and by whether this user may write it at all.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const bool no_write_bits = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    const bool denied = ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT;
    if (no_write_bits || denied) return std::unexpected(own_error(std::errc::permission_denied, kReadOnlyTarget));
  }

  Temporary t;
  t.folder = target.parent_path();
  if (t.folder.empty()) t.folder = ".";
  const std::string prefix = temporary_name_prefix(target);

  // The target's status for its mode and group.
  const bool existed = ::stat(target.c_str(), &st) == 0;

  // An exclusive create, never through a link, of the first free name.
  const auto [k0, k1] = next_key_pair();
  for (std::uint64_t attempt = 0; attempt < 16; ++attempt) {
    std::uint8_t le[8];
    for (int b = 0; b < 8; ++b) le[b] = static_cast<std::uint8_t>(attempt >> (8 * b));
    t.path = (t.folder / fmt::format(".{}.{:016x}{}", prefix, siphash13(k0, k1, le), kTemporarySuffix)).string();
    t.fd = ::open(t.path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, existed ? 0600 : 0666);
    if (t.fd >= 0) break;
    const int err = errno;
    if (err == EEXIST) continue;
    if (err == EACCES) {
      struct stat there {};
      if (::lstat(t.path.c_str(), &there) == 0) continue;
    }
    return std::unexpected(system_error(err));
  }
  if (t.fd < 0) return std::unexpected(own_error(std::errc::file_exists, kEveryTemporaryNameTaken));

  if (existed) {
    const mode_t mode = adopt_target_group(t.fd, st);
    retry_eintr([&] { return ::fchmod(t.fd, mode); });
  }
  return t;
}

// Flushes the folder's entries after a rename.
void sync_folder(const std::filesystem::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  retry_eintr([&] { return ::fsync(dir); });
  ::close(dir);
}

}  // namespace

namespace {

// Steps up to the data: the temporary file is open and holds all of it. On
// failure nothing is left behind.
std::expected<Temporary, SaveError> write_temporary(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> data) {
  auto opened = open_temporary(target, O_WRONLY);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto abandon = [&](SaveError error) -> std::expected<Temporary, SaveError> {
    ::close(opened->fd);
    ::unlink(opened->path.c_str());
    return std::unexpected(std::move(error));
  };
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(opened->fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(system_error(errno));
    }
    if (n == 0) return abandon(own_error(std::errc::io_error, "failed to write whole buffer"));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return std::move(*opened);
}

// Flushes the open file to the disk and closes it; the error number of the
// failed step, else 0.
int flush_and_close(int fd) {
  int err = 0;
  if (retry_eintr([&] { return ::fsync(fd); }) != 0) err = errno;
  if (::close(fd) != 0 && errno != EINTR && err == 0) err = errno;
  return err;
}

}  // namespace

std::expected<void, SaveError> save_atomically(const std::filesystem::path& target,
                                               std::span<const std::uint8_t> data) {
  auto written = write_temporary(target, data);
  if (!written) return std::unexpected(std::move(written.error()));
  const std::string& temporary = written->path;
  auto abandon = [&](int err) -> std::expected<void, SaveError> {
    ::unlink(temporary.c_str());
    return std::unexpected(system_error(err));
  };
  // Flushed to the disk and closed, then into place; the folder's entry is
  // flushed too.
  if (const int err = flush_and_close(written->fd); err != 0) return abandon(err);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(errno);
  sync_folder(written->folder);
  return {};
}

// ---------------------------------------------------------------- AtomicSaveQueue

AtomicSaveQueue::AtomicSaveQueue(std::size_t threads, std::size_t in_flight, std::size_t in_flight_bytes)
    : in_flight_(std::max<std::size_t>(in_flight, 1)), in_flight_bytes_(in_flight_bytes) {
  try {
    commit_thread_ = std::thread([this] {
      set_thread_name("commit");
      commit_loop();
    });
  } catch (const std::system_error&) {
    return;  // no threads to spare: every file is saved on its own in `add`
  }
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    try {
      flushers_.emplace_back([this] {
        set_thread_name("flush");
        flush_loop();
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  threaded_ = !flushers_.empty();
  if (!threaded_) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    committer_.notify_all();
    commit_thread_.join();
  }
}

AtomicSaveQueue::~AtomicSaveQueue() {
  if (!threaded_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  committer_.notify_all();
  for (std::thread& t : flushers_) t.join();
  commit_thread_.join();
}

void AtomicSaveQueue::fail_locked(std::uint64_t index, Failure failure) {
  if (!failure_ || index < failure_->first) failure_.emplace(index, std::move(failure));
  progress_.notify_all();
}

bool AtomicSaveQueue::add(std::filesystem::path target, Data data) {
  static const std::vector<std::uint8_t> kNothing;
  const std::vector<std::uint8_t>& bytes = data ? *data : kNothing;
  if (!threaded_) {
    if (failure_) return false;
    if (auto saved = save_atomically(target, bytes); !saved) {
      failure_.emplace(0, Failure{std::move(target), std::move(saved.error())});
      return false;
    }
    saved_.push_back(std::move(target));
    return true;
  }
  std::unique_lock lock(mutex_);
  progress_.wait(lock, [&] {
    return failure_ || entries_.empty() ||
           (entries_.size() < in_flight_ && queued_bytes_ + bytes.size() <= in_flight_bytes_);
  });
  if (failure_) return false;
  queued_bytes_ += bytes.size();
  Entry& entry = entries_.emplace_back();
  entry.target = std::move(target);
  entry.data = std::move(data);
  lock.unlock();
  work_.notify_one();
  return true;
}

std::vector<std::filesystem::path> AtomicSaveQueue::take_saved() {
  std::lock_guard lock(mutex_);
  return std::exchange(saved_, {});
}

std::expected<void, AtomicSaveQueue::Failure> AtomicSaveQueue::finish() {
  std::unique_lock lock(mutex_);
  progress_.wait(lock, [&] { return entries_.empty(); });
  if (failure_) return std::unexpected(failure_->second);
  return {};
}

void AtomicSaveQueue::flush_loop() {
  static const std::vector<std::uint8_t> kNothing;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || next_flush_ < committed_ + entries_.size(); });
    if (next_flush_ >= committed_ + entries_.size()) return;
    const std::uint64_t index = next_flush_++;
    // References into the deque survive files added at its end, and only
    // this thread touches the entry until it is marked flushed.
    Entry& entry = entries_[static_cast<std::size_t>(index - committed_)];
    // A file after a failure is never put in place: it isn't written.
    const bool discarded = failure_ && failure_->first < index;
    lock.unlock();
    std::optional<SaveError> error;
    if (!discarded) {
      auto written = write_temporary(entry.target, entry.data ? *entry.data : kNothing);
      if (!written) {
        error = std::move(written.error());
      } else {
        entry.temporary = std::move(written->path);
        entry.folder = std::move(written->folder);
        if (const int err = flush_and_close(written->fd); err != 0) error = system_error(err);
      }
    }
    lock.lock();
    queued_bytes_ -= entry.data ? entry.data->size() : 0;
    entry.data.reset();
    entry.error = std::move(error);
    entry.flushed = true;
    committer_.notify_one();
    progress_.notify_all();
  }
}

void AtomicSaveQueue::commit_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    committer_.wait(lock, [&] { return (!entries_.empty() && entries_.front().flushed) || (stopping_ && entries_.empty()); });
    if (entries_.empty()) return;
    // The run of flushed files at the head; nothing else touches them now.
    std::vector<Entry*> run;
    for (std::size_t i = 0; i < entries_.size() && entries_[i].flushed; ++i) run.push_back(&entries_[i]);
    const std::uint64_t first = committed_;
    bool give_up = failure_ && failure_->first < first;
    lock.unlock();

    std::vector<std::filesystem::path> renamed;
    std::vector<std::filesystem::path> folders;
    std::optional<std::pair<std::uint64_t, Failure>> failed;
    for (std::size_t i = 0; i < run.size(); ++i) {
      Entry& entry = *run[i];
      if (!give_up && entry.error) {
        failed.emplace(first + i, Failure{entry.target, std::move(*entry.error)});
        give_up = true;
      }
      if (!give_up && ::rename(entry.temporary.c_str(), entry.target.c_str()) != 0) {
        failed.emplace(first + i, Failure{entry.target, system_error(errno)});
        give_up = true;
      }
      if (give_up) {
        if (!entry.temporary.empty()) ::unlink(entry.temporary.c_str());
        continue;
      }
      renamed.push_back(entry.target);
      if (std::find(folders.begin(), folders.end(), entry.folder) == folders.end()) folders.push_back(entry.folder);
    }
    for (const std::filesystem::path& folder : folders) sync_folder(folder);

    lock.lock();
    if (failed) fail_locked(failed->first, std::move(failed->second));
    saved_.insert(saved_.end(), std::make_move_iterator(renamed.begin()), std::make_move_iterator(renamed.end()));
    for (std::size_t i = 0; i < run.size(); ++i) entries_.pop_front();
    committed_ += run.size();
    progress_.notify_all();
  }
}

}  // namespace sarnitex::support
