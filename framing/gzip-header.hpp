// A gzip member's header written from its fields, as RFC 1952 lays it out: the fixed ten bytes,
// then the extra field, the name, the comment and the header CRC, each only when present.
// Private to the libraries.
#pragma once

#include <vector>
#include <wrenfold/coders-zlib-options.hpp>

namespace wrenfold::coders::framing {

/// Refuses, with a constraint_error naming the field and why, fields a gzip header cannot carry:
/// a name or comment holding a zero byte (it ends the field), an extra field over 65,535 bytes.
void check_gzip_fields(const zlib::gzip_header& fields);

/// The header's bytes: FLG has a bit for each field present (FTEXT for text, FHCRC for
/// header_crc, the low 16 bits of the CRC-32 of the bytes before it), XFL is 0.
std::vector<element> gzip_header_bytes(const zlib::gzip_header& fields);

/// Whether every field is at its default: the family then writes the coder's own ten bytes
/// (zlib::simple_gzip_header, OS 3), as it always has.
bool default_fields(const zlib::gzip_header& fields);

}  // namespace wrenfold::coders::framing
