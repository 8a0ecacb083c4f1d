// Building a KRN from its five fields, deciding on each field what parsing their composed text would.
#include "corvalen_kernel/build.hpp"

#include <cstring>
#include <iterator>
#include <optional>

#include "lower_uuid_text.hpp"

namespace corvalen_kernel {
namespace {

// "krn:cvl:", three colons and one slash.
constexpr std::size_t template_size = 12;
constexpr std::size_t max_fields_size = max_krn_size - template_size;

char* put(char* out, std::string_view field) noexcept {
  if (!field.empty()) std::memcpy(out, field.data(), field.size());
  return out + field.size();
}

bool has_byte(std::string_view field, char byte) noexcept {
  return field.find(byte) != std::string_view::npos;
}

bool is_uuid_text(std::string_view field) noexcept {
  return field.size() == uuid_text_size && parse_uuid(field).has_value();
}

// Up to this many bytes of fields, judging them one by one here is the faster road; past it the
// vector parser over the composed text is (a 512-byte name: about 100 ns against 290 byte by byte).
constexpr std::size_t direct_fields_limit = 128;

// Where the pieces of a composed text end, counted from its first byte.
struct PieceEnds {
  std::size_t service, region, org, resource_type, text;
};

// Writes "krn:cvl:" and the five fields with their separators from `begin`. Both roads compose
// through here; they differ only in how a UUID field is written (`put_uuid(out, field)` returns
// the end of what it wrote): copied as it is for the parser, or lowered once it is known valid.
template <class PutUuid>
PieceEnds compose(char* begin, std::string_view service, std::string_view region,
                  std::string_view org, std::string_view resource_type,
                  std::string_view resource_id, PutUuid put_uuid) noexcept {
  PieceEnds ends{};
  std::memcpy(begin, "krn:cvl:", 8);
  char* out = put(begin + 8, service);
  ends.service = static_cast<std::size_t>(out - begin);
  *out++ = ':';
  out = put(out, region);
  ends.region = static_cast<std::size_t>(out - begin);
  *out++ = ':';
  out = put_uuid(out, org);
  ends.org = static_cast<std::size_t>(out - begin);
  *out++ = ':';
  out = put(out, resource_type);
  ends.resource_type = static_cast<std::size_t>(out - begin);
  *out++ = '/';
  out = put_uuid(out, resource_id);
  ends.text = static_cast<std::size_t>(out - begin);
  return ends;
}

// The two ways of writing a UUID field, as function objects so that each inlines into compose():
// as it stands, or, once it has passed its rule (or is the empty org), with hex letters lowered.
constexpr auto put_as_is = [](char* out, std::string_view field) noexcept {
  return put(out, field);
};
constexpr auto put_lower_uuid = [](char* out, std::string_view field) noexcept {
  if (field.empty()) return out;
  put_lower_uuid_text(out, field.data());
  return out + uuid_text_size;
};

// The composed text parsed: what the direct road is held to, so both roads agree on every input.
std::expected<ResourceName, KrnError> compose_and_parse(
    std::string_view service, std::string_view region, std::string_view org,
    std::string_view resource_type, std::string_view resource_id) noexcept {
  char text[max_krn_size];
  const PieceEnds ends = compose(text, service, region, org, resource_type, resource_id, put_as_is);
  return parse_krn(std::string_view(text, ends.text));
}

}  // namespace

// Decides on the five fields themselves what parsing their composed text would decide. Without a
// colon or a slash in them the composed text splits exactly at the template's separators, so each
// field meets its own rule there; a colon anywhere adds a piece, which is judged before every
// field, and a slash in the resource type or id adds one to the path, judged before both. On
// success no field can hold either (no rule lets them through), so the separators are looked for
// only once a field has failed.
std::expected<ResourceName, KrnError> build_name(std::string_view service,
                                                std::string_view region, std::string_view org,
                                                std::string_view resource_type,
                                                std::string_view resource_id) noexcept {
  using Kind = KrnError::Kind;
  // Any composed text over 512 bytes is too long whatever it holds, so such fields are refused
  // first. Each field is bounded first, so the sum cannot wrap around.
  for (const std::size_t size :
       {service.size(), region.size(), org.size(), resource_type.size(), resource_id.size()}) {
    if (size > max_fields_size) return std::unexpected(Kind::TooLong);
  }
  const std::size_t fields_size =
      service.size() + region.size() + org.size() + resource_type.size() + resource_id.size();
  if (fields_size > max_fields_size) return std::unexpected(Kind::TooLong);
  if (fields_size > direct_fields_limit) {
    return compose_and_parse(service, region, org, resource_type, resource_id);
  }

  // The record is made first and returned from this one variable, so that it is built in the
  // caller's place and the canonical text is written straight into it.
  std::expected<ResourceName, KrnError> result(std::in_place, ResourceName::Key{},
                                               template_size + fields_size);
  std::optional<Kind> broken;
  if (!is_name_token(service)) {
    broken = Kind::BadService;
  } else if (!region.empty() && !is_region_token(region)) {
    broken = Kind::BadRegion;
  } else if (!org.empty() && !is_uuid_text(org)) {
    broken = Kind::BadOrg;
  } else if (!is_name_token(resource_type)) {
    broken = Kind::BadResourceType;
  } else if (!is_uuid_text(resource_id)) {
    broken = Kind::BadResourceId;
  }

  if (!broken) {
    const PieceEnds ends = compose(result->text_bytes(), service, region, org, resource_type,
                                   resource_id, put_lower_uuid);
    result->set_layout(ends.service, ends.region, ends.org, ends.resource_type);
  } else {
    // The fields before the one that failed met their rules, which refuse both separators.
    const std::string_view fields[] = {service, region, org, resource_type, resource_id};
    const std::size_t failed = *broken == Kind::BadService   ? 0
                               : *broken == Kind::BadRegion  ? 1
                               : *broken == Kind::BadOrg     ? 2
                               : *broken == Kind::BadResourceType ? 3
                                                                  : 4;
    bool colon = false;
    for (std::size_t i = failed; i < std::size(fields) && !colon; ++i) {
      colon = has_byte(fields[i], ':');
    }
    if (colon) {
      broken = Kind::WrongFieldCount;
    } else if (failed >= 3 && (has_byte(resource_type, '/') || has_byte(resource_id, '/'))) {
      broken = Kind::BadResourcePath;
    }
    result = std::unexpected(*broken);
  }
  return result;
}

std::expected<KrnText, KrnError> build(std::string_view service, std::string_view region,
                                       std::string_view org, std::string_view resource_type,
                                       std::string_view resource_id) noexcept {
  const auto parsed = build_name(service, region, org, resource_type, resource_id);
  if (!parsed) return std::unexpected(parsed.error());
  return parsed->canonical();
}

}  // namespace corvalen_kernel
