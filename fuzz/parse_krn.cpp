// Fuzzes the KRN parser: every compiled parser, and write_canonical, agrees with the scalar one, a
// rejected text has one kind, and an accepted text canonicalises to a text that parses to itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "check.hpp"
#include "corvalen_kernel/cedar.hpp"
#include "corvalen_kernel/resource_name.hpp"
#include "krn_impl.hpp"
#include "kernel_helpers.hpp"

namespace {

using namespace corvalen_kernel;
using Parsed = std::expected<ResourceName, KrnError>;

void check_same(const Parsed& a, const Parsed& b) {
  FUZZ_CHECK(a.has_value() == b.has_value());
  if (!a) {
    FUZZ_CHECK(a.error() == b.error());
    return;
  }
  FUZZ_CHECK(a->service() == b->service());
  FUZZ_CHECK(a->region() == b->region());
  FUZZ_CHECK(a->org() == b->org());
  FUZZ_CHECK(a->resource_type() == b->resource_type());
  FUZZ_CHECK(a->resource_id() == b->resource_id());
  FUZZ_CHECK(a->canonical_view() == b->canonical_view());
}

// write_canonical writes the record's canonical text into memory of exactly the text's size, and
// nothing for an invalid text.
void check_same_canonical(const Parsed& parsed, std::string_view text) {
  const auto bytes = std::make_unique<char[]>(text.size());
  std::memset(bytes.get(), '\x7f', text.size());
  const auto written = write_canonical(text, bytes.get());
  const std::string_view out{bytes.get(), text.size()};
  FUZZ_CHECK(written.has_value() == parsed.has_value());
  if (!parsed) {
    FUZZ_CHECK(written.error() == parsed.error());
    FUZZ_CHECK(out.find_first_not_of('\x7f') == std::string_view::npos);
    return;
  }
  FUZZ_CHECK(out == parsed->canonical_view());
}

// Every compiled parser on one text, held to the scalar one; gives the scalar outcome.
Parsed parse_every_way(std::string_view text) {
  Parsed scalar = krn_impl::scalar::parse(text);
#if defined(__SSE2__)
  check_same(scalar, krn_impl::sse2::parse(text));
#endif
  check_same(scalar, parse_krn(text));
  check_same_canonical(scalar, text);
  return scalar;
}

constexpr bool is_upper_hex_letter(char c) { return c >= 'A' && c <= 'F'; }

void check_accepted(std::string_view text, const ResourceName& name) {
  FUZZ_CHECK(error_kind(text).empty());

  // Canonicalising changes nothing but the case of hex letters.
  const KrnText canonical_text = canonical(name);
  FUZZ_CHECK(canonical_text.size() == text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char in = text[i];
    FUZZ_CHECK(canonical_text.data()[i] == (is_upper_hex_letter(in) ? in + ('a' - 'A') : in));
  }

  // The texts the record keeps agree with the UUIDs it decoded, and the canonical text is the
  // fields written back in their places.
  const UuidText org_form = name.org() ? hyphenated(*name.org()) : UuidText{};
  const UuidText id_text = hyphenated(name.resource_id());
  FUZZ_CHECK(org_text(name) == org_form.view());
  FUZZ_CHECK(name.org_view() == org_form.view());
  FUZZ_CHECK(name.resource_id_text() == id_text.view());
  std::string composed = "krn:cvl:";
  composed.append(name.service()).append(":").append(name.region()).append(":");
  composed.append(org_form.view()).append(":").append(name.resource_type()).append("/");
  composed.append(id_text.view());
  FUZZ_CHECK(canonical_text == composed);
  FUZZ_CHECK(name.canonical_view() == composed);

  // The canonical text parses to the same name and is its own canonical text.
  const Parsed again = parse_every_way(canonical_text.view());
  check_same(again, Parsed(name));
  FUZZ_CHECK(canonical(*again) == canonical_text.view());

  // The Cedar pair comes from the same fields.
  const CedarEntity entity = cedar_entity(name);
  FUZZ_CHECK(entity.entity_type == "Cvl::" + to_pascal_case(name.service()) +
                                       "::" + to_pascal_case(name.resource_type()));
  FUZZ_CHECK(entity.entity_id == id_text.view());
  FUZZ_CHECK(cedar_entity_type(name) == entity.entity_type.view());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer hands over a heap copy of exactly `size` bytes, so any read past the text is caught.
  const std::string_view text{reinterpret_cast<const char*>(data), size};
  const Parsed parsed = parse_every_way(text);
  if (parsed) {
    check_accepted(text, *parsed);
    return 0;
  }
  // One of the eleven kinds, and the same one error_kind names.
  FUZZ_CHECK(static_cast<std::size_t>(parsed.error().code()) <=
             static_cast<std::size_t>(KrnError::Kind::BadResourceId));
  FUZZ_CHECK(!parsed.error().kind().empty());
  FUZZ_CHECK(error_kind(text) == parsed.error().kind());
  if (text.empty()) FUZZ_CHECK(parsed.error() == KrnError::Kind::Empty);
  if (text.size() > max_krn_size) FUZZ_CHECK(parsed.error() == KrnError::Kind::TooLong);
  return 0;
}
