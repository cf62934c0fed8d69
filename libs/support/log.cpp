#include "support/log.hpp"

#include <atomic>
#include <utility>

namespace sarnitex::support {
namespace {
std::mutex g_sink_mutex;
std::shared_ptr<LogSink> g_sink;
std::atomic<bool> g_enabled{false};
}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "error";
    case LogLevel::Warn: return "warn";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
    case LogLevel::Trace: return "trace";
  }
  return "unknown";
}

std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(g_sink_mutex);
  g_enabled.store(sink != nullptr, std::memory_order_release);
  return std::exchange(g_sink, std::move(sink));
}

bool log_enabled() { return g_enabled.load(std::memory_order_acquire); }

void log(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled()) return;
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  if (sink) sink->write(level, target, message);
}

void CapturingSink::write(LogLevel level, std::string_view target, std::string_view message) {
  std::lock_guard lock(mutex_);
  records_.push_back({level, std::string(target), std::string(message)});
}

std::vector<LogRecord> CapturingSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CapturingSink::messages(std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_)
    if (r.target == target) out.push_back(r.message);
  return out;
}

void CapturingSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

ScopedCapture::ScopedCapture() : sink_(std::make_shared<CapturingSink>()) {
  previous_ = set_log_sink(sink_);
}

ScopedCapture::~ScopedCapture() { set_log_sink(std::move(previous_)); }

}  // namespace sarnitex::support
