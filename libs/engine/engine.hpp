#pragma once
// The engine's root object: the open sessions and the ids they were given,
// the engine-wide settings sessions and edits read, and the clock every
// date the engine writes is taken from.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.hpp"
#include "engine/session.hpp"
#include "render/open_document.hpp"
#include "support/bytes.hpp"

namespace sarnitex::engine {

// A calendar date.
struct CalendarDate {
  std::int32_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  bool operator==(const CalendarDate&) const = default;
};

// Clock hooks are plain functions, without captured state.
using NowHook = std::int64_t (*)();        // Unix seconds
using UtcOffsetHook = std::int64_t (*)();  // seconds east of UTC

// The operating system's clock as the engine reads it; tests replace it to
// reach clocks that real machines rarely show.
struct SystemClock {
  // Whole seconds since 1970-01-01 00:00:00 UTC (truncated), or none when
  // the clock reads earlier than that.
  std::optional<std::int64_t> (*unix_seconds)();
  // The local time zone's offset from UTC at that moment, in seconds east.
  std::int64_t (*local_utc_offset)(std::int64_t unix_seconds);
};
SystemClock operating_system_clock();

class Engine {
 public:
  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  Engine(Engine&&) = default;
  Engine& operator=(Engine&&) = default;
  ~Engine();

  // The open documents in the order they were registered.
  std::vector<std::unique_ptr<DocumentSession>> sessions;
  // The Fill & Sign date pattern; none means "m/d/yyyy".
  std::optional<std::string> fill_sign_date_format;
  // The interface language code; none means the first of the known codes.
  std::optional<std::string> ui_language;
  // Multiplier of the time budget of form scripts inside an edit batch; none means 1.
  std::optional<std::uint32_t> script_time_factor;
  std::shared_ptr<const TrustStore> trust_store;
  std::shared_ptr<const StatusLabels> status_labels;
  DocId last_doc_id = 0;
  NowHook now_hook = nullptr;
  UtcOffsetHook utc_offset_hook = nullptr;
  bool scripts_disabled = false;
  // An application-wide setting of the script runtime, handed to every
  // script run the engine starts.
  bool script_flag = false;
  SystemClock system_clock = operating_system_clock();
  // Tests only: called inside every load this engine starts.
  void (*load_fault_hook)() = nullptr;

  // Registers the session under the next id (ids are never reused),
  // bringing its signature appearances in line with the engine's trust
  // store and status labels; returns the id. Never fails.
  DocId add_session(std::unique_ptr<DocumentSession> session);
  // What a load reads of the engine, built just before loading.
  SessionLoadContext load_context() const;
  // Loads and registers the bytes under a guard: an unexpected failure
  // inside the load becomes "reading it failed unexpectedly (<text>)".
  std::expected<DocId, render::PdfLoadError> open_bytes_guarded(std::string name, std::optional<std::string> path,
                                                                support::SharedBytes bytes,
                                                                std::optional<std::string_view> password);
  // Opens revision `revision` (from 1) of an open document as a document of
  // its own; the error is a text.
  std::expected<DocId, std::string> open_revision(DocId id, std::uint64_t revision);
  // The first session with the id, or null.
  DocumentSession* find_session(DocId id) const;
  // The first session with the id, or "no such document".
  std::expected<DocumentSession*, EngineError> session(DocId id) const;
  // Removes every session with the id and keeps the others in order; an
  // id that is not open changes nothing.
  void close_session(DocId id);
  // A new shared trust store, handed to every open session.
  void set_trust_store(TrustStore store);

  // now_hook, else the system clock's whole seconds; 0 before 1970.
  std::int64_t now_seconds() const;
  // The calendar date at the engine's local time.
  CalendarDate today() const;
};

}  // namespace sarnitex::engine
