"""The type registry, as the module lists it."""

import hwepoch


def test_types_lists_the_ten_types_of_the_library():
    names = [t.qualifiedName for t in hwepoch.types()]
    assert sorted(n for n in names if n.startswith("HwEpoch::")) == sorted([
        "HwEpoch::Status", "HwEpoch::PrefdlDir", "HwEpoch::PrefdlInfo", "HwEpoch::CardStatus",
        "HwEpoch::StatusBase", "HwEpoch::EpochTableMapEntry", "HwEpoch::EpochFeature",
        "HwEpoch::SwiVariant", "HwEpoch::RestrictionStatus", "HwEpoch::RestrictionStatus::Mode"])


def test_a_type_describes_its_attributes():
    status = hwepoch.typeNode("HwEpoch::Status")
    assert status.base.qualifiedName == "HwEpoch::StatusBase" and status.isEntity
    insert = status.attr("doInsertCardStatus")
    assert insert.id == 394 and insert.isProcedure
    assert insert.args == [("cardName", "Kiv::String"), ("hwEpoch", "Kiv::String"),
                           ("prefdlDir", "HwEpoch::PrefdlDir")]
    assert status.attr(396).type.qualifiedName == "HwEpoch::RestrictionStatus::Mode"
    assert status.attr("card").isCollection and status.attr("nothing") is None
    assert hwepoch.typeNode("HwEpoch::Nothing") is None


def test_an_entity_answers_its_own_type():
    assert hwepoch.Status("s").type is hwepoch.typeNode("HwEpoch::Status")
    assert hwepoch.CardStatus("c").type.base.qualifiedName == "HwEpoch::StatusBase"


def _described(doc):
    """Whether a docstring says something beyond pybind11's signature lines."""
    import re
    signature = re.compile(r"^\w+\(.*\)( -> .*)?$")
    return any(line.strip() and not signature.match(line.strip())
               and line.strip() != "Overloaded function." for line in (doc or "").splitlines())


def test_help_describes_every_property_and_method():
    import enum
    import inspect
    missing = []
    for name, cls in vars(hwepoch).items():
        if name.startswith("_") or not isinstance(cls, type) or issubclass(cls, BaseException):
            continue
        for attr in dir(cls):
            value = inspect.getattr_static(cls, attr)
            if attr.startswith("_") or isinstance(value, (type, enum.Enum)):
                continue
            if not _described(value.__doc__):
                missing.append(f"{name}.{attr}")
    for name, value in vars(hwepoch).items():
        if callable(value) and not isinstance(value, type) and not name.startswith("_"):
            if not _described(value.__doc__):
                missing.append(name)
    assert missing == []
    # The rows' own texts, as the tables give them.
    assert "highest card epoch accepted" in hwepoch.Status.maxHwEpoch.__doc__
    assert "best source of its epoch" in hwepoch.Status.doInsertCardStatus.__doc__
