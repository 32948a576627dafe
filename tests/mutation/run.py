#!/usr/bin/env python3
"""The save's mutation pass: changes each decision of the save in turn,
rebuilds the test binary and runs the fake-system table against it. A change
the table does not fail is a decision no row checks, unless it is one of the
changes within the manual's bounds or one that does not alter behaviour
(docs/testing.md).

    tests/mutation/run.py [NAME-PART ...]

Runs every change in save_mutations.py, or those whose name contains one of
the parts given. Uses its own build folder (build/mutation), builds only
pairswap_tests there, at low priority with two jobs. The source is put back
after each change, also when the pass is interrupted; a copy of it stays in
build/mutation until the pass ends, so that a pass killed outright can be
undone by hand.
"""

import os
import pathlib
import re
import signal
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing of the pass stays in the tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from save_mutations import EQUIVALENT, MUTATIONS, WITHIN_BOUNDS  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "mutation"
BINARY = BUILD / "tests" / "pairswap_tests"
# The table, and every other suite that runs the save against the fake. Each
# pattern must match a test of the binary (checked before any change is made).
FILTER = "Table/*:Kinds/*:Parts/*:SaveInPlace.*:Explorer/DroppedFiles.*"
TEST_TIMEOUT = 60  # seconds: a change that makes the save loop forever is caught here


def run(command, **kwargs):
    return subprocess.run(command, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def build():
    return run(["nice", "-n", "10", "cmake", "--build", str(BUILD), "--target", "pairswap_tests", "-j2"])


def configure():
    if (BUILD / "CMakeCache.txt").exists():
        return
    done = run(["nice", "-n", "10", "cmake", "--preset", "release", "-B", str(BUILD), "-DPAIRSWAP_WEB=OFF"])
    if done.returncode != 0:
        sys.exit("configuring build/mutation failed:\n" + done.stdout)


def listed_tests():
    """Every test of the binary by its full name, as --gtest_filter sees it."""
    done = run([str(BINARY), "--gtest_list_tests"])
    if done.returncode != 0:
        sys.exit("the test binary could not list its tests:\n" + done.stdout[-3000:])
    names = []
    suite = ""
    for line in done.stdout.splitlines():
        if not line.strip():
            continue
        if line.startswith(" "):
            names.append(suite + line.split()[0])
        else:
            suite = line.split()[0]
    return names


def pattern_matches(pattern, name):
    """GoogleTest's filter match: '*' any text, '?' any one character."""
    text = "".join(".*" if c == "*" else "." if c == "?" else re.escape(c) for c in pattern)
    return re.fullmatch(text, name) is not None


def unmatched_patterns(filter_, names):
    """The positive patterns of the filter that match none of the names."""
    positive = filter_.split("-", 1)[0]
    return [p for p in positive.split(":") if p and not any(pattern_matches(p, n) for n in names)]


def table_passes():
    try:
        done = run([str(BINARY), "--gtest_filter=" + FILTER, "--gtest_brief=1"], timeout=TEST_TIMEOUT)
    except subprocess.TimeoutExpired:
        return False, "timed out"
    failed = [line.split("]", 1)[1].strip() for line in done.stdout.splitlines() if line.startswith("[  FAILED  ]")]
    rows = sorted({name.split(",")[0].split(" ")[0].rsplit("/", 1)[-1] for name in failed if "/" in name or "." in name})
    if done.returncode != 0 and not rows:
        return False, f"the test binary ended with {done.returncode}"
    return done.returncode == 0, ", ".join(rows[:3]) + (" ..." if len(rows) > 3 else "")


def apply(original, mutation):
    """The source with the mutation's edits made, and the line of its first."""
    text = original
    line = 0
    for old, new in mutation["edits"]:
        if text.count(old) != 1:
            sys.exit(f"{mutation['name']}: the text to change is not found exactly once: {old!r}")
        at = text.index(old)
        line = line or text.count("\n", 0, at) + 1
        text = text[:at] + new + text[at + len(old) :]
    return text, line


def main():
    wanted = sys.argv[1:]
    chosen = [m for m in MUTATIONS if not wanted or any(part in m["name"] for part in wanted)]
    configure()
    backups = {}

    def restore(*_):
        for path, (text, backup) in backups.items():
            path.write_text(text)
            backup.unlink(missing_ok=True)

    def interrupted(signum, _frame):
        restore()
        sys.exit(f"interrupted (signal {signum}); the source is as it was")

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupted)

    files = sorted({m["file"] for m in chosen})
    for name in files:
        path = ROOT / name
        backup = BUILD / (pathlib.Path(name).name + ".unmutated")
        if backup.exists():
            sys.exit(f"{backup} exists: a pass was killed before it could put {name} back; "
                     "compare the two, put the right one in place and remove the copy")
        text = path.read_text()
        backup.write_text(text)
        backups[path] = (text, backup)

    results = []
    try:
        first = build()
        if first.returncode == 0:
            unmatched = unmatched_patterns(FILTER, listed_tests())
            if unmatched:
                sys.exit(f"the filter {FILTER} names what the test binary does not have: " + ", ".join(unmatched)
                         + "; no change was made")
        if first.returncode != 0 or not table_passes()[0]:
            sys.exit("the unchanged source must build and pass the table first:\n" + first.stdout[-3000:])
        for mutation in chosen:
            path = ROOT / mutation["file"]
            original = backups[path][0]
            mutated, line = apply(original, mutation)
            path.write_text(mutated)
            try:
                built = build()
                if built.returncode != 0:
                    verdict, detail = "does not build", ""
                else:
                    passed, detail = table_passes()
                    verdict = "survived" if passed else "killed"
            finally:
                path.write_text(original)
            if verdict == "survived" and mutation["name"] in WITHIN_BOUNDS:
                verdict = f"survived (within the manual's bounds: {WITHIN_BOUNDS[mutation['name']]})"
            elif verdict == "survived" and mutation["name"] in EQUIVALENT:
                verdict = f"survived (equivalent: {EQUIVALENT[mutation['name']]})"
            results.append((mutation, verdict))
            print(f"{mutation['file']}:{line}: {mutation['name']}: {mutation['change']}: {verdict}"
                  + (f" ({detail})" if detail else ""), flush=True)
    finally:
        restore()
        build()  # leaves build/mutation matching the source

    killed = sum(1 for _, v in results if v == "killed")
    within = sum(1 for _, v in results if v.startswith("survived (within"))
    equivalent = sum(1 for _, v in results if v.startswith("survived (equivalent"))
    survived = sum(1 for _, v in results if v == "survived")
    broken = sum(1 for _, v in results if v == "does not build")
    print(f"\n{len(results)} mutations: {killed} killed, {within} survived within the manual's bounds, "
          f"{equivalent} survived as equivalent, "
          f"{survived} survived, {broken} did not build")
    for mutation, verdict in results:
        if verdict in ("survived", "does not build"):
            print(f"  {verdict}: {mutation['name']}: {mutation['change']}")
    for mutation, verdict in results:
        if verdict == "killed" and (mutation["name"] in WITHIN_BOUNDS or mutation["name"] in EQUIVALENT):
            print(f"  killed, though named as within the bounds or equivalent: {mutation['name']}")
    stale = sorted((set(WITHIN_BOUNDS) | set(EQUIVALENT)) - {m["name"] for m in MUTATIONS})
    if stale:
        print("named as within the bounds or equivalent but not a mutation: " + ", ".join(stale))
    return 1 if survived or broken or stale else 0


if __name__ == "__main__":
    sys.exit(main())
