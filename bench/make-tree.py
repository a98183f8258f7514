#!/usr/bin/env python3
"""make-tree.py DIR FOLDERS FILES: a fresh tree of FOLDERS folders with FILES small files each."""
import os
import shutil
import sys

root, folders, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
shutil.rmtree(root, ignore_errors=True)
for f in range(folders):
    folder = os.path.join(root, f"folder{f:03}")
    os.makedirs(folder)
    for n in range(files):
        with open(os.path.join(folder, f"file{n:04}.dat"), "wb") as out:
            out.write(b"x" * 100)
