#pragma once
// pdfprobe --organize steps on navigation and page deletion:
//   --delete LIST, --duplicate LIST[@N], --replace LIST=SRC#LIST,
//   --set-labels A-B:STYLE[:PREFIX[:FIRST]] (STYLE D, R, r, A, a or none),
// and read steps that report the document as the earlier steps left it:
//   --labels      "labels": {"ranges": [{"first", "prefix", "start" (0-based), "style"}], "texts": [...]}
//                 or {"error": sentence}
//   --outline     "outline": [{"bold", "colour", "italic", "open", "page" (1-based), "path", "title", "view"}]
//   --dests       "dests": {name: page (1-based) or null}
//   --attachments "attachments": [decoded names in tree order]
#include <functional>
#include <string>
#include <vector>

#include "cos/document.hpp"

namespace sarnitex::probe {

struct NavigationSteps {
  // 1-based page list text to 0-based indices; throws on bad text.
  std::function<std::vector<std::size_t>(const std::string&)> page_list;
  // Opens another document; throws on failure.
  std::function<cos::Document(const std::string&)> open_source;
  // Throws the failure with this sentence.
  std::function<void(const std::string&)> fail;
  // The read steps' members, each starting with a comma.
  std::string reads;
};

// Runs one step when `op` is one of the steps above; false otherwise.
bool organize_navigation_step(cos::Document& doc, const std::string& op,
                              const std::function<const std::string&()>& value, NavigationSteps& steps);

}  // namespace sarnitex::probe
