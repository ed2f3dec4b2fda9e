#!/usr/bin/env python3
"""Writes the kernel's dispatch tables from its code map, kernel/opcodes.map,
at build time.

For the game (the default): opcodes.cpp (the 256 main opcodes and the 72
escapes), expr_table.cpp (the 100 expression codes), var_table.cpp (the 27
destination codes of the store and add tables), opcode_map.h (the rows and
the operand signatures) and opcodes.h (the codes' names as constants, and
the columns the fast forms read), into the output directory given.

For a program (--program soft): opcode_twins_soft.cpp, the short list of the
codes whose routine that program's build replaces, from the map's column of
that name.

A code marked built is bound to its routine, which some source of the
kernel, the engine or the sound system (of softbuild/ for the software
build's twins) must define; a code marked unbuilt runs the routine that
reports unbuilt codes, and no source may define its routine. Either
disagreement fails the build, so that a renamed or a new routine never
binds or unbinds a code silently. The tables declare every bound routine as
`void NAME(Kernel&);`, so a definition of another shape fails at link time.

    tools/optables.py OUTDIR [--root SOURCE_ROOT] [--map MAP] [--program soft]
"""

import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
GAME_FOLDERS = ("kernel", "engine", "sound")
# The programs with a twin column, and where their twins are defined.
PROGRAMS = {"soft": ("software", ("softbuild",))}

# The tables of the map: their codes, in order.
TABLES = {
    "main": list(range(256)),
    "escape": list(range(72)),
    "expr": list(range(0, 200, 2)),
    "store": list(range(6, 0x3C, 2)),
    "add": list(range(6, 0x3C, 2)),
}

# The fast column's words, by table: what the fast forms make of a code.
FAST_STMT = ("let", "add", "subtract", "test", "loop", "jump", "if_false", "if_true", "if_equal", "if_different", "call",
             "return", "yield", "send")
# The statements whose first operand is the relative offset the fast form reads.
FAST_RELATIVE = ("jump", "loop", "if_false", "if_true", "if_equal", "if_different", "call")
FAST_CODE = ("constant", "open", "close", "binary", "neg", "abs", "sign", "bit_not", "receive")
SCALAR = re.compile(r"^(local|global):([124])$")
# The operand that gives a fast statement's offset width, or a constant's.
WIDTHS = {"R8": 1, "R16": 2, "R24": 3, "B": 1, "W": 2, "D": 4}

CPP_KEYWORDS = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
    "char", "class", "compl", "const", "constexpr", "continue", "default", "delete", "do", "double", "else",
    "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int",
    "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq",
    "private", "protected", "public", "register", "return", "short", "signed", "sizeof", "static", "struct",
    "switch", "template", "this", "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned",
    "using", "virtual", "void", "volatile", "while", "xor", "xor_eq",
}

HEADER = "Written by tools/optables.py from kernel/opcodes.map at build time; the operands are in its notation."


class MapError(Exception):
    pass


class Row:
    __slots__ = ("table", "code", "built", "routine", "twin", "twin_built", "fast", "sig", "meaning", "line")

    def where(self):
        return f"{self.table} {self.code:02X} ({self.routine})"


_LINE = re.compile(
    r'^(?P<table>\S+)\s+(?P<code>\S+)\s+(?P<built>\S+)\s+(?P<routine>\S+)\s+(?P<soft>\S+)\s+(?P<fast>\S+)\s+'
    r'"(?P<sig>[^"]*)"\s*(?P<meaning>.*)$'
)


def read_map(text, name="kernel/opcodes.map"):
    """The rows of the map, by table, each table in code order; MapError for a line out of shape."""
    tables = {t: [] for t in TABLES}
    errors = []
    for n, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        m = _LINE.match(line)
        try:
            if not m:
                raise MapError("not table, code, built, routine, soft, fast, \"operands\" and meaning")
            r = Row()
            r.line = n
            r.table = m["table"]
            if r.table not in TABLES:
                raise MapError(f"no table {r.table}")
            r.code = int(m["code"], 16)
            if m["built"] not in ("yes", "no"):
                raise MapError("built is yes or no")
            r.built = m["built"] == "yes"
            r.routine = m["routine"]
            r.twin, r.twin_built = None, False
            if m["soft"] != "-":
                twin, _, state = m["soft"].partition(":")
                if state not in ("yes", "no") or not twin:
                    raise MapError("a twin is NAME:yes, NAME:no, or a suffix of the routine's name (_soft:no)")
                r.twin = r.routine + twin if twin.startswith("_") else twin
                r.twin_built = state == "yes"
                if r.table not in ("main", "escape"):
                    raise MapError("only opcodes have twins")
            r.fast = None if m["fast"] == "-" else m["fast"]
            r.sig = m["sig"]
            r.meaning = m["meaning"]
            _check_fast(r)
            tables[r.table].append(r)
        except (MapError, ValueError) as e:
            errors.append(f"{name}:{n}: {e}")
    for t, codes in TABLES.items():
        got = [r.code for r in tables[t]]
        if got != codes:
            wrong = next((f"{c:02X}" for c, g in zip(codes, got + [None] * len(codes)) if c != g), "?")
            errors.append(f"{name}: table {t}: codes out of order, missing or extra from {wrong}")
    for s, a in zip(tables["store"], tables["add"]):
        if (s.sig, s.fast) != (a.sig, a.fast):
            errors.append(f"{name}:{a.line}: the store and add rows of {a.code:02X} differ in operands or fast column")
    if errors:
        raise MapError("\n".join(errors))
    return tables


def fast_width(r):
    """The width in bytes of the offset, constant or variable that a fast code reads."""
    if r.fast is None:
        return 0
    if m := SCALAR.match(r.fast):
        return int(m[2])
    if r.fast == "constant":
        return WIDTHS[r.sig]
    if r.fast in FAST_RELATIVE:
        return WIDTHS[r.sig.split(" ")[0]]
    return 0


def _check_fast(r):
    if r.fast is None:
        return
    words = {"main": FAST_STMT, "expr": FAST_CODE}.get(r.table, ())
    if r.fast not in words and not (r.table in ("expr", "store", "add") and SCALAR.match(r.fast)):
        raise MapError(f"fast {r.fast} means nothing in table {r.table}")
    first = r.sig.split(" ")[0] if r.sig else ""
    if r.fast in FAST_RELATIVE and first not in ("R8", "R16", "R24"):
        raise MapError(f"fast {r.fast} needs a relative offset first")
    if r.fast in ("return", "yield", "receive") and r.sig:
        raise MapError(f"fast {r.fast} takes no operands")
    if r.fast == "send" and r.sig != "UB(n-1) E n*E":
        raise MapError("fast send needs the operands UB(n-1) E n*E")
    if r.fast == "constant" and r.sig not in ("B", "W", "D"):
        raise MapError("fast constant needs a B, W or D operand")


# A definition: the name and its parameter list at the start of a line,
# after a return type (or alone at the margin, the type on the line above),
# not followed by the semicolon of a declaration.
_DEF = re.compile(
    r"^(?P<lead>[ \t]*)(?P<pre>(?:\[\[[^\]]*\]\][ \t]*)?(?:[A-Za-z_][\w:<>]*[ \t]*[*&]*[ \t]+)*)"
    r"(?P<name>[A-Za-z_]\w*)[ \t]*\(",
    re.M,
)
_NOT_TYPES = {"return", "else", "case", "throw", "new", "delete", "goto", "co_return", "co_yield", "sizeof", "typedef"}
_COMMENTS_AND_STRINGS = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def _blank(m):
    # Comments and literals keep their line breaks, so that lines stay lines.
    return re.sub(r"[^\n]", " ", m.group(0))


def _after_parameters(text, i):
    """The first character after the parameter list that opens at text[i]."""
    depth = 0
    for j in range(i, len(text)):
        if text[j] == "(":
            depth += 1
        elif text[j] == ")":
            depth -= 1
            if depth == 0:
                rest = text[j + 1 :].lstrip()
                return rest[:1]
    return ""


def defined_names(text, wanted):
    text = _COMMENTS_AND_STRINGS.sub(_blank, text)
    found = set()
    for m in _DEF.finditer(text):
        name = m.group("name")
        if name not in wanted:
            continue
        words = m.group("pre").split()
        if not words and m.group("lead"):
            continue  # an indented call
        if any(w.strip("*&") in _NOT_TYPES for w in words):
            continue
        if _after_parameters(text, m.end() - 1) in (";", ",", ")"):
            continue  # a declaration, or a call inside an expression
        found.add(name)
    return found


def defined_routines(root, wanted, folders=GAME_FOLDERS):
    """The wanted routines that the folders define, each with the first file that does."""
    where = {}
    for folder in folders:
        for f in sorted((root / folder).rglob("*")):
            if f.suffix in (".cpp", ".h") and f.is_file():
                for name in defined_names(f.read_text(errors="replace"), wanted):
                    where.setdefault(name, f.relative_to(root).as_posix())
    return where


def check_bindings(rows, defined, folders, routine, built):
    """The disagreements between the map's built column and the sources."""
    errors = []
    told = set()
    for r in rows:
        name, is_built = routine(r), built(r)
        if name is None or (name, is_built) in told:
            continue
        told.add((name, is_built))
        if is_built and name not in defined:
            errors.append(f"kernel/opcodes.map:{r.line}: {r.where()}: {name} is marked built but defined nowhere "
                          f"in {', '.join(f + '/' for f in folders)}")
        elif not is_built and name in defined:
            errors.append(f"kernel/opcodes.map:{r.line}: {r.where()}: {name} is defined in {defined[name]} but "
                          f"marked unbuilt: mark it built (yes)")
    return errors


# --- the names ----------------------------------------------------------------

_STEMS = {"main": r"^[a-z0-9]+_op_", "escape": r"^[a-z0-9]+_op_", "expr": r"^expr_", "store": r"^(var_store_|expr_)"}
# The routine of the codes that have no operation: they need no names.
_NOP = "vm_op_nop"


def code_names(rows, table):
    """(name, code) of each named code of a table: the routine's name less its
    prefix (scr_3d_display_off where that leaves a digit first); a routine
    that several codes share names each of them with its code appended
    (near_kind_5b)."""
    stems = []
    for r in rows:
        if r.routine == _NOP:
            stems.append(None)
            continue
        stem, n = re.subn(_STEMS[table], "", r.routine)
        if n != 1:
            raise MapError(f"kernel/opcodes.map:{r.line}: {r.routine} has no prefix that names its code")
        # A name cannot start with a digit: it keeps its prefix's first word.
        stems.append(r.routine.split("_")[0] + "_" + stem if stem[0].isdigit() else stem)
    shared = {s for s in stems if s is not None and stems.count(s) > 1}
    out = []
    for r, stem in zip(rows, stems):
        if stem is None:
            continue
        name = f"{stem}_{r.code:02x}" if stem in shared else stem
        out.append((_cpp_name(name), r.code))
    return out


def _cpp_name(name):
    """A name as C++ can take it: a keyword takes a trailing underscore."""
    return name + "_" if name in CPP_KEYWORDS else name


# --- the files ----------------------------------------------------------------


def _comment(*paragraphs):
    lines = []
    for p in paragraphs:
        if lines:
            lines.append("")
        words, line = p.split(), ""
        for w in words:
            if line and len(line) + 1 + len(w) > 96:
                lines.append(line)
                line = w
            else:
                line = f"{line} {w}" if line else w
        lines.append(line)
    return "\n".join(("// " + l).rstrip() for l in lines)


def _rows(entries, width):
    """Aligns the cells of each row; the comment is the last cell."""
    lines = []
    for cells, comment in entries:
        text = " ".join(cell.ljust(w) for cell, w in zip(cells, width))
        lines.append(f"    {text}  // {comment}" if comment else f"    {text.rstrip()}")
    return "\n".join(lines)


def _table(rows, fallback):
    """The rows of one table, as aligned C++ rows of OpRow."""
    cells = []
    for r in rows:
        fn = r.routine if r.built else fallback
        cells.append(([f"/* {r.code:02X} */", f"{{{fn},", f'"{r.routine}",', f'"{r.sig}"}},'], r.meaning))
    width = [max(len(c[0][i]) for c in cells) for i in range(4)]
    return _rows(cells, width)


def _declarations(names):
    return "\n".join(f"void {n}(Kernel&);" for n in sorted(names))


def _column(type_, size, name, rows, row, pick):
    return (f"constinit const std::array<{type_}, {size}> {name} =\n"
            f"    op_column({rows}, [](const {row}& r) {{ return {pick}; }});")


def _source(comment, includes, declared, tables, columns):
    """A table source: the routines' declarations, the rows, the arrays taken from them."""
    rows = "\n\n".join(f"constexpr {t} {n}[] = {{\n{body}\n}};" for t, n, body in tables)
    return f"""{_comment(comment, HEADER)}
{chr(10).join(f'#include "{i}"' for i in includes)}

namespace orvane {{

{_declarations(declared)}

namespace {{

{rows}

}}  // namespace

{chr(10).join(columns)}

}}  // namespace orvane
"""


def _names_block(ns, what, names):
    body = "\n".join(f"inline constexpr std::uint8_t {n} = 0x{c:02X};" for n, c in names)
    return f"// {what}\nnamespace {ns} {{\n{body}\n}}  // namespace {ns}"


def _fast_column(name, type_, kind, rows, ns, names):
    by_code = dict((c, n) for n, c in names)
    sets = []
    for r in rows:
        if r.fast is None:
            continue
        m = SCALAR.match(r.fast)
        word = _cpp_name(m[1] if m else r.fast)
        sets.append(f"    t[{ns}::{by_code[r.code]}] = {{{kind}::{word}, {fast_width(r)}}};")
    return (f"inline constexpr std::array<{type_}, 256> {name} = [] {{\n"
            f"    std::array<{type_}, 256> t{{}};\n" + "\n".join(sets) + "\n    return t;\n}();")


def generate(tables):
    """The game's generated files, by name."""
    main, escape, expr, store, add = (tables[t] for t in ("main", "escape", "expr", "store", "add"))
    out = {}

    out["opcode_map.h"] = f"""{_comment("The rows of the kernel's code maps and the operands of each code.", HEADER)}
#pragma once

#include <array>
#include <cstddef>

#include "kernel/vm.h"

namespace orvane {{

// One code: its routine, the routine's name and the code's operands.
struct OpRow {{
    OpRoutine fn;
    const char* name;
    const char* sig;
}};

// One destination code: its store and add routines and its operands.
struct DestRow {{
    OpRoutine store;
    const char* store_name;
    OpRoutine add;
    const char* add_name;
    const char* sig;
}};

// One column of a map, as the array the dispatch indexes.
template <class Row, std::size_t N, class Pick>
constexpr auto op_column(const Row (&rows)[N], Pick pick) {{
    std::array<decltype(pick(rows[0])), N> out{{}};
    for (std::size_t i = 0; i < N; ++i) out[i] = pick(rows[i]);
    return out;
}}

extern const std::array<const char*, 256> kMainSigs;
extern const std::array<const char*, 72> kEscapeSigs;
extern const std::array<const char*, 100> kExprSigs;
extern const std::array<const char*, 27> kDestSigs;

}}  // namespace orvane
"""

    entry = "OpEntry{{r.{0}, r.{1}}}"
    out["opcodes.cpp"] = _source(
        "The opcode map: the main table, one routine per byte, and the escape table reached "
        "through main 01. Codes without an operation run vm_op_nop and read no operand; codes "
        "whose operation has no effect in this version run vm_op_not_built, which says so once and "
        "consumes nothing.",
        ["kernel/opcode_map.h", "kernel/vm.h"],
        {r.routine for r in main + escape if r.built},
        [("OpRow", "kMainRows", _table(main, "vm_op_not_built")),
         ("OpRow", "kEscapeRows", _table(escape, "vm_op_not_built"))],
        [_column("OpEntry", 256, "kMainOps", "kMainRows", "OpRow", entry.format("fn", "name")),
         _column("const char*", 256, "kMainSigs", "kMainRows", "OpRow", "r.sig"),
         _column("OpEntry", 72, "kEscapeOps", "kEscapeRows", "OpRow", entry.format("fn", "name")),
         _column("const char*", 72, "kEscapeSigs", "kEscapeRows", "OpRow", "r.sig")])

    out["expr_table.cpp"] = _source(
        "The expression codes, index = code / 2. An operator's E is the one code that follows it, "
        "whose value is the right operand R; L is the left-operand slot.",
        ["kernel/expr.h", "kernel/opcode_map.h"],
        {r.routine for r in expr if r.built},
        [("OpRow", "kExprRows", _table(expr, "expr_not_built"))],
        [_column("OpEntry", 100, "kExprOps", "kExprRows", "OpRow", entry.format("fn", "name")),
         _column("const char*", 100, "kExprSigs", "kExprRows", "OpRow", "r.sig")])

    cells = []
    for s, a in zip(store, add):
        st = s.routine if s.built else "var_not_built"
        ad = a.routine if a.built else "var_not_built"
        cells.append(([f"/* {s.code:02X} */", f"{{{st},", f'"{s.routine}",', f"{ad},", f'"{a.routine}",',
                       f'"{s.sig}"}},'], s.meaning))
    width = [max(len(c[0][i]) for c in cells) for i in range(6)]
    out["var_table.cpp"] = _source(
        "The destination codes, slot = (code - 6) / 2: the store table and the add table name the "
        "same variables; the remote codes take the handle variable W, then the variable W.",
        ["kernel/expr.h", "kernel/opcode_map.h", "kernel/var.h"],
        {r.routine for r in store + add if r.built},
        [("DestRow", "kDestRows", _rows(cells, width))],
        [_column("OpEntry", 27, "kStoreOps", "kDestRows", "DestRow", entry.format("store", "store_name")),
         _column("OpEntry", 27, "kAddOps", "kDestRows", "DestRow", entry.format("add", "add_name")),
         _column("const char*", 27, "kDestSigs", "kDestRows", "DestRow", "r.sig")])

    names = {t: code_names(tables[t], t) for t in ("main", "escape", "expr", "store")}
    out["opcodes.h"] = f"""{_comment(
        "The kernel's codes by name, and what the fast forms make of each. The names are the routines' "
        "less their prefixes (a shared routine's with the code appended); a name that is a C++ keyword "
        "takes a trailing underscore. The columns give, for every code the fast forms take, its kind and "
        "the width in bytes of its relative offset, its constant or its variable; every other code is "
        "none, and left to its routine. Nothing here depends on which routines are built, so the file "
        "changes only with the map's codes.", "Written by tools/optables.py from kernel/opcodes.map at build time.")}
#pragma once

#include <array>
#include <cstdint>

namespace orvane {{

{_names_block("op", "The main opcodes.", names["main"])}

{_names_block("esc", "The escape opcodes, after main 01.", names["escape"])}

{_names_block("xc", "The expression codes.", names["expr"])}

{_names_block("dest", "The destination codes of the store and add tables.", names["store"])}

// What a statement is to the fast fetch loop.
enum class FastStmt : std::uint8_t {{ none, {", ".join(map(_cpp_name, FAST_STMT))} }};
// What an expression code or a destination is to the fast forms; local and
// global are the scalar variables of the running and of the main entity.
enum class FastCode : std::uint8_t {{ none, {", ".join(FAST_CODE)}, local, global }};

struct FastStmtColumn {{
    FastStmt kind;
    std::uint8_t width;
}};
struct FastCodeColumn {{
    FastCode kind;
    std::uint8_t width;
}};

{_fast_column("kFastMain", "FastStmtColumn", "FastStmt", main, "op", names["main"])}

{_fast_column("kFastExpr", "FastCodeColumn", "FastCode", expr, "xc", names["expr"])}

// The store and add tables alike.
{_fast_column("kFastDest", "FastCodeColumn", "FastCode", store, "dest", names["store"])}

}}  // namespace orvane
"""
    return out


def generate_twins(tables, program):
    """A program's override list: the twins of its column that are built."""
    rows = [r for t in ("main", "escape") for r in tables[t] if r.twin is not None]
    built = [r for r in rows if r.twin_built]
    entries = "\n".join(
        f"    OpcodeTwin{{{'true' if r.table == 'escape' else 'false'}, 0x{r.code:02X}, {{{r.twin}, \"{r.twin}\"}}}},"
        f"  // {r.table} {r.code:02X}, for {r.routine}" for r in built)
    waiting = "\n".join(f"// {r.table} {r.code:02X}: {r.twin}" for r in rows if not r.twin_built)
    waiting = f"\n// Twins without a routine: their codes run the main tables' routines:\n{waiting}\n" if waiting else ""
    decls = _declarations({r.twin for r in built})
    body = f"{{{{\n{entries}\n}}}}" if built else "{}"
    return f"""{_comment(
        f"The {PROGRAMS[program][0]} build's opcode twins: the codes whose routine its build replaces, as a short "
        "list that its variant record hands the kernel, which applies it to the main and escape tables "
        "once.", "Written by tools/optables.py from kernel/opcodes.map at build time.")}
#include <array>

#include "kernel/vm.h"

namespace orvane {{
{chr(10) + decls + chr(10) if decls else ""}{waiting}
namespace {{

constexpr std::array<OpcodeTwin, {len(built)}> kTwins = {body};

}}  // namespace

const OpcodeTwins& {program}_opcode_twins() {{
    static const OpcodeTwins twins = vm_opcode_twins(kTwins);
    return twins;
}}

}}  // namespace orvane
"""


def _write(out_dir, files):
    out_dir.mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        path = out_dir / name
        # Unchanged files keep their time, so that nothing is recompiled.
        if not path.exists() or path.read_text() != text:
            path.write_text(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out", type=pathlib.Path, help="directory for the generated files")
    ap.add_argument("--root", type=pathlib.Path, default=ROOT, help="the source tree to search for routines")
    ap.add_argument("--map", type=pathlib.Path, help="the code map (default: ROOT/kernel/opcodes.map)")
    ap.add_argument("--program", choices=sorted(PROGRAMS), help="write that program's twins instead")
    args = ap.parse_args()
    map_path = args.map or args.root / "kernel" / "opcodes.map"
    try:
        tables = read_map(map_path.read_text())
        if args.program:
            folders = PROGRAMS[args.program][1]
            rows = [r for t in ("main", "escape") for r in tables[t]]
            defined = defined_routines(args.root, {r.twin for r in rows if r.twin}, folders)
            errors = check_bindings(rows, defined, folders, lambda r: r.twin, lambda r: r.twin_built)
            files = {f"opcode_twins_{args.program}.cpp": generate_twins(tables, args.program)}
        else:
            rows = [r for t in TABLES for r in tables[t]]
            defined = defined_routines(args.root, {r.routine for r in rows})
            errors = check_bindings(rows, defined, GAME_FOLDERS, lambda r: r.routine, lambda r: r.built)
            files = generate(tables)
        if errors:
            raise MapError("\n".join(errors))
    except MapError as e:
        print(e, file=sys.stderr)
        sys.exit(1)
    _write(args.out, files)


if __name__ == "__main__":
    main()
