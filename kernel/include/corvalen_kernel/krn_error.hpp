// The eleven ways a text can fail to be a KRN, each with its stable token.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvalen_kernel {

class KrnError {
 public:
  // Numbered in the order of their tokens, not in the order the parser tests the rules:
  // WrongFieldCount is tested before BadScheme and BadPartition.
  enum class Kind : std::uint8_t {
    Empty,            // the text is empty
    TooLong,          // the text is longer than 512 bytes
    BadScheme,        // the first piece is not "krn"
    BadPartition,     // the second piece is not "cvl"
    WrongFieldCount,  // the text is not six colon-separated pieces
    BadService,       // the service is not a name token
    BadRegion,        // the region is neither empty nor a region token
    BadOrg,           // the org is neither empty nor a 36-byte UUID text
    BadResourcePath,  // the resource path does not hold exactly one slash
    BadResourceType,  // the resource type is not a name token
    BadResourceId,    // the resource id is not a 36-byte UUID text
  };

  constexpr KrnError(Kind kind) noexcept : kind_(kind) {}  // NOLINT: implicit on purpose

  [[nodiscard]] constexpr Kind code() const noexcept { return kind_; }
  // The token, e.g. "bad-org": the error's only text, part of the module's interface.
  [[nodiscard]] std::string_view kind() const noexcept;

  friend constexpr bool operator==(KrnError, KrnError) noexcept = default;

 private:
  Kind kind_;
};

}  // namespace corvalen_kernel
