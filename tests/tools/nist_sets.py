"""NIST's StRD polynomial sets, as the tests and the benchmark read them:
each .dat file's header (the certified values) and its data lines, written
out as a file polyfit reads (y in column 1, x in column 2)."""
import os

# each set with the degree NIST certifies
SETS = {"Pontius": 2, "Filip": 10, "Wampler1": 5, "Wampler2": 5, "Wampler3": 5,
        "Wampler4": 5, "Wampler5": 5}


def data_file(datadir, name, scratch):
    """(the data's path in scratch, the header's lines, the data's rows of texts)."""
    with open(os.path.join(datadir, name + ".dat"), newline="") as f:
        lines = f.read().replace("\r\n", "\n").split("\n")
    start = next(i for i, l in enumerate(lines) if l.startswith("Data:") and " y " in l + " ")
    path = os.path.join(scratch, name + ".txt")
    with open(path, "w") as f:
        f.write("\n".join(lines[start + 1:]))
    rows = [l.split() for l in lines[start + 1:] if l.strip()]
    return path, lines[:start], rows
