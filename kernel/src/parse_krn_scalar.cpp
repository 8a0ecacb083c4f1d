// The KRN parser byte by byte: the readable definition that every vector path must agree with.
#include <cstddef>
#include <cstring>

#include "corvalen_kernel/resource_name.hpp"
#include "krn_uuid_field.hpp"
#include "krn_impl.hpp"

namespace corvalen_kernel::krn_impl {
namespace {

using Kind = KrnError::Kind;

}  // namespace

std::expected<ResourceName, KrnError> scalar::parse(std::string_view text) noexcept {
  // Neither length rule looks at a byte, and together they bound all further work by 512 bytes.
  if (text.empty()) return std::unexpected(Kind::Empty);
  if (text.size() > max_krn_size) return std::unexpected(Kind::TooLong);

  // One pass finds the five colons and the slashes of the last piece. A sixth colon decides the
  // outcome at once, since the field count is judged before anything else is.
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t colon[5];
  std::size_t colons = 0;
  std::size_t slashes = 0;
  std::size_t slash = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == ':') {
      if (colons == 5) return std::unexpected(Kind::WrongFieldCount);
      colon[colons++] = i;
    } else if (p[i] == '/' && colons == 5) {
      if (slashes++ == 0) slash = i;
    }
  }
  if (colons != 5) return std::unexpected(Kind::WrongFieldCount);

  const auto piece = [p](std::size_t begin, std::size_t end) noexcept {
    return std::string_view{p + begin, end - begin};
  };
  if (piece(0, colon[0]) != "krn") return std::unexpected(Kind::BadScheme);
  if (piece(colon[0] + 1, colon[1]) != "cvl") return std::unexpected(Kind::BadPartition);

  const std::string_view service = piece(colon[1] + 1, colon[2]);
  if (!is_name_token(service)) return std::unexpected(Kind::BadService);

  const std::string_view region = piece(colon[2] + 1, colon[3]);
  if (!region.empty() && !is_region_token(region)) return std::unexpected(Kind::BadRegion);

  const std::string_view org_piece = piece(colon[3] + 1, colon[4]);
  if (!org_piece.empty() && !read_uuid_field(org_piece)) return std::unexpected(Kind::BadOrg);

  if (slashes != 1) return std::unexpected(Kind::BadResourcePath);

  const std::string_view resource_type = piece(colon[4] + 1, slash);
  if (!is_name_token(resource_type)) return std::unexpected(Kind::BadResourceType);

  if (!read_uuid_field(piece(slash + 1, n))) return std::unexpected(Kind::BadResourceId);

  return std::expected<ResourceName, KrnError>(std::in_place, krn_impl::RecordAccess::key(), text, colon[2],
                                               colon[3], colon[4], slash);
}

std::expected<void, KrnError> scalar::write_canonical(std::string_view text, char* out) noexcept {
  const auto name = parse(text);
  if (!name) return std::unexpected(name.error());
  const std::string_view canonical = name->canonical_view();
  std::memcpy(out, canonical.data(), canonical.size());
  return {};
}

std::expected<void, KrnError> scalar::judge(std::string_view text) noexcept {
  const auto name = parse(text);
  if (!name) return std::unexpected(name.error());
  return {};
}

std::expected<void, KrnError> scalar::parse_in_place(ResourceName& record) noexcept {
  auto parsed = parse(record.canonical_view());
  if (!parsed) return std::unexpected(parsed.error());
  record = *parsed;
  return {};
}

}  // namespace corvalen_kernel::krn_impl
