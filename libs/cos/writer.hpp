#pragma once
// The serialiser of PDF objects: every indirect object, trailer and
// cross-reference stream the program writes goes through here. Output is
// byte-exact and stable: saved files are reopened and compared, and
// signatures cover the written bytes. Also the framing of one indirect
// object, the PDF date text and the document file identifier.
//
// Every function appends to the caller's buffer and never fails.
#include <cstdint>
#include <string>
#include <string_view>

#include "cos/object.hpp"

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
