// Every function of the module: its parameters, its kernel operation and its docstring.
//
// A function's whole road is its row here, the shared call path (call_path.hpp) and its kernel
// operation. The operations below are the typed ends of the binding: they take converted values
// and return the kernel's text or error, and touch no Python object.
#include "function_table.hpp"

#include <cstdint>
#include <string_view>

#include "call_path.hpp"
#include "corvalen_kernel/sum.hpp"

namespace corvalen_binding {
namespace {

namespace kernel = corvalen_kernel;

// ---- operations ----

kernel::DecimalText sum_as_string(std::int64_t a, std::int64_t b) noexcept {
  return kernel::decimal(kernel::sum(a, b));
}

// ---- parameter lists ----

constexpr std::string_view sum_names[] = {"a", "b"};

constexpr ParameterList sum_as_string_parameters{"sum_as_string", sum_names};

// ---- docstrings: signature line, "--", an empty line, then the description ----

constexpr const char sum_as_string_doc[] =
    "sum_as_string(a, b)\n--\n\n"
    "Python-callable wrapper over [`corvalen_kernel::sum`], returning the result as a string\n"
    "(the canonical first binding of the binding layer: a real value crossing the "
    "foreign-function boundary).";

}  // namespace

PyMethodDef function_table[] = {
    describe<sum_as_string_parameters, &sum_as_string>(sum_as_string_doc),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace corvalen_binding
