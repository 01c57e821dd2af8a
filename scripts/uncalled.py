#!/usr/bin/env python3
"""Prints the functions that the headers of src/ export and nothing in src/
uses, and fails when one of them is not in the short list below. An
internal header (name_internal.h) exports nothing: what only a module's
tests reach goes there, and only its own folder includes it. A use is any
mention of the name outside its own declarations and definitions: a call,
its address in a table, a macro. Counting every mention keeps overloaded
names and templates from being reported; at worst a dead function that
shares its name with a used one goes unseen."""
import os
import re
import sys

# Exported and used outside src/ only, with the reason.
ALLOWED = {
    "cdrom_audio_available": "the CD-ROM benchmark (tools/bench_cdrom.cpp) drains the audio it buffers",
    "map_last_cost": "the map benchmark (tools/bench_map.cpp) prints the cost",
    "map_reset": "the map benchmark (tools/bench_map.cpp) forgets the level between passes",
    "quick_state_last_ms": "the quick-save benchmark (tools/bench_state.cpp) prints the time",
    "quick_state_pending": "the quick-save benchmark (tools/bench_state.cpp) waits for each save",
    "recomp_stats": "the interpreter benchmark (tools/bench_interp.cpp) prints the translated blocks and code size",
    "render_driver_name": "the renderer benchmarks (tools/bench_hwr.cpp, bench_present.cpp) name the driver",
    "spu_ram": "the SPU benchmark (tools/bench_spu.cpp) fills sound RAM",
    "spu_voices": "the SPU benchmark (tools/bench_spu.cpp) counts the voices still playing",
}

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
token = re.compile(
    r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|^[ \t]*#[^\n]*(?:\\\n[^\n]*)*'
    r"|[A-Za-z_]\w*|::|\S",
    re.S | re.M,
)
DEPTH_ZERO_USE = {"=", "(", ",", "return", "!", "?", ":"}
NOT_A_FUNCTION = {"typedef", "using", "static_assert", "operator"}
TYPE_END = re.compile(r"[A-Za-z_]\w*$|[*&>\]]$")


def tokens(text):
    """Code tokens, comments and strings dropped; a preprocessor line
    (other than #include) gives its words, all counted as uses."""
    for m in token.finditer(text):
        t = m.group(0)
        if t.startswith(("//", "/*", '"', "'")):
            continue
        if t.lstrip().startswith("#"):
            if not re.match(r"\s*#\s*include", t):
                for word in re.findall(r"[A-Za-z_]\w*", re.sub(r'"(?:\\.|[^"\\])*"', "", t)):
                    yield word, "#"
            continue
        yield t, None


def walk(text):
    """(token, depth, previous, next) for each word; braces opened by a
    namespace or extern "C" add no depth."""
    toks = list(tokens(text))
    depth, transparent = 0, []
    pending_transparent = False
    out = []
    for i, (t, tag) in enumerate(toks):
        if tag == "#":
            out.append((t, -1, None, None))
            continue
        if t == "namespace" or (t == "extern" and i + 1 < len(toks) and toks[i + 1][0] == "{"):
            pending_transparent = True
        if t == "{":
            transparent.append(pending_transparent)
            pending_transparent = False
            if not transparent[-1]:
                depth += 1
            out.append((t, depth, None, None))
            continue
        if t == "}":
            if transparent and not transparent.pop():
                depth -= 1
            out.append((t, depth, None, None))
            continue
        if t == ";":
            pending_transparent = False
        prev = toks[i - 1][0] if i else None
        nxt = toks[i + 1][0] if i + 1 < len(toks) else None
        out.append((t, depth, prev, nxt))
    return out


def declared(text):
    """Names of the functions a header declares or defines at file scope."""
    names = set()
    statement = []
    for t, depth, prev, nxt in walk(text):
        if depth != 0 or t in ("{", "}"):
            statement = []
            continue
        if t == ";":
            statement = []
            continue
        statement.append(t)
        if (
            nxt == "("
            and re.match(r"[A-Za-z_]\w*$", t)
            and prev is not None
            and TYPE_END.match(prev)
            and prev not in ("return",)
            and not NOT_A_FUNCTION.intersection(statement)
            and "(" not in statement[:-1]
            and "=" not in statement
        ):
            names.add(t)
    return names


def main(root=SRC, allowed=ALLOWED):
    sources = []
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith((".h", ".cpp")):
                sources.append(os.path.join(folder, name))
    exported = {}
    for path in sources:
        if path.endswith(".h") and not path.endswith("_internal.h"):
            with open(path, encoding="utf-8") as f:
                for name in declared(f.read()):
                    exported.setdefault(name, os.path.relpath(path, root))
    used = set()
    for path in sources:
        with open(path, encoding="utf-8") as f:
            for t, depth, prev, nxt in walk(f.read()):
                if t not in exported:
                    continue
                # At file scope a name before "(" declares or defines it,
                # unless it is a global's initialiser.
                if depth == 0 and nxt == "(" and prev not in DEPTH_ZERO_USE:
                    continue
                used.add(t)
    unused = sorted(n for n in exported if n not in used)
    bad = 0
    for name in unused:
        reason = allowed.get(name)
        bad += reason is None
        print("%s (%s): %s" % (name, exported[name], reason or "no caller in src/"))
    for name in sorted(set(allowed) - set(unused)):
        print("%s: allowed as uncalled, but it is called or gone; take it off the list" % name)
        bad += 1
    # An internal header stays inside its folder.
    for path in sources:
        folder = os.path.dirname(os.path.relpath(path, root))
        with open(path, encoding="utf-8") as f:
            for target in re.findall(r'^\s*#\s*include\s+"([^"]+_internal\.h)"', f.read(), re.M):
                if os.path.dirname(target) != folder:
                    print("%s includes %s from another folder" % (os.path.relpath(path, root), target))
                    bad += 1
    if not unused:
        print("every exported function has a caller in src/")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
