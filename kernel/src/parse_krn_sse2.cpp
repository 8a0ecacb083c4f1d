// The KRN parser on bit masks: the text classified once in SSE2 blocks, each rule judged on them.
#include "corvalen_kernel/resource_name.hpp"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "krn_uuid_field.hpp"
#include "lower_uuid_text.hpp"
#include "sse2_byte_range.hpp"
#include "uuid_sse2_read.hpp"
#include "krn_impl.hpp"
#include "uuid_impl.hpp"

namespace corvalen_kernel::krn_impl {
namespace {

using Kind = KrnError::Kind;

constexpr std::size_t max_words = max_krn_size / 64;

// "krn:cvl:" read as one little-endian word; the parser is only built where SSE2 is, on x86.
constexpr std::uint64_t krn_cvl = 0x3a6c76633a6e726bULL;
static_assert(std::endian::native == std::endian::little);

// Bit i of word i / 64 stands for byte i of the text; bytes past the end belong to no class. Only
// the words that the text reaches are written.
struct Masks {
  std::uint64_t colon[max_words];
  std::uint64_t slash[max_words];
  std::uint64_t lower[max_words];
  std::uint64_t alnum[max_words];  // lower-case letters and digits
  // A byte that can stand in no token, or a hyphen that does not start a segment correctly: one
  // mask per token rule, so that each rule is a single test of its range.
  std::uint64_t name_bad[max_words];
  std::uint64_t region_bad[max_words];
};

struct Word {
  std::uint64_t colon = 0, slash = 0, hyphen = 0, lower = 0, alnum = 0;
};

using corvalen_kernel::sse2::in_range;

inline std::uint64_t movemask(__m128i lanes) noexcept {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(lanes));
}

inline Word classify_word(const char* at) noexcept {
  Word word;
  for (unsigned block = 0; block < 4; ++block) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * block));
    const __m128i letters = in_range(bytes, 'a', 26);
    const unsigned shift = 16 * block;
    word.colon |= movemask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':'))) << shift;
    word.slash |= movemask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('/'))) << shift;
    word.hyphen |= movemask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('-'))) << shift;
    word.lower |= movemask(letters) << shift;
    word.alnum |= movemask(_mm_or_si128(letters, in_range(bytes, '0', 10))) << shift;
  }
  return word;
}

// The token masks of a word need the first byte of the next word, so each word is finished when
// its successor has been classified; the byte after the text belongs to no class.
inline void finish_word(Masks& masks, std::size_t w, const Word& word, const Word& next) noexcept {
  const std::uint64_t next_lower = (word.lower >> 1) | (next.lower << 63);
  const std::uint64_t next_alnum = (word.alnum >> 1) | (next.alnum << 63);
  const std::uint64_t foreign = ~(word.alnum | word.hyphen);
  // The byte after a hyphen starts a segment, so it decides whether the hyphen is in place; a
  // trailing hyphen is followed by a separator, which starts no segment.
  masks.name_bad[w] = foreign | (word.hyphen & ~next_lower);
  masks.region_bad[w] = foreign | (word.hyphen & ~next_alnum);
  masks.colon[w] = word.colon;
  masks.slash[w] = word.slash;
  masks.lower[w] = word.lower;
  masks.alnum[w] = word.alnum;
}

// Word w of a text that does not fill it. Reading past the end is not allowed (the text may end
// at the edge of a page), and a variable-length memcpy would cost more than the classification.
inline Word classify_partial_word(const char* text, std::size_t size, std::size_t w) noexcept {
  const std::size_t have = size - 64 * w;
  if (w > 0) {
    // The 64 bytes that end the text overlap the previous word; dropping the overlap's bits puts
    // the rest in place, with zeros above the end.
    const Word last = classify_word(text + size - 64);
    const auto by = static_cast<unsigned>(64 - have);
    return {last.colon >> by, last.slash >> by, last.hyphen >> by, last.lower >> by,
            last.alnum >> by};
  }
  // A text shorter than 64 bytes: two overlapping fixed-size copies into zeros.
  alignas(16) char tail[64] = {};
  const auto copy = [&](std::size_t chunk) noexcept {
    std::memcpy(tail, text, chunk);
    std::memcpy(tail + have - chunk, text + have - chunk, chunk);
  };
  if (have >= 32) {
    copy(32);
  } else if (have >= 16) {
    copy(16);
  } else if (have >= 8) {
    copy(8);
  } else {
    for (std::size_t i = 0; i < have; ++i) tail[i] = text[i];
  }
  return classify_word(tail);
}

inline Word classify_word(const char* text, std::size_t size, std::size_t w) noexcept {
  return 64 * w + 64 <= size ? classify_word(text + 64 * w) : classify_partial_word(text, size, w);
}

// Returns the number of words written.
std::size_t classify(const char* text, std::size_t size, Masks& masks) noexcept {
  const std::size_t words = (size + 63) / 64;
  Word previous = classify_word(text, size, 0);
  for (std::size_t w = 1; w < words; ++w) {
    const Word current = classify_word(text, size, w);
    finish_word(masks, w - 1, previous, current);
    previous = current;
  }
  finish_word(masks, words - 1, previous, Word{});
  return words;
}

inline bool bit(const std::uint64_t* mask, std::size_t i) noexcept {
  return ((mask[i / 64] >> (i % 64)) & 1) != 0;
}

// The bits of `mask` for bytes begin to end - 1, word by word; begin < end.
template <typename Visit>
inline void for_each_word(const std::uint64_t* mask, std::size_t begin, std::size_t end,
                          Visit visit) noexcept {
  const std::size_t first = begin / 64;
  const std::size_t last = (end - 1) / 64;
  for (std::size_t w = first; w <= last; ++w) {
    std::uint64_t bits = mask[w];
    if (w == first) bits &= ~std::uint64_t{0} << (begin % 64);
    if (w == last) bits &= ~std::uint64_t{0} >> (63 - (end - 1) % 64);
    if (visit(w, bits)) return;
  }
}

inline bool none_in(const std::uint64_t* mask, std::size_t begin, std::size_t end) noexcept {
  bool none = true;
  for_each_word(mask, begin, end, [&](std::size_t, std::uint64_t bits) {
    none = bits == 0;
    return !none;
  });
  return none;
}

inline bool name_token(const Masks& masks, std::size_t begin, std::size_t end) noexcept {
  return begin < end && bit(masks.lower, begin) && none_in(masks.name_bad, begin, end);
}

inline bool region_token(const Masks& masks, std::size_t begin, std::size_t end) noexcept {
  return begin < end && bit(masks.alnum, begin) && none_in(masks.region_bad, begin, end);
}

// ---- the accepting pass ----
//
// A valid name has a fixed frame: "krn:cvl:" in front and "/" and a 36-byte UUID at the end. The
// accepting pass checks that frame directly and classifies only the middle, "service:region:
// org:type", so most names are judged on about half their bytes. It only ever proves a text
// valid; anything it cannot prove goes to the full pass below, which finds the first broken rule.

constexpr std::size_t min_valid_size = 50;  // "krn:cvl:a:::b/" and a UUID
constexpr std::size_t frame_tail = 1 + uuid_text_size;
constexpr std::size_t max_middle_words = (max_krn_size - 8 - frame_tail + 63) / 64;

struct Middle {
  std::uint64_t colon[max_middle_words];
  std::uint64_t name_bad[max_middle_words];
  std::uint64_t region_bad[max_middle_words];
  std::uint64_t lower[max_middle_words];
  std::uint64_t alnum[max_middle_words];
};

// Classifies `size` bytes at `at` into `middle`, `Words` 64-byte words of them. It reads up to 15
// bytes past them, which the caller guarantees are inside the text: the 37-byte tail follows the
// middle. Bits for bytes past the middle are cleared, so the byte after it belongs to no class.
// The word count is a template argument so that every loop here has fixed bounds and unrolls.
template <std::size_t Words>
inline void classify_middle(const char* at, std::size_t size, Middle& middle) noexcept {
  const std::size_t blocks = (size + 15) / 16;
  // Each word is gathered in registers and stored once: or-ing into memory block by block would
  // chain every block on the store of the one before.
  std::uint64_t hyphen[Words];
  for (std::size_t w = 0; w < Words; ++w) {
    std::uint64_t colon = 0, h = 0, lower = 0, alnum = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const std::size_t b = 4 * w + j;
      if (w + 1 == Words && b >= blocks) break;
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * b));
      const __m128i letters = in_range(bytes, 'a', 26);
      const auto shift = static_cast<unsigned>(16 * j);
      colon |= movemask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':'))) << shift;
      h |= movemask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('-'))) << shift;
      lower |= movemask(letters) << shift;
      alnum |= movemask(_mm_or_si128(letters, in_range(bytes, '0', 10))) << shift;
    }
    const std::uint64_t inside =
        w + 1 == Words ? ~std::uint64_t{0} >> ((64 - size % 64) % 64) : ~std::uint64_t{0};
    middle.colon[w] = colon & inside;
    hyphen[w] = h & inside;
    middle.lower[w] = lower & inside;
    middle.alnum[w] = alnum & inside;
  }
  // A hyphen is in place only when the byte after it can start a segment, so each word needs
  // the first bit of the next one.
  for (std::size_t w = 0; w < Words; ++w) {
    const std::uint64_t l = middle.lower[w];
    const std::uint64_t a = middle.alnum[w];
    const std::uint64_t next_l = (l >> 1) | (w + 1 == Words ? 0 : middle.lower[w + 1] << 63);
    const std::uint64_t next_a = (a >> 1) | (w + 1 == Words ? 0 : middle.alnum[w + 1] << 63);
    const std::uint64_t foreign = ~(a | hyphen[w]);
    middle.name_bad[w] = foreign | (hyphen[w] & ~next_l);
    middle.region_bad[w] = foreign | (hyphen[w] & ~next_a);
  }
}

// No bit of `mask` set for bytes begin to end - 1; begin < end. Most tokens sit inside one word.
[[gnu::always_inline]] inline bool clear_range(const std::uint64_t* mask, std::size_t begin,
                                               std::size_t end) noexcept {
  const std::size_t first = begin / 64;
  const std::size_t last = (end - 1) / 64;
  const std::uint64_t from = ~std::uint64_t{0} << (begin % 64);
  const std::uint64_t to = ~std::uint64_t{0} >> (63 - (end - 1) % 64);
  if (first == last) return (mask[first] & from & to) == 0;
  std::uint64_t seen = (mask[first] & from) | (mask[last] & to);
  for (std::size_t w = first + 1; w < last; ++w) seen |= mask[w];
  return seen == 0;
}

[[gnu::always_inline]] inline bool middle_token(const std::uint64_t* first_ok,
                                                const std::uint64_t* bad, std::size_t begin,
                                                std::size_t end) noexcept {
  return begin < end && bit(first_ok, begin) && clear_range(bad, begin, end);
}

// Where the pieces of a valid name end: all the record, or the canonical text, needs from a
// parse. The UUIDs are only judged here; whoever wants their values decodes them later.
struct Layout {
  std::size_t service_end, region_end, org_end, type_end;
};

// Judges a UUID text that the caller has already sized at 36 bytes.
inline bool is_uuid_text(const char* at) noexcept {
  return uuid_impl::sse2::is_uuid_text_sse2(at);
}

// What the accepting pass could prove.
enum class Verdict { valid, bad_resource_id, undecided };

// The resource id is the last rule, so when everything before it holds and the tail has no colon
// or slash to change the pieces, a tail that is no UUID text decides the outcome by itself.
inline bool tail_has_separator(const char* tail) noexcept {
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i slash = _mm_set1_epi8('/');
  __m128i found = _mm_setzero_si128();
  for (const std::size_t at : {std::size_t{0}, std::size_t{16}, uuid_text_size - 16}) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail + at));
    found = _mm_or_si128(found, _mm_cmpeq_epi8(bytes, colon));
    found = _mm_or_si128(found, _mm_cmpeq_epi8(bytes, slash));
  }
  return _mm_movemask_epi8(found) != 0;
}

// The accepting pass for a middle of `Words` words; see accept() below.
template <std::size_t Words>
Verdict accept_words(const char* p, std::size_t n, Layout& out) noexcept {
  const std::size_t size = n - 8 - frame_tail;
  Middle middle;
  classify_middle<Words>(p + 8, size, middle);
  // No slash test is needed here: every byte of the middle is a colon, a token byte (where a slash
  // breaks the token) or an org byte (where it breaks the UUID text).
  std::size_t colon[3];
  std::size_t colons = 0;
  for (std::size_t w = 0; w < Words; ++w) {
    for (std::uint64_t bits = middle.colon[w]; bits != 0; bits &= bits - 1) {
      if (colons == 3) return Verdict::undecided;
      colon[colons++] = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
    }
  }
  if (colons != 3) return Verdict::undecided;
  if (!middle_token(middle.lower, middle.name_bad, 0, colon[0])) return Verdict::undecided;
  if (colon[0] + 1 != colon[1] &&
      !middle_token(middle.alnum, middle.region_bad, colon[0] + 1, colon[1])) {
    return Verdict::undecided;
  }
  if (colon[1] + 1 != colon[2]) {
    if (colon[2] - colon[1] - 1 != uuid_text_size) return Verdict::undecided;
    if (!is_uuid_text(p + 8 + colon[1] + 1)) return Verdict::undecided;
  }
  if (!middle_token(middle.lower, middle.name_bad, colon[2] + 1, size)) return Verdict::undecided;

  const char* const tail = p + n - uuid_text_size;
  if (!is_uuid_text(tail)) {
    return tail_has_separator(tail) ? Verdict::undecided : Verdict::bad_resource_id;
  }
  out.service_end = 8 + colon[0];
  out.region_end = 8 + colon[1];
  out.org_end = 8 + colon[2];
  out.type_end = n - frame_tail;
  return Verdict::valid;
}

// ---- the common shape ----
//
// Most names have a service and a region that end within 32 bytes of "krn:cvl:", and a resource
// type of at most 31 bytes. For those, the two colons are found in one 32-byte block, the org is
// judged as a UUID text where it must stand, and the type in the 16 or 32 bytes where it starts:
// the 36 bytes of the org are never classified as token bytes, and no loop depends on the sizes.
// Once every piece holds, the colon and slash counts hold too, since no token and no UUID text
// has either.

// Bit i stands for byte i of a block of 16 or 32 bytes. A hyphen at the block's last bit is marked
// bad, as the byte after it is unknown; every token judged here ends before a separator inside
// the block.
struct Block32 {
  std::uint32_t colon, lower, alnum, name_bad, region_bad;
};

// Classifies the first 16 * Halves bytes at `at`; bits past them are those of foreign bytes.
template <unsigned Halves>
inline Block32 classify_block(const char* at) noexcept {
  std::uint32_t colon = 0, hyphen = 0, lower = 0, alnum = 0;
  for (unsigned half = 0; half < Halves; ++half) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * half));
    const __m128i letters = in_range(bytes, 'a', 26);
    const unsigned shift = 16 * half;
    colon |= static_cast<std::uint32_t>(movemask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':'))) << shift);
    hyphen |= static_cast<std::uint32_t>(movemask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('-'))) << shift);
    lower |= static_cast<std::uint32_t>(movemask(letters) << shift);
    alnum |= static_cast<std::uint32_t>(
        movemask(_mm_or_si128(letters, in_range(bytes, '0', 10))) << shift);
  }
  const std::uint32_t foreign = ~(alnum | hyphen);
  return {colon, lower, alnum, foreign | (hyphen & ~(lower >> 1)),
          foreign | (hyphen & ~(alnum >> 1))};
}

// Bytes begin to end - 1 of a block form a token: not empty, a first byte in `first_ok`, no bit
// of `bad`; end < 32.
inline bool block_token(std::uint32_t first_ok, std::uint32_t bad, unsigned begin,
                        unsigned end) noexcept {
  const std::uint32_t range = ((std::uint32_t{1} << end) - 1) & ~((std::uint32_t{1} << begin) - 1);
  return begin < end && ((first_ok >> begin) & 1) != 0 && (bad & range) == 0;
}

constexpr std::size_t max_common_type = 31;

// As accept() below, for the common shape; undecided for any other. The caller has checked the
// size, the head and the slash before the resource id.
inline Verdict accept_common(const char* p, std::size_t n, Layout& out) noexcept {
  // 32 bytes from the service on: every name of at least 50 bytes has them.
  const Block32 front = classify_block<2>(p + 8);
  std::uint32_t colons = front.colon;
  if (colons == 0) return Verdict::undecided;
  const auto c0 = static_cast<unsigned>(std::countr_zero(colons));
  colons &= colons - 1;
  if (colons == 0) return Verdict::undecided;
  const auto c1 = static_cast<unsigned>(std::countr_zero(colons));
  if (!block_token(front.lower, front.name_bad, 0, c0)) return Verdict::undecided;
  if (c0 + 1 != c1 && !block_token(front.alnum, front.region_bad, c0 + 1, c1)) {
    return Verdict::undecided;
  }

  // The org is empty, or a UUID text and a colon. region_end + 1 is inside the text, as
  // region_end is at most 39.
  const std::size_t region_end = 8 + c1;
  const bool has_org = p[region_end + 1] != ':';
  const std::size_t org_end = has_org ? region_end + 1 + uuid_text_size : region_end + 1;
  const std::size_t type_begin = org_end + 1;
  const std::size_t type_end = n - frame_tail;
  // Also keeps every read below inside the text: the org's bytes and its colon come before the
  // type, and the type's block ends before the resource id does.
  if (type_begin >= type_end || type_end - type_begin > max_common_type) {
    return Verdict::undecided;
  }
  // The UUID texts are judged together, with one test of their lanes.
  const char* const tail = p + n - uuid_text_size;
  __m128i uuid_lanes = uuid_impl::sse2::uuid_text_lanes(tail);
  if (has_org) {
    if (p[org_end] != ':') return Verdict::undecided;
    uuid_lanes = _mm_and_si128(uuid_lanes, uuid_impl::sse2::uuid_text_lanes(p + region_end + 1));
  }
  // Most types fit one 16-byte block, with the slash after them.
  const auto type_size = static_cast<unsigned>(type_end - type_begin);
  const Block32 type = type_size < 16 ? classify_block<1>(p + type_begin)
                                      : classify_block<2>(p + type_begin);
  if (!block_token(type.lower, type.name_bad, 0, type_size)) return Verdict::undecided;
  if (_mm_movemask_epi8(uuid_lanes) != 0xFFFF) {
    if (has_org && !is_uuid_text(p + region_end + 1)) return Verdict::undecided;
    return tail_has_separator(tail) ? Verdict::undecided : Verdict::bad_resource_id;
  }
  out = {8 + c0, region_end, org_end, type_end};
  return Verdict::valid;
}

// Valid, with the layout; bad_resource_id when only that rule fails; undecided when the text may
// break any rule, for the full pass to judge.
inline Verdict accept(std::string_view text, Layout& out) noexcept {
  const char* const p = text.data();
  const std::size_t n = text.size();
  if (n < min_valid_size || n > max_krn_size) return Verdict::undecided;
  std::uint64_t head;
  std::memcpy(&head, p, sizeof head);
  if (head != krn_cvl || p[n - frame_tail] != '/') return Verdict::undecided;
  const Verdict common = accept_common(p, n, out);
  if (common != Verdict::undecided) [[likely]] return common;
  static_assert(max_middle_words == 8);
  switch ((n - 8 - frame_tail + 63) / 64) {
    case 1: return accept_words<1>(p, n, out);
    case 2: return accept_words<2>(p, n, out);
    case 3: return accept_words<3>(p, n, out);
    case 4: return accept_words<4>(p, n, out);
    case 5: return accept_words<5>(p, n, out);
    case 6: return accept_words<6>(p, n, out);
    case 7: return accept_words<7>(p, n, out);
    default: return accept_words<8>(p, n, out);
  }
}

// ---- the full pass: every rule in its order, on masks of the whole text ----

std::expected<Layout, KrnError> judge_every_rule(std::string_view text) noexcept {
  if (text.empty()) return std::unexpected(Kind::Empty);
  if (text.size() > max_krn_size) return std::unexpected(Kind::TooLong);

  const char* const p = text.data();
  const std::size_t n = text.size();
  Masks masks;
  const std::size_t words = classify(p, n, masks);

  std::size_t colon[5];
  std::size_t colons = 0;
  for (std::size_t w = 0; w < words; ++w) {
    for (std::uint64_t bits = masks.colon[w]; bits != 0; bits &= bits - 1) {
      if (colons == 5) return std::unexpected(Kind::WrongFieldCount);
      colon[colons++] = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
    }
  }
  if (colons != 5) return std::unexpected(Kind::WrongFieldCount);

  // Scheme and partition are judged together in the common case: "krn:cvl:" as one 8-byte word.
  std::uint64_t head = 0;
  if (colon[1] == 7) std::memcpy(&head, p, 8);
  if (head != krn_cvl) {
    if (colon[0] != 3 || p[0] != 'k' || p[1] != 'r' || p[2] != 'n') {
      return std::unexpected(Kind::BadScheme);
    }
    return std::unexpected(Kind::BadPartition);
  }

  if (!name_token(masks, colon[1] + 1, colon[2])) return std::unexpected(Kind::BadService);

  const std::size_t region_begin = colon[2] + 1;
  if (region_begin != colon[3] && !region_token(masks, region_begin, colon[3])) {
    return std::unexpected(Kind::BadRegion);
  }

  const std::size_t org_begin = colon[3] + 1;
  if (org_begin != colon[4] && !read_uuid_field({p + org_begin, colon[4] - org_begin})) {
    return std::unexpected(Kind::BadOrg);
  }

  const std::size_t path_begin = colon[4] + 1;
  if (path_begin == n) return std::unexpected(Kind::BadResourcePath);
  std::size_t slashes = 0;
  std::size_t slash = 0;
  for_each_word(masks.slash, path_begin, n, [&](std::size_t w, std::uint64_t bits) {
    // Counted bit by bit: without a popcnt instruction in the target, std::popcount is a call.
    for (; bits != 0 && slashes < 2; bits &= bits - 1, ++slashes) {
      slash = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
    }
    return slashes > 1;  // a second slash settles the rule
  });
  if (slashes != 1) return std::unexpected(Kind::BadResourcePath);

  if (!name_token(masks, path_begin, slash)) return std::unexpected(Kind::BadResourceType);

  if (!read_uuid_field({p + slash + 1, n - slash - 1})) {
    return std::unexpected(Kind::BadResourceId);
  }

  return Layout{colon[2], colon[3], colon[4], slash};
}

// The accepting pass first; the full pass only for what it could not prove. The layout is filled
// in place and read field by field: copied whole, as a returned value, its 16-byte loads would
// wait for the 8-byte stores that wrote it to leave the store buffer.
inline std::expected<void, KrnError> find_layout(std::string_view text, Layout& layout) noexcept {
  const Verdict verdict = accept(text, layout);
  if (verdict == Verdict::valid) [[likely]] return {};
  if (verdict == Verdict::bad_resource_id) return std::unexpected(Kind::BadResourceId);
  const auto judged = judge_every_rule(text);
  if (!judged) return std::unexpected(judged.error());
  layout = *judged;
  return {};
}

}  // namespace

std::expected<ResourceName, KrnError> sse2::parse(std::string_view text) noexcept {
  Layout layout;
  if (const auto found = find_layout(text, layout); !found) return std::unexpected(found.error());
  return std::expected<ResourceName, KrnError>(std::in_place, krn_impl::RecordAccess::key(), text,
                                               layout.service_end, layout.region_end,
                                               layout.org_end, layout.type_end);
}

std::expected<void, KrnError> sse2::parse_in_place(ResourceName& record) noexcept {
  Layout layout;
  if (const auto found = find_layout(record.canonical_view(), layout); !found) {
    return std::unexpected(found.error());
  }
  // The text is already the record's; only the UUIDs change, each read whole before it is
  // written back.
  char* const text = RecordAccess::text_bytes(record);
  if (layout.org_end != layout.region_end + 1) {
    put_lower_uuid_text(text + layout.region_end + 1, text + layout.region_end + 1);
  }
  put_lower_uuid_text(text + layout.type_end + 1, text + layout.type_end + 1);
  RecordAccess::set_layout(record, layout.service_end, layout.region_end, layout.org_end, layout.type_end);
  return {};
}

std::expected<void, KrnError> sse2::write_canonical(std::string_view text, char* out) noexcept {
  Layout layout;
  if (const auto found = find_layout(text, layout); !found) return std::unexpected(found.error());
  write_canonical_text(text, layout.region_end, layout.org_end, layout.type_end, out);
  return {};
}

std::expected<void, KrnError> sse2::judge(std::string_view text) noexcept {
  Layout layout;
  return find_layout(text, layout);
}

}  // namespace corvalen_kernel::krn_impl

#endif
