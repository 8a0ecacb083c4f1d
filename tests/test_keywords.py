"""Keywords are matched by identity with the interned parameter names first and by their bytes
otherwise: both ways bind alike and fail alike, in every order, in another interpreter, after
re-imports and in an interpreter started anew in the same process."""

import contextlib
import io
import os
import shlex
import shutil
import subprocess
import sys
import sysconfig
import textwrap
from pathlib import Path

import pytest

import corvalen_py_bindings as m
from calls import VALID_ARGS
from surface import FUNCTIONS
from test_binding import WRONG_CALLS
from test_interpreters import MODULE_DIR, in_fresh_process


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


KEYWORD_WRONG_CALLS = [call for call in WRONG_CALLS if call[2]]


@pytest.mark.parametrize("name, args, kwargs, message", KEYWORD_WRONG_CALLS,
                         ids=[f"{c[0]}-{c[3][:60]}" for c in KEYWORD_WRONG_CALLS])
def test_built_names_are_refused_as_the_interned_ones_are(name, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        getattr(m, name)(*args, **{built(keyword): value for keyword, value in kwargs.items()})
    assert caught.value.args == (message,)


EMBEDDING_SOURCE = Path(__file__).with_name("embedded_keywords.c")

# Run by each of the three interpreters that the embedding program starts, and by this one for the
# reference: keywords in their places, out of them, built at run time, and refused.
EMBEDDED_CALLS = textwrap.dedent("""
    import corvalen_py_bindings as m

    NAME = "krn:cvl:iam:::project/9B2C7C1E-5A43-4E5F-8F0A-3C1D2B4E6F70"
    ID = "9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70"
    service = "".join(["serv", "ice"])  # equal to the parameter's name, not its interned object


    def outcome(call):
        try:
            return repr(call())
        except TypeError as error:
            return f"TypeError: {error}"


    for call in (
        lambda: m.sum_as_string(a=1, b=2),
        lambda: m.sum_as_string(b=2, a=1),
        lambda: m.krn_canonicalize(s=NAME),
        lambda: m.krn_org(s=NAME),
        lambda: m.krn_build(service="iam", region="", org="", resource_type="project",
                            resource_id=ID),
        lambda: m.krn_build("iam", "", resource_id=ID, resource_type="project", org=""),
        lambda: m.krn_build(**{service: "iam"}, region="", org="", resource_type="project",
                            resource_id=ID),
        lambda: m.mint_uuid7(unix_ms=0, rand_hex="0" * 20),
        lambda: m.krn_canonicalize(NAME, a=1),
        lambda: m.krn_build(service="iam", region=""),
        lambda: m.sum_as_string(a=1),
    ):
        print(outcome(call))
""")


def embedding_program(tmp_path):
    """tests/embedded_keywords.c built against this interpreter's own headers and libpython, with
    the flags python3.X-config gives for embedding; skips where there is nothing to link."""
    config = sysconfig.get_config_var
    version = config("LDVERSION") or config("VERSION")
    directories = [d for d in dict.fromkeys((config("LIBDIR"), config("LIBPL"))) if d]
    if not any(os.path.exists(os.path.join(d, f"libpython{version}{suffix}"))
               for d in directories for suffix in (".so", ".a")):
        pytest.skip(f"no shared or static libpython{version} in {' or '.join(directories)}: "
                    "this interpreter cannot be embedded")
    compiler = shlex.split(config("CC") or "cc")
    if shutil.which(compiler[0]) is None:
        pytest.skip(f"no C compiler ({compiler[0]}) to build the embedding program")
    program = tmp_path / "embedded_keywords"
    includes = dict.fromkeys((sysconfig.get_path("include"), sysconfig.get_path("platinclude")))
    command = [*compiler, "-o", str(program), str(EMBEDDING_SOURCE),
               *(f"-I{path}" for path in includes),
               *(f"-L{d}" for d in directories), f"-lpython{version}",
               *shlex.split(config("LIBS") or ""), *shlex.split(config("SYSLIBS") or ""),
               *shlex.split(config("LINKFORSHARED") or ""),
               *(f"-Wl,-rpath,{d}" for d in directories)]
    made = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert made.returncode == 0, f"{shlex.join(command)}\n{made.stderr}"
    return program


def test_keywords_bind_in_an_interpreter_started_three_times_in_one_process(tmp_path):
    program = embedding_program(tmp_path)
    expected = io.StringIO()
    with contextlib.redirect_stdout(expected):
        exec(EMBEDDED_CALLS, {})
    home = sys.base_prefix
    if sys.base_exec_prefix != sys.base_prefix:
        home += os.pathsep + sys.base_exec_prefix
    environment = dict(os.environ, PYTHONHOME=home, PYTHONPATH=MODULE_DIR)
    done = subprocess.run([str(program), EMBEDDED_CALLS], capture_output=True, text=True,
                          timeout=120, env=environment, cwd=tmp_path)
    assert done.returncode == 0, f"exit status {done.returncode}\n{done.stderr}"
    assert done.stdout == expected.getvalue() * 3
