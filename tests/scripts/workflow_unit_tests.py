#!/usr/bin/env python3
"""The macOS workflow's "Unit tests" step runs every unit test except those labelled standins.

Reads the step's ctest line, lists what it selects with `ctest -N` in this build, and compares
that with `ctest -N -L unit -LE standins`. A test left out by name (-E, -R), another label or a
second ctest line fails here, where the workflow cannot run.

Usage: workflow_unit_tests.py CTEST BUILD_DIR WORKFLOW
"""
import re
import shlex
import subprocess
import sys

STEP = "Unit tests"
EXPECTED = ["-L", "unit", "-LE", "standins"]
# What does not change which tests run.
NEUTRAL_WITH_VALUE = {"--test-dir", "-j", "--parallel", "--output-junit", "--timeout"}
NEUTRAL = {"--output-on-failure", "--no-tests=error"}
SELECTING = {"-L", "--label-regex", "-LE", "--label-exclude"}


def step_commands(workflow):
    """The shell lines of the step's run: (a one-line value or a block)."""
    lines = open(workflow, encoding="utf-8").read().splitlines()
    for i, line in enumerate(lines):
        if re.fullmatch(r"\s*- name: " + re.escape(STEP) + r"\s*", line):
            indent = len(line) - len(line.lstrip()) + 2
            for j in range(i + 1, len(lines)):
                body = lines[j]
                if body.strip() and len(body) - len(body.lstrip()) < indent:
                    break
                m = re.fullmatch(r"\s*run:\s*(.*)", body)
                if not m:
                    continue
                if m.group(1) not in ("|", ">", "|-", ">-"):
                    return [m.group(1)]
                block = []
                for k in range(j + 1, len(lines)):
                    if lines[k].strip() and len(lines[k]) - len(lines[k].lstrip()) <= indent:
                        break
                    if lines[k].strip() and not lines[k].strip().startswith("#"):
                        block.append(lines[k].strip())
                return block
    return None


def listed(ctest, build, selection):
    out = subprocess.run([ctest, "-N"] + selection, cwd=build, capture_output=True, text=True, check=True).stdout
    return sorted(re.findall(r"^\s*Test\s+#\d+: (\S+)", out, re.M))


def main():
    ctest, build, workflow = sys.argv[1:4]
    commands = step_commands(workflow)
    if commands is None:
        sys.exit(f'{workflow}: no step "{STEP}" with a run: line')
    runs = [c for c in commands if shlex.split(c)[:1] == ["ctest"]]
    if len(runs) != 1 or len(commands) != 1:
        sys.exit(f'{workflow}: the step "{STEP}" is to be one ctest line, not: {commands}')
    words = shlex.split(runs[0])[1:]
    selection = []
    i = 0
    while i < len(words):
        word = words[i]
        if word in NEUTRAL:
            i += 1
        elif word in NEUTRAL_WITH_VALUE:
            i += 2
        elif word in SELECTING and i + 1 < len(words):
            selection += [word, words[i + 1]]
            i += 2
        else:
            sys.exit(f'{workflow}: "{STEP}" selects with {word!r}: leave tests out by label (-LE), not by name')
    workflow_tests = listed(ctest, build, selection)
    expected = listed(ctest, build, EXPECTED)
    labelled = listed(ctest, build, ["-L", "standins"])
    if not expected or not labelled:
        sys.exit("no unit test, or none labelled standins, in this build: the comparison says nothing")
    if workflow_tests != expected:
        extra = sorted(set(workflow_tests) - set(expected))
        missing = sorted(set(expected) - set(workflow_tests))
        sys.exit(f'"{STEP}" ({" ".join(selection)}) is not "ctest {" ".join(EXPECTED)}": '
                 f"runs besides it {extra}, leaves out {missing}")
    print(f'"{STEP}" runs the {len(expected)} unit tests without the standins label '
          f"({len(labelled)} labelled: {', '.join(labelled)})")


if __name__ == "__main__":
    main()
