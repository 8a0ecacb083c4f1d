/* Starts the interpreter three times in one process and runs the Python code given as its one
   argument in each. The module keeps the interned objects of its parameter names to match
   keywords by identity; those objects die with each interpreter, so it must forget them at every
   finalization and match the next interpreter's names afresh. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s CODE\n", argv[0]);
    return 2;
  }
  for (int round = 0; round < 3; ++round) {
    Py_Initialize();
    const int failed = PyRun_SimpleString(argv[1]);
    if (Py_FinalizeEx() < 0 || failed != 0) {
      fprintf(stderr, "round %d failed\n", round + 1);
      return 1;
    }
  }
  return 0;
}
