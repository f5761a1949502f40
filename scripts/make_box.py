#!/usr/bin/env python3
"""Writes a small lit box as an OpenSceneGraph .osgt file, for the demo before a building exists."""
import sys
print("make_box.py is replaced by the sample-building generator", file=sys.stderr)
sys.exit(1)
