#include "support/file_write.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <fmt/format.h>

namespace sarnitex::support {
namespace {

constexpr std::size_t kBufferSize = 1u << 20;

std::string os_error(int err) { return std::strerror(err); }

mode_t current_umask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

}  // namespace

std::expected<AtomicFileWriter, std::string> AtomicFileWriter::create(const std::filesystem::path& target) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(fmt::format("{} is not a file name", target.string()));

  std::string templ = (dir / ("." + name + ".XXXXXX")).string();
  int fd = mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(fmt::format("could not create a temporary file in {}: {}", dir.string(), os_error(errno)));
  AtomicFileWriter writer(fd, target, std::move(templ));

  // Keep the mode of a file being replaced; a new file gets the usual
  // 0666 less the umask rather than mkstemp's 0600.
  struct stat st {};
  mode_t mode = (::stat(target.c_str(), &st) == 0) ? (st.st_mode & 07777) : (0666 & ~current_umask());
  if (::fchmod(fd, mode) != 0)
    return std::unexpected(fmt::format("could not set the mode of {}: {}", target.string(), os_error(errno)));
  return writer;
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
  auto writer = AtomicFileWriter::create(target);
  if (!writer) return std::unexpected(std::move(writer.error()));
  writer->write(bytes);
  return writer->commit();
}

}  // namespace sarnitex::support
