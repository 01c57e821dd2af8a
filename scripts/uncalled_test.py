#!/usr/bin/env python3
"""The uncalled-function check on small source trees: what counts as a use
and what is reported."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uncalled  # noqa: E402


def check(files, allowed=None):
    """Runs the check over a tree of files; (exit code, printed lines)."""
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = uncalled.main(root, allowed or {})
        return code, out.getvalue().splitlines()


class Uncalled(unittest.TestCase):
    def test_uses_that_count(self):
        cases = {
            "a call": ("void f(int a);\n", "void f(int a) {}\nvoid g() { f(1); }\n"),
            "an address in a table at file scope": (
                "int f(int a);\n",
                "int f(int a) { return a; }\nstatic int (*const table[])(int) = {f};\n",
            ),
            "an address taken at file scope": ("void f();\n", "void f() {}\nstatic void (*hook)() = &f;\n"),
            "a global's initialiser": ("int f();\n", "int f() { return 1; }\nint x = f();\n"),
            "one overload called": (
                "void f(int a);\nvoid f(float a);\n",
                "void f(int) {}\nvoid f(float) {}\nvoid g() { f(1.0f); }\n",
            ),
            "a template instance": (
                "template <typename T>\nT f(T v) {\n    return v + v;\n}\n",
                "int g() { return f<int>(2); }\n",
            ),
            "a macro": ("void f();\n", "void f() {}\n#define CALL_F f()\n"),
            "a lambda in a table": (
                "void f();\n",
                "void f() {}\nstruct R { void (*h)(); };\nstatic const R rows[] = {{[] { f(); }}};\n",
            ),
        }
        for what, (header, source) in cases.items():
            with self.subTest(what):
                code, lines = check({"m/a.h": header, "m/a.cpp": source})
                self.assertEqual(code, 0, lines)
                self.assertEqual(lines, ["every exported function has a caller in src/"])

    def test_reported(self):
        cases = {
            "declared and defined only": ("void f();\n", "void f() {}\n"),
            "returning a reference": (
                "struct S {};\nconst S& f();\n",
                "const S& f() {\n    static S s;\n    return s;\n}\n",
            ),
            "named in a comment and a string only": (
                "void f();\n",
                'void f() {}\n// f() is here\nconst char* n = "f()";\n',
            ),
            "an inline definition": ("inline int f() {\n    return 1;\n}\n", "int g() { return 2; }\n"),
            "a declaration over two lines": ("void f(int a,\n       int b);\n", "void f(int, int) {}\n"),
            "after an inline function": ("inline int g() { return 0; }\nvoid f();\n", "int k() { return g(); }\n"),
        }
        for what, (header, source) in cases.items():
            with self.subTest(what):
                code, lines = check({"m/a.h": header, "m/a.cpp": source})
                self.assertEqual(code, 1)
                self.assertEqual(lines, ["f (m/a.h): no caller in src/"])

    def test_allowed_and_internal(self):
        files = {"m/a.h": "void f();\n", "m/a_internal.h": "void h();\n", "m/a.cpp": "void f() {}\nvoid h() {}\n"}
        self.assertEqual(check(files, {"f": "a tool calls it"}), (0, ["f (m/a.h): a tool calls it"]))
        # An entry for a function that has a caller is stale.
        files["m/b.cpp"] = "void g() { f(); }\n"
        self.assertEqual(
            check(files, {"f": "a tool calls it"}),
            (1, ["f: allowed as uncalled, but it is called or gone; take it off the list",
                 "every exported function has a caller in src/"]),
        )

    def test_internal_header_stays_in_its_folder(self):
        files = {
            "m/a_internal.h": "void h();\n",
            "m/a.cpp": '#include "m/a_internal.h"\nvoid h() {}\n',
            "n/b.cpp": '#include "m/a_internal.h"\nvoid g() { h(); }\n',
        }
        self.assertEqual(check(files), (1, ["n/b.cpp includes m/a_internal.h from another folder",
                                            "every exported function has a caller in src/"]))


if __name__ == "__main__":
    unittest.main()
