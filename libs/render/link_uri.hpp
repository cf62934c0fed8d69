#pragma once
// Readers of link and annotation values: the quadrilaterals of QuadPoints,
// a link's relative web address resolved against the document's base
// address, and raw string bytes decoded as a PDF text string.
//
// The address resolution follows the WHATWG URL Standard for the schemes
// http and https: user information, host (percent-decoded, then IDNA
// UTS #46 ToASCII, or an IPv4 / IPv6 address), port, path with dot
// segments, query and fragment, a backslash read as a slash.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sarnitex::render {

// Bases longer than this are not used.
inline constexpr std::size_t kMaxUriBaseBytes = 8192;
// QuadPoints of more numbers than this give no quads.
inline constexpr std::size_t kMaxQuadNumbers = 8192;

using QuadPoints = std::array<float, 8>;  // x1 y1 x2 y2 x3 y3 x4 y4

// rect: x0, y0, x1, y1 normalised. Empty unless the count is a multiple of
// 8 in 8..8192, every number present and finite, and every corner within
// the rectangle widened by 0.01; degenerate quads are left out.
std::vector<QuadPoints> read_quad_points(std::span<const std::optional<float>> numbers,
                                         const std::array<float, 4>& rect);

// The address to use instead of `uri`, or none to use `uri` as written.
std::optional<std::string> resolve_link_uri(std::optional<std::string_view> base, std::string_view uri);

std::string decode_text_bytes(std::string_view bytes);

// A parsed http or https URL.
struct WebUrl {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string host;  // serialised: a domain, an IPv4 address, or [IPv6]
  std::optional<std::uint16_t> port;  // absent for the scheme's default
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string serialize() const;
};

// `input` parsed on its own (base absent) or relative to `base`; none when
// it does not parse or is not an http or https URL. The input must hold no
// control or white-space characters (the caller refuses those).
std::optional<WebUrl> parse_web_url(std::string_view input, const WebUrl* base = nullptr);

}  // namespace sarnitex::render
