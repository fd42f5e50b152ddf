"""The type stubs written at build time follow the module."""

import ast
import pathlib

import pytest

import hwepoch

STUB = pathlib.Path(hwepoch.__file__).with_name("__init__.pyi")


@pytest.mark.skipif(not STUB.exists(), reason="a sanitizer build has no stubs")
def test_the_stubs_name_every_attribute_of_every_entity_type():
    tree = ast.parse(STUB.read_text())
    classes = {n.name: n for n in ast.walk(tree) if isinstance(n, ast.ClassDef)}
    for name in ("RestrictionStatus", "StatusBase", "CardStatus", "PrefdlInfo", "PrefdlDir",
                 "Status"):
        declared = set()
        for node in classes[name].body:
            if isinstance(node, ast.FunctionDef):
                declared.add(node.name)
            elif isinstance(node, ast.AnnAssign):
                declared.add(node.target.id)
        t = hwepoch.typeNode("HwEpoch::" + name)
        inherited = {a.name for a in t.base.attributes} | {"fwkKey", "kivHasAttrLogInterface"}
        own = [a.name for a in t.attributes if a.name not in inherited]
        assert own and set(own) <= declared, name
    signature = next(n for n in classes["Status"].body
                     if isinstance(n, ast.FunctionDef) and n.name == "doInsertCardStatus")
    assert [a.arg for a in signature.args.args] == ["self", "cardName", "hwEpoch", "prefdlDir"]
