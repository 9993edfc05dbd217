# SPDX-License-Identifier: MIT
"""A build without HDF5 says so for --format hdf5, before the card is touched."""
import os
import subprocess


def test_the_format_names_what_the_build_lacks(tmp_path):
    done = subprocess.run([os.environ["DQ76180B_LAUNCHER"], os.environ["DQ76180B_TOOL"], "ad", "stream", "--mode", "1",
                           "--samples", "1", "--format", "hdf5", "-o", "x.h5"],
                          cwd=tmp_path, capture_output=True, text=True, timeout=30)
    assert done.returncode == 2
    assert "--format hdf5: this build of dq76180b has no HDF5 output (it was built without libhdf5-dev)" in done.stderr
    assert list(tmp_path.iterdir()) == []
