#pragma once
// The serialiser of PDF objects: every indirect object, trailer and
// cross-reference stream the program writes goes through here. Output is
// byte-exact and stable: saved files are reopened and compared, and
// signatures cover the written bytes. Also the framing of one indirect
// object, the PDF date text and the document file identifier.
//
// Every function appends to the caller's buffer and never fails.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cos/object.hpp"

namespace sarnitex::support {
class AtomicFileWriter;
}

namespace sarnitex::cos {

// One object in direct form; a Reference is written as a reference.
void write_object(const Object& object, Bytes& out);
// A dictionary (also used for stream dictionaries and trailers).
void write_dictionary(const Dictionary& dictionary, Bytes& out);
// A name with its leading solidus.
void write_name(std::string_view bytes, Bytes& out);
// The decimal digits of a non-negative integer up to 2^63.
void write_decimal(std::uint64_t value, Bytes& out);
// "n g obj\n", the object, "\nendobj\n".
void write_indirect_object(std::uint32_t number, std::uint16_t generation, const Object& object, Bytes& out);

// Where a save's bytes go as they are produced, so that they need not be
// held together: memory, or a file being written.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(ByteView bytes) = 0;
  // Bytes written so far.
  virtual std::uint64_t size() const = 0;
  // Reads back written bytes; false when they are not all there.
  virtual bool read_back(std::uint64_t offset, std::span<std::uint8_t> into) const = 0;
};

// Appends to a byte buffer.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(Bytes& out) : out_(out) {}
  void write(ByteView bytes) override { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  std::uint64_t size() const override { return out_.size(); }
  bool read_back(std::uint64_t offset, std::span<std::uint8_t> into) const override;

 private:
  Bytes& out_;
};

// Writes into a temporary file that the caller commits.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(support::AtomicFileWriter& file) : file_(file) {}
  void write(ByteView bytes) override;
  std::uint64_t size() const override;
  bool read_back(std::uint64_t offset, std::span<std::uint8_t> into) const override;

 private:
  support::AtomicFileWriter& file_;
};

// write_indirect_object into a sink: the text goes through `scratch`, and
// a stream's data goes from its buffer to the sink without a copy.
void write_indirect_object(std::uint32_t number, std::uint16_t generation, const Object& object, ByteSink& out,
                           Bytes& scratch);

// The PDF date text "D:YYYYMMDDHHmmSSZ" of a moment in seconds since
// 1970-01-01 00:00:00 UTC (proleptic Gregorian calendar, any year).
std::string format_pdf_date(std::int64_t seconds);

// A new two-element file identifier derived from the bytes: an Array of two
// equal 16-byte hexadecimal Strings.
Object make_file_id(ByteView data, std::uint64_t seed);

// Appends raw text to a byte buffer.
inline void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
inline void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace sarnitex::cos
