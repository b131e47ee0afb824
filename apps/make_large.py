#!/usr/bin/env python3
"""Writes large.zelapp: 1000 constants, each through a gain of its own, summed
in groups of 50 into 20 outputs: 2020 parameters, 2020 signals."""
import json
import pathlib

COUNT = 1000
GROUPS = 20

lines = []
for i in range(COUNT):
    lines.append({"name": f"c{i}", "type": "constant", "params": {"value": i}})
    lines.append({"name": f"g{i}", "type": "gain", "input": f"c{i}", "params": {"K": 1 + i % 7}})
per = COUNT // GROUPS
for g in range(GROUPS):
    lines.append({"name": f"s{g}", "type": "sum", "inputs": [f"g{i}" for i in range(g * per, (g + 1) * per)]})
    lines.append({"name": f"Out{g}", "type": "output", "input": f"s{g}"})

blocks = ",\n".join("    " + json.dumps(b, separators=(",", ":")) for b in lines)
text = ('{\n  "description": "2020 parameters and 2020 signals, made by make_large.py",\n'
        '  "sampleTime": 0.001,\n  "blocks": [\n' + blocks + "\n  ]\n}\n")
pathlib.Path(__file__).with_name("large.zelapp").write_text(text)
