#pragma once
// Running a peer command and our own in separate processes: timed in a
// benchmark loop, or measured once for success, wall time and peak
// resident memory. A process started from this one inherits
// this one's peak (Linux keeps a peak across exec), so `measured` runs the
// command from a fresh copy of the benchmark program (`PROGRAM --measure
// CMD...`), whose own peak is small; `measure_entry` is that copy's side.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_files.hpp"

namespace sarnitex::bench {

// CPU time of this thread, and of the waited-for children: the machine
// may be shared, so both sides can be measured in CPU seconds.
inline double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
inline double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Run {
  bool ok = false;
  double seconds = 0;
  long peak_kib = 0;
  // Processor time (user and system) of the command and its children.
  double cpu_seconds = 0;
};

// Runs a program and waits for it.
inline Run run_and_wait(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = spawn_quiet(args);
  if (pid < 0) return {};
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return Run{WIFEXITED(status) && WEXITSTATUS(status) == 0,
             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss,
             seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// The measuring copy: `PROGRAM --measure CMD...` runs CMD and prints
// "ok seconds peak-KiB cpu-seconds". True when this process is that copy.
inline bool measure_entry(int argc, char** argv) {
  if (argc <= 2 || std::strcmp(argv[1], "--measure") != 0) return false;
  const Run r = run_and_wait(std::vector<std::string>(argv + 2, argv + argc));
  std::printf("%d %.6f %ld %.6f\n", r.ok ? 1 : 0, r.seconds, r.peak_kib, r.cpu_seconds);
  return true;
}

// This benchmark program's own path, for `measured`.
inline const std::string& self_path() {
  static const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  return self;
}

// One run of a command through a fresh measuring copy of this program.
inline Run measured(const std::vector<std::string>& args) {
  std::string joined = "'" + self_path() + "' --measure ";
  for (const auto& a : args) joined += "'" + a + "' ";
  FILE* pipe = popen(joined.c_str(), "r");
  if (!pipe) return {};
  std::string line;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) line += buffer;
  if (pclose(pipe) != 0) return {};
  Run r;
  int ok = 0;
  if (std::sscanf(line.c_str(), "%d %lf %ld %lf", &ok, &r.seconds, &r.peak_kib, &r.cpu_seconds) != 4) return {};
  r.ok = ok == 1;
  return r;
}

// The median (or with `fastest`, the lowest) time of `runs` runs, the
// median processor time and the largest peak; the first failed run's
// result when one fails.
inline Run repeated(const std::vector<std::string>& args, int runs, bool fastest = false) {
  std::vector<double> times;
  std::vector<double> cpu;
  Run out{true, 0, 0};
  for (int i = 0; i < runs; ++i) {
    const Run r = measured(args);
    if (!r.ok) return r;
    times.push_back(r.seconds);
    cpu.push_back(r.cpu_seconds);
    out.peak_kib = std::max(out.peak_kib, r.peak_kib);
  }
  if (times.empty()) return out;
  std::sort(times.begin(), times.end());
  std::sort(cpu.begin(), cpu.end());
  out.seconds = fastest ? times.front() : times[times.size() / 2];
  out.cpu_seconds = fastest ? cpu.front() : cpu[cpu.size() / 2];
  return out;
}

// Runs our command and qpdf's five times each, checks our output with
// `qpdf --check` (an output with warnings passes only when
// `warnings_pass`), prints the times, peaks and ratio, and answers whether
// the goals hold: time ratio at most 0.5, peak at most qpdf's + 32 MiB.
inline bool compare_with_qpdf(const std::string& name, const std::vector<std::string>& ours,
                              const std::vector<std::string>& theirs, const std::string& ours_out,
                              bool warnings_pass) {
  const Run a = repeated(ours, 5), b = repeated(theirs, 5);
  const int check = run_quiet({"qpdf", "--check", ours_out});
  const bool checked = warnings_pass ? check != 2 : check == 0;
  const double ratio = a.seconds / b.seconds;
  const double ours_mib = a.peak_kib / 1024.0, theirs_mib = b.peak_kib / 1024.0;
  const bool goals = a.ok && b.ok && checked && ratio <= 0.5 && ours_mib <= theirs_mib + 32;
  std::printf("%s: ours %.1f ms, peak %.1f MiB; qpdf %.1f ms, peak %.1f MiB; time ratio %.3f; qpdf --check %s; "
              "goals (ratio <= 0.5, peak <= qpdf's + 32 MiB) %s\n",
              name.c_str(), a.seconds * 1e3, ours_mib, b.seconds * 1e3, theirs_mib, ratio,
              checked ? "passes" : "FAILS", goals ? "met" : "MISSED");
  return goals;
}

// A benchmark body that runs a peer program (or our own tool) once an
// iteration, its output discarded.
inline void run_tool(benchmark::State& state, std::vector<std::string> args) {
  for (auto _ : state) {
    const pid_t pid = spawn_quiet(args);
    if (pid < 0) {
      state.SkipWithError("the program could not be started");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

}  // namespace sarnitex::bench
