#include "output.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace sarnitex::cli {
namespace {

std::mutex g_stdout_lock;
std::mutex g_stderr_lock;

// Writes the line and a newline to the descriptor, retrying after signals
// and short writes. Returns 0 or the errno of the failed write.
int write_line(int fd, std::string_view line) {
  static constexpr char kNewline = '\n';
  iovec parts[2] = {
      {const_cast<char*>(line.data()), line.size()},
      {const_cast<char*>(&kNewline), 1},
  };
  iovec* next = parts;
  int count = 2;
  while (count > 0) {
    ssize_t written = ::writev(fd, next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;  // no progress on a non-empty write
    auto left = static_cast<std::size_t>(written);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  return 0;
}

}  // namespace

CliResult write_stdout_line(std::string_view line) {
  std::lock_guard lock(g_stdout_lock);
  if (int error = write_line(STDOUT_FILENO, line); error != 0)
    return std::unexpected(CliError::output_error(error));
  return {};
}

void write_stderr_line(std::string_view line) {
  std::lock_guard lock(g_stderr_lock);
  (void)write_line(STDERR_FILENO, line);
}

}  // namespace sarnitex::cli
