"""Runs the tool's examples in the README and compares what they print.

Usage: readme_examples.py README TOOL_DIR. Each block after a
"<!-- tool example -->" line holds commands ("$ " lines), each followed by what
it prints. The commands of a block run in order in one scratch directory, with
TOOL_DIR first on the PATH. Lines that name a finding, start with
"balances: " or are a usage error's "Try 'balances --help'..." are expected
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

readme, tool_dir = sys.argv[1], os.path.abspath(sys.argv[2])
with open(readme, encoding="utf-8") as f:
    text = f.read()
blocks = re.findall(r"<!-- tool example -->\n```\n(.*?)```\n", text, re.S)
if not blocks:
    sys.exit("no tool examples in " + readme)
to_stderr = re.compile(r"^(balances: |\S+:\d+:\d+: warning: |Try 'balances --help')")
env = dict(os.environ, PATH=tool_dir + os.pathsep + os.environ.get("PATH", ""), LC_ALL="C")
failed = 0
commands = 0
with tempfile.TemporaryDirectory() as work:
    for block in blocks:
        steps = []
        for line in block.splitlines(keepends=True):
            if line.startswith("$ "):
                steps.append([line[2:], [], []])
            elif steps:
                steps[-1][2 if to_stderr.match(line) else 1].append(line)
            else:
                sys.exit("output before any command in a block: " + line)
        for command, out, err in steps:
            if re.search(r"\bjq\b", command) and shutil.which("jq") is None:
                print("skipped, no jq here: " + command, end="")
                continue
            commands += 1
            r = subprocess.run(["bash", "-c", command], cwd=work, env=env, capture_output=True)
            got_out, got_err = r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")
            if got_out != "".join(out) or got_err != "".join(err):
                failed += 1
                print("$ " + command, end="")
                print("wanted on standard output:\n" + "".join(out))
                print("got:\n" + got_out)
                print("wanted on standard error:\n" + "".join(err))
                print("got:\n" + got_err)
if failed:
    sys.exit("%d of %d README commands printed something else" % (failed, commands))
print("%d README commands in %d examples printed what the README says" % (commands, len(blocks)))
