"""Finds circles of imports among the modules under a directory of Python
packages, imports inside functions counted too: a module that needs
another which needs it back cannot be read, tested or moved alone.

    python3 scripts/import_circles.py DIRECTORY [LEFT_OUT...]

DIRECTORY holds the packages (python/); a module whose file lies below a
LEFT_OUT path is not looked at. Prints each circle and ends with 1 when
there is one."""

from __future__ import annotations

import ast
import os
import sys


def modules_of(top: str, left_out: list[str]) -> dict[str, str]:
    """The module name of each .py file below `top`, by its path."""
    found = {}
    for directory, subdirectories, files in os.walk(top):
        subdirectories[:] = sorted(d for d in subdirectories if d != "__pycache__")
        for name in sorted(files):
            path = os.path.join(directory, name)
            if not name.endswith(".py") or any(
                    os.path.commonpath([os.path.abspath(path), os.path.abspath(out)])
                    == os.path.abspath(out) for out in left_out):
                continue
            parts = os.path.relpath(path, top)[:-3].split(os.sep)
            if parts[-1] == "__init__":
                parts.pop()
            found[".".join(parts)] = path
    return found


def imported(module: str, path: str, known: dict[str, str]) -> set[str]:
    """The known modules that `module` imports, anywhere in its file."""
    package = module if path.endswith("__init__.py") else module.rpartition(".")[0]
    names = set()
    for node in ast.walk(ast.parse(open(path, encoding="utf-8").read(), path)):
        if isinstance(node, ast.Import):
            names.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            base = node.module or ""
            if node.level:
                parent = package.split(".")[:len(package.split(".")) - node.level + 1]
                base = ".".join(parent + ([base] if base else []))
            # `from package import name` imports the module package.name
            # where there is one, and the package itself otherwise.
            for alias in node.names:
                names.add(f"{base}.{alias.name}" if f"{base}.{alias.name}" in known else base)
    return {name for name in names if name in known and name != module}


def circles(graph: dict[str, set[str]]) -> list[list[str]]:
    """The strongly connected sets of more than one module (Tarjan's way),
    each sorted."""
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    found = []

    def visit(node: str) -> None:
        index[node] = low[node] = len(index)
        stack.append(node)
        for target in sorted(graph[node]):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(found)


def main(arguments: list[str]) -> int:
    top, left_out = arguments[0], arguments[1:]
    known = modules_of(top, left_out)
    graph = {module: imported(module, path, known) for module, path in known.items()}
    found = circles(graph)
    for group in found:
        print("import circle: " + " <-> ".join(group), file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
