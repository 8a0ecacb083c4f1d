// Fuzzes the builder, as text and as record, against composing the text and parsing it with the
// scalar parser: the same canonical text, record or first broken rule, and "too-long" for more
// than 500 bytes of fields.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "check.hpp"
#include "corvalen_kernel/build.hpp"
#include "krn_impl.hpp"
#include "kernel_helpers.hpp"

namespace {

using namespace corvalen_kernel;

// "krn:cvl:", three colons and one slash.
constexpr std::size_t template_size = 12;

// Each field lives in a heap block of its own size, so a read past any one of them is caught.
struct Field {
  std::unique_ptr<char[]> bytes;
  std::string_view text;

  explicit Field(std::string_view from) : bytes(std::make_unique<char[]>(from.size())) {
    if (!from.empty()) std::memcpy(bytes.get(), from.data(), from.size());
    text = {bytes.get(), from.size()};
  }
};

}  // namespace

// The input is the five fields separated by newlines, so that seeds can be read and written by
// hand; the last field takes the rest of the input, newlines included, and missing fields are empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest{reinterpret_cast<const char*>(data), size};
  std::array<std::string_view, 5> pieces{};
  for (std::size_t i = 0; i < pieces.size() && !rest.empty(); ++i) {
    const std::size_t newline = i + 1 < pieces.size() ? rest.find('\n') : std::string_view::npos;
    pieces[i] = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
  }
  const Field service(pieces[0]), region(pieces[1]), org(pieces[2]), type(pieces[3]),
      id(pieces[4]);

  const auto built = build(service.text, region.text, org.text, type.text, id.text);
  // The record form must say the same as the text form, which the checks below then judge.
  const auto named = build_name(service.text, region.text, org.text, type.text, id.text);
  FUZZ_CHECK(built.has_value() == named.has_value());
  if (built) {
    FUZZ_CHECK(*built == named->canonical_view());
  } else {
    FUZZ_CHECK(built.error() == named.error());
  }

  std::string composed = "krn:cvl:";
  composed.append(service.text).append(":").append(region.text).append(":").append(org.text);
  composed.append(":").append(type.text).append("/").append(id.text);
  const std::size_t fields_size = composed.size() - template_size;
  if (fields_size > max_krn_size - template_size) {
    FUZZ_CHECK(!built && built.error() == KrnError::Kind::TooLong);
    return 0;
  }

  // The reference: the composed text through the parser's readable definition.
  const auto parsed = krn_impl::scalar::parse(composed);
  FUZZ_CHECK(built.has_value() == parsed.has_value());
  if (!parsed) {
    FUZZ_CHECK(built.error() == parsed.error());
    return 0;
  }
  FUZZ_CHECK(*built == canonical(*parsed).view());
  FUZZ_CHECK(named->service() == parsed->service() && named->region() == parsed->region() &&
             named->org() == parsed->org() && named->resource_type() == parsed->resource_type() &&
             named->resource_id() == parsed->resource_id());
  return 0;
}
