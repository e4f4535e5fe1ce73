// SPDX-License-Identifier: MIT
// The one conversion between UTF-8 and UTF-16 that the library, the tool,
// the tests and the benchmarks share. It is strict in both directions, since
// a path that decodes loosely names another file: an overlong form (C0 AF
// read as '/'), an encoded surrogate, a value past U+10FFFF, a truncated
// sequence, an unpaired surrogate or a NUL (C0 80 read as the end of the
// name) makes the whole text unconvertible.
//
// Header-only, so that programs that link only the shared library can use it
// too; inline functions stay hidden in the shared library's objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace adpcm68::unicode {

constexpr uint32_t MaxCodePoint = 0x10FFFF;

constexpr bool IsSurrogate(uint32_t value) { return value >= 0xD800 && value <= 0xDFFF; }
constexpr bool IsHighSurrogate(uint32_t value) { return value >= 0xD800 && value <= 0xDBFF; }
constexpr bool IsLowSurrogate(uint32_t value) { return value >= 0xDC00 && value <= 0xDFFF; }

// Calls emit(byte) for each byte of the UTF-8 form of `length` UTF-16 units
// (any 16-bit unit type). False, part-way, on an unpaired surrogate, a NUL or
// an emit that returns false.
template <typename Unit, typename Emit>
bool EncodeUTF8(const Unit* units, size_t length, Emit&& emit) {
  for (size_t i = 0; i < length; ++i) {
    uint32_t code = static_cast<uint16_t>(units[i]);
    if (code == 0 || IsLowSurrogate(code)) return false;
    if (IsHighSurrogate(code)) {
      if (i + 1 == length) return false;
      const uint32_t low = static_cast<uint16_t>(units[i + 1]);
      if (!IsLowSurrogate(low)) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    bool emitted;
    if (code < 0x80) {
      emitted = emit(static_cast<char>(code));
    } else if (code < 0x800) {
      emitted = emit(static_cast<char>(0xC0 | code >> 6)) &&
                emit(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      emitted = emit(static_cast<char>(0xE0 | code >> 12)) &&
                emit(static_cast<char>(0x80 | (code >> 6 & 0x3F))) &&
                emit(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      emitted = emit(static_cast<char>(0xF0 | code >> 18)) &&
                emit(static_cast<char>(0x80 | (code >> 12 & 0x3F))) &&
                emit(static_cast<char>(0x80 | (code >> 6 & 0x3F))) &&
                emit(static_cast<char>(0x80 | (code & 0x3F)));
    }
    if (!emitted) return false;
  }
  return true;
}

// Reads one well-formed UTF-8 sequence of 1 to 4 bytes at bytes[i]: advances
// `i` past it and leaves its value in `code`. False for a stray continuation
// byte, a lead byte that starts no sequence (C0, C1, F5-FF), a truncated
// sequence, an overlong form, a surrogate, a value past U+10FFFF and NUL.
inline bool DecodeCodePoint(std::string_view bytes, size_t& i, uint32_t& code) {
  const auto lead = static_cast<uint8_t>(bytes[i]);
  size_t length;
  uint32_t smallest;  // below this the sequence is an overlong form
  if (lead < 0x80) {
    length = 1, smallest = 0, code = lead;
  } else if (lead >= 0xC0 && lead < 0xE0) {
    length = 2, smallest = 0x80, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3, smallest = 0x800, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    length = 4, smallest = 0x10000, code = lead & 0x07u;
  } else {
    return false;
  }
  if (bytes.size() - i < length) return false;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<uint8_t>(bytes[i + k]);
    if ((next & 0xC0) != 0x80) return false;
    code = code << 6 | (next & 0x3Fu);
  }
  if (code == 0 || code < smallest || IsSurrogate(code) || code > MaxCodePoint) return false;
  i += length;
  return true;
}

// Calls emit(unit) for each UTF-16 unit of the UTF-8 text. False, part-way,
// on any ill-formed sequence (see DecodeCodePoint) or an emit that returns
// false.
template <typename Emit>
bool DecodeUTF8(std::string_view bytes, Emit&& emit) {
  for (size_t i = 0; i < bytes.size();) {
    uint32_t code;
    if (!DecodeCodePoint(bytes, i, code)) return false;
    if (code < 0x10000) {
      if (!emit(static_cast<char16_t>(code))) return false;
    } else if (!emit(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10))) ||
               !emit(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)))) {
      return false;
    }
  }
  return true;
}

// The whole text converted into `out`, or false with `out` cleared.
inline bool UTF8ToUTF16(std::string_view utf8, std::u16string& out) {
  out.clear();
  const bool converted = DecodeUTF8(utf8, [&](char16_t unit) {
    out.push_back(unit);
    return true;
  });
  if (!converted) out.clear();
  return converted;
}

inline bool UTF16ToUTF8(std::u16string_view utf16, std::string& out) {
  out.clear();
  const bool converted = EncodeUTF8(utf16.data(), utf16.size(), [&](char byte) {
    out.push_back(byte);
    return true;
  });
  if (!converted) out.clear();
  return converted;
}

}  // namespace adpcm68::unicode
