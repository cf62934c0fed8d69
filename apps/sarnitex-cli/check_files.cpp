#include "check_files.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "check_text.hpp"
#include "support/utf8.hpp"

namespace sarnitex::cli {
namespace {

// One component of a path, ranked as path order compares them.
struct Component {
  enum Kind { Root = 0, Current = 1, Parent = 2, Name = 3 };
  Kind kind;
  std::string_view name;
};

// The components of a path: a root for a leading "/", a "." only when it
// leads a relative path, ".." and names; empty parts and inner "." dropped.
std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (path.starts_with('/')) {
    out.push_back({Component::Root, {}});
    i = 1;
  }
  bool first = out.empty();
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (part == ".") {
      if (first) out.push_back({Component::Current, {}});
    } else if (part == "..") {
      out.push_back({Component::Parent, {}});
    } else if (!part.empty()) {
      out.push_back({Component::Name, part});
    }
    if (!part.empty()) first = false;
    i = end + 1;
  }
  return out;
}

struct CloseDir {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

std::string error_text(int error) { return std::strerror(error); }

std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += name;
  return path;
}

}  // namespace

bool has_pdf_extension(std::string_view path) {
  const auto parts = components(path);
  if (parts.empty() || parts.back().kind != Component::Name) return false;
  const std::string_view name = parts.back().name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.size() != 3) return false;
  static constexpr char kPdf[] = "pdf";
  for (std::size_t k = 0; k < 3; ++k) {
    char c = extension[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPdf[k]) return false;
  }
  return true;
}

bool path_less(std::string_view a, std::string_view b) {
  const auto left = components(a);
  const auto right = components(b);
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t k = 0; k < common; ++k) {
    if (left[k].kind != right[k].kind) return left[k].kind < right[k].kind;
    if (left[k].name != right[k].name) {
      // Names compare as unsigned bytes.
      const int order = std::memcmp(left[k].name.data(), right[k].name.data(),
                                    std::min(left[k].name.size(), right[k].name.size()));
      if (order != 0) return order < 0;
      return left[k].name.size() < right[k].name.size();
    }
  }
  return left.size() < right.size();
}

std::vector<std::string> find_check_files(const std::vector<std::string>& roots,
                                          const std::function<void(std::string_view)>& warn) {
  // Last in, first out: the last path given is looked at first.
  std::vector<std::string> stack(roots.begin(), roots.end());
  std::set<std::string> visited;
  std::vector<std::string> found;
  while (!stack.empty()) {
    std::string path = std::move(stack.back());
    stack.pop_back();

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      if (has_pdf_extension(path)) found.push_back(std::move(path));
      continue;
    }

    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
      const int error = errno;
      warn(check_escape(support::utf8_lossy(path)) + ": could not resolve directory: " + error_text(error));
      continue;
    }
    if (!visited.insert(real.get()).second) continue;

    std::unique_ptr<DIR, CloseDir> folder(::opendir(path.c_str()));
    if (!folder) continue;
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(folder.get());
      if (!entry) break;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      stack.push_back(join(path, name));
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const std::string& a, const std::string& b) { return path_less(a, b); });
  return found;
}

}  // namespace sarnitex::cli
