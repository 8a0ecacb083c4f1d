// Sample UUID texts and KRN builders shared by the resource-name tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvalen_kernel/uuid.hpp"

namespace corvalen_kernel::samples {

// U in lower case, the same value with upper-case letters, and the bytes both spell.
inline constexpr std::string_view u = "01234567-89ab-cdef-fedc-ba9876543210";
inline constexpr std::string_view u_upper = "01234567-89AB-CDEF-FEDC-BA9876543210";
inline constexpr std::string_view u_mixed = "01234567-89aB-CdEf-FeDc-bA9876543210";
inline constexpr Uuid u_value{{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba,
                               0x98, 0x76, 0x54, 0x32, 0x10}};
// A second value, so that a swap of org and resource id cannot go unnoticed.
inline constexpr std::string_view w = "a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d";
inline constexpr std::string_view w_upper = "A0B1C2D3-E4F5-4A6B-8C7D-9E0F1A2B3C4D";
inline constexpr Uuid w_value{{0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0x4a, 0x6b, 0x8c, 0x7d, 0x9e,
                               0x0f, 0x1a, 0x2b, 0x3c, 0x4d}};
inline constexpr std::string_view nil = "00000000-0000-0000-0000-000000000000";

inline std::string krn(std::string_view service, std::string_view region, std::string_view org,
                       std::string_view type, std::string_view id) {
  std::string text = "krn:cvl:";
  text.append(service).append(":").append(region).append(":").append(org).append(":");
  text.append(type).append("/").append(id);
  return text;
}

// The usual shape: a region, an org and a resource id, two mixed-case UUIDs among them.
inline std::string typical() { return krn("iam", "eu-west-1", w_upper, "project", u_mixed); }

}  // namespace corvalen_kernel::samples
