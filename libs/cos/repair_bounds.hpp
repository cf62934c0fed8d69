#pragma once
// While the rebuild from object headers runs, every object it reads (and
// every object that those reads resolve) is parsed only as far as the next
// object header: a file of unterminated strings or dictionaries must not
// make each of its thousands of objects parse to the end of the file.
// Internal to the object layer.
#include <cstdint>
#include <vector>

namespace sarnitex::cos {
class Document;
}

namespace sarnitex::cos::detail {

class RepairBounds {
 public:
  // `headers`: the offsets of the object headers found in the document's
  // source, ascending; they must outlive the scope.
  RepairBounds(const Document& document, const std::vector<std::uint64_t>& headers);
  ~RepairBounds();
  RepairBounds(const RepairBounds&) = delete;
  RepairBounds& operator=(const RepairBounds&) = delete;

  // Where the syntax of an object read at `offset` must end: the next header
  // after it while a repair of `document` runs on this thread (counted in
  // the document's work ledger), else no bound.
  static std::uint64_t syntax_end(const Document& document, std::uint64_t offset);

 private:
  const void* key_;
  const std::vector<std::uint64_t>& headers_;
  RepairBounds* outer_;
};

}  // namespace sarnitex::cos::detail
