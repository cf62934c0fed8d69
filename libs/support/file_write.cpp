#include "support/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace sarnitex::support {
namespace {

std::string os_error(int err) { return std::strerror(err); }

mode_t current_umask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(fmt::format("{} is not a file name", target.string()));

  std::string templ = (dir / ("." + name + ".XXXXXX")).string();
  int fd = mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(fmt::format("could not create a temporary file in {}: {}", dir.string(), os_error(errno)));

  auto fail = [&](std::string what, int err) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(templ.c_str());
    return std::unexpected(fmt::format("{} {}: {}", what, target.string(), os_error(err)));
  };

  // Keep the mode of a file being replaced; a new file gets the usual
  // 0666 less the umask rather than mkstemp's 0600.
  struct stat st {};
  mode_t mode = (::stat(target.c_str(), &st) == 0) ? (st.st_mode & 07777) : (0666 & ~current_umask());
  if (::fchmod(fd, mode) != 0) return fail("could not set the mode of", errno);

  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("could not write", errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("could not write", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(templ.c_str());
    return std::unexpected(fmt::format("could not write {}: {}", target.string(), os_error(err)));
  }
  if (::rename(templ.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(templ.c_str());
    return std::unexpected(fmt::format("could not replace {}: {}", target.string(), os_error(err)));
  }
  return {};
}

}  // namespace sarnitex::support
