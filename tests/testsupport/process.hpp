#pragma once
// Runs a program for a test and captures what it prints.
#include <optional>
#include <string>
#include <vector>

namespace sarnitex::testsupport {

struct ProcessResult {
  int status = -1;         // exit status, or 128 + signal number
  std::string out;         // standard output
  std::string err;         // standard error
};

struct ProcessOptions {
  std::string stdin_data;          // written to the child's standard input
  bool close_stdout_early = false; // the child's standard output is a pipe closed before it runs
  std::optional<std::string> cwd;
};

// argv[0] is the program path (searched on PATH when it has no slash).
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// True when a program of that name is on PATH (used to skip oracle tests).
bool have_program(const std::string& name);

// The path of a built program of this project: $SARNITEX_TEST_BIN_DIR/<relative>.
std::string built_program(const std::string& relative);

// A fresh private folder under the temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Reads and writes whole files (binary).
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace sarnitex::testsupport
