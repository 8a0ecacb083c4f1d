// Every function of the module: its parameters, its kernel operation and its docstring.
//
// A function's whole road is its row here, the shared call path (call_path.hpp) and its kernel
// operation. The operations below are the typed ends of the binding: they take converted values
// and return the kernel's text or error, and touch no Python object.
#include "function_table.hpp"

#include <cstdint>
#include <expected>
#include <utility>
#include <string_view>

#include "call_path.hpp"
#include "corvalen_kernel/build.hpp"
#include "corvalen_kernel/cedar.hpp"
#include "corvalen_kernel/resource_name.hpp"
#include "corvalen_kernel/sum.hpp"
#include "corvalen_kernel/uuid7.hpp"

namespace corvalen_binding {
namespace {

namespace kernel = corvalen_kernel;
using kernel::KrnError;
using kernel::UuidText;

// ---- operations ----

kernel::DecimalText sum_as_string(std::int64_t a, std::int64_t b) noexcept {
  return kernel::decimal(kernel::sum(a, b));
}

// A token, or the empty text: ASCII.
AsciiText krn_error_kind(std::string_view s) noexcept { return {kernel::error_kind(s)}; }

std::expected<UuidText, kernel::MintError> mint_uuid7(double unix_ms,
                                                      std::string_view rand_hex) noexcept {
  // Written straight into the one value returned on every path, which the compiler can then build
  // in the caller's place; converting a UuidText into the result would copy it once more, through
  // a call to memcpy.
  std::expected<UuidText, kernel::MintError> text(std::in_place);
  const auto uuid = kernel::mint_uuid7(unix_ms, rand_hex);
  if (uuid) {
    uuid->write_hyphenated(text->extend(kernel::uuid_text_size));
  } else {
    text = std::unexpected(uuid.error());
  }
  return text;
}

std::expected<kernel::CedarTypeText, KrnError> krn_cedar_entity_type(std::string_view s) noexcept {
  auto name = kernel::parse_krn(s);
  if (!name) return std::unexpected(name.error());
  return kernel::cedar_entity_type(*name);
}

// The seven functions that return a text of the parsed name itself all run parse_krn, and
// krn_build makes the record of the name its fields form (build_name, the record behind build);
// each row names the text it returns. The record holds every one of them (the canonical text,
// the three fields, the org and resource id in their output form), so the str is made straight
// from it. Every byte of a valid name is ASCII.
using Name = kernel::ResourceName;
AsciiText canonical_of(const Name& name) noexcept { return {name.canonical_view()}; }
AsciiText org_of(const Name& name) noexcept { return {name.org_view()}; }
AsciiText resource_id_of(const Name& name) noexcept { return {name.resource_id_text()}; }
// cedar_entity(name).entity_id is defined as the resource id's output form, held by the record.
AsciiText cedar_entity_id_of(const Name& name) noexcept { return {name.resource_id_text()}; }

// The service, the region and the resource type are the argument's own bytes at the same places
// (the record changes only the UUIDs' case), and never the whole of it, so their str is cut from
// the argument.
ArgumentPiece piece_of_argument(const Name& name, std::string_view piece) noexcept {
  return {piece, 0, static_cast<std::size_t>(piece.data() - name.canonical_view().data())};
}
ArgumentPiece service_of(const Name& name) noexcept {
  return piece_of_argument(name, name.service());
}
ArgumentPiece region_of(const Name& name) noexcept {
  return piece_of_argument(name, name.region());
}
ArgumentPiece resource_type_of(const Name& name) noexcept {
  return piece_of_argument(name, name.resource_type());
}

// ---- parameter lists ----

constexpr std::string_view sum_names[] = {"a", "b"};
constexpr std::string_view text_names[] = {"s"};
constexpr std::string_view build_names[] = {"service", "region", "org", "resource_type",
                                            "resource_id"};
constexpr std::string_view mint_names[] = {"unix_ms", "rand_hex"};

// The interned name objects, one place per name (remember_names); the one-text functions share
// theirs.
std::atomic<PyObject*> sum_name_objects[std::size(sum_names)];
std::atomic<PyObject*> text_name_objects[std::size(text_names)];
std::atomic<PyObject*> build_name_objects[std::size(build_names)];
std::atomic<PyObject*> mint_name_objects[std::size(mint_names)];

constexpr ParameterList sum_as_string_parameters{"sum_as_string", sum_names, sum_name_objects};
constexpr ParameterList krn_canonicalize_parameters{"krn_canonicalize", text_names,
                                                    text_name_objects};
constexpr ParameterList krn_error_kind_parameters{"krn_error_kind", text_names, text_name_objects};
constexpr ParameterList krn_build_parameters{"krn_build", build_names, build_name_objects};
constexpr ParameterList krn_service_parameters{"krn_service", text_names, text_name_objects};
constexpr ParameterList krn_region_parameters{"krn_region", text_names, text_name_objects};
constexpr ParameterList krn_org_parameters{"krn_org", text_names, text_name_objects};
constexpr ParameterList krn_resource_type_parameters{"krn_resource_type", text_names,
                                                     text_name_objects};
constexpr ParameterList krn_resource_id_parameters{"krn_resource_id", text_names,
                                                   text_name_objects};
constexpr ParameterList mint_uuid7_parameters{"mint_uuid7", mint_names, mint_name_objects};
constexpr ParameterList krn_cedar_entity_type_parameters{"krn_cedar_entity_type", text_names,
                                                         text_name_objects};
constexpr ParameterList krn_cedar_entity_id_parameters{"krn_cedar_entity_id", text_names,
                                                       text_name_objects};

// ---- docstrings: signature line, "--", an empty line, then the description ----

constexpr const char sum_as_string_doc[] =
    "sum_as_string(a, b)\n--\n\n"
    "Python-callable wrapper over [`corvalen_kernel::sum`], returning the result as a string\n"
    "(the canonical first binding of the binding layer: a real value crossing the "
    "foreign-function boundary).";

constexpr const char krn_canonicalize_doc[] =
    "krn_canonicalize(s)\n--\n\n"
    "Parse `s` and return its canonical form, or raise `ValueError(kind)` on an invalid KRN.";

constexpr const char krn_error_kind_doc[] =
    "krn_error_kind(s)\n--\n\n"
    "Return the stable `KrnError::kind()` token for an invalid KRN, or `\"\"` if `s` parses.";

constexpr const char krn_build_doc[] =
    "krn_build(service, region, org, resource_type, resource_id)\n--\n\n"
    "Build a KRN from typed fields and return its canonical form, or raise `ValueError(kind)`.";

constexpr const char krn_service_doc[] =
    "krn_service(s)\n--\n\n"
    "Parse `s` and return its service field, or raise `ValueError(kind)`.";

constexpr const char krn_region_doc[] =
    "krn_region(s)\n--\n\n"
    "Parse `s` and return its region field, or raise `ValueError(kind)`.";

constexpr const char krn_org_doc[] =
    "krn_org(s)\n--\n\n"
    "Parse `s` and return its org field (hyphenated UUID, or `\"\"` if absent), or raise "
    "`ValueError(kind)`.";

constexpr const char krn_resource_type_doc[] =
    "krn_resource_type(s)\n--\n\n"
    "Parse `s` and return its resource-type field, or raise `ValueError(kind)`.";

constexpr const char krn_resource_id_doc[] =
    "krn_resource_id(s)\n--\n\n"
    "Parse `s` and return its resource-id field (hyphenated UUID), or raise `ValueError(kind)`.";

constexpr const char mint_uuid7_doc[] =
    "mint_uuid7(unix_ms, rand_hex)\n--\n\n"
    "Mint a UUIDv7 from an injected millisecond timestamp and a 20-char lowercase hex string of\n"
    "entropy (raises `ValueError(\"bad-rand-hex\")` if `rand_hex` is malformed, or\n"
    "`ValueError(\"bad-unix-ms\")` if `unix_ms` is not finite/non-negative/integral).";

constexpr const char krn_cedar_entity_type_doc[] =
    "krn_cedar_entity_type(s)\n--\n\n"
    "Parse `s` and return its Cedar entity type (e.g. `Cvl::Iam::Project`), or raise "
    "`ValueError(kind)`.";

constexpr const char krn_cedar_entity_id_doc[] =
    "krn_cedar_entity_id(s)\n--\n\n"
    "Parse `s` and return its Cedar entity id, or raise `ValueError(kind)`.";

}  // namespace

void remember_parameter_names() noexcept {
  for (const ParameterList* parameters :
       {&sum_as_string_parameters, &krn_canonicalize_parameters, &krn_build_parameters,
        &mint_uuid7_parameters}) {
    remember_names(*parameters);
  }
}

PyMethodDef function_table[] = {
    describe<sum_as_string_parameters, &sum_as_string>(sum_as_string_doc),
    describe<krn_canonicalize_parameters, &kernel::parse_krn, &canonical_of>(krn_canonicalize_doc),
    describe<krn_error_kind_parameters, &krn_error_kind>(krn_error_kind_doc),
    describe<krn_build_parameters, &kernel::build_name, &canonical_of>(krn_build_doc),
    describe<krn_service_parameters, &kernel::parse_krn, &service_of>(krn_service_doc),
    describe<krn_region_parameters, &kernel::parse_krn, &region_of>(krn_region_doc),
    describe<krn_org_parameters, &kernel::parse_krn, &org_of>(krn_org_doc),
    describe<krn_resource_type_parameters, &kernel::parse_krn, &resource_type_of>(
        krn_resource_type_doc),
    describe<krn_resource_id_parameters, &kernel::parse_krn, &resource_id_of>(
        krn_resource_id_doc),
    describe<mint_uuid7_parameters, &mint_uuid7>(mint_uuid7_doc),
    describe<krn_cedar_entity_type_parameters, &krn_cedar_entity_type>(krn_cedar_entity_type_doc),
    describe<krn_cedar_entity_id_parameters, &kernel::parse_krn, &cedar_entity_id_of>(
        krn_cedar_entity_id_doc),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace corvalen_binding
