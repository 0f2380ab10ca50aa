"""The binding declares exactly the C functions of tarsel.h, and Client has a
method for each operation: a function added to the header alone fails here."""

import os
import re

import tarsel
from tarsel._library import LIB


def header_functions() -> "dict[str, bool]":
    """Each function of TARSEL_HEADER, and whether it is an operation on a client."""
    with open(os.environ["TARSEL_HEADER"], encoding="utf-8") as header:
        text = header.read()
    found = re.findall(r"TARSEL_CDECL\s+(tarsel_\w+)\(\s*([^,)]*)([,)])", text)
    return {name: first == "tarsel_client* client" and end == "," for name, first, end in found}


def test_declarations_match_the_header():
    declared = {name for name, function in vars(LIB).items()
                if name.startswith("tarsel_") and function.argtypes is not None}
    header = set(header_functions())
    # (only in the header, only in the binding)
    assert (sorted(header - declared), sorted(declared - header)) == ([], [])


def test_client_has_a_method_for_each_operation():
    operations = [name for name, on_client in header_functions().items() if on_client]
    assert operations
    missing = [name for name in operations if not callable(getattr(tarsel.Client, name[7:], None))]
    assert missing == []
