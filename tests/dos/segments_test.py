#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The DOS program's code never reads data through CS.

Its code segment holds only code, and DS, ES and SS hold the data segment
(exe.ld). A constant, a string literal or a jump table that landed in the
code would be read through DS at an offset of the code segment: wrong bytes,
and no test run need reach the one switch that shows it. So every
instruction of the code segment is checked, with the relocations that the
link keeps (--emit-relocs): a code address may be the target of a call or a
jump, or an immediate value (a function pointer), never the address of a
memory operand, and no instruction names CS as its segment.

A small fixture with a jump table in its code, and one that reads through
CS, must fail the check, so that the check is seen to catch both.

    segments_test.py --elf VARNOK.elf --objdump objdump --cxx g++ --ld ld --work DIR
"""

import argparse
import os
import re
import subprocess
import sys

INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*(?:\t(.*))?$")
RELOCATION = re.compile(r"^\s*([0-9a-f]+): (R_386_\w+)\t(\S+)")
RELOCATION_SIZE = {"R_386_32": 4, "R_386_PC32": 4, "R_386_16": 2, "R_386_PC16": 2}


def symbol_sections(objdump, elf):
    """Each symbol's name -> the set of output sections that define one of
    that name (a section symbol names its own section)."""
    table = subprocess.run([objdump, "-t", elf], check=True, capture_output=True, text=True).stdout
    sections = {}
    for line in table.splitlines():
        # "ADDRESS FLAGS SECTION\tSIZE NAME": seven characters of flags.
        m = re.match(r"^[0-9a-f]{8} .{7} (\S+)\t[0-9a-f]+ (\S+)$", line)
        if m:
            sections.setdefault(m.group(2), set()).add(m.group(1))
    return sections


def instructions(objdump, elf):
    """The code segment's instructions as (address, length, text, relocations),
    each relocation as (offset, type, symbol)."""
    listing = subprocess.run([objdump, "-dr", "-M", "i8086", "-j", ".text", elf],
                             check=True, capture_output=True, text=True).stdout
    found = []
    for line in listing.splitlines():
        m = INSTRUCTION.match(line)
        if m:
            size = len(m.group(2).split())
            if m.group(3) is None and found:
                # The bytes of a long instruction go on on a line of their own.
                address, length, text, relocations = found[-1]
                found[-1] = (address, length + size, text, relocations)
            else:
                found.append((int(m.group(1), 16), size, m.group(3) or "", []))
            continue
        m = RELOCATION.match(line)
        if m and found:
            found[-1][3].append((int(m.group(1), 16), m.group(2), m.group(3)))
    return found


def check(objdump, elf):
    """Every way the code segment reads data through CS, as messages."""
    sections = symbol_sections(objdump, elf)
    faults = []
    listing = instructions(objdump, elf)
    if not listing:
        return ["no instructions in the code segment of %s" % elf]
    for address, length, text, relocations in listing:
        where = "%x: %s" % (address, text)
        if "%cs:" in text:
            faults.append("reads through CS: " + where)
        for offset, kind, symbol in relocations:
            if ".text" not in sections.get(symbol, {symbol}):
                continue  # data: read through DS, as it should be
            if kind.endswith("PC32") or kind.endswith("PC16"):
                continue  # a call or a jump
            # An immediate comes last in an instruction: a code address that
            # ends the instruction, in one with an immediate operand, is a
            # value; anywhere else it is the address of a memory operand.
            ends_it = offset + RELOCATION_SIZE.get(kind, 0) == address + length
            if not (ends_it and "$" in text):
                faults.append("code read as data (%s %s): %s" % (kind, symbol, where))
    return faults


FIXTURES = {
    # A jump table kept with the code, read through DS at a code offset.
    "jump-table": """
        .code16gcc
        .text
        .globl  _start
_start: jmp     *table(,%eax,4)
one:    ret
two:    ret
table:  .long   one, two
""",
    # A constant kept with the code and read through CS.
    "cs-override": """
        .code16gcc
        .text
        .globl  _start
_start: movl    %cs:value, %eax
        ret
value:  .long   1
""",
}


def fixture_faults(name, source, cxx, ld, objdump, work):
    path = os.path.join(work, name)
    with open(path + ".S", "w") as f:
        f.write(source)
    subprocess.run([cxx, "-m16", "-c", path + ".S", "-o", path + ".o"], check=True)
    subprocess.run([ld, "-m", "elf_i386", "-q", "-Ttext=0", "-o", path + ".elf", path + ".o"],
                   check=True)
    return check(objdump, path + ".elf")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--elf", "--objdump", "--cxx", "--ld", "--work"):
        parser.add_argument(option, required=True)
    a = parser.parse_args()
    os.makedirs(a.work, exist_ok=True)
    failures = []
    for name, source in FIXTURES.items():
        if not fixture_faults(name, source, a.cxx, a.ld, a.objdump, a.work):
            failures.append("the check let the fixture '%s' through" % name)
    faults = check(a.objdump, a.elf)
    failures += faults
    if failures:
        print("FAIL:")
        for f in failures:
            print("  " + f)
        return 1
    print("PASS: no instruction of %s reads data through CS" % a.elf)
    return 0


if __name__ == "__main__":
    sys.exit(main())
