"""The README's Python examples run as written (doctest), in a scratch directory."""

import doctest
import os
import re

import pytest


def examples():
    readme = os.environ.get("PAYFILE_README", "")
    if not readme:
        return []
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    return re.findall(r"<!-- python example -->\n```python\n(.*?)```\n", text, re.S)


def test_there_are_examples():
    if not os.environ.get("PAYFILE_README"):
        pytest.skip("PAYFILE_README names no README")
    assert examples()


@pytest.mark.parametrize("block", examples(), ids=lambda b: "example")
def test_a_readme_example(tmp_path, monkeypatch, block):
    monkeypatch.chdir(tmp_path)
    test = doctest.DocTestParser().get_doctest(block, {}, "README", "README.md", 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    assert runner.failures == 0 and runner.tries > 0
