#!/usr/bin/env python3
"""Writes the fixed action vocabulary tables (ActionTables.cpp and TextIds.h) from their list,
src/base/actions_dj/vocabulary.txt. The build runs it (src/base/actions_dj/CMakeLists.txt);
the written files live in the build folder only.

Usage: tools/gen_actions.py VOCABULARY.txt VOCABULARY.h OUTPUT_FOLDER

The list has one section per table ([actions], [tags], [windows], [texts], [resize]), one row a
line, each row starting with its index: every index is part of the program's file formats, so
rows are added at the end and never reordered. "-" is an unused row. An action row is
"INDEX NAME TYPE SUBTYPE GLOBAL". Each table must hold exactly as many rows as the count
ActionVocabulary.h gives it.
"""

import os
import re
import sys

# Section -> the count of ActionVocabulary.h its rows must fill.
COUNTS = {
    "actions": "ACTION_COUNT",
    "tags": "ACTION_TAG_COUNT",
    "windows": "WINDOW_NAME_COUNT",
    "texts": "TEXT_ID_COUNT",
    "resize": "RESIZE_TAG_COUNT",
}


def fail(path, line, message):
    sys.exit("%s:%d: %s" % (path, line, message))


def read_sections(path):
    """Section name -> list of (line number, fields after the index), in index order."""
    sections, current = {}, None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            m = re.fullmatch(r"\[([a-z]+)\]", line)
            if m:
                current = m.group(1)
                if current not in COUNTS or current in sections:
                    fail(path, number, "unknown or repeated section [%s]" % current)
                sections[current] = []
                continue
            if current is None:
                fail(path, number, "a row before the first section")
            fields = line.split()
            if not fields[0].isdigit() or int(fields[0]) != len(sections[current]):
                fail(path, number, "expected row %d of [%s]" % (len(sections[current]), current))
            sections[current].append((number, ["" if x == "-" else x for x in fields[1:]]))
    for name in COUNTS:
        if name not in sections:
            fail(path, 1, "missing section [%s]" % name)
    return sections


def check_counts(path, sections, header):
    text = open(header, encoding="utf-8").read()
    for section, constant in COUNTS.items():
        m = re.search(r"constexpr int %s = (\d+);" % constant, text)
        if not m:
            sys.exit("%s: no %s" % (header, constant))
        if int(m.group(1)) != len(sections[section]):
            fail(path, 1, "[%s] has %d rows, %s is %s" % (section, len(sections[section]), constant, m.group(1)))


def names(path, rows):
    for number, fields in rows:
        if len(fields) > 1:
            fail(path, number, "one name expected")
    return [fields[0] if fields else "" for _, fields in rows]


def actions(path, rows):
    result = []
    for number, fields in rows:
        if not fields or fields[0] == "":
            if len(fields) > 1:
                fail(path, number, "an unused row has no columns")
            result.append(("", 0, 0, 0))
            continue
        if len(fields) != 4 or not all(x.isdigit() for x in fields[1:]):
            fail(path, number, "expected NAME TYPE SUBTYPE GLOBAL")
        result.append((fields[0], int(fields[1]), int(fields[2]), int(fields[3])))
    return result


def write(path, lines):
    text = "\n".join(lines) + "\n"
    # Unchanged output keeps its time stamp, so nothing recompiles for nothing.
    if os.path.exists(path) and open(path, encoding="utf-8").read() == text:
        return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def write_tables(path, rows, tags, windows, texts, resize):
    out = ["// Written by tools/gen_actions.py from src/base/actions_dj/vocabulary.txt.",
           "// The fixed action vocabulary: every row's index is part of the program's file formats.",
           "",
           '#include "base/actions_dj/ActionVocabulary.h"',
           "",
           "const TZUAction CZUGETACTIONS[ACTION_COUNT] = {"]
    for i, (name, tag, sub, glob) in enumerate(rows):
        out.append('    {"%s", %d, %d, %d, 0},  // %d' % (name, tag, sub, glob, i))
    out += ["};", "", "const char* const CACTIONTYPES_TAGNAMES[ACTION_TAG_COUNT] = {"]
    out += ['    "%s",  // %d' % (tag, i) for i, tag in enumerate(tags)]
    out += ["};", "", "const char* const CZUGETWINDOWS[WINDOW_NAME_COUNT] = {"]
    out += ['    "%s",' % w for w in windows]
    out += ["};", "", "const char* const CTXTIDS_REALNAMES[TEXT_ID_COUNT] = {"]
    out += ['    "%s",  // %d' % (name, i) for i, name in enumerate(texts)]
    out += ["};", "", "const char* const resizingTags[RESIZE_TAG_COUNT] = {"]
    out += ['    "%s",' % r for r in resize]
    out.append("};")
    write(path, out)


def write_text_ids(path, texts):
    out = ["#pragma once",
           "// Written by tools/gen_actions.py from src/base/actions_dj/vocabulary.txt.",
           "// The text ids of the language tables, by name (see CTXTIDS_REALNAMES).",
           "",
           "enum ZUTextId : int {",
           "    txt_none = 0,"]
    out += ["    %s = %d," % (name, i) for i, name in enumerate(texts) if i > 0 and name]
    out.append("};")
    write(path, out)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: gen_actions.py VOCABULARY.txt VOCABULARY.h OUTPUT_FOLDER")
    path, header, folder = sys.argv[1:]
    sections = read_sections(path)
    check_counts(path, sections, header)
    rows = actions(path, sections["actions"])
    tables = {name: names(path, sections[name]) for name in ("tags", "windows", "texts", "resize")}
    os.makedirs(folder, exist_ok=True)
    write_tables(os.path.join(folder, "ActionTables.cpp"), rows, tables["tags"], tables["windows"],
                 tables["texts"], tables["resize"])
    write_text_ids(os.path.join(folder, "TextIds.h"), tables["texts"])


if __name__ == "__main__":
    main()
