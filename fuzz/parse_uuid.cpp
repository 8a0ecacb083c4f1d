// Fuzzes the UUID text reader and writer: every compiled vector path against the scalar one, and
// the round trip between the two forms.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "check.hpp"
#include "corvalen_kernel/uuid.hpp"
#include "uuid_impl.hpp"
#include "kernel_helpers.hpp"

namespace {

using namespace corvalen_kernel;
using Parsed = std::expected<Uuid, UuidParseError>;

void check_same(const Parsed& scalar, const Parsed& other) {
  FUZZ_CHECK(scalar.has_value() == other.has_value());
  if (scalar) FUZZ_CHECK(*scalar == *other);
}

// Each writer gets a buffer of exactly 36 bytes on the heap, so a write past it is caught.
void check_formatting(const Uuid& uuid) {
  const auto scalar = std::make_unique<char[]>(uuid_text_size);
  uuid_impl::format_scalar(uuid, scalar.get());
  const std::string_view expected{scalar.get(), uuid_text_size};
  const auto check_writer = [&](void (*write)(const Uuid&, char*)) {
    const auto out = std::make_unique<char[]>(uuid_text_size);
    write(uuid, out.get());
    FUZZ_CHECK(std::string_view(out.get(), uuid_text_size) == expected);
  };
#if defined(CORVALEN_KERNEL_HAS_SSE2)
  check_writer(uuid_impl::format_sse2);
#endif
#if defined(CORVALEN_KERNEL_HAS_NEON)
  check_writer(uuid_impl::format_neon);
#endif
  check_writer([](const Uuid& u, char* out) { u.write_hyphenated(out); });
  FUZZ_CHECK(hyphenated(uuid) == expected);

  // The output form is the one form every reader takes back to the same value.
  const auto reread = uuid_impl::parse_scalar(expected);
  FUZZ_CHECK(reread && *reread == uuid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer hands over a heap copy of exactly `size` bytes, so any read past the text is caught.
  const std::string_view text{reinterpret_cast<const char*>(data), size};

  const Parsed scalar = uuid_impl::parse_scalar(text);
#if defined(CORVALEN_KERNEL_HAS_SSE2)
  check_same(scalar, uuid_impl::parse_sse2(text));
#endif
#if defined(CORVALEN_KERNEL_HAS_NEON)
  check_same(scalar, uuid_impl::parse_neon(text));
#endif
  check_same(scalar, parse_uuid(text));

  if (scalar) {
    // Reading then writing gives the text back with only A-F lowered.
    FUZZ_CHECK(text.size() == uuid_text_size);
    const UuidText written = hyphenated(*scalar);
    for (std::size_t i = 0; i < uuid_text_size; ++i) {
      const char in = text[i];
      FUZZ_CHECK(written.data()[i] == (in >= 'A' && in <= 'F' ? in + ('a' - 'A') : in));
    }
  }

  // Any 16 bytes are a UUID: the first 16 of the input, zero-padded, go through every writer.
  Uuid uuid;
  if (size != 0) std::memcpy(uuid.bytes.data(), data, size < 16 ? size : 16);
  check_formatting(uuid);
  if (scalar) check_formatting(*scalar);
  return 0;
}
