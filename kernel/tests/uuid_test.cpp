// Every UUID text path held to the scalar reader and writer, and all of them to the accepted and written forms.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "corvalen_kernel/uuid.hpp"
#include "uuid_impl.hpp"
#include "kernel_helpers.hpp"

namespace corvalen_kernel {
namespace {

using ParseResult = std::expected<Uuid, UuidParseError>;
using ParseFn = ParseResult (*)(std::string_view) noexcept;
using FormatFn = void (*)(const Uuid&, char*) noexcept;

// One parser under test, with the name that a failure message prints. The scalar parser has no row
// in the table below, because expect_paths_agree calls it directly to get the reference that each
// row is compared with.
struct ParsePath {
  const char* name;
  ParseFn parse;
};

// One writer under test. The function receives a bare pointer and no size, so the caller must
// supply room for at least 36 bytes.
struct FormatPath {
  const char* name;
  FormatFn format;
};

// The public entry points ride along with the vector paths, so the dispatch is held to the scalar
// definition too.
const ParsePath parse_paths[] = {
    {"parse_uuid", parse_uuid},
#if defined(CORVALEN_KERNEL_HAS_SSE2)
    {"sse2", uuid_impl::parse_sse2},
#endif
#if defined(CORVALEN_KERNEL_HAS_NEON)
    {"neon", uuid_impl::parse_neon},
#endif
};

// Unlike the parse table, this one lists the scalar writer too, since writers are compared with
// expected_text and not with each other. The two lambdas fit differently shaped calls to FormatFn;
// they capture nothing, which is what lets them convert to plain function pointers.
const FormatPath format_paths[] = {
    {"write_hyphenated", [](const Uuid& uuid, char* out) noexcept { uuid.write_hyphenated(out); }},
    {"hyphenated",
     [](const Uuid& uuid, char* out) noexcept {
       const UuidText text = hyphenated(uuid);
       std::memcpy(out, text.data(), text.size());
     }},
    {"scalar", uuid_impl::format_scalar},
#if defined(CORVALEN_KERNEL_HAS_SSE2)
    {"sse2", uuid_impl::format_sse2},
#endif
#if defined(CORVALEN_KERNEL_HAS_NEON)
    {"neon", uuid_impl::format_neon},
#endif
};

// Zero-based offsets in the 8-4-4-4-12 layout: the first hyphen follows 8 digits, the next comes 4
// digits later at 8 + 1 + 4 = 13, and so on.
constexpr std::array<std::size_t, 4> hyphen_positions = {8, 13, 18, 23};

bool is_hyphen_position(std::size_t position) {
  for (std::size_t hyphen : hyphen_positions) {
    if (position == hyphen) return true;
  }
  return false;
}

// The oracle for digits goes through the standard library, not through any code under test.
std::optional<std::uint8_t> hex_value(char byte) {
  unsigned value = 0;
  // For an unsigned value from_chars takes no sign, prefix or leading space, so '-', '+' and ' '
  // are refused, while both letter cases are accepted: 'a' and 'A' give 10, 'g' gives nullopt.
  const auto [end, error] = std::from_chars(&byte, &byte + 1, value, 16);
  if (error != std::errc{} || end != &byte + 1) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// Needs at least 32 characters, all of them hex digits, because each optional is dereferenced
// unchecked. Digits 2k and 2k + 1 form byte k, high nibble first: "89" gives 8 << 4 | 9 = 0x89.
Uuid uuid_from_hex(std::string_view digits) {
  Uuid uuid;
  for (std::size_t k = 0; k < 16; ++k) {
    uuid.bytes[k] = static_cast<std::uint8_t>(*hex_value(digits[2 * k]) << 4 |
                                              *hex_value(digits[2 * k + 1]));
  }
  return uuid;
}

// The oracle for written text, built by snprintf so that it shares nothing with the writers under
// test. The buffer has one byte more than the text for the terminator snprintf adds.
std::string expected_text(const Uuid& uuid) {
  const auto& b = uuid.bytes;
  char text[uuid_text_size + 1];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

// Changes only ASCII A to F and the other capitals, whatever the locale; hyphens and digits pass
// through, so an accepted text becomes its canonical form.
std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Reduces a result to text that compares and prints readably. Every error becomes "refused", so
// agreement between paths means the same value or a refusal by both.
std::string describe(const ParseResult& result) {
  return result ? expected_text(*result) : std::string("refused");
}

// The text in a heap block of exactly its size, so that a sanitised build flags any read past it.
class ExactCopy {
 public:
  explicit ExactCopy(std::string_view text)
      : bytes_(std::make_unique<char[]>(text.size())), size_(text.size()) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (size_ != 0) std::memcpy(bytes_.get(), text.data(), size_);
  }
  // The view points into this object's block, so it must not outlive the object.
  [[nodiscard]] std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

// Runs every path on `text` and requires the scalar outcome from each; returns that outcome.
ParseResult expect_paths_agree(std::string_view text) {
  const ExactCopy copy(text);
  const ParseResult reference = uuid_impl::parse_scalar(copy.view());
  for (const ParsePath& path : parse_paths) {
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which this function's
    // return type rules out, and going on also reports every path that disagrees.
    EXPECT_EQ(describe(path.parse(copy.view())), describe(reference))
        << path.name << " on " << testing::PrintToString(std::string(text));
  }
  return reference;
}

struct FormCase {
  std::string_view text;
  std::string_view bytes;  // 32 hex digits of the parsed value; empty when the text is refused
};

TEST(UuidText, AcceptedAndRefusedForms) {
  using namespace std::string_view_literals;
  // The refused rows include the bytes just outside the digit ranges ('/', ':', '@', '`', 'g',
  // 'G'), misplaced or missing hyphens, and wrong lengths. The row with an embedded NUL needs the
  // sv suffix: without it the view would end at the NUL with 35 bytes and test the length instead
  // of the byte.
  const FormCase cases[] = {
      {"00000000-0000-0000-0000-000000000000", "00000000000000000000000000000000"},
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "ffffffffffffffffffffffffffffffff"},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", "ffffffffffffffffffffffffffffffff"},
      {"01234567-89ab-cdef-fedc-ba9876543210", "0123456789abcdeffedcba9876543210"},
      {"01234567-89aB-CdEf-FeDc-bA9876543210", "0123456789abcdeffedcba9876543210"},
      {"0123456-789ab-cdef-fedc-ba9876543210", ""},
      {"01234567-89ab-cdef-fedc+ba9876543210", ""},
      {"01234567089ab-cdef-fedc-ba9876543210", ""},
      {"01234567-89ab-cdef-fedc-ba987654321g", ""},
      {"01234567-89ab-cdef-fedc-ba987654321G", ""},
      {"01234567-89ab-cdef-fedc-ba987654321/", ""},
      {"01234567-89ab-cdef-fedc-ba987654321:", ""},
      {"01234567-89ab-cdef-fedc-ba987654321@", ""},
      {"01234567-89ab-cdef-fedc-ba987654321`", ""},
      {"01234567-89ab-cdef-fedc-ba98765432\xc3\xa9", ""},
      {"01234567-89ab-cdef-fedc-ba987654321\0"sv, ""},
      {"0123456789abcdeffedcba9876543210", ""},
      {"{01234567-89ab-cdef-fedc-ba9876543210}", ""},
      {"urn:uuid:01234567-89ab-cdef-fedc-ba9876543210", ""},
      {" 01234567-89ab-cdef-fedc-ba9876543210", ""},
      {"01234567-89ab-cdef-fedc-ba9876543210 ", ""},
      {"01234567-89ab-cdef-fedc-ba987654321", ""},
      {"01234567-89ab-cdef-fedc-ba98765432100", ""},
      {"", ""},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const ParseResult parsed = expect_paths_agree(c.text);
    if (c.bytes.empty()) {
      EXPECT_FALSE(parsed.has_value());
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(describe(parsed), describe(uuid_from_hex(c.bytes)));
    EXPECT_EQ(hyphenated(*parsed).view(), lower_case(c.text));
  }
}

// A single byte changed anywhere: a hyphen position takes only '-', a digit position only the 22
// hex digits, and an accepted digit changes exactly its own nibble.
TEST(UuidText, EveryByteAtEveryPosition) {
  const std::string_view bases[] = {
      "01234567-89ab-cdef-fedc-ba9876543210",
      "01234567-89aB-CdEf-FeDc-bA9876543210",
      "00000000-0000-0000-0000-000000000000",
      "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
  };
  for (std::string_view base : bases) {
    // Drops the hyphens by joining the five groups, 8 + 4 + 4 + 4 + 12 = 32 digits, in the form
    // uuid_from_hex takes.
    const std::string base_digits = lower_case(base.substr(0, 8)) + lower_case(base.substr(9, 4)) +
                                    lower_case(base.substr(14, 4)) +
                                    lower_case(base.substr(19, 4)) + lower_case(base.substr(24));
    // Index into base_digits of the digit at the current position. It lags behind the position by
    // the hyphens already passed: position 9 is digit 8.
    std::size_t digit = 0;
    for (std::size_t position = 0; position < uuid_text_size; ++position) {
      const bool hyphen = is_hyphen_position(position);
      for (int value = 0; value < 256; ++value) {
        std::string text(base);
        text[position] = static_cast<char>(value);
        SCOPED_TRACE(testing::Message() << base << " position " << position << " byte " << value);
        const ParseResult parsed = expect_paths_agree(text);

        // Stays empty when the byte must be refused: anything but '-' at a hyphen position, or a
        // non-digit at a digit position.
        std::optional<Uuid> expected;
        if (hyphen && text[position] == '-') {
          expected = uuid_from_hex(base_digits);
        } else if (!hyphen) {
          if (const auto nibble = hex_value(text[position])) {
            std::string digits = base_digits;
            digits[digit] = "0123456789abcdef"[*nibble];
            expected = uuid_from_hex(digits);
          }
        }
        ASSERT_EQ(describe(parsed), expected ? describe(*expected) : "refused");
      }
      if (!hyphen) ++digit;
    }
  }
}

// Parsing reads exactly the bytes of the view: never a terminator, never a byte beyond.
TEST(UuidText, OnlyThirtySixBytesAreAccepted) {
  const std::string valid = "01234567-89ab-cdef-fedc-ba9876543210";
  const std::string long_text = valid + valid + valid;
  // Runs from the empty text to three joined UUIDs, 108 bytes. Each prefix longer than 36 bytes
  // starts with a valid UUID, so a parser that ignored the extra bytes would accept it and fail
  // here.
  for (std::size_t size = 0; size <= long_text.size(); ++size) {
    SCOPED_TRACE(testing::Message() << "size " << size);
    const ParseResult parsed = expect_paths_agree(std::string_view(long_text).substr(0, size));
    EXPECT_EQ(parsed.has_value(), size == uuid_text_size);
  }
}

// Seeded random texts: valid ones in mixed case, near-valid ones with a few bytes replaced (often by
// the neighbours of the accepted ranges), and arbitrary bytes.
TEST(UuidText, SeededRandomTextsAgree) {
  std::mt19937_64 random(20240611);
  const std::string_view digits = "0123456789abcdefABCDEF";
  const std::string_view near_misses = "/:@`GgFf-+ \x7f\x80\xaf\xc3\xff";
  // Takes the remainder of the raw generator output instead of using a standard distribution,
  // whose results differ between library implementations; the same seed thus gives the same texts
  // everywhere.
  auto pick = [&](std::string_view from) { return from[random() % from.size()]; };

  int accepted = 0;
  int refused = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string text(uuid_text_size, '-');
    for (std::size_t position = 0; position < text.size(); ++position) {
      if (!is_hyphen_position(position)) text[position] = pick(digits);
    }
    const std::string valid = text;
    switch (round % 3) {
      case 0:
        break;
      case 1:
        // One to three replacements, possibly at the same position. The text can stay valid, since
        // near_misses also holds 'f', 'F' and '-', so no outcome is fixed for these rounds beyond
        // agreement.
        for (int changes = 1 + static_cast<int>(random() % 3); changes > 0; --changes) {
          text[random() % text.size()] =
              random() % 2 == 0 ? pick(near_misses) : static_cast<char>(random());
        }
        break;
      default:
        for (char& c : text) c = static_cast<char>(random());
        break;
    }
    SCOPED_TRACE(testing::PrintToString(text));
    const ParseResult parsed = expect_paths_agree(text);
    if (parsed) {
      ++accepted;
      EXPECT_EQ(hyphenated(*parsed).view(), lower_case(text));
    } else {
      ++refused;
    }
    if (round % 3 == 0) {
      EXPECT_TRUE(parsed.has_value());
    }
  }
  // Each of the three kinds gets 10000 rounds. The untouched texts alone reach exactly 10000
  // accepted, so passing the strict bound takes at least one altered text that stayed valid.
  EXPECT_GT(accepted, 10000);
  EXPECT_GT(refused, 10000);
}

// Every byte value in every byte position, written by every path into exactly 36 bytes, and read
// back to the same value by every parser.
TEST(UuidFormat, EveryByteValueAtEveryPosition) {
  const std::string_view bases[] = {
      "00000000000000000000000000000000",
      "0123456789abcdeffedcba9876543210",
      "ffffffffffffffffffffffffffffffff",
  };
  // A byte that occurs in no UUID text, so a position left unwritten or overwritten by mistake
  // shows up.
  constexpr char sentinel = '\x5a';
  for (std::string_view base : bases) {
    for (std::size_t k = 0; k < 16; ++k) {
      for (int value = 0; value < 256; ++value) {
        Uuid uuid = uuid_from_hex(base);
        uuid.bytes[k] = static_cast<std::uint8_t>(value);
        const std::string expected = expected_text(uuid);
        SCOPED_TRACE(expected);
        for (const FormatPath& path : format_paths) {
          char out[uuid_text_size + 4];
          // Refilled for each path; otherwise the previous writer's correct text would hide a path
          // that wrote too little.
          std::memset(out, sentinel, sizeof out);
          path.format(uuid, out);
          ASSERT_EQ(std::string_view(out, uuid_text_size), expected) << path.name;
          // The four spare bytes must still hold the sentinel.
          ASSERT_EQ(std::string_view(out + uuid_text_size, 4), std::string(4, sentinel))
              << path.name << " wrote past 36 bytes";
        }
        const ParseResult parsed = expect_paths_agree(expected);
        ASSERT_TRUE(parsed.has_value());
        ASSERT_TRUE(*parsed == uuid);
      }
    }
  }
}

}  // namespace
}  // namespace corvalen_kernel
