// A stand-in for the check runner's child, for the runner's tests. Started
// as "check_child_fake check-one FILE --dpi D", it reads FILE and acts out
// its lines in order, then exits with status 0:
//   print TEXT      TEXT and a line feed on standard output
//   flood N         N bytes of "x" on standard output
//   sleep MS        sleeps
//   stdin           reads standard input to its end, then prints a record
//                   whose detail is "stdin N" (the bytes read)
//   signal N        raises signal N
//   exit N          exits with status N
//   grandchild MS   leaves a process behind that holds standard output
//                   for MS milliseconds and prints a record whose detail
//                   is "grandchild PID"
//   argv            prints a record whose detail is the arguments after
//                   argv[0], separated by spaces
//   fds             prints a record whose detail names what descriptors 0
//                   and 2 are and lists every open descriptor
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_all(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::_Exit(3);
    }
    done += static_cast<std::size_t>(n);
  }
}

void print_record(const std::string& file, const std::string& detail) {
  write_all("{\"detail\":" + json_string(detail) + ",\"file\":" + json_string(file) + ",\"status\":\"ok\"}\n");
}

std::string link_of(int fd) {
  char target[4096];
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n < 0 ? std::string("closed") : std::string(target, static_cast<std::size_t>(n));
}

std::string open_descriptors() {
  std::string list;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return list;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == std::to_string(own)) continue;
    if (!list.empty()) list += ',';
    list += name;
  }
  ::closedir(folder);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string file = argv[2];
  std::vector<std::string> lines;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) return 2;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (command == "print") {
      write_all(rest + "\n");
    } else if (command == "flood") {
      std::string chunk(64 * 1024, 'x');
      for (long left = std::atol(rest.c_str()); left > 0; left -= static_cast<long>(chunk.size()))
        write_all(chunk.substr(0, static_cast<std::size_t>(std::min<long>(left, static_cast<long>(chunk.size())))));
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(rest.c_str())));
    } else if (command == "stdin") {
      char buffer[4096];
      long total = 0;
      ssize_t n;
      while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) total += n;
      print_record(file, "stdin " + std::to_string(total));
    } else if (command == "signal") {
      // Default handling even under a sanitizer that catches the signal.
      const int signal_number = std::atoi(rest.c_str());
      ::signal(signal_number, SIG_DFL);
      ::raise(signal_number);
    } else if (command == "exit") {
      std::_Exit(std::atoi(rest.c_str()));
    } else if (command == "grandchild") {
      const long ms = std::atol(rest.c_str());
      const pid_t pid = ::fork();
      if (pid == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        std::_Exit(0);
      }
      print_record(file, "grandchild " + std::to_string(pid));
    } else if (command == "argv") {
      std::string joined;
      for (int i = 1; i < argc; ++i) joined += (i > 1 ? " " : "") + std::string(argv[i]);
      print_record(file, joined);
    } else if (command == "fds") {
      print_record(file, "0=" + link_of(0) + " 2=" + link_of(2) + " open=" + open_descriptors());
    }
  }
  return 0;
}
