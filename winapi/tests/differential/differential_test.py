"""The Linux layer against Windows (Wine), call by call.

Runs the same probe program built for Linux (with the layer) and for Windows
(under Wine; WINEPREFIX as CTest sets it), compares their answers row by row
and fails on every row that differs unless the kept list names it. It prints
the counts: rows, equal, kept differences, unexpected differences; and the
kept rows that now agree, so the list can be trimmed.

The Linux probe comes from the linux preset's build tree, which
scripts/test.sh builds before the Windows presets. When it is missing the
test fails, saying so: a comparison with one side missing proves nothing.
conftest.py names the options.
"""

import os
import subprocess
import sys
import tempfile

import pytest


def parse_table(text, who):
    rows = {}
    order = []
    for line in text.replace("\r\n", "\n").split("\n"):
        if not line:
            continue
        name, tab, answer = line.partition("\t")
        if not tab:
            pytest.fail(f"the {who} probe printed a line that is no row: {line!r}")
        if name in rows:
            pytest.fail(f"the {who} probe printed row {name} twice")
        rows[name] = answer
        order.append(name)
    return rows, order


def read_kept(path):
    kept = {}
    with open(path, encoding="utf-8") as listing:
        for line in listing:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, _, reason = line.partition(" ")
            if not reason.strip():
                pytest.fail(f"kept row {name} in {path} gives no reason")
            kept[name] = reason.strip()
    return kept


def run(command, env, who):
    try:
        result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=600)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the {who} probe did not finish in 600 s")
    if result.returncode != 0:
        sys.stderr.write(result.stderr.decode("utf-8", "replace"))
        pytest.fail(f"the {who} probe exited with {result.returncode}")
    return result.stdout.decode("utf-8", "replace")


@pytest.fixture(scope="module")
def options(request):
    return request.config.option


def test_every_row_agrees_or_is_kept(options):
    if not os.access(options.linux_probe, os.X_OK):
        pytest.fail(f"the Linux probe {options.linux_probe} is missing: build the linux preset "
                    "first (cmake --preset linux && cmake --build --preset linux); "
                    "scripts/test.sh builds it before the Windows presets")
    kept = read_kept(options.kept)

    with tempfile.TemporaryDirectory(prefix="qavorin-differential-") as directory:
        linux_env = dict(os.environ, QAVORIN_REGISTRY_DIR=os.path.join(directory, "registry"),
                         TMPDIR=directory)
        linux, order = parse_table(run([options.linux_probe], linux_env, "Linux"), "Linux")
    windows, windows_order = parse_table(run([options.wine, options.windows_probe],
                                             dict(os.environ), "Windows"), "Windows")

    equal, kept_rows, unexpected, agreeing_kept = [], [], [], []
    for name in order + [n for n in windows_order if n not in linux]:
        ours = linux.get(name, "<no row>")
        theirs = windows.get(name, "<no row>")
        if ours == theirs:
            equal.append(name)
            if name in kept:
                agreeing_kept.append(name)
        elif name in kept:
            kept_rows.append(name)
            print(f"kept     {name}: Linux {ours!r}, Windows {theirs!r} ({kept[name]})")
        else:
            unexpected.append(f"DIFFERS  {name}: Linux {ours!r}, Windows {theirs!r}")
            print(unexpected[-1])
    for name in agreeing_kept:
        print(f"note: kept row {name} agrees now; it can leave the kept list")
    for name in sorted(set(kept) - set(linux) - set(windows)):
        print(f"note: kept row {name} is in no table")
    total = len(equal) + len(kept_rows) + len(unexpected)
    print(f"{total} rows: {len(equal)} equal, {len(kept_rows)} kept differences, "
          f"{len(unexpected)} unexpected differences")
    assert not unexpected, "\n".join(unexpected)
