#!/usr/bin/env python3
"""Prints the include cycles between the modules of src/ (a module is a
header and its source, e.g. core/bus; an internal header, ui/ui_internal.h,
belongs to its module). Fails on every cycle but one inside core/: the
interpreter, the bus and the scheduler call each other and may stay one
knot, while every other module, and every folder, has one direction."""
import os
import re
import sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)



def module_of(path):
    module = os.path.splitext(path)[0].replace(os.sep, "/")
    return module[: -len("_internal")] if module.endswith("_internal") else module


graph = {}
for folder, _, files in os.walk(root):
    for name in files:
        if not name.endswith((".h", ".cpp")):
            continue
        path = os.path.join(folder, name)
        module = module_of(os.path.relpath(path, root))
        with open(path, encoding="utf-8") as f:
            targets = {module_of(t) for t in include.findall(f.read())}
        graph.setdefault(module, set()).update(t for t in targets if t != module)

# Tarjan's strongly connected components, iteratively.
index, low, on_stack, stack, components = {}, {}, set(), [], []
for start in sorted(graph):
    if start in index:
        continue
    work = [(start, iter(sorted(graph.get(start, ()))))]
    index[start] = low[start] = len(index)
    stack.append(start)
    on_stack.add(start)
    while work:
        node, edges = work[-1]
        advanced = False
        for nxt in edges:
            if nxt not in graph:
                continue
            if nxt not in index:
                index[nxt] = low[nxt] = len(index)
                stack.append(nxt)
                on_stack.add(nxt)
                work.append((nxt, iter(sorted(graph[nxt]))))
                advanced = True
                break
            if nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if advanced:
            continue
        work.pop()
        if work:
            low[work[-1][0]] = min(low[work[-1][0]], low[node])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                components.append(sorted(component))

bad = 0
for component in components:
    folders = {m.split("/")[0] for m in component}
    if len(folders) > 1:
        kind = "cycle between folders: "
    elif folders != {"core"}:
        kind = "cycle inside %s/: " % folders.pop()
    else:
        kind = None
    bad += kind is not None
    print((kind or "cycle: ") + " ".join(component))
if not components:
    print("no include cycles between modules")
sys.exit(1 if bad else 0)
