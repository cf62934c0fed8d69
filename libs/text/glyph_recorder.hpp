#pragma once
// The glyph records of a page: each glyph the text device keeps becomes a
// `GlyphRecord` with its Unicode text (ligatures written out), its writing
// direction and its box on the page; glyphs inside a replacement-text span
// are gathered and give way to one glyph carrying the replacement text
// when they stand on one line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "maldrin_interpret/text_device.hpp"
#include "text/page_text.hpp"

namespace sarnitex::text {

// At most this many glyph records per page, span glyphs included; later
// glyphs are dropped and the page counts as truncated.
inline constexpr std::size_t kMaxGlyphRecords = 4'194'304;

// The text and box of one visible glyph of a closed span.
struct SpanGlyphCopy {
  std::string text;
  Box box;
};

// A closed span whose replacement glyph was made.
struct ReplacementSpan {
  bool has_replacement_glyph = false;
  std::uint32_t replacement_index = 0;
  std::string text;
  std::vector<SpanGlyphCopy> glyphs;
};

class GlyphRecorder : public maldrin_interpret::TextSink {
 public:
  // `page_box`: the displayed page in device space.
  // `max_glyphs`: the record cap (lower only in tests).
  explicit GlyphRecorder(const maldrin_interpret::TextBox& page_box, bool skip_nontext_replacements = false,
                         std::size_t max_glyphs = kMaxGlyphRecords)
      : page_box_(page_box), skip_nontext_replacements_(skip_nontext_replacements), max_glyphs_(max_glyphs) {}

  void glyph(const maldrin_interpret::TextDeviceGlyph& g) override;
  void span_closed(const maldrin_interpret::TextSpanEnd& end) override;

  std::vector<GlyphRecord>& glyphs() { return glyphs_; }
  std::vector<ReplacementSpan>& spans() { return spans_; }
  // A span mixed included and excluded content.
  bool mixed_exclusion() const { return mixed_exclusion_; }
  // Glyphs were dropped past kMaxGlyphRecords.
  bool truncated() const { return truncated_; }

 private:
  bool room_for_glyph();

  maldrin_interpret::TextBox page_box_;
  bool skip_nontext_replacements_ = false;
  std::size_t max_glyphs_ = kMaxGlyphRecords;
  std::vector<GlyphRecord> glyphs_;
  std::vector<GlyphRecord> pending_;
  std::vector<ReplacementSpan> spans_;
  bool span_off_page_ = false;
  bool mixed_exclusion_ = false;
  bool truncated_ = false;
};

// The glyph carrying a span's text over its glyphs, when they run in one
// direction on one line.
std::optional<GlyphRecord> span_replacement_glyph(const std::vector<GlyphRecord>& glyphs, const std::string& text);

// A text holds a character at or above U+0020 outside U+007F-U+009F.
bool visible_text(std::string_view text);

// Whether SARNITEX_TEXT_DEBUG is set (to anything, also empty); looked up
// once per process.
bool text_debug_enabled();

}  // namespace sarnitex::text
