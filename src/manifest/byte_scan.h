// Searches over the bytes of manifest text: the end of a run of whitespace
// or of plain text inside a JSON string, and the byte classes and separator positions of a managed
// path. A manifest of a hundred thousand files passes every byte of it
// through these, so they look at sixteen bytes at a time where the processor
// has SSE2. The portable forms stay callable on every build, so that tests
// hold the fast forms to their answers.
// Internal to src/manifest. Pure functions, any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zrk::byte_scan {

static_assert(std::endian::native == std::endian::little,
              "a word's first byte must be its lowest for the searches");

// The offset in text[0, size) of the first quotation mark, backslash or byte
// below 0x20, or size when there is none.
inline std::size_t find_string_stop_portable(const char* text, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; size - i >= 8; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text + i, 8);
    // (x - 0x01..) & ~x & 0x80.. flags every zero byte of x (and, with 0x20
    // in place of 0x01, every byte below 0x20); a borrow can flag a byte
    // wrongly only above a byte flagged rightly, so the lowest flag is exact.
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    const std::uint64_t stops = (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                 ((word - kOnes * 0x20) & ~word)) &
                                kHigh;
    if (stops != 0) return i + static_cast<std::size_t>(std::countr_zero(stops)) / 8;
  }
  for (; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
  }
  return size;
}

inline std::size_t find_string_stop(const char* text, std::size_t size) {
#if defined(__SSE2__)
  std::size_t i = 0;
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  for (; size - i >= 16; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    // A byte is below 0x20 when the unsigned minimum with 0x1F leaves it as it is.
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(bytes, below_space), bytes));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
  return i + find_string_stop_portable(text + i, size - i);
#else
  return find_string_stop_portable(text, size);
#endif
}

// The offset in text[0, size) of the first byte that is not JSON whitespace
// (space, tab, line feed, carriage return), or size when there is none.
inline std::size_t skip_whitespace_portable(const char* text, std::size_t size) {
  std::size_t i = 0;
  while (i < size && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t')) ++i;
  return i;
}

inline std::size_t skip_whitespace(const char* text, std::size_t size) {
#if defined(__SSE2__)
  std::size_t i = 0;
  for (; size - i >= 16; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                                       _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
    if (other != 0) return i + static_cast<std::size_t>(std::countr_zero(other));
  }
  return i + skip_whitespace_portable(text + i, size - i);
#else
  return skip_whitespace_portable(text, size);
#endif
}

// True when no byte of text is 0x80 or above.
inline bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Byte classes of a managed path: controls and the characters Windows file
// names cannot hold, the backslash, the separator and bytes outside ASCII.
enum : unsigned { kInvalid = 1, kBackslash = 2, kSlash = 4, kNonAscii = 8 };

// The longest path scan_path takes, in bytes; longer ones are refused before.
inline constexpr std::size_t kMaxScannedPath = 448;

struct PathBytes {
  unsigned classes;  // the classes of all bytes, combined
  // Bit i of word i / 64 is set when byte i is '/' (slash) or '.' (dot).
  std::uint64_t slash[kMaxScannedPath / 64];
  std::uint64_t dot[kMaxScannedPath / 64];
};

// The bytes of class kInvalid.
inline bool is_invalid_name_byte(unsigned char c) {
  return c < 0x20 || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' ||
         c == '|';
}

// path must be at most kMaxScannedPath bytes. Only the words of slash and
// dot that hold the path's bytes are meaningful.
inline void scan_path_portable(std::string_view path, PathBytes& out) {
  out = PathBytes();
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (is_invalid_name_byte(c)) {
      out.classes |= kInvalid;
    } else if (c == '\\') {
      out.classes |= kBackslash;
    } else if (c == '/') {
      out.classes |= kSlash;
      out.slash[i / 64] |= std::uint64_t{1} << (i % 64);
    } else if (c == '.') {
      out.dot[i / 64] |= std::uint64_t{1} << (i % 64);
    } else if (c >= 0x80) {
      out.classes |= kNonAscii;
    }
  }
}

inline void scan_path(std::string_view path, PathBytes& out) {
#if defined(__SSE2__)
  const std::size_t size = path.size();
  if (size < 16) {
    // Too short for one load: the bytes are padded with one of no class.
    char piece[16];
    std::memset(piece, 'a', sizeof piece);
    std::memcpy(piece, path.data(), size);
    scan_path(std::string_view(piece, 16), out);
    out.slash[0] &= (std::uint64_t{1} << size) - 1;
    out.dot[0] &= (std::uint64_t{1} << size) - 1;
    return;
  }
  out.classes = 0;
  const __m128i below_space = _mm_set1_epi8(0x1F);
  __m128i invalid = _mm_setzero_si128();
  __m128i backslashes = _mm_setzero_si128();
  unsigned non_ascii = 0;
  for (std::size_t i = 0; i < size; i += 16) {
    // The last piece is the path's last 16 bytes: its bytes seen before add
    // nothing to the classes and are dropped from the positions.
    const std::size_t at = size - i >= 16 ? i : size - 16;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(path.data() + at));
    const __m128i bad = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(bytes, below_space), bytes),
                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('*')),
                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8(':')))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('<')),
                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8('>'))),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('?')),
                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8('|')))));
    invalid = _mm_or_si128(invalid, bad);
    backslashes = _mm_or_si128(backslashes, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
    non_ascii |= static_cast<unsigned>(_mm_movemask_epi8(bytes));
    const unsigned seen = static_cast<unsigned>(i - at);
    const std::uint64_t slashes =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('/')))) >> seen;
    const std::uint64_t dots =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')))) >> seen;
    // A word's first piece sets it, the later ones add to it.
    if (i % 64 == 0) {
      out.slash[i / 64] = slashes;
      out.dot[i / 64] = dots;
    } else {
      out.slash[i / 64] |= slashes << (i % 64);
      out.dot[i / 64] |= dots << (i % 64);
    }
    if (slashes != 0) out.classes |= kSlash;
  }
  if (_mm_movemask_epi8(invalid) != 0) out.classes |= kInvalid;
  if (_mm_movemask_epi8(backslashes) != 0) out.classes |= kBackslash;
  if (non_ascii != 0) out.classes |= kNonAscii;
#else
  scan_path_portable(path, out);
#endif
}

// The first position from `from` on (below limit) whose bit is set in bits,
// or limit when there is none.
inline std::size_t next_set(const std::uint64_t* bits, std::size_t from, std::size_t limit) {
  if (limit <= 64) {
    // Within the first word, as for nearly every path: no loop.
    if (from >= limit) return limit;
    const std::uint64_t remaining = bits[0] & (~std::uint64_t{0} << from);
    if (remaining == 0) return limit;
    const std::size_t at = static_cast<std::size_t>(std::countr_zero(remaining));
    return at < limit ? at : limit;
  }
  for (std::size_t word = from / 64; word * 64 < limit; ++word) {
    std::uint64_t remaining = bits[word];
    if (word == from / 64) remaining &= ~std::uint64_t{0} << (from % 64);
    if (remaining != 0) {
      const std::size_t at = word * 64 + static_cast<std::size_t>(std::countr_zero(remaining));
      return at < limit ? at : limit;
    }
  }
  return limit;
}

}  // namespace zrk::byte_scan
