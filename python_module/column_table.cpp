// Every function of the column module: the per-call function's parameters and typed end, applied
// to every row, and its docstring.
#include "column_table.hpp"

#include <iterator>
#include <string_view>

#include "column_call_path.hpp"
#include "column_descriptions.hpp"
#include "operations.hpp"
#include "parameter_names.hpp"

namespace corvalen_binding {
namespace {

using namespace operations;  // NOLINT: the rows below name the shared operations

constexpr auto& sum_names = parameter_names::sum;
constexpr auto& text_names = parameter_names::text;
constexpr auto& build_names = parameter_names::build;
constexpr auto& mint_names = parameter_names::mint;

constexpr ParameterList sum_as_string_parameters{"sum_as_string", sum_names};
constexpr ParameterList krn_canonicalize_parameters{"krn_canonicalize", text_names};
constexpr ParameterList krn_error_kind_parameters{"krn_error_kind", text_names};
constexpr ParameterList krn_build_parameters{"krn_build", build_names};
constexpr ParameterList krn_service_parameters{"krn_service", text_names};
constexpr ParameterList krn_region_parameters{"krn_region", text_names};
constexpr ParameterList krn_org_parameters{"krn_org", text_names};
constexpr ParameterList krn_resource_type_parameters{"krn_resource_type", text_names};
constexpr ParameterList krn_resource_id_parameters{"krn_resource_id", text_names};
constexpr ParameterList mint_uuid7_parameters{"mint_uuid7", mint_names};
constexpr ParameterList krn_cedar_entity_type_parameters{"krn_cedar_entity_type", text_names};
constexpr ParameterList krn_cedar_entity_id_parameters{"krn_cedar_entity_id", text_names};

// ---- docstrings: signature line, "--", an empty line, then the description ----

#define CORVALEN_THREADS_NOTE                                                                \
  "\n\nLarge inputs are split over threads; threads=N uses at most N, threads=1 only the\n"    \
  "caller's."

#define CORVALEN_ROWS_NOTE                                                                   \
  "\n\nNull rows stay null. An invalid row raises ValueError(token) with the note \"at row "  \
  "N\",\nor becomes a null row with errors=\"null\"."

constexpr const char sum_as_string_doc[] =
    "sum_as_string(a, b, *, errors='raise', threads=None)\n--\n\n"
    "The decimal text of a + b for every row of two int64 columns, wrapping on overflow.\n\n"
    "Null rows stay null."
    CORVALEN_THREADS_NOTE;

constexpr const char krn_canonicalize_doc[] =
    "krn_canonicalize(s, *, errors='raise', threads=None)\n--\n\n"
    "The canonical form of every KRN in the column `s`." CORVALEN_ROWS_NOTE
    CORVALEN_THREADS_NOTE;

constexpr const char krn_error_kind_doc[] =
    "krn_error_kind(s, *, errors='raise', threads=None)\n--\n\n"
    "For every row of `s`: the `KrnError::kind()` token of an invalid KRN, or \"\" if it parses.\n\n"
    "Null rows stay null; no row is invalid." CORVALEN_THREADS_NOTE;

constexpr const char krn_build_doc[] =
    "krn_build(service, region, org, resource_type, resource_id, *, errors='raise', threads=None)\n--\n\n"
    "Build a KRN from the typed fields of every row of five columns and give its canonical form.\n"
    "A null in any of the five columns gives a null row. An invalid row raises\n"
    "ValueError(token) with the note \"at row N\", or becomes a null row with errors=\"null\"."
    CORVALEN_THREADS_NOTE;

constexpr const char krn_service_doc[] =
    "krn_service(s, *, errors='raise', threads=None)\n--\n\n"
    "The service field of every KRN in the column `s`." CORVALEN_ROWS_NOTE
    CORVALEN_THREADS_NOTE;

constexpr const char krn_region_doc[] =
    "krn_region(s, *, errors='raise', threads=None)\n--\n\n"
    "The region field of every KRN in the column `s`." CORVALEN_ROWS_NOTE
    CORVALEN_THREADS_NOTE;

constexpr const char krn_org_doc[] =
    "krn_org(s, *, errors='raise', threads=None)\n--\n\n"
    "The org field (hyphenated UUID, or \"\" if absent) of every KRN in the column `s`."
    CORVALEN_ROWS_NOTE
    CORVALEN_THREADS_NOTE;

constexpr const char krn_resource_type_doc[] =
    "krn_resource_type(s, *, errors='raise', threads=None)\n--\n\n"
    "The resource-type field of every KRN in the column `s`." CORVALEN_ROWS_NOTE
    CORVALEN_THREADS_NOTE;

constexpr const char krn_resource_id_doc[] =
    "krn_resource_id(s, *, errors='raise', threads=None)\n--\n\n"
    "The resource-id field (hyphenated UUID) of every KRN in the column `s`." CORVALEN_ROWS_NOTE
    CORVALEN_THREADS_NOTE;

constexpr const char mint_uuid7_doc[] =
    "mint_uuid7(unix_ms, rand_hex, *, errors='raise', threads=None)\n--\n\n"
    "A UUIDv7 for every row, from a millisecond timestamp column (int64 or float64, or one\n"
    "number for every row) and a column of 20-char lowercase hex entropy." CORVALEN_ROWS_NOTE
    CORVALEN_THREADS_NOTE;

constexpr const char krn_cedar_entity_type_doc[] =
    "krn_cedar_entity_type(s, *, errors='raise', threads=None)\n--\n\n"
    "The Cedar entity type (e.g. `Cvl::Iam::Project`) of every KRN in the column `s`."
    CORVALEN_ROWS_NOTE
    CORVALEN_THREADS_NOTE;

constexpr const char krn_cedar_entity_id_doc[] =
    "krn_cedar_entity_id(s, *, errors='raise', threads=None)\n--\n\n"
    "The Cedar entity id of every KRN in the column `s`." CORVALEN_ROWS_NOTE
    CORVALEN_THREADS_NOTE;

#undef CORVALEN_ROWS_NOTE
#undef CORVALEN_THREADS_NOTE

}  // namespace

PyMethodDef column_table[] = {
    describe_columns<sum_as_string_parameters, computes::sum_as_string>(sum_as_string_doc),
    describe_columns<krn_canonicalize_parameters, computes::krn_canonicalize>(krn_canonicalize_doc),
    describe_columns<krn_error_kind_parameters, computes::krn_error_kind>(krn_error_kind_doc),
    describe_columns<krn_build_parameters, computes::krn_build>(krn_build_doc),
    describe_columns<krn_service_parameters, computes::krn_service>(krn_service_doc),
    describe_columns<krn_region_parameters, computes::krn_region>(krn_region_doc),
    describe_columns<krn_org_parameters, computes::krn_org>(krn_org_doc),
    describe_columns<krn_resource_type_parameters, computes::krn_resource_type>(
        krn_resource_type_doc),
    describe_columns<krn_resource_id_parameters, computes::krn_resource_id>(krn_resource_id_doc),
    describe_columns<mint_uuid7_parameters, computes::mint_uuid7>(mint_uuid7_doc),
    describe_columns<krn_cedar_entity_type_parameters, computes::krn_cedar_entity_type>(
        krn_cedar_entity_type_doc),
    describe_columns<krn_cedar_entity_id_parameters, computes::krn_cedar_entity_id>(
        krn_cedar_entity_id_doc),
    {nullptr, nullptr, 0, nullptr},
};

namespace {

constexpr std::string_view sum_kinds[] = {"int64", "int64"};
constexpr std::string_view text_kinds[] = {"text"};
constexpr std::string_view build_kinds[] = {"text", "text", "text", "text", "text"};
constexpr std::string_view mint_kinds[] = {"unix_ms", "text"};

// Row for row with column_table: only krn_error_kind and sum_as_string never fail on content.
constexpr ColumnDescription descriptions[] = {
    {sum_names, sum_kinds, false},   {text_names, text_kinds, true},
    {text_names, text_kinds, false}, {build_names, build_kinds, true},
    {text_names, text_kinds, true},  {text_names, text_kinds, true},
    {text_names, text_kinds, true},  {text_names, text_kinds, true},
    {text_names, text_kinds, true},  {mint_names, mint_kinds, true},
    {text_names, text_kinds, true},  {text_names, text_kinds, true},
};
static_assert(std::size(descriptions) + 1 == std::size(column_table));

}  // namespace

const std::span<const ColumnDescription> column_descriptions{descriptions};

}  // namespace corvalen_binding
