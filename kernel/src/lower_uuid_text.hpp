// Writing a valid UUID text in lower case, shared by the parsers' record and the builder; and the
// canonical text of a valid name, made of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvalen_kernel {

// A valid UUID text is lower-cased by setting bit 0x20 of every byte: digits and '-' carry it
// already, and for 'A'-'F' it is the difference to 'a'-'f'. It reads the source rather than a
// copy just made of it: reading back bytes just stored by a wider store stalls the pipeline.
inline void put_lower_uuid_text(char* out, const char* text) noexcept {
  std::uint64_t words[4];
  std::uint32_t tail;
  std::memcpy(words, text, sizeof words);
  std::memcpy(&tail, text + sizeof words, sizeof tail);
  for (auto& word : words) word |= 0x2020202020202020ULL;
  tail |= 0x20202020U;
  std::memcpy(out, words, sizeof words);
  std::memcpy(out + sizeof words, &tail, sizeof tail);
}

// The canonical text of a valid name: its bytes with both UUIDs in lower case, as long as the
// name. The positions are those of the separators before the org, after it, and before the
// resource id; a name without an org has its two colons side by side.
inline void write_canonical_text(std::string_view name, std::size_t region_end,
                                 std::size_t org_end, std::size_t type_end, char* out) noexcept {
  std::memcpy(out, name.data(), name.size());
  if (org_end != region_end + 1) {
    put_lower_uuid_text(out + region_end + 1, name.data() + region_end + 1);
  }
  put_lower_uuid_text(out + type_end + 1, name.data() + type_end + 1);
}

}  // namespace corvalen_kernel
