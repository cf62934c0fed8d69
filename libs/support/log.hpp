#pragma once
// Logging facade. Libraries report warnings under a module target
// ("corvane::reader", "maldrin::renderer", ...). Nothing is written anywhere
// unless a sink is installed; the program installs none. Tests install a
// CapturingSink to look at what was reported.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sarnitex::support {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

std::string_view log_level_name(LogLevel level);

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(LogLevel level, std::string_view target, std::string_view message) = 0;
};

// Installs the process-wide sink (nullptr removes it) and returns the old one.
std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink);

// True when a sink is installed, so callers can skip building messages.
bool log_enabled();

void log(LogLevel level, std::string_view target, std::string_view message);
inline void log_error(std::string_view target, std::string_view m) { log(LogLevel::Error, target, m); }
inline void log_warn(std::string_view target, std::string_view m) { log(LogLevel::Warn, target, m); }
inline void log_info(std::string_view target, std::string_view m) { log(LogLevel::Info, target, m); }
inline void log_debug(std::string_view target, std::string_view m) { log(LogLevel::Debug, target, m); }

struct LogRecord {
  LogLevel level;
  std::string target;
  std::string message;
  bool operator==(const LogRecord&) const = default;
};

// Keeps every record; safe to use from several threads.
class CapturingSink final : public LogSink {
 public:
  void write(LogLevel level, std::string_view target, std::string_view message) override;
  std::vector<LogRecord> records() const;
  // Messages logged under one target, in order.
  std::vector<std::string> messages(std::string_view target) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

// Installs a CapturingSink for the lifetime of the object, restoring the
// previous sink afterwards.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  CapturingSink& sink() { return *sink_; }

 private:
  std::shared_ptr<CapturingSink> sink_;
  std::shared_ptr<LogSink> previous_;
};

}  // namespace sarnitex::support
