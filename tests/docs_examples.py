#!/usr/bin/env python3
"""Runs the examples of the documentation, so the pages cannot fall behind the program.

    python3 tests/docs_examples.py --build BUILD_DIR [PAGE.md ...]

Each page (default: README.md and every docs/*.md) runs in a scratch folder
of its own holding a copy of examples/ and a link `build` to the build
folder, its fenced blocks in order:
- ```sh: run by sh -e; it must end with status 0;
- ```toml: a case file; one whose first line is "# file: NAME" is written to
  NAME and must pass `slurrysim check`, any other must read as TOML;
- ```python: run by this Python with the binding on its path.
Blocks of any other kind (text, c, vba) are shown, not run. Every relative
link must name a file of the repository and, with #anchor, one of its
headings; the README must link every page of docs/.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

try:
    import tomllib
except ImportError:  # before Python 3.11: the TOML blocks are then checked by slurrysim only
    tomllib = None

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FENCE = re.compile(r"^```(\w*)[ \t]*\n(.*?)^```[ \t]*$", re.S | re.M)
LINK = re.compile(r"\]\(([^)\s]+)\)")


def blocks(text):
    """The fenced blocks of a page: (kind, body, line of the opening fence)."""
    for m in FENCE.finditer(text):
        yield m.group(1), m.group(2), text.count("\n", 0, m.start()) + 1


def slug(heading):
    """The anchor a Markdown renderer gives a heading."""
    s = heading.strip().lower()
    s = re.sub(r"[^\w\- ]", "", s)
    return s.replace(" ", "-")


def anchors(text):
    outside = FENCE.sub("", text)
    return {slug(m.group(1)) for m in re.finditer(r"^#+\s+(.*)$", outside, re.M)}


def check_links(page, text):
    failures = []
    outside = FENCE.sub("", text)
    for m in LINK.finditer(outside):
        target = m.group(1)
        if re.match(r"^[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.isfile(file):
            failures.append("%s: the link %s names no file" % (os.path.relpath(page, ROOT), target))
            continue
        if anchor and file.endswith(".md"):
            with open(file, encoding="utf-8") as f:
                if anchor not in anchors(f.read()):
                    failures.append("%s: the link %s names no heading of %s"
                                    % (os.path.relpath(page, ROOT), target, os.path.relpath(file, ROOT)))
    return failures


def run_page(page, build, env):
    failures = []
    with open(page, encoding="utf-8") as f:
        text = f.read()
    name = os.path.relpath(page, ROOT)
    failures += check_links(page, text)
    work = tempfile.mkdtemp(prefix="slurrysim-docs-")
    try:
        shutil.copytree(os.path.join(ROOT, "examples"), os.path.join(work, "examples"))
        os.symlink(build, os.path.join(work, "build"))
        for kind, body, line in blocks(text):
            where = "%s:%d (%s block)" % (name, line, kind)
            if kind == "sh":
                cmd = ["sh", "-e", "-c", body]
            elif kind == "python":
                cmd = [sys.executable, "-c", body]
            elif kind == "toml":
                first = body.split("\n", 1)[0]
                m = re.match(r"#\s*file:\s*(\S+)\s*$", first)
                if not m:
                    if tomllib:
                        try:
                            tomllib.loads(body)
                        except tomllib.TOMLDecodeError as e:
                            failures.append("%s: not TOML: %s" % (where, e))
                    continue
                with open(os.path.join(work, m.group(1)), "w", encoding="utf-8") as f:
                    f.write(body)
                cmd = ["slurrysim", "check", "--no-warnings", m.group(1)]
            else:
                continue
            p = subprocess.run(cmd, cwd=work, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, timeout=600)
            if p.returncode != 0:
                failures.append("%s: exit status %d\n--- block:\n%s--- output:\n%s"
                                % (where, p.returncode, body, p.stdout[-4000:]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True, help="the build folder (holding app/slurrysim)")
    ap.add_argument("pages", nargs="*")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    docs = sorted(os.path.join(ROOT, "docs", f) for f in os.listdir(os.path.join(ROOT, "docs"))
                  if f.endswith(".md"))
    pages = [os.path.abspath(p) for p in a.pages] or [os.path.join(ROOT, "README.md")] + docs
    env = dict(os.environ)
    env["PATH"] = os.path.join(build, "app") + os.pathsep + env.get("PATH", "")
    env["PYTHONPATH"] = os.path.join(ROOT, "python")
    env.setdefault("SLURRYSIM_LIB", os.path.join(build, "libslurrysim.so"))
    env.setdefault("SLURRYSIM_CLI", os.path.join(build, "app", "slurrysim"))

    failures = []
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    for d in docs:
        rel = os.path.relpath(d, ROOT)
        if "](%s" % rel not in readme:
            failures.append("README.md: no link to %s" % rel)
    for page in pages:
        found = run_page(page, build, env)
        print("%s: %s" % (os.path.relpath(page, ROOT), "ok" if not found else "%d failed" % len(found)))
        failures += found
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
