#include "engine/engine.hpp"

#include <charconv>
#include <chrono>
#include <ctime>
#include <limits>
#include <string_view>

#include "cos/writer.hpp"

namespace sarnitex::engine {
namespace {

std::optional<std::int64_t> os_unix_seconds() {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  if (since_epoch < 0) return std::nullopt;
  return static_cast<std::int64_t>(since_epoch);
}

std::int64_t os_local_utc_offset(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<std::int64_t>(local.tm_gmtoff);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// A run of decimal digits (no sign) as a number.
template <class T>
std::optional<T> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The date of a PDF date text, or 1970-01-01 when it has none: a partial
// or impossible date is never returned.
CalendarDate date_of_pdf_date(std::string_view text) {
  if (text.starts_with("D:")) text.remove_prefix(2);
  if (text.size() < 8) return {};
  const auto year = digits<std::int32_t>(text.substr(0, 4));
  const auto month = digits<std::uint32_t>(text.substr(4, 2));
  const auto day = digits<std::uint32_t>(text.substr(6, 2));
  if (!year || !month || !day) return {};
  // Past year 9999 the text's first characters are no date at all.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return {};
  return CalendarDate{*year, *month, *day};
}

}  // namespace

StatusLabels default_status_labels() { return {"Signature valid", "Validity unknown", "Signature invalid"}; }

SystemClock operating_system_clock() { return SystemClock{&os_unix_seconds, &os_local_utc_offset}; }

Engine::Engine()
    : trust_store(std::make_shared<const TrustStore>()),
      status_labels(std::make_shared<const StatusLabels>(default_status_labels())) {}

Engine::~Engine() = default;

DocumentSession* Engine::find_session(DocId id) const {
  for (const auto& s : sessions) {
    if (s->id == id) return s.get();
  }
  return nullptr;
}

std::expected<DocumentSession*, EngineError> Engine::session(DocId id) const {
  if (DocumentSession* s = find_session(id)) return s;
  return std::unexpected(EngineError::no_such_document());
}

void Engine::close_session(DocId id) {
  std::erase_if(sessions, [id](const std::unique_ptr<DocumentSession>& s) { return s->id == id; });
}

void Engine::set_trust_store(TrustStore store) {
  trust_store = std::make_shared<const TrustStore>(std::move(store));
  for (const auto& s : sessions) s->trust_store = trust_store;
}

std::int64_t Engine::now_seconds() const {
  if (now_hook) return now_hook();
  return system_clock.unix_seconds().value_or(0);
}

CalendarDate Engine::today() const {
  std::int64_t now = 0;
  if (now_hook) {
    now = now_hook();
  } else {
    const auto system_now = system_clock.unix_seconds();
    if (!system_now) return {};
    now = *system_now;
  }
  std::int64_t offset = 0;
  if (utc_offset_hook) {
    offset = utc_offset_hook();
  } else if (!now_hook) {
    offset = system_clock.local_utc_offset(now);
  }
  return date_of_pdf_date(cos::format_pdf_date(saturating_add(now, offset)));
}

}  // namespace sarnitex::engine
