// Minting version-7 UUIDs from a timestamp and entropy that the caller supplies.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen_kernel/uuid.hpp"

namespace corvalen_kernel {

class MintError {
 public:
  enum class Kind : std::uint8_t {
    BadRandHex,  // rand_hex is not exactly 20 bytes of "0"-"9" and "a"-"f"
    BadUnixMs,   // unix_ms is not a finite, non-negative whole number below 2^64
  };

  constexpr MintError(Kind kind) noexcept : kind_(kind) {}  // NOLINT: implicit on purpose

  [[nodiscard]] constexpr Kind code() const noexcept { return kind_; }
  [[nodiscard]] std::string_view kind() const noexcept;  // "bad-rand-hex" or "bad-unix-ms"

  friend constexpr bool operator==(MintError, MintError) noexcept = default;

 private:
  Kind kind_;
};

// Checks rand_hex first, then unix_ms; a caller gets the first failing check only.
[[nodiscard]] std::expected<Uuid, MintError> mint_uuid7(double unix_ms,
                                                        std::string_view rand_hex) noexcept;


}  // namespace corvalen_kernel
