"""The README's Python example, run on the sample course file, prints what the README shows."""

import csv
import os
import re
import subprocess
import sys


def block_after(readme, marker):
    m = re.search(re.escape(marker) + r"\n```[a-z]*\n(.*?)```", readme, re.S)
    assert m, f"README has no block after {marker}"
    return m.group(1)


def test_the_readme_example_on_the_sample(in_tmp):
    source = os.environ["VORNSTORE_SOURCE"]
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    subprocess.run([os.path.join(source, "tools", "make_sample.sh"), os.environ["VORNSTORE_BUILD"],
                    str(in_tmp)], check=True)
    (in_tmp / "courses.py").write_text(block_after(readme, "<!-- example: courses.py -->"))
    out = subprocess.run([sys.executable, "courses.py"], check=True, capture_output=True,
                         text=True).stdout
    assert out == block_after(readme, "<!-- output: courses.py -->")
    with open("courses.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    assert len(rows) == 20 and rows[1]["cnum"] == "ACC205" and rows[1]["pucost"] == "47.5"
