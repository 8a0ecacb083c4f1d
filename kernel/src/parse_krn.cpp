// The KRN parser's entry points and the record it builds.
#include <cstdint>
#include <cstring>

#include "corvalen_kernel/resource_name.hpp"

namespace corvalen_kernel {

namespace {

// A valid UUID text is lower-cased by setting bit 0x20 of every byte: digits and '-' carry it
// already, and for 'A'-'F' it is the difference to 'a'-'f'. It reads the source rather than the
// copy just made of it: reading back bytes just stored by a wider store stalls the pipeline.
void put_lower_uuid_text(char* out, const char* text) noexcept {
  std::uint64_t words[4];
  std::uint32_t tail;
  std::memcpy(words, text, sizeof words);
  std::memcpy(&tail, text + sizeof words, sizeof tail);
  for (auto& word : words) word |= 0x2020202020202020ULL;
  tail |= 0x20202020U;
  std::memcpy(out, words, sizeof words);
  std::memcpy(out + sizeof words, &tail, sizeof tail);
}

}  // namespace

ResourceName::ResourceName(Key, std::string_view text, std::size_t service_end,
                           std::size_t region_end, std::size_t org_end, std::size_t type_end,
                           const Uuid* org, const Uuid& resource_id) noexcept
    // The parsers hand over a valid KRN, at most 512 bytes, so the positions fit 16 bits and the
    // text fits text_.
    : service_end_(static_cast<std::uint16_t>(service_end)),
      region_end_(static_cast<std::uint16_t>(region_end)),
      org_end_(static_cast<std::uint16_t>(org_end)),
      type_end_(static_cast<std::uint16_t>(type_end)),
      // Built from the bare value: copying a whole std::optional reads its flag and payload back
      // as one word right after they were stored apart, which stalls.
      org_(org != nullptr ? std::optional<Uuid>(*org) : std::nullopt),
      resource_id_(resource_id) {
  char* const bytes = text_.extend(text.size());
  std::memcpy(bytes, text.data(), text.size());
  if (org_) put_lower_uuid_text(bytes + region_end + 1, text.data() + region_end + 1);
  put_lower_uuid_text(bytes + type_end + 1, text.data() + type_end + 1);
}

std::expected<ResourceName, KrnError> parse_krn(std::string_view text) noexcept {
#if defined(__SSE2__)
  return krn_impl::parse_sse2(text);
#else
  return krn_impl::parse_scalar(text);
#endif
}

std::string_view error_kind(std::string_view text) noexcept {
  const auto parsed = parse_krn(text);
  return parsed ? std::string_view{} : parsed.error().kind();
}

}  // namespace corvalen_kernel
