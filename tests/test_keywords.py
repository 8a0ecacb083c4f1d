"""Keywords are matched by identity with the interned parameter names first and by their bytes
otherwise: both ways bind alike, in every order, in another interpreter and after re-imports."""

import sys

import pytest

import corvalen_py_bindings as m
from calls import VALID_ARGS
from surface import FUNCTIONS
from test_interpreters import in_fresh_process


class Name(str):
    pass


def built(name):
    """An equal str that is not the interned object of that name: CPython keeps one object for
    each one-character str, so a subclass is the only way to a distinct one for every name."""
    text = Name(name)
    assert text == name and text is not sys.intern(name)
    return text


@pytest.mark.parametrize("name", list(FUNCTIONS))
def test_built_and_interned_names_bind_alike_in_every_order(name):
    function = getattr(m, name)
    parameters = FUNCTIONS[name][0]
    args = VALID_ARGS[name]
    expected = function(*args)
    for order in (list(parameters), list(reversed(parameters))):
        assert function(**{p: args[parameters.index(p)] for p in order}) == expected
        assert function(**{built(p): args[parameters.index(p)] for p in order}) == expected
    # The first argument by position, the rest by built and by interned names.
    rest = {p: args[i] for i, p in enumerate(parameters) if i > 0}
    assert function(args[0], **rest) == expected
    assert function(args[0], **{built(p): v for p, v in rest.items()}) == expected


def test_a_built_name_given_twice_is_still_refused():
    with pytest.raises(TypeError) as caught:
        m.sum_as_string(1, **{built("a"): 2})
    assert caught.value.args == ("sum_as_string() got multiple values for argument 'a'",)
    with pytest.raises(TypeError) as caught:
        m.krn_org("x", s="y")
    assert caught.value.args == ("krn_org() got multiple values for argument 's'",)


def test_keywords_bind_in_a_shared_lock_interpreter_and_after_re_imports(tmp_path):
    results = in_fresh_process(tmp_path, """
        interpreter = create(isolated=False)
        code = '''
        import importlib
        import corvalen_py_bindings as m
        for _ in range(3):
            del sys.modules["corvalen_py_bindings"]
            m = importlib.import_module("corvalen_py_bindings")
        built = "".join(list("service!"))[:-1]  # equal to "service", not interned
        report(m.sum_as_string(b=2, a=1))
        report(m.krn_build("iam", "", "", "project", resource_id="0" * 8 + "-0000-0000-0000-" + "0" * 12))
        report(m.krn_build(**{built: "iam"}, region="", org="", resource_type="p",
                           resource_id="0" * 8 + "-0000-0000-0000-" + "0" * 12))
        '''
        results["sub"] = run(interpreter, code)
        destroy(interpreter)
        results["second"] = run(create(isolated=False), code)
    """)
    nil = "00000000-0000-0000-0000-000000000000"
    for key in ("sub", "second"):
        assert results[key] == ([repr("3"), repr(f"krn:cvl:iam:::project/{nil}"),
                                 repr(f"krn:cvl:iam:::p/{nil}")], None)
