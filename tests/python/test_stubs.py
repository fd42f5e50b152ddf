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


@pytest.mark.skipif(not STUB.exists(), reason="a sanitizer build has no stubs")
def test_the_stubs_type_read_only_attributes_as_read_only_properties():
    tree = ast.parse(STUB.read_text())
    classes = {n.name: n for n in ast.walk(tree) if isinstance(n, ast.ClassDef)}

    def declared(cls, name):
        for node in classes[cls].body:
            if isinstance(node, ast.FunctionDef) and node.name == name:
                return "property" if [d.id for d in node.decorator_list] == ["property"] else None
            if isinstance(node, ast.AnnAssign) and node.target.id == name:
                return "writable"
        return None

    assert [declared("CardStatus", "hwEpoch"), declared("Status", "systemHwEpoch"),
            declared("Status", "swiVariant"), declared("RestrictionStatus", "mode")] == [
                "property"] * 4
    assert [declared("Status", "configFile"), declared("Status", "initialized")] == [
        "writable"] * 2
