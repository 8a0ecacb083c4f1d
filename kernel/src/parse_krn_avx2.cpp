// The KRN parser in one AVX2 pass for names of 50 to 128 bytes; everything else goes to SSE2.
#include "corvalen_kernel/resource_name.hpp"

#if defined(CORVALEN_KERNEL_HAS_AVX2)

#include <immintrin.h>

#include <cstdint>
#include <cstring>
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

// The byte classes of the whole text. A slash needs no class of its own: only the one before the
// resource id is allowed, and anywhere else it breaks a token or a UUID text.
struct Classes {
  Mask colon, hyphen, lower, alnum, hex;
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

// What the pass could prove.
enum class Verdict { valid, bad_resource_id, undecided };

// Proves the text valid, writing its canonical text to `out` and the positions to `ends`, or
// proves that it breaks the resource-id rule and no rule before it; undecided otherwise.
// `Whole` is the number of whole 32-byte blocks in the text.
template <std::size_t Whole>
CORVALEN_AVX2 Verdict accept(const char* p, std::size_t n, char* out,
                          std::size_t (&ends)[4]) noexcept {
  std::uint64_t head;
  std::memcpy(&head, p, sizeof head);
  if (head != krn_cvl) return Verdict::undecided;
  Classes classes;
  classify<Whole>(p, n, out, classes, std::make_index_sequence<Whole>());

  // The slash before the resource id, and the first three colons after "krn:cvl:". A colon or a
  // slash anywhere else falls inside a token or a UUID text, which it breaks.
  const std::size_t slash = n - 1 - uuid_text_size;
  if (p[slash] != '/') return Verdict::undecided;
  std::uint64_t low = classes.colon.word[0] & ~std::uint64_t{0xFF};
  std::uint64_t high = classes.colon.word[1];
  std::size_t ends_found[3];
  for (std::size_t& end : ends_found) {
    if (low != 0) {
      end = static_cast<std::size_t>(_tzcnt_u64(low));
      low = _blsr_u64(low);
    } else if (high != 0) {
      end = 64 + static_cast<std::size_t>(_tzcnt_u64(high));
      high = _blsr_u64(high);
    } else {
      return Verdict::undecided;
    }
  }
  const std::size_t service_end = ends_found[0];
  const std::size_t region_end = ends_found[1];
  const std::size_t org_end = ends_found[2];
  if (org_end + 1 >= slash) return Verdict::undecided;

  const Mask name_bad = token_bad(classes, classes.lower);
  const Mask region_bad = token_bad(classes, classes.alnum);
  const bool service = service_end > 8 && has(classes.lower, 8) &&
                       none_in(name_bad, 8, service_end);
  const bool region = region_end == service_end + 1 ||
                      (has(classes.alnum, service_end + 1) &&
                       none_in(region_bad, service_end + 1, region_end));
  const bool org = org_end == region_end + 1 ||
                   (org_end - region_end - 1 == uuid_text_size && uuid_at(classes, region_end + 1));
  const bool resource_type = has(classes.lower, org_end + 1) &&
                             none_in(name_bad, org_end + 1, slash);
  if (!(service && region && org && resource_type)) return Verdict::undecided;
  if (!uuid_at(classes, slash + 1)) {
    // Every rule before the last holds; so does the field count and the single slash unless the
    // resource id holds a colon or a slash.
    constexpr std::uint64_t all = (std::uint64_t{1} << 36) - 1;
    if ((bits_at(classes.colon, slash + 1) & all) != 0) return Verdict::undecided;
    for (std::size_t i = slash + 1; i < n; ++i) {
      if (p[i] == '/') return Verdict::undecided;
    }
    return Verdict::bad_resource_id;
  }

  ends[0] = service_end;
  ends[1] = region_end;
  ends[2] = org_end;
  ends[3] = slash;
  return Verdict::valid;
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
  Verdict verdict;
  switch (n / 32) {
    case 1: verdict = accept<1>(p, n, out, ends); break;
    case 2: verdict = accept<2>(p, n, out, ends); break;
    case 3: verdict = accept<3>(p, n, out, ends); break;
    default: verdict = accept<4>(p, n, out, ends); break;
  }
  if (verdict == Verdict::valid) {
    result->set_layout(ends[0], ends[1], ends[2], ends[3]);
  } else if (verdict == Verdict::bad_resource_id) {
    result = std::unexpected(KrnError::Kind::BadResourceId);
  } else {
    // The pass accepts every valid name it is given, so this finds the first broken rule.
    result = parse_sse2_every_rule(text);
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
