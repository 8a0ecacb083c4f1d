// Writing a valid UUID text in lower case, shared by the parsers' record and the builder.
#pragma once

#include <cstdint>
#include <cstring>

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

}  // namespace corvalen_kernel
