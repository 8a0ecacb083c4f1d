// The per-call module's table, made from the rows of functions.hpp in their order.
#include "function_table.hpp"

#include <atomic>
#include <iterator>
#include <string_view>

#include "call_path.hpp"
#include "function_row.hpp"
#include "functions.hpp"

namespace corvalen_binding {
namespace {

inline constexpr std::string_view no_keywords;

// The interned name objects of one parameter list, one place per name (remember_names); the
// functions that share a list share its places.
template <const auto& List>
struct NameObjects {
  static inline std::atomic<PyObject*> places[std::size(List)];
};

template <class Row>
struct PerCall {
  static_assert(well_formed<Row>(), "a row's parameter kinds must match its operation");
  static constexpr ParameterList parameters{Row::name, names_of<Row::parameters>,
                                            NameObjects<Row::parameters>::places};
  static PyMethodDef describe() noexcept {
    return corvalen_binding::describe<parameters, Row::operation, Row::render>(
        Docstring<Row, no_keywords, false>::text.data());
  }
};

template <class... Rows>
struct Table {
  static inline PyMethodDef methods[] = {PerCall<Rows>::describe()...,
                                         {nullptr, nullptr, 0, nullptr}};
  static void remember() noexcept { (remember_names(PerCall<Rows>::parameters), ...); }
};

template <class... Rows>
Table<Rows...> table_of(FunctionList<Rows...>);
using FunctionTable = decltype(table_of(Functions{}));

}  // namespace

void remember_parameter_names() noexcept { FunctionTable::remember(); }

PyMethodDef* const function_table = FunctionTable::methods;

}  // namespace corvalen_binding
