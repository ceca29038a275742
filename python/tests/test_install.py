"""cmake --install puts the module where the interpreter it is built for finds it."""

import os
import site
import subprocess
import sys


def test_the_installed_module_imports_from_the_site_directory(tmp_path):
    relative = os.environ["VORNSTORE_PYTHON_DIR"]
    # The README installs into /usr/local, whose directory is on the interpreter's own path.
    assert os.path.join("/usr/local", relative) in site.getsitepackages()
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", os.environ["VORNSTORE_BUILD"], "--component", "python",
                    "--prefix", str(prefix)], check=True, capture_output=True)
    site_dir = prefix / relative
    assert sorted(p.name for p in site_dir.iterdir()) == sorted(
        [os.path.basename(os.environ["VORNSTORE_MODULE"]), "vornstore.pyi"])
    env = dict(os.environ, PYTHONPATH=str(site_dir))
    out = subprocess.run([sys.executable, "-c", "import vornstore; print(vornstore.__file__)"],
                         env=env, check=True, capture_output=True, text=True).stdout
    assert out.strip().startswith(str(site_dir))
