#include "check_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "check_files.hpp"
#include "check_text.hpp"
#include "output.hpp"
#include "support/utf8.hpp"

extern char** environ;

namespace sarnitex::cli {
namespace {

using Json = nlohmann::json;

constexpr CliOptionSpec kOptions[] = {
    {"--timeout", true},
    {"--dpi", true},
    {"--json", true},
};

// Records nest at most this deep.
constexpr std::size_t kMaxRecordDepth = 128;

std::string error_text(int error) { return std::strerror(error); }

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Moves a descriptor above the ones the child's set-up writes (0 to 3), so
// no set-up step replaces another's source. Close-on-exec stays set.
std::optional<Fd> above_three(Fd fd) {
  if (fd.get() > 3) return fd;
  Fd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 4));
  if (!moved) return std::nullopt;
  return moved;
}

// The JSON reader of a record: the DOM parser with a nesting bound.
class BoundedDomSax : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  explicit BoundedDomSax(Json& result) : Base(result, false) {}
  bool start_object(std::size_t elements) { return enter() && Base::start_object(elements); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t elements) { return enter() && Base::start_array(elements); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }

 private:
  bool enter() { return ++depth_ <= kMaxRecordDepth; }
  std::size_t depth_ = 0;
};

// Exactly one JSON value, white space around it trimmed.
std::optional<Json> parse_record(std::string_view text) {
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  Json value;
  BoundedDomSax sax(value);
  try {
    if (!Json::sax_parse(trimmed, &sax, Json::input_format_t::json, true) || sax.is_errored()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return value;
}

Json runner_record(std::string_view file, std::string_view status, std::string_view detail) {
  Json record = Json::object();
  record["detail"] = detail;
  record["file"] = file;
  record["status"] = status;
  return record;
}

std::uint64_t saturating_nanoseconds(std::uint64_t seconds) {
  constexpr std::uint64_t kPerSecond = 1'000'000'000;
  if (seconds > UINT64_MAX / kPerSecond) return UINT64_MAX;
  return seconds * kPerSecond;
}

// What became of one child.
struct ChildRun {
  enum class End { Exited, TimedOut, WaitFailed, SpawnFailed };
  End end = End::Exited;
  int wait_status = 0;
  int error = 0;  // SpawnFailed, WaitFailed
  std::string output;
  bool output_overflow = false;
};

// The read side of the child's standard output: drained while the child
// runs, so a child that writes more than a pipe holds never blocks on it.
class OutputReader {
 public:
  explicit OutputReader(Fd fd) : fd_(std::move(fd)) {}
  bool open() const { return static_cast<bool>(fd_); }

  // Waits up to `timeout_ms` for output (or end of file) and reads what is
  // there; without an open pipe it only sleeps.
  void wait_and_read(int timeout_ms, ChildRun& run) {
    if (!fd_) {
      ::poll(nullptr, 0, timeout_ms);
      return;
    }
    pollfd entry{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeout_ms);
    if (ready > 0) read_available(run);
  }

  void read_available(ChildRun& run) {
    char buffer[64 * 1024];
    while (fd_) {
      const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
      if (got > 0) {
        const auto count = static_cast<std::size_t>(got);
        const std::size_t room = kMaxChildOutput - std::min(run.output.size(), kMaxChildOutput);
        run.output.append(buffer, std::min(count, room));
        if (count > room) run.output_overflow = true;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // End of file, or a failed read: what was read so far is used.
      fd_.reset();
    }
  }

 private:
  Fd fd_;
};

class Clock {
 public:
  Clock() : start_(std::chrono::steady_clock::now()) {}
  std::uint64_t elapsed_ns() const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

int poll_ms(std::chrono::milliseconds interval) {
  return static_cast<int>(std::clamp<std::int64_t>(interval.count(), 1, INT_MAX));
}

// Starts the child with standard input and error on the null device,
// standard output on a pipe and, when given, `path_fd` as descriptor 3;
// every other descriptor of this process is close-on-exec. Runs it to its
// end or its time limit.
ChildRun run_child(const std::string& program, const std::vector<std::string>& argv, std::optional<int> path_fd,
                   std::uint64_t limit_ns, std::chrono::milliseconds interval) {
  ChildRun run;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    run.end = ChildRun::End::SpawnFailed;
    run.error = errno;
    return run;
  }
  Fd read_end(ends[0]);
  auto write_end = above_three(Fd(ends[1]));
  std::optional<Fd> fd3;
  if (path_fd) {
    Fd copy(::fcntl(*path_fd, F_DUPFD_CLOEXEC, 4));
    if (copy) fd3 = std::move(copy);
  }
  if (!write_end || (path_fd && !fd3) || ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK) != 0) {
    run.end = ChildRun::End::SpawnFailed;
    run.error = errno;
    return run;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end->get(), STDOUT_FILENO);
  if (fd3) posix_spawn_file_actions_adddup2(&actions, fd3->get(), 3);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Descriptors this process inherited without close-on-exec stay here too.
  posix_spawn_file_actions_addclosefrom_np(&actions, fd3 ? 4 : 3);

  // The child starts with default signal handling and nothing blocked, as
  // from a shell, whatever this process ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int started = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  const Clock clock;
  write_end->reset();
  fd3.reset();
  if (started != 0) {
    run.end = ChildRun::End::SpawnFailed;
    run.error = started;
    return run;
  }

  OutputReader reader(std::move(read_end));
  const int interval_ms = poll_ms(interval);
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended < 0) {
      if (errno == EINTR) continue;
      // The child is left alone; its output is not read.
      run.end = ChildRun::End::WaitFailed;
      run.error = errno;
      return run;
    }
    if (ended == pid) {
      run.wait_status = status;
      break;
    }
    if (clock.elapsed_ns() > limit_ns) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      run.end = ChildRun::End::TimedOut;
      return run;
    }
    reader.wait_and_read(interval_ms, run);
  }

  // The child has ended; whatever still holds the pipe (a process it left
  // behind) is waited for only until the time limit.
  while (reader.open()) {
    const std::uint64_t elapsed = clock.elapsed_ns();
    if (elapsed > limit_ns) break;
    const std::uint64_t left_ms = (limit_ns - elapsed) / 1'000'000 + 1;
    const int wait_ms = static_cast<int>(std::min<std::uint64_t>(left_ms, INT_MAX));
    reader.wait_and_read(wait_ms, run);
  }
  return run;
}

// The status text of a record: its "status" when that is a string, else "?".
std::string status_of(const Json& record) {
  if (record.is_object()) {
    const auto status = record.find("status");
    if (status != record.end() && status->is_string()) return status->get<std::string>();
  }
  return "?";
}

std::string detail_of(const Json& record) {
  if (record.is_object()) {
    const auto detail = record.find("detail");
    if (detail != record.end() && detail->is_string()) return detail->get<std::string>();
  }
  return {};
}

std::string status_key(std::string_view status) { return std::string(status.substr(0, status.find(':'))); }

std::string summary_line(std::size_t files, const std::map<std::string, std::uint64_t>& counts) {
  std::string line = fmt::format("checked {} files: {{", files);
  bool first = true;
  for (const auto& [key, count] : counts) {
    if (!first) line += ", ";
    first = false;
    line += fmt::format("\"{}\": {}", check_escape(key), count);
  }
  line += '}';
  return line;
}

CliResult write_report(const std::string& path, const Json& report) {
  const std::string text = report.dump(2, ' ', false, Json::error_handler_t::replace);
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) return cli_fail(error_text(errno));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cli_fail(error_text(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(file.release()) != 0) return cli_fail(error_text(errno));
  return {};
}

}  // namespace

std::string exit_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    std::string text = fmt::format("signal: {}", signal);
    if (const char* name = ::sigabbrev_np(signal)) text += fmt::format(" (SIG{})", name);
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  return fmt::format("wait status: {}", wait_status);
}

CliResult cli_check(CliArgs args, const CheckRunSettings& settings) {
  if (auto checked = cli_parse_options("check", args, kOptions); !checked) return checked;
  const auto emit = [&](std::string_view line) {
    if (settings.error_line)
      settings.error_line(line);
    else
      write_stderr_line(line);
  };

  const std::string_view timeout_text = cli_option_value(args, "--timeout").value_or("20");
  const auto timeout = parse_check_timeout(timeout_text);
  if (!timeout) return cli_fail(bad_timeout_message(timeout_text));
  const std::string dpi_text(cli_option_value(args, "--dpi").value_or("36"));
  if (!parse_dpi_option(dpi_text)) return cli_fail(bad_dpi_message(dpi_text));
  const std::uint64_t limit_ns = saturating_nanoseconds(*timeout);

  std::vector<std::string> roots;
  for (const auto positional : cli_positionals(args, kOptions)) roots.emplace_back(positional);
  const std::vector<std::string> files = find_check_files(roots, emit);
  if (files.empty()) return cli_fail("check: no PDF files found");

  // The child is this very program image, even if its file is replaced
  // during the run; its argv[0] is the path the image was started from.
  std::string program = settings.child_program;
  std::string argv0 = program;
  if (program.empty()) {
    program = "/proc/self/exe";
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = ::readlink(program.c_str(), target.data(), target.size());
    if (length < 0) return cli_fail(error_text(errno));
    argv0.assign(target.data(), static_cast<std::size_t>(length));
  }

  Json report = Json::array();
  std::map<std::string, std::uint64_t> counts;
  const std::size_t total = files.size();
  for (std::size_t i = 0; i < total; ++i) {
    const std::string& path = files[i];
    const std::string path_text = support::utf8_lossy(path);

    // A name that is not UTF-8 cannot travel as an argument; the child gets
    // the file itself as descriptor 3 (an O_PATH open never blocks, even
    // on a FIFO).
    Fd path_fd;
    std::string file_argument = path_text;
    if (path_text != path) {
      path_fd = Fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
      if (path_fd) file_argument = "/dev/fd/3";
    }

    const std::vector<std::string> argv = {argv0, "check-one", file_argument, "--dpi", dpi_text};
    const ChildRun run =
        run_child(program, argv, path_fd ? std::optional<int>(path_fd.get()) : std::nullopt, limit_ns,
                  settings.poll_interval);
    path_fd.reset();

    Json record;
    switch (run.end) {
      case ChildRun::End::SpawnFailed:
      case ChildRun::End::WaitFailed:
        record = runner_record(path_text, "harness-error", error_text(run.error));
        break;
      case ChildRun::End::TimedOut:
        record = runner_record(path_text, "timeout", fmt::format("exceeded {}s", *timeout));
        break;
      case ChildRun::End::Exited: {
        std::optional<Json> printed;
        if (!run.output_overflow && support::is_valid_utf8(run.output)) printed = parse_record(run.output);
        if (printed) {
          record = std::move(*printed);
          if (file_argument != path_text && record.is_object() && record.contains("file"))
            record["file"] = path_text;
        } else {
          record = runner_record(path_text, "crash", "child exited with " + exit_status_text(run.wait_status));
        }
        break;
      }
    }

    const std::string status = status_of(record);
    ++counts[status_key(status)];
    if (status != "ok") {
      emit(fmt::format("[{}/{}] {} {}  {}", i + 1, total, pad_chars(check_escape(status), 28),
                       check_escape(path_text), check_escape(first_chars(detail_of(record), 160))));
    }
    report.push_back(std::move(record));
  }

  emit("");
  emit(summary_line(total, counts));

  if (const auto json_path = cli_option_value(args, "--json"))
    if (auto written = write_report(std::string(*json_path), report); !written) return written;
  return {};
}

}  // namespace sarnitex::cli
