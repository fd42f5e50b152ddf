#!/usr/bin/env python3
"""Writes the type stubs of the hwepoch package from the built module.

    stubgen.py <output .pyi>

Run by the build after the extension is linked, with the build's package first on sys.path. The
stubs follow the module as it is: every class, property, method and function with the types of
its pybind11 signature, the enumerations with their members, and each collection view as a
Mapping from its key type to its member type as the type registry describes them. So a new
attribute in a table appears in the stubs without any change here.
"""

import enum
import inspect
import os
import re
import sys

# The package beside this script is the source of the built one, without its extension.
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != os.path.dirname(os.path.abspath(__file__))]
import hwepoch  # noqa: E402

PRIVATE = "hwepoch._hwepoch."
SIGNATURE = re.compile(r"^\w*\((?P<params>.*)\)\s*->\s*(?P<result>.+)$")
HEADER = '''# Type stubs of the hwepoch package, written from the built module by python/stubgen.py.
import enum
from types import TracebackType
from typing import (Any, Callable, Iterator, List, Mapping, NamedTuple, Optional, Tuple, Type,
                    TypeVar, Union)

_Self = TypeVar("_Self")

'''

# How the registry's type names read in Python.
REGISTRY_TYPES = {
    "Kiv::Name": "str",
    "Kiv::String": "str",
    "bool": "bool",
    "U32": "int",
    "HwEpoch::RestrictionStatus::Mode": "RestrictionStatus.Mode",
}


# pybind11's names of Python types that are no type of their own in a stub.
PYBIND_TYPES = {"object": "Any", "handle": "Any", "function": "Callable[..., Any]",
                "list": "List[Any]", "tuple": "Tuple[Any, ...]", "args": "Any", "kwargs": "Any"}

# Where the library takes an enumerator, it takes a member, a number or a name.
ENUMS = ("SwiVariant", "EpochFeature", "RestrictionStatus.Mode")


def clean(text):
    text = text.replace(PRIVATE, "").replace("hwepoch.", "")
    return PYBIND_TYPES.get(text, text)


def parameter_type(text):
    text = clean(text)
    return f"Union[{text}, int, str]" if text in ENUMS else text


def split_params(text):
    """The parameters of a signature, split at the commas outside brackets."""
    params, depth, current = [], 0, ""
    for ch in text:
        if ch in "[(<":
            depth += 1
        elif ch in "])>":
            depth -= 1
        if ch == "," and depth == 0:
            params.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        params.append(current.strip())
    return params


def signature(obj, name, is_method):
    """The stub line of a pybind11 function: `def name(...) -> T: ...`."""
    doc = (obj.__doc__ or "").strip().splitlines()
    match = SIGNATURE.match(doc[0]) if doc else None
    if not match:
        return f"def {name}(*args: Any, **kwargs: Any) -> Any: ..."
    params = []
    for i, p in enumerate(split_params(match.group("params"))):
        if p == "*":  # the keyword-only marker
            params.append(p)
            continue
        if p.startswith("*"):
            params.append(p.split(":")[0] + ": Any")
            continue
        pname, _, rest = p.partition(":")
        ptype, _, default = rest.partition("=")
        if is_method and i == 0:
            params.append("self")
        else:
            params.append(f"{pname.strip()}: {parameter_type(ptype.strip())}" +
                          (" = ..." if default else ""))
    return f"def {name}({', '.join(params)}) -> {clean(match.group('result').strip())}: ..."


def property_type(prop):
    doc = (prop.fget.__doc__ or "").strip().splitlines()
    match = SIGNATURE.match(doc[0]) if doc else None
    return clean(match.group("result").strip()) if match else "Any"


def registry_type(entity_cls, attribute):
    """Key and member type of a collection attribute, from the type registry."""
    descriptor = hwepoch.typeNode("HwEpoch::" + entity_cls.__name__)
    attr = descriptor.attr(attribute) if descriptor else None
    if attr is None:
        return "Any", "Any"

    def name(t):
        q = t.qualifiedName
        return REGISTRY_TYPES.get(q, q.replace("HwEpoch::", "").replace("::", "."))

    return name(attr.keyType) if attr.keyType else "str", name(attr.type)


def emit_enum(cls, indent):
    lines = [f"{indent}class {cls.__name__}(enum.IntEnum):"]
    lines += [f"{indent}    {m.name} = {int(m)}" for m in cls]
    return lines


def annotation(text):
    """An annotation of the package's Python part as the stubs write it: its private aliases of
    the typing names ("_Optional") by their own names."""
    text = getattr(text, "__forward_arg__", text)  # a named tuple's field: a ForwardRef
    return re.sub(r"\b_(Any|Deque|Iterator|Optional)\b", r"\1", str(text))


def emit_namedtuple(cls):
    # The package writes its named tuples with annotations (texts, under postponed evaluation).
    hints = getattr(cls, "__annotations__", {})
    return [f"class {cls.__name__}(NamedTuple):"] + [
        f"    {f}: {annotation(hints.get(f, 'Any'))}" for f in cls._fields]


def emit_function(func):
    """A function of the package's Python part, from its annotations."""
    sig = inspect.signature(func)
    params = []
    for p in sig.parameters.values():
        text = p.name + (f": {annotation(p.annotation)}" if p.annotation is not p.empty else ": Any")
        params.append(text + (" = ..." if p.default is not p.empty else ""))
    result = annotation(sig.return_annotation) if sig.return_annotation is not sig.empty else "Any"
    return f"def {func.__name__}({', '.join(params)}) -> {result}: ..."


def emit_class(cls, indent="", views=None):
    bases = [clean(b.__qualname__) for b in cls.__bases__
             if b.__module__.startswith("hwepoch") and b.__name__ != "pybind11_object"]
    if issubclass(cls, BaseException):
        bases = [b.__name__ for b in cls.__bases__]
    if views and cls.__name__ in views:
        bases = ["Mapping[%s, %s]" % views[cls.__name__]]
    lines = [f"{indent}class {cls.__name__}({', '.join(bases)}):" if bases
             else f"{indent}class {cls.__name__}:"]
    if cls.__doc__ and not issubclass(cls, BaseException) and not cls.__doc__.startswith(cls.__name__):
        lines.append(f'{indent}    """{cls.__doc__.strip()}"""')
    body = []
    if issubclass(cls, BaseException) and "exceptionId" in cls.__dict__:
        body += [f"{indent}    exceptionId: int", f"{indent}    name: str"]
        if cls.__name__ == "OpNotSupportedException":  # set on each instance by the module
            body += [f"{indent}    code: int", f"{indent}    viaIterator: bool"]
    inner_views = {}
    for name, value in cls.__dict__.items():
        if isinstance(value, property):
            inner_views[property_type(value).split(".")[-1]] = registry_type(cls, name)
    is_view = bool(views) and cls.__name__ in views
    if is_view:
        key, member = views[cls.__name__]
        body += [f"{indent}    def __getitem__(self, key: {key}) -> {member}: ...",
                 f"{indent}    def __iter__(self) -> Iterator[{key}]: ...",
                 f"{indent}    def __len__(self) -> int: ..."]
    if "__enter__" in cls.__dict__:
        body += [f"{indent}    def __enter__(self: _Self) -> _Self: ...",
                 f"{indent}    def __exit__(self, kind: Optional[Type[BaseException]], "
                 "value: Optional[BaseException], traceback: Optional[TracebackType]) -> bool: ..."]
    for name, value in cls.__dict__.items():
        if name.startswith("_") and name != "__init__":
            continue
        if is_view:
            continue  # Mapping says the rest
        if name == "__init__" and not SIGNATURE.match(
                ((value.__doc__ or "").strip().splitlines() or [""])[0]):
            continue  # made by the module only
        if isinstance(value, type) and issubclass(value, enum.Enum):
            body += emit_enum(value, indent + "    ")
        elif isinstance(value, type):
            if name in inner_views or not views:
                body += emit_class(value, indent + "    ", inner_views)
        elif isinstance(value, property):
            t = property_type(value)
            # A read-only attribute's setter only refuses (python/BindRows.h).
            if value.fset is None or getattr(value.fset, "__name__", "") == "readOnly":
                body += [f"{indent}    @property", f"{indent}    def {name}(self) -> {t}: ..."]
            else:
                body.append(f"{indent}    {name}: {t}")
        elif isinstance(value, staticmethod) or type(value).__name__ == "builtin_function_or_method":
            body += [f"{indent}    @staticmethod",
                     f"{indent}    " + signature(getattr(cls, name), name, False)]
        elif callable(value):
            body.append(f"{indent}    " + signature(value, name, True))
    return lines + (body or [f"{indent}    ..."])


def main(out_path):
    lines = [HEADER.rstrip("\n"), ""]
    members = [(n, v) for n, v in vars(hwepoch).items() if not n.startswith("_")]
    order = sorted(members, key=lambda nv: (
        0 if isinstance(nv[1], type) and issubclass(nv[1], BaseException) else
        1 if isinstance(nv[1], type) and issubclass(nv[1], enum.Enum) else
        2 if isinstance(nv[1], type) else 3))
    done = set()

    def emit(cls):
        if cls in done:
            return
        for base in cls.__bases__:
            if base.__module__ == "hwepoch" and base in dict(members).values():
                emit(base)
        done.add(cls)
        lines.extend(emit_class(cls))
        lines.append("")

    for name, value in order:
        if isinstance(value, type) and issubclass(value, tuple) and hasattr(value, "_fields"):
            lines.extend(emit_namedtuple(value))
            lines.append("")
        elif inspect.isfunction(value):
            lines.append(emit_function(value))
        elif isinstance(value, type) and issubclass(value, enum.Enum):
            lines.extend(emit_enum(value, ""))
            lines.append("")
        elif isinstance(value, type):
            emit(value)
        elif callable(value):
            lines.append(signature(value, name, False))
    text = "\n".join(lines).rstrip() + "\n"
    with open(out_path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv[1])
