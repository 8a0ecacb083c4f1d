// The KRN parser in one AVX2 pass for texts of 50 to 128 bytes; other sizes go to the SSE2 one.
#include "corvalen_kernel/resource_name.hpp"

#if defined(CORVALEN_KERNEL_HAS_AVX2)

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace corvalen_kernel::krn_impl {
namespace {

#define CORVALEN_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt")))

constexpr std::size_t min_size = 50;  // "krn:cvl:a:::b/" and a UUID: the shortest valid name
constexpr std::size_t max_size = 128;
constexpr std::uint64_t krn_cvl = 0x3a6c76633a6e726bULL;  // "krn:cvl:" as a little-endian word

// Bit i of a mask stands for byte i: every name this pass takes fits two words.
struct Mask {
  std::uint64_t word[2] = {0, 0};
};

// The byte classes of the whole text.
struct Classes {
  Mask colon, slash, hyphen, lower, alnum, hex;
};

// 0xFF in each lane whose byte b has low <= b <= low + span, unsigned.
CORVALEN_AVX2 inline __m256i in_range(__m256i bytes, char low, char span) noexcept {
  const __m256i offset = _mm256_sub_epi8(bytes, _mm256_set1_epi8(low));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(span)), offset);
}

// Adds the lanes' bits from `drop` on to `mask`, starting at bit `Place`.
template <unsigned Place>
CORVALEN_AVX2 inline void put(Mask& mask, __m256i lanes, unsigned drop) noexcept {
  const std::uint64_t bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(lanes)) >> drop;
  mask.word[Place / 64] |= bits << (Place % 64);
}

// Classifies the 32 bytes at `at`, keeps the bits from `drop` on, shifted to `Place`, and writes
// the bytes with every upper-case ASCII letter lowered to `out`. In a valid name only the UUIDs'
// hex letters can be upper case, so that is the canonical text. `Place` is fixed so that placing
// the bits is a plain move into one half of each 128-bit mask.
template <unsigned Place>
CORVALEN_AVX2 inline void classify_block(const char* at, char* out, unsigned drop,
                                         Classes& classes) noexcept {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i upper = in_range(bytes, 'A', 25);
  const __m256i lowered = _mm256_or_si256(bytes, _mm256_and_si256(upper, _mm256_set1_epi8(0x20)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), lowered);

  const __m256i lower = in_range(bytes, 'a', 25);
  const __m256i digit = in_range(bytes, '0', 9);
  const __m256i hex_letter = in_range(lowered, 'a', 5);
  put<Place>(classes.colon, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(':')), drop);
  put<Place>(classes.slash, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('/')), drop);
  put<Place>(classes.hyphen, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('-')), drop);
  put<Place>(classes.lower, lower, drop);
  put<Place>(classes.alnum, _mm256_or_si256(lower, digit), drop);
  put<Place>(classes.hex, _mm256_or_si256(digit, hex_letter), drop);
}

// Whole blocks, then the last 32 bytes of the text for the rest: no load leaves the text.
template <std::size_t Whole, std::size_t... Block>
CORVALEN_AVX2 inline void classify(const char* p, std::size_t n, char* out, Classes& classes,
                                   std::index_sequence<Block...>) noexcept {
  (classify_block<32 * Block>(p + 32 * Block, out + 32 * Block, 0, classes), ...);
  if constexpr (Whole < 4) {
    if (const std::size_t rest = n % 32; rest != 0) {
      classify_block<32 * Whole>(p + n - 32, out + n - 32, static_cast<unsigned>(32 - rest),
                                 classes);
    }
  }
}

// The 64 bits of `mask` from bit `at` on (at < 128), zeros past the end.
CORVALEN_AVX2 inline std::uint64_t bits_at(const Mask& mask, std::size_t at) noexcept {
  if (at >= 64) return mask.word[1] >> (at - 64);
  // (high << 1) << (63 - at) is high << (64 - at), and zero for at == 0, with no shift by 64.
  return (mask.word[0] >> at) | ((mask.word[1] << 1) << (63 - at));
}

// No bit of `mask` set for bytes begin to end - 1.
CORVALEN_AVX2 inline bool none_in(const Mask& mask, std::size_t begin, std::size_t end) noexcept {
  const std::size_t size = end - begin;
  if (_bzhi_u64(bits_at(mask, begin), static_cast<unsigned>(size)) != 0) return false;
  return size <= 64 || _bzhi_u64(bits_at(mask, begin + 64), static_cast<unsigned>(size - 64)) == 0;
}

CORVALEN_AVX2 inline bool has(const Mask& mask, std::size_t at) noexcept {
  return (bits_at(mask, at) & 1) != 0;
}

// A hyphen stands right only before a byte that can start a segment (`starts`); a byte that is
// neither a hyphen nor alphanumeric stands nowhere in a token.
CORVALEN_AVX2 inline Mask token_bad(const Classes& classes, const Mask& starts) noexcept {
  Mask bad;
  for (std::size_t w = 0; w < 2; ++w) {
    const std::uint64_t next = (starts.word[w] >> 1) | (w == 0 ? starts.word[1] << 63 : 0);
    bad.word[w] = ~(classes.alnum.word[w] | classes.hyphen.word[w]) |
                  (classes.hyphen.word[w] & ~next);
  }
  return bad;
}

// The 36 bytes from `at` are a UUID text: hyphens exactly at 8, 13, 18 and 23, hex digits elsewhere.
CORVALEN_AVX2 inline bool uuid_at(const Classes& classes, std::size_t at) noexcept {
  constexpr std::uint64_t all = (std::uint64_t{1} << 36) - 1;
  constexpr std::uint64_t hyphens = (1ULL << 8) | (1ULL << 13) | (1ULL << 18) | (1ULL << 23);
  const std::uint64_t hyphen = bits_at(classes.hyphen, at) & all;
  const std::uint64_t hex = bits_at(classes.hex, at) & all;
  return hyphen == hyphens && (hex | hyphens) == all;
}

CORVALEN_AVX2 inline bool name_token(const Classes& classes, const Mask& bad, std::size_t begin,
                                     std::size_t end) noexcept {
  return begin < end && has(classes.lower, begin) && none_in(bad, begin, end);
}

CORVALEN_AVX2 inline bool region_token(const Classes& classes, const Mask& bad, std::size_t begin,
                                       std::size_t end) noexcept {
  return begin < end && has(classes.alnum, begin) && none_in(bad, begin, end);
}

// Judges every rule after the two length rules, in their order, on the classes of the whole text,
// and gives the first broken one; for a valid name, writes the positions of the last three colons
// and the slash to `ends`. The canonical text is written to `out` in the same pass, whatever the
// outcome. `Whole` is the number of whole 32-byte blocks in the text.
template <std::size_t Whole>
CORVALEN_AVX2 std::optional<KrnError::Kind> judge(const char* p, std::size_t n, char* out,
                                   std::size_t (&ends)[4]) noexcept {
  using Kind = KrnError::Kind;
  Classes classes;
  classify<Whole>(p, n, out, classes, std::make_index_sequence<Whole>());

  const std::uint64_t low = classes.colon.word[0];
  const std::uint64_t high = classes.colon.word[1];
  if (_mm_popcnt_u64(low) + _mm_popcnt_u64(high) != 5) return Kind::WrongFieldCount;
  std::size_t colon[5];
  {
    std::uint64_t bits = low;
    std::size_t base = 0;
    for (std::size_t& at : colon) {
      if (bits == 0) {
        bits = high;
        base = 64;
      }
      at = base + static_cast<std::size_t>(_tzcnt_u64(bits));
      bits = _blsr_u64(bits);
    }
  }

  // Scheme and partition together in the common case: "krn:cvl:" as one word.
  std::uint64_t head;
  std::memcpy(&head, p, sizeof head);
  if (head != krn_cvl) {
    if (colon[0] != 3 || std::memcmp(p, "krn", 3) != 0) return Kind::BadScheme;
    return Kind::BadPartition;
  }

  const Mask name_bad = token_bad(classes, classes.lower);
  if (!name_token(classes, name_bad, 8, colon[2])) return Kind::BadService;
  if (colon[2] + 1 != colon[3] &&
      !region_token(classes, token_bad(classes, classes.alnum), colon[2] + 1, colon[3])) {
    return Kind::BadRegion;
  }
  if (colon[3] + 1 != colon[4] &&
      (colon[4] - colon[3] - 1 != uuid_text_size || !uuid_at(classes, colon[3] + 1))) {
    return Kind::BadOrg;
  }

  // Exactly one slash in the resource path, which runs to the end of the text.
  const std::size_t path = colon[4] + 1;
  if (path == n) return Kind::BadResourcePath;
  const std::uint64_t slashes_low = path < 64 ? classes.slash.word[0] >> path << path : 0;
  const std::uint64_t slashes_high =
      path < 64 ? classes.slash.word[1] : classes.slash.word[1] >> (path - 64) << (path - 64);
  if (_mm_popcnt_u64(slashes_low) + _mm_popcnt_u64(slashes_high) != 1) {
    return Kind::BadResourcePath;
  }
  const std::size_t slash = slashes_low != 0 ? _tzcnt_u64(slashes_low)
                                             : 64 + _tzcnt_u64(slashes_high);

  if (!name_token(classes, name_bad, path, slash)) return Kind::BadResourceType;
  if (n - slash - 1 != uuid_text_size || !uuid_at(classes, slash + 1)) return Kind::BadResourceId;

  ends[0] = colon[2];
  ends[1] = colon[3];
  ends[2] = colon[4];
  ends[3] = slash;
  return std::nullopt;
}

}  // namespace

// A name of min_size to max_size bytes. The record is made first so that the pass writes the
// canonical text straight into it, and returned from its one variable on every path, so that it
// is built in the caller's place rather than copied there.
std::expected<ResourceName, KrnError> parse_avx2_sized(std::string_view text) noexcept {
  const std::size_t n = text.size();
  std::expected<ResourceName, KrnError> result(std::in_place, ResourceName::Key{}, n);
  std::size_t ends[4];
  char* const out = result->text_bytes();
  const char* const p = text.data();
  std::optional<KrnError::Kind> broken;
  switch (n / 32) {
    case 1: broken = judge<1>(p, n, out, ends); break;
    case 2: broken = judge<2>(p, n, out, ends); break;
    case 3: broken = judge<3>(p, n, out, ends); break;
    default: broken = judge<4>(p, n, out, ends); break;
  }
  if (!broken) {
    result->set_layout(ends[0], ends[1], ends[2], ends[3]);
  } else {
    result = std::unexpected(*broken);
  }
  return result;
}

std::expected<ResourceName, KrnError> parse_avx2(std::string_view text) noexcept {
  const std::size_t n = text.size();
  if (n < min_size || n > max_size) return parse_sse2(text);
  return parse_avx2_sized(text);
}

}  // namespace corvalen_kernel::krn_impl

#undef CORVALEN_AVX2

#endif
