"""Runs the tool's examples in the README and the pages of docs/ and compares
what they print.

Usage: readme_examples.py TOOL_DIR PAGE... Each block after a
"<!-- tool example -->" line holds commands ("$ " lines), each followed by what
it prints. The commands of every block of every PAGE run in order, the pages
in the order given, in one scratch directory, with TOOL_DIR first on the PATH,
so that a page's examples may use the files that an earlier page's made. Lines
that name a finding, start with "balances: " or are a usage error's "Try 'balances --help'..." are expected
on standard error, the others on standard output: the two are compared apart,
since a pipe does not keep their order. A command that runs jq is skipped
where jq is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

tool_dir, pages = os.path.abspath(sys.argv[1]), sys.argv[2:]
blocks = []
for page in pages:
    with open(page, encoding="utf-8") as f:
        text = f.read()
    found = re.findall(r"<!-- tool example -->\n```\n(.*?)```\n", text, re.S)
    if not found and os.path.basename(page) == "README.md":
        sys.exit("no tool examples in " + page)
    blocks += [(page, block) for block in found]
if not blocks:
    sys.exit("no tool examples in " + " ".join(pages))
to_stderr = re.compile(r"^(balances: |\S+:\d+:\d+: warning: |Try 'balances --help')")
env = dict(os.environ, PATH=tool_dir + os.pathsep + os.environ.get("PATH", ""), LC_ALL="C")
failed = 0
commands = 0
with tempfile.TemporaryDirectory() as work:
    for page, block in blocks:
        steps = []
        for line in block.splitlines(keepends=True):
            if line.startswith("$ "):
                steps.append([line[2:], [], []])
            elif steps:
                steps[-1][2 if to_stderr.match(line) else 1].append(line)
            else:
                sys.exit("%s: output before any command in a block: %s" % (page, line))
        for command, out, err in steps:
            if re.search(r"\bjq\b", command) and shutil.which("jq") is None:
                print("skipped, no jq here: " + command, end="")
                continue
            commands += 1
            r = subprocess.run(["bash", "-c", command], cwd=work, env=env, capture_output=True)
            got_out, got_err = r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")
            if got_out != "".join(out) or got_err != "".join(err):
                failed += 1
                print("%s: $ %s" % (page, command), end="")
                print("wanted on standard output:\n" + "".join(out))
                print("got:\n" + got_out)
                print("wanted on standard error:\n" + "".join(err))
                print("got:\n" + got_err)
if failed:
    sys.exit("%d of %d documented commands printed something else" % (failed, commands))
print("%d documented commands in %d examples of %d pages printed what the pages say"
      % (commands, len(blocks), len(pages)))
