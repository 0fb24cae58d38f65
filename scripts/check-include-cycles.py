#!/usr/bin/env python3
"""Fails when the folders under src/ include or link each other in a circle, or when the front
end's modules import each other in a circle.

The core: reads the `#include "..."` lines of every file under src/ and draws one arrow from a file's
module (its first folder under src/) to the module of the header it names. Includes resolve
against src/ (how the build names them: "core/log.h") or against the including file's own folder.
The CMakeLists.txt of each folder adds an arrow for every library of another folder that it
names (the dornak_<name> targets of dornak_module). Every module must sit above the ones it
uses: each strongly connected group of more than one module is listed with the includes and
links that tie it, and the script exits 1.

The front end: reads the relative imports of every TypeScript file under frontend/src (`import`
and `export ... from`, type-only ones too, and `import("...")`). No two files may import each
other through any chain, and the folders (the first folder under frontend/src; files beside
main.tsx form the top) must sit one above the other as the core's do. Tests (*.test.ts, *.test.tsx)
stand above everything they test, so their imports count between files only.

Usage: scripts/check-include-cycles.py [SRC_DIR [FRONTEND_SRC_DIR]]
"""

import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".in"}


def module_of(path: Path, src: Path) -> str | None:
    rel = path.relative_to(src)
    return rel.parts[0] if len(rel.parts) > 1 else None


def resolve(include: str, including: Path, src: Path) -> Path | None:
    for base in (including.parent, src):
        candidate = (base / include).resolve()
        if candidate.is_file() and src.resolve() in candidate.parents:
            return candidate
    # Generated headers (config/version.h from version.h.in) count as their template's folder.
    top = include.split("/")[0]
    if "/" in include and (src / top).is_dir():
        return (src / include).resolve()
    return None


def edges(src: Path) -> dict[tuple[str, str], list[str]]:
    found: dict[tuple[str, str], list[str]] = {}
    src_resolved = src.resolve()
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in SOURCE_SUFFIXES:
            continue
        source_module = module_of(path, src)
        if source_module is None:
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for include in INCLUDE.findall(text):
            target = resolve(include, path, src)
            if target is None:
                continue
            target_module = module_of(target, src_resolved)
            if target_module is None or target_module == source_module:
                continue
            where = f"{path.relative_to(src)} -> {include}"
            found.setdefault((source_module, target_module), []).append(where)
    return found


TARGET = re.compile(r"\bdornak_module\(\s*([A-Za-z0-9_]+)")
LINKED = re.compile(r"\bdornak_([A-Za-z0-9_]+)\b")


def link_edges(src: Path, found: dict[tuple[str, str], list[str]]) -> None:
    lists = sorted(src.glob("*/CMakeLists.txt"))
    texts = {}
    home: dict[str, str] = {}
    for path in lists:
        text = "\n".join(line.split("#", 1)[0] for line in path.read_text(encoding="utf-8").splitlines())
        texts[path] = text
        for name in TARGET.findall(text):
            home[name] = path.parent.name
    for path, text in texts.items():
        module = path.parent.name
        for name in sorted(set(LINKED.findall(text))):
            target_module = home.get(name)
            if target_module is None or target_module == module:
                continue
            found.setdefault((module, target_module), []).append(f"{module}/CMakeLists.txt -> dornak_{name}")


def strongly_connected(nodes: set[str], graph: dict[str, set[str]]) -> list[list[str]]:
    """Tarjan's algorithm; returns the groups of more than one module."""
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()
    groups: list[list[str]] = []
    counter = 0

    def visit(node: str) -> None:
        nonlocal counter
        index[node] = low[node] = counter
        counter += 1
        stack.append(node)
        on_stack.add(node)
        for succ in sorted(graph.get(node, ())):
            if succ not in index:
                visit(succ)
                low[node] = min(low[node], low[succ])
            elif succ in on_stack:
                low[node] = min(low[node], index[succ])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(nodes):
        if node not in index:
            visit(node)
    return groups


IMPORT = re.compile(
    r"""^\s*(?:import|export)\b[^'"`;]*?\bfrom\s*['"]([^'"]+)['"]"""
    r"""|^\s*import\s*['"]([^'"]+)['"]"""
    r"""|\bimport\(\s*['"]([^'"]+)['"]\s*\)""",
    re.MULTILINE,
)
SCRIPT_SUFFIXES = (".ts", ".tsx")


def resolve_import(specifier: str, importing: Path) -> Path | None:
    if not specifier.startswith("."):
        return None  # a package
    base = importing.parent / specifier
    for candidate in (base, *(Path(f"{base}{suffix}") for suffix in SCRIPT_SUFFIXES),
                      *(base / f"index{suffix}" for suffix in SCRIPT_SUFFIXES)):
        if candidate.is_file() and candidate.suffix in SCRIPT_SUFFIXES:
            return candidate.resolve()
    return None


def is_test(path: Path) -> bool:
    return any(path.name.endswith(f".test{suffix}") for suffix in SCRIPT_SUFFIXES)


def report(kind: str, groups: list[list[str]], found: dict[tuple[str, str], list[str]]) -> None:
    for group in groups:
        members = set(group)
        print(f"{kind} {', '.join(group)}")
        for (source, target), where in sorted(found.items()):
            if source in members and target in members:
                print(f"  {source} -> {target}:")
                for line in dict.fromkeys(where):
                    print(f"    {line}")


def check_frontend(src: Path) -> int:
    root = src.resolve()
    files: dict[str, set[str]] = {}
    file_found: dict[tuple[str, str], list[str]] = {}
    folder_found: dict[tuple[str, str], list[str]] = {}

    def folder(rel: Path) -> str:
        return rel.parts[0] if len(rel.parts) > 1 else "(top)"

    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in SCRIPT_SUFFIXES:
            continue
        rel = path.resolve().relative_to(root)
        files.setdefault(str(rel), set())
        for match in IMPORT.finditer(path.read_text(encoding="utf-8", errors="replace")):
            specifier = next(group for group in match.groups() if group)
            target = resolve_import(specifier, path)
            if target is None or root not in target.parents:
                continue
            target_rel = target.relative_to(root)
            files[str(rel)].add(str(target_rel))
            file_found.setdefault((str(rel), str(target_rel)), []).append(f"{rel}: {specifier}")
            if not is_test(path) and folder(rel) != folder(target_rel):
                folder_found.setdefault((folder(rel), folder(target_rel)), []).append(f"{rel} -> {specifier}")

    folders: dict[str, set[str]] = {}
    for source, target in folder_found:
        folders.setdefault(source, set()).add(target)
        folders.setdefault(target, set())
    file_groups = strongly_connected(set(files), files)
    folder_groups = strongly_connected(set(folders), folders)
    if not file_groups and not folder_groups:
        print(f"import check: {len(files)} files in {len(folders)} folders under {src}, no cycle of imports")
        return 0
    report("import cycle:", file_groups, file_found)
    report("folder import cycle:", folder_groups, folder_found)
    return 1


def main() -> int:
    top = Path(__file__).resolve().parent.parent
    src = Path(sys.argv[1]) if len(sys.argv) > 1 else top / "src"
    frontend = Path(sys.argv[2]) if len(sys.argv) > 2 else top / "frontend" / "src"
    core = check_core(src)
    return max(core, check_frontend(frontend))


def check_core(src: Path) -> int:
    found = edges(src)
    link_edges(src, found)
    graph: dict[str, set[str]] = {}
    nodes: set[str] = set()
    for source_module, target_module in found:
        graph.setdefault(source_module, set()).add(target_module)
        nodes.update((source_module, target_module))

    groups = strongly_connected(nodes, graph)
    if not groups:
        print(f"include check: {len(nodes)} folders under {src}, no cycle of includes or links")
        return 0
    report("include cycle between folders:", groups, found)
    pairs = sorted(
        f"{a}<->{b}" for (a, b) in found if a < b and (b, a) in found
    )
    if pairs:
        print("folders that include each other: " + ", ".join(pairs))
    return 1


if __name__ == "__main__":
    sys.exit(main())
