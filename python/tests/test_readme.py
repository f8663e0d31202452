"""The Python examples of the README and of docs/ run as written (doctest), each
block in a scratch directory of its own. PAYFILE_README names the pages,
separated as PATH is."""

import doctest
import os
import re

import pytest


def pages():
    return [p for p in os.environ.get("PAYFILE_README", "").split(os.pathsep) if p]


def examples():
    """Each example a (page, block) pair, in the pages' order."""
    out = []
    for page in pages():
        with open(page, encoding="utf-8") as f:
            text = f.read()
        out += [(page, block) for block in
                re.findall(r"<!-- python example -->\n```python\n(.*?)```\n", text, re.S)]
    return out


def test_there_are_examples():
    if not pages():
        pytest.skip("PAYFILE_README names no README")
    with_examples = {os.path.basename(page) for page, _ in examples()}
    assert {"README.md", "python.md", "cluster.md"} <= with_examples


@pytest.mark.parametrize("page,block", examples(),
                         ids=[os.path.basename(p) for p, _ in examples()])
def test_a_readme_example(tmp_path, monkeypatch, page, block):
    monkeypatch.chdir(tmp_path)
    name = os.path.basename(page)
    test = doctest.DocTestParser().get_doctest(block, {}, name, page, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    assert runner.failures == 0 and runner.tries > 0
