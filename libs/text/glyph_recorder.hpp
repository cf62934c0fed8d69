#pragma once
// The glyph records of a page: each glyph the text device keeps becomes a
// `GlyphRecord` with its Unicode text (ligatures written out), its writing
// direction and its box on the page; glyphs inside a replacement-text span
// are gathered and give way to one glyph carrying the replacement text
// when they stand on one line.
#include <optional>
#include <string>
#include <vector>

#include "maldrin_interpret/text_device.hpp"
#include "text/page_text.hpp"

namespace sarnitex::text {

class GlyphRecorder : public maldrin_interpret::TextSink {
 public:
  // `page_box`: the displayed page in device space.
  explicit GlyphRecorder(const maldrin_interpret::TextBox& page_box) : page_box_(page_box) {}

  void glyph(const maldrin_interpret::TextDeviceGlyph& g) override;
  void span_closed(std::string_view text, std::uint64_t glyphs,
                   const std::optional<maldrin_interpret::TextBox>& extent) override;

  std::vector<GlyphRecord>& glyphs() { return glyphs_; }

 private:
  maldrin_interpret::TextBox page_box_;
  std::vector<GlyphRecord> glyphs_;
  std::vector<GlyphRecord> pending_;
  bool span_off_page_ = false;
};

// The glyph carrying a span's text over its glyphs, when they run in one
// direction on one line.
std::optional<GlyphRecord> span_replacement_glyph(const std::vector<GlyphRecord>& glyphs, const std::string& text);

// A text holds a character at or above U+0020 outside U+007F-U+009F.
bool visible_text(std::string_view text);

}  // namespace sarnitex::text
