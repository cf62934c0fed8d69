#pragma once
// Finding the PDF files of a check run among the files and folders given:
// folders are listed through symbolic links, each real folder once, and
// every path whose name ends in ".pdf" (any case) is kept, existing or not.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sarnitex::cli {

// Whether the path's file name has the extension "pdf" in any mix of ASCII
// case (".pdf" alone and ".." have no extension).
bool has_pdf_extension(std::string_view path);

// Path order by components: each name compared as bytes; a root before a
// leading ".", that before "..", that before any name; repeated separators
// and inner "." components do not count.
bool path_less(std::string_view a, std::string_view b);

// The PDF paths under the given paths, in path order (stable; a file
// reached twice is kept twice). A folder whose real path cannot be found
// is reported through `warn` as a whole line and left out.
std::vector<std::string> find_check_files(const std::vector<std::string>& roots,
                                          const std::function<void(std::string_view)>& warn);

}  // namespace sarnitex::cli
