// The one call path of every column function: guard, take `errors` and `threads`, bind, gather
// every column in order, check their lengths, run the rows without the interpreter lock (in
// ranges on the process's pool when the call is large enough), then the result or the first
// invalid row's error.
#pragma once

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding.hpp"
#include "column_arguments.hpp"
#include "column_threads.hpp"
#include "corvalen_columns/ranges.hpp"
#include "corvalen_columns/work_pool.hpp"
#include "corvalen_columns/row_loop.hpp"
#include "failures.hpp"
#include "function_row.hpp"
#include "outcome.hpp"
#include "parameter_list.hpp"
#include "text_column.hpp"

namespace corvalen_binding {

// Where the column module keeps its types, one set per module object.
using ColumnModuleState = TextColumnTypes;

// The call's own arguments once `errors` and `threads` are taken out of the keywords.
struct ColumnCall {
  PyObject* const* args = nullptr;
  Py_ssize_t nargs = 0;
  PyObject* kwnames = nullptr;
  corvalen_columns::Errors errors = corvalen_columns::Errors::Raise;
  unsigned threads = 0;        // 0 for None: the budget decides
  PyRef held_kwnames;          // the keyword names without the options, when one was given
  std::vector<PyObject*> held_args;
};

// Finds the keyword-only `errors` and `threads` and reads them. Returns false with an exception
// set.
[[nodiscard]] bool take_options(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                               ColumnCall& call);

// "krn_build() columns differ in length: 'service' has 3 rows, 'region' has 2".
[[gnu::cold, gnu::noinline]] PyObject* raise_unequal_lengths(std::string_view function,
                                                             std::string_view first,
                                                             std::int64_t first_rows,
                                                             std::string_view other,
                                                             std::int64_t other_rows) noexcept;

// ValueError(token) with the note "at row {row}".
[[gnu::cold, gnu::noinline]] PyObject* raise_row_error(std::string_view token,
                                                       std::int64_t row) noexcept;

// Calls of fewer rows than this keep the interpreter lock while their rows are computed: their
// rows take less time than handing the lock to a waiting thread and taking it back. From here on
// (DuckDB's 2,048-row vectors included) other threads waiting for the lock run meanwhile.
inline constexpr std::int64_t unlocked_from_rows = 1024;

// Releases the interpreter lock for its lifetime; takes it back even when an exception leaves.
class WithoutLock {
 public:
  WithoutLock() noexcept : saved_(PyEval_SaveThread()) {}
  WithoutLock(const WithoutLock&) = delete;
  WithoutLock& operator=(const WithoutLock&) = delete;
  ~WithoutLock() { PyEval_RestoreThread(saved_); }

 private:
  PyThreadState* saved_;
};

// Releasing a consumed structure may run the producer's code, which may be Python code (a
// ctypes callback, a release that takes the lock), and Python code must not start with an
// exception pending. So an exception raised while arguments are held is set aside while they are
// released and raised again after: `SetAside` is declared before the arguments and restores it,
// `SetAsideOnExit` after them and takes it.
class SetAside {
 public:
  SetAside() noexcept = default;
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;
  ~SetAside() {
    if (pending_ != nullptr) PyErr_SetRaisedException(pending_);
  }
  void take() noexcept { pending_ = PyErr_GetRaisedException(); }

 private:
  PyObject* pending_ = nullptr;
};

class SetAsideOnExit {
 public:
  explicit SetAsideOnExit(SetAside& target) noexcept : target_(target) {}
  SetAsideOnExit(const SetAsideOnExit&) = delete;
  SetAsideOnExit& operator=(const SetAsideOnExit&) = delete;
  ~SetAsideOnExit() { target_.take(); }

 private:
  SetAside& target_;
};

namespace column_detail {

template <class Value>
struct ArgumentOf;
template <>
struct ArgumentOf<std::string_view> {
  using type = TextArgument;
};
template <>
struct ArgumentOf<std::int64_t> {
  using type = NumberArgument<std::int64_t>;
};
template <>
struct ArgumentOf<double> {
  using type = NumberArgument<double>;
};

inline corvalen_columns::TextCursor cursor_of(const TextArgument& argument) noexcept {
  return corvalen_columns::TextCursor(argument.chunks);
}
template <class Number>
corvalen_columns::NumberCursor<Number> cursor_of(const NumberArgument<Number>& argument) noexcept {
  return corvalen_columns::NumberCursor<Number>(argument.chunks);
}

// A guess at the result's bytes: the rows' text bytes, and for a dictionary its values' bytes in
// the share of its rows, each row counting up to guess_row_limit.
inline std::size_t bytes_of(const TextArgument& argument) noexcept {
  std::size_t bytes = argument.bytes;
  for (const corvalen_columns::TextColumnChunk& chunk : argument.chunks) {
    if (!chunk.dictionary_encoded || chunk.texts.length == 0) continue;
    const auto rows = static_cast<std::size_t>(chunk.indices.length);
    const double share = static_cast<double>(chunk.values_bytes) * static_cast<double>(rows) /
                         static_cast<double>(chunk.texts.length);
    bytes += std::min(static_cast<std::size_t>(share), rows * corvalen_columns::guess_row_limit);
  }
  return bytes;
}
template <class Number>
std::size_t bytes_of(const NumberArgument<Number>&) noexcept {
  return 0;
}

// Whether none of an argument's rows is null.
template <class Argument>
bool without_nulls(const Argument& argument) noexcept {
  return std::ranges::all_of(argument.chunks, [](const auto& chunk) {
    return corvalen_columns::known_without_nulls(chunk);
  });
}

// The bytes every row of a call takes, or 0 when they may differ: a function whose texts have a
// fixed size (`row_bytes`), over columns with no null, whose invalid rows raise rather than
// give null.
template <class Function, class... Argument>
std::size_t fixed_row_bytes(corvalen_columns::Errors errors,
                            const Argument&... arguments) noexcept {
  if constexpr (requires { Function::row_bytes; }) {
    if (errors == corvalen_columns::Errors::Raise && (without_nulls(arguments) && ...)) {
      return Function::row_bytes;
    }
  }
  return 0;
}

// Where the rows of a call start, known ahead, when every valid row of the function takes as
// many bytes as its inputs' texts and `bytes_beyond_inputs` more: over Arrow text columns, not
// dictionary-encoded, with no null row, whose invalid rows raise rather than give null. Nothing
// otherwise, and nothing for a call that is not split, which has no use for it.
// A column in views is sized by reading every row's view ahead of the rows themselves, which pays
// for one column and not for more: over 10 M names in views on 15 threads, krn_canonicalize went
// from 564-585 to 594-636 million rows a second, while krn_build over five columns in views went
// from 274-282 to 252-254. So at most one column may be in views.
template <class Function, class... Argument>
std::optional<corvalen_columns::InputSizedRows> input_sized_rows(
    corvalen_columns::Errors errors, corvalen_columns::Split split, const Argument&... arguments) {
  if constexpr (requires { Function::bytes_beyond_inputs; } &&
                (std::is_same_v<Argument, TextArgument> && ...)) {
    const int in_views = (int{!corvalen_columns::texts_behind_offsets(arguments.chunks)} + ...);
    if (errors == corvalen_columns::Errors::Raise && split.threads > 1 && in_views <= 1 &&
        (corvalen_columns::texts_sized_in_place(arguments.chunks) && ...)) {
      return corvalen_columns::InputSizedRows(
          Function::bytes_beyond_inputs, {std::span<const corvalen_columns::TextColumnChunk>(
                                             arguments.chunks)...});
    }
  }
  return std::nullopt;
}

template <class Argument>
bool is_scalar(const Argument& argument) noexcept {
  if constexpr (std::is_same_v<Argument, TextArgument>) {
    return false;
  } else {
    return argument.scalar;
  }
}

// One row through the function: its text goes to the sink, or its error token comes back. A row
// that can write its text straight into the result (`write_row`) does; any other runs its
// operation and appends the text its render picks.
template <class Function>
struct Compute {
  template <class Sink, class... Values>
  std::string_view operator()(Sink& sink, Values... values) const {
    if constexpr (requires { Function::write_row(sink, values...); }) {
      return Function::write_row(sink, values...);
    } else {
      constexpr auto Render = Function::render;
      const auto outcome = Function::operation(values...);
      if constexpr (is_expected<std::remove_cvref_t<decltype(outcome)>>) {
        if (!outcome.has_value()) [[unlikely]] {
          return outcome.error().kind();
        }
        sink.append(view_of(render<Render>(*outcome)));
      } else {
        sink.append(view_of(render<Render>(outcome)));
      }
      return {};
    }
  }
};

// The binder's view of a row's parameters; the column module matches keywords by bytes.
template <class Function>
inline constexpr ParameterList parameters_of{Function::name, names_of<Function::parameters>};

inline bool gather_one(PyObject* value, ArgumentName name, TextArgument& out, unsigned threads) {
  return gather(value, name, out, threads);
}
template <class Number>
bool gather_one(PyObject* value, ArgumentName name, NumberArgument<Number>& out, unsigned) {
  return gather(value, name, out);
}

// A dictionary's values, each computed once, in tasks on the pool.
template <class Compute>
void compute_memos(corvalen_columns::DictionaryMemos& memos, unsigned threads, Compute& compute) {
  if (memos.tasks() == 0) return;
  std::atomic<bool> failed{false};
  auto work = [&](std::size_t task, unsigned) noexcept {
    try {
      memos.compute(task, compute);
    } catch (...) {
      failed.store(true, std::memory_order_relaxed);
    }
  };
  corvalen_columns::run_tasks(memos.tasks(), threads, work);
  if (failed.load(std::memory_order_relaxed)) throw std::bad_alloc();
  memos.total();
}

template <class Function, std::size_t... Index>
PyObject* call(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               std::index_sequence<Index...>) {
  static constexpr const ParameterList& Parameters = parameters_of<Function>;
  constexpr auto Operation = Function::operation;
  constexpr std::size_t arity = sizeof...(Index);
  static_assert(Parameters.names.size() == arity, "parameter names must match the operation");
  using Values = typename OperationTraits<decltype(Operation)>::Values;
  using Arguments = std::tuple<typename ArgumentOf<std::tuple_element_t<Index, Values>>::type...>;

  ColumnCall columns_call;
  columns_call.args = args;
  columns_call.nargs = nargs;
  columns_call.kwnames = kwnames;
  if (!take_options(args, nargs, kwnames, columns_call)) return nullptr;
  const unsigned threads = threads_for_call(columns_call.threads);
  if (threads == 0) return nullptr;
  PyObject* slots[arity] = {};
  if (!bind_arguments(Parameters, columns_call.args, columns_call.nargs, columns_call.kwnames,
                      slots)) {
    return nullptr;
  }

  // Gathered in parameter order; the first failure stops the rest. Each argument releases what
  // it consumed when `arguments` goes, on every path.
  SetAside set_aside;
  Arguments arguments;
  SetAsideOnExit set_aside_on_exit(set_aside);
  const bool gathered =
      (gather_one(slots[Index], ArgumentName{Parameters.function, Parameters.names[Index]},
                  std::get<Index>(arguments), threads) &&
       ...);
  if (!gathered) return nullptr;

  // Every column must have the length of the first; a scalar fits any.
  std::int64_t rows = -1;
  std::size_t first = arity;
  bool unequal = false;
  auto check = [&](std::size_t index, std::int64_t length, bool scalar) {
    if (scalar || unequal) return;
    if (rows < 0) {
      rows = length;
      first = index;
    } else if (length != rows) {
      unequal = true;
      raise_unequal_lengths(Parameters.function, Parameters.names[first], rows,
                                     Parameters.names[index], length);
    }
  };
  (check(Index, std::get<Index>(arguments).rows, is_scalar(std::get<Index>(arguments))), ...);
  if (unequal) return nullptr;
  if (rows < 0) rows = 1;
  auto fit_scalar = [rows](auto& argument) {
    if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(argument)>, TextArgument>) {
      if (argument.scalar) argument.chunks.front().length = rows;
    }
  };
  (fit_scalar(std::get<Index>(arguments)), ...);

  auto* state = static_cast<ColumnModuleState*>(PyModule_GetState(module));
  if (state == nullptr) return nullptr;

  namespace columns = corvalen_columns;
  columns::BuiltRows built;
  {
    const std::size_t hint = (bytes_of(std::get<Index>(arguments)) + ... + 0);
    const columns::Split split = columns::split_for(rows, threads);
    Compute<Function> compute;
    std::optional<WithoutLock> unlocked;
    if (rows >= unlocked_from_rows) unlocked.emplace();
    if constexpr (arity == 1 && std::is_same_v<std::tuple_element_t<0, Arguments>, TextArgument>) {
      const std::span chunks(std::get<0>(arguments).chunks);
      columns::DictionaryMemos memos(chunks);
      compute_memos(memos, split.threads, compute);
      columns::TextPlan plan(hint, columns::first_text_of(chunks));
      plan.row_bytes = fixed_row_bytes<Function>(columns_call.errors, std::get<0>(arguments));
      const auto starts =
          input_sized_rows<Function>(columns_call.errors, split, std::get<0>(arguments));
      if (starts) plan.starts = &*starts;
      built = columns::build_in_ranges(
          rows, plan, split, columns::OnPool{},
          [&](columns::RowWriter& out, columns::RowRange range) {
            return columns::run_text_rows(chunks, memos, range, columns_call.errors, out, compute);
          });
    } else {
      const std::tuple cursors{cursor_of(std::get<Index>(arguments))...};
      columns::TextPlan plan(hint);
      plan.row_bytes =
          fixed_row_bytes<Function>(columns_call.errors, std::get<Index>(arguments)...);
      const auto starts =
          input_sized_rows<Function>(columns_call.errors, split, std::get<Index>(arguments)...);
      if (starts) plan.starts = &*starts;
      built = columns::build_in_ranges(
          rows, plan, split, columns::OnPool{},
          [&](columns::RowWriter& out, columns::RowRange range) {
            return columns::run_rows(range, columns_call.errors, out, compute,
                                     std::get<Index>(cursors)...);
          });
    }
  }
  const columns::RowFailure& failure = built.failure;
  columns::TextArray* array = built.array;
  if (failure.failed()) return raise_row_error(failure.token, failure.row);
  return new_text_column(state->text_column_type, array);
}

// The entry that the interpreter calls; `self` is the module object. No C++ exception leaves it.
template <class Function>
PyObject* entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) noexcept {
  try {
    return call<Function>(
        module, args, nargs, kwnames,
        std::make_index_sequence<OperationTraits<decltype(Function::operation)>::arity>());
  } catch (...) {
    return raise_current_cxx_exception();
  }
}

}  // namespace column_detail

// One entry of the column module's table: a function's row (functions.hpp) applied to every row
// of its columns, with the keyword-only `errors` besides.
template <class Function>
PyMethodDef describe_columns(const char* docstring) noexcept {
  auto* entry = &column_detail::entry<Function>;
  return {Function::name.data(),
          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry)),
          METH_FASTCALL | METH_KEYWORDS, docstring};
}

}  // namespace corvalen_binding
