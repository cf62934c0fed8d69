#pragma once
// The console report of the rasteriser benchmarks, followed by each scene's
// speed against cairo at every SIMD level ("fennic/SCENE/LEVEL" against
// "cairo/SCENE"), the level's gain over the baseline, and the geometric mean.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sarnitex::bench {

class LevelRatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit LevelRatioReporter(std::vector<std::string> scenes) : scenes_(std::move(scenes)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* level : {"fallback", "sse42", "avx2"}) {
      double log_sum = 0, worst = 1e300;
      int n = 0;
      for (const std::string& name : scenes_) {
        const auto ours = times_.find("fennic/" + name + "/" + level);
        const auto theirs = times_.find("cairo/" + name);
        if (ours == times_.end() || theirs == times_.end()) continue;
        const double ratio = theirs->second / ours->second;
        const auto base = times_.find("fennic/" + name + "/fallback");
        std::printf("ratio cairo/ours %-16s %-8s %.2f   (fallback/this level %.2f)\n", name.c_str(), level, ratio,
                    base == times_.end() ? 0.0 : base->second / ours->second);
        log_sum += std::log(ratio);
        worst = std::min(worst, ratio);
        ++n;
      }
      if (n) std::printf("geometric mean %-8s %.2f (lowest %.2f)\n", level, std::exp(log_sum / n), worst);
    }
  }

 private:
  std::vector<std::string> scenes_;
  std::map<std::string, double> times_;
};

}  // namespace sarnitex::bench
