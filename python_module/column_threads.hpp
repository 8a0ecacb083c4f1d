// How many threads a column call uses, and the process's one pool behind them.
#pragma once

#include "binding.hpp"

namespace corvalen_binding {

// The threads a call may use: at most `requested` (0 for None, which leaves it to the budget),
// never more than the budget. The budget is read at the first call that needs it; when the
// module's own variable is unusable, every such call raises its ValueError. An ignored variable
// is said once, as a RuntimeWarning. Returns 0 with an exception set.
[[nodiscard]] unsigned threads_for_call(unsigned requested) noexcept;

// Stops the pool when the main interpreter finalises; called by each new module object.
void stop_pool_at_exit() noexcept;

// (threads, rule): the budget and what gave it, for benchmarks and reports.
PyObject* thread_budget_report(PyObject* module, PyObject* unused) noexcept;

}  // namespace corvalen_binding
