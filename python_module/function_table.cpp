// Every function of the module: its parameters, its kernel operation and its docstring.
//
// A function's whole road is its row here, the shared call path (call_path.hpp), its typed end
// (operations.hpp, shared with the column module) and its kernel operation.
#include "function_table.hpp"

#include <atomic>
#include <iterator>
#include <string_view>

#include "call_path.hpp"
#include "operations.hpp"
#include "parameter_names.hpp"

namespace corvalen_binding {
namespace {

using namespace operations;  // NOLINT: the rows below name the shared operations

// ---- parameter lists ----

constexpr auto& sum_names = parameter_names::sum;
// One array of names serves every function that takes a single text, which is what lets those
// functions share one set of name objects below.
constexpr auto& text_names = parameter_names::text;
constexpr auto& build_names = parameter_names::build;
constexpr auto& mint_names = parameter_names::mint;

// The interned name objects, one place per name (remember_names); the one-text functions share
// theirs.
std::atomic<PyObject*> sum_name_objects[std::size(sum_names)];
// Sized from the names array, so that the place at an index belongs to the name at that index.
// Static storage starts as null, and the places stay null until remember_parameter_names has run.
// They belong to the process and not to one module object, and the atomic type lets a call read a
// place while another thread stores into it.
std::atomic<PyObject*> text_name_objects[std::size(text_names)];
std::atomic<PyObject*> build_name_objects[std::size(build_names)];
std::atomic<PyObject*> mint_name_objects[std::size(mint_names)];

// The list itself is constexpr although the name objects change at run time: it refers to the
// static array, whose address is a constant, and not to the contents.
constexpr ParameterList sum_as_string_parameters{"sum_as_string", sum_names, sum_name_objects};
// Refers to text_name_objects, as the other one-text lists do, so filling the places through this
// list fills them for all of those functions.
constexpr ParameterList krn_canonicalize_parameters{"krn_canonicalize", text_names,
                                                    text_name_objects};
constexpr ParameterList krn_error_kind_parameters{"krn_error_kind", text_names, text_name_objects};
// The names and the name objects must come from the same pair of arrays; build_names with another
// function's objects would break the match by index.
constexpr ParameterList krn_build_parameters{"krn_build", build_names, build_name_objects};
constexpr ParameterList krn_service_parameters{"krn_service", text_names, text_name_objects};
constexpr ParameterList krn_region_parameters{"krn_region", text_names, text_name_objects};
constexpr ParameterList krn_org_parameters{"krn_org", text_names, text_name_objects};
constexpr ParameterList krn_resource_type_parameters{"krn_resource_type", text_names,
                                                     text_name_objects};
constexpr ParameterList krn_resource_id_parameters{"krn_resource_id", text_names,
                                                   text_name_objects};
// Has its own pair of arrays, so remember_parameter_names has to list it separately.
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

// The signature has no errors parameter, unlike the column function of the same name: a single
// call has no row to turn into null, so an invalid KRN raises.
constexpr const char krn_canonicalize_doc[] =
    "krn_canonicalize(s)\n--\n\n"
    "Parse `s` and return its canonical form, or raise `ValueError(kind)` on an invalid KRN.";

// Reports the token as its result where krn_canonicalize raises it, so a caller can test a KRN
// without handling an exception. The empty string is the success value.
constexpr const char krn_error_kind_doc[] =
    "krn_error_kind(s)\n--\n\n"
    "Return the stable `KrnError::kind()` token for an invalid KRN, or `\"\"` if `s` parses.";

// The signature line is text for the interpreter and for readers; the names that keywords are
// matched against come from build_names. A renamed parameter has to change in both places.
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

// The two tokens tell the caller which argument was refused. By this description 1.5, -1 and NaN
// all give bad-unix-ms, while a string of 19 characters gives bad-rand-hex. Twenty hex characters
// carry 80 bits, at four bits each.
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

// Four lists are enough for the twelve functions, because there are only four arrays of name
// objects: krn_canonicalize stands for all nine one-text functions. A new function that reuses one
// of these arrays needs no change here, but one with an array of its own must be added, or its
// places stay null. The arrays are shared by the process, so a second module object that runs the
// execution step comes through here with places that may already be filled.
void remember_parameter_names() noexcept {
  // The loop goes over pointers, so remember_names receives the static lists themselves and not
  // copies.
  for (const ParameterList* parameters :
       {&sum_as_string_parameters, &krn_canonicalize_parameters, &krn_build_parameters,
        &mint_uuid7_parameters}) {
    remember_names(*parameters);
  }
}

// Each row joins a parameter list, a compute and a docstring of the same function. The first two
// are template arguments, so every row gets its own instantiation of describe. The computes are
// the ones the column table names too, so both modules run the same typed end and differ in the
// call path around it.
PyMethodDef function_table[] = {
    describe<sum_as_string_parameters, computes::sum_as_string>(sum_as_string_doc),
    describe<krn_canonicalize_parameters, computes::krn_canonicalize>(krn_canonicalize_doc),
    describe<krn_error_kind_parameters, computes::krn_error_kind>(krn_error_kind_doc),
    describe<krn_build_parameters, computes::krn_build>(krn_build_doc),
    describe<krn_service_parameters, computes::krn_service>(krn_service_doc),
    describe<krn_region_parameters, computes::krn_region>(krn_region_doc),
    describe<krn_org_parameters, computes::krn_org>(krn_org_doc),
    describe<krn_resource_type_parameters, computes::krn_resource_type>(krn_resource_type_doc),
    describe<krn_resource_id_parameters, computes::krn_resource_id>(krn_resource_id_doc),
    describe<mint_uuid7_parameters, computes::mint_uuid7>(mint_uuid7_doc),
    describe<krn_cedar_entity_type_parameters, computes::krn_cedar_entity_type>(
        krn_cedar_entity_type_doc),
    describe<krn_cedar_entity_id_parameters, computes::krn_cedar_entity_id>(
        krn_cedar_entity_id_doc),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace corvalen_binding
