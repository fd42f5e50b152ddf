"""The generic interface (get, set, call) agrees with the typed API, attribute by attribute."""

import pytest

import hwepoch
from conftest import record

US = hwepoch.SwiVariant.us
STATUS = hwepoch.typeNode("HwEpoch::Status")
# The framework's replication hooks are not attributes a user reads.
ATTRIBUTES = [a for a in STATUS.attributes if not a.name.startswith("kiv")]
GENERIC_WRITABLE = {"configFile", "swiVersionFile", "initialized"}

# An argument for each parameter name of the procedures of Status and StatusBase.
ARGUMENTS = {"cardName": "Linecard3", "featureName": "oldAclsTcam", "hwEpoch": "",
             "epoch": "02.00", "swiVariant": US, "variant": US, "flavor": "DEFAULT"}


def built():
    store = hwepoch.PrefdlDir("prefdl")
    store.prefdlIs("Linecard3", record("02.00"))
    store.prefdlIs("Linecard1", record("01.00"))
    status = hwepoch.Status("status")
    for name in ("Linecard1", "Linecard3"):
        status.doInsertCardStatus(name, "", store)
    return status, store


def snapshot(status):
    """Everything a user can read of a Status through the typed API."""
    scalars = {a.name: getattr(status, a.name) for a in ATTRIBUTES
               if not a.isProcedure and not a.isCollection}
    cards = {n: (c.hwEpoch, {f: m.mode for f, m in c.feature.items()})
             for n, c in status.card.items()}
    return (scalars, cards, list(status.tableMap.items()),
            {f: m.mode for f, m in status.feature.items()})


def test_every_attribute_is_registered_and_reachable():
    assert {a.name for a in ATTRIBUTES} >= {"configFile", "card", "tableMap",
                                            "doInsertCardStatus", "handleInitialized", "feature"}


@pytest.mark.parametrize("attr", [a for a in ATTRIBUTES if not a.isProcedure],
                         ids=lambda a: a.name)
def test_get_agrees_with_the_typed_read(attr):
    status, _ = built()
    typed = getattr(status, attr.name)
    for key in (attr.name, attr.id):
        got = status.get(key)
        if attr.isCollection:
            assert list(got.items()) == list(typed.items())
            first = next(iter(typed))
            assert status.get(key, first) == typed[first]
        else:
            assert got == typed and type(got) is type(typed)


@pytest.mark.parametrize("attr", [a for a in ATTRIBUTES
                                  if not a.isProcedure and not a.isCollection
                                  and a.name not in ("name", "parent")],
                         ids=lambda a: a.name)
def test_set_agrees_with_the_typed_write(attr):
    typed, _ = built()
    generic, _ = built()
    epoch = attr.name.endswith("HwEpoch")  # an epoch attribute takes only an epoch
    value = {bool: lambda v: not v, str: lambda v: "03.00" if epoch else v + "x"}.get(
        type(getattr(typed, attr.name)), lambda v: hwepoch.SwiVariant(2))
    new = value(getattr(typed, attr.name))
    if attr.name in GENERIC_WRITABLE:
        generic.set(attr.name, new)
        setattr(typed, attr.name, new)
        assert snapshot(generic) == snapshot(typed)
    else:
        # Only the system's procedures set it: the generic interface and the property both
        # refuse, and nothing changes.
        with pytest.raises(hwepoch.OpNotSupportedException) as caught:
            generic.set(attr.name, new)
        assert caught.value.name == attr.name and caught.value.code == 128
        assert str(caught.value) == f"operation 128 not supported by {attr.name}"
        with pytest.raises(AttributeError, match=f"{attr.name} is read-only"):
            setattr(typed, attr.name, new)
        assert snapshot(generic) == snapshot(typed)


@pytest.mark.parametrize("attr", [a for a in ATTRIBUTES if a.isProcedure], ids=lambda a: a.name)
def test_call_agrees_with_the_typed_method(attr):
    typed, typed_store = built()
    generic, generic_store = built()

    def args(store):
        return [store if n == "prefdlDir" else ARGUMENTS[n] for n, _ in attr.args]

    expected = getattr(typed, attr.name)(*args(typed_store))
    assert generic.call(attr.name, *args(generic_store)) == expected
    assert snapshot(generic) == snapshot(typed)


def test_the_map_through_the_generic_interface(status):
    key = hwepoch.EpochTableMapEntry(US, 2, hwepoch.EpochFeature.oldAclsTcam)
    assert status.get("tableMap", key) is hwepoch.RestrictionStatus.Mode.disabled
    assert status.get("tableMap", hwepoch.EpochTableMapEntry()) is hwepoch.RestrictionStatus.Mode.unknown
    status.set("tableMap", "enabled", key=key)
    assert status.tableMap[key] is hwepoch.RestrictionStatus.Mode.enabled
    assert list(status.get("tableMap")) == list(status.tableMap)


# The text says what was wrong; `name` keeps the name the request failed on.
@pytest.mark.parametrize("request_, cls, text", [
    (lambda s: s.call("doGetRestrictionMode", "Linecard3", "x", "y"),
     hwepoch.UnknownArgException, "too many arguments for doGetRestrictionMode"),
    (lambda s: s.call("doGetRestrictionMode", "Linecard3"), hwepoch.TypeException,
     "missing or ill-typed value: expected featureName"),
    (lambda s: s.call("doGetRestrictionMode"), hwepoch.TypeException,
     "missing or ill-typed value: expected cardName"),
    (lambda s: s.call("doSetFeatureStatus", "02.00", "USA"), hwepoch.RangeException,
     "SwiVariant: 'USA' is not one of unknown, us, international"),
    (lambda s: s.call("doSetFeatureStatus", "2", US), hwepoch.RangeException,
     "malformed hardware epoch '2'"),
    (lambda s: s.get("swiVersionFile", "x"), hwepoch.BadIndexAttrException,
     "attribute swiVersionFile takes no index"),
    (lambda s: s.get("cards"), hwepoch.UnknownAttrException, "no attribute cards"),
    (lambda s: s.get(-1), hwepoch.UnknownAttrException, "no attribute -1"),
    (lambda s: s.get(2**40), hwepoch.UnknownAttrException, f"no attribute {2**40}"),
    (lambda s: s.get(True), TypeError, None),
    (lambda s: s.set("configFile", 3), hwepoch.TypeException, None),
    (lambda s: s.set("configFile", None), hwepoch.TypeException,
     "missing or ill-typed value: expected configFile"),
    (lambda s: s.call("handleInitialized", "x"), hwepoch.UnknownArgException,
     "too many arguments for handleInitialized"),
])
def test_a_bad_generic_request_raises_the_library_exception(status, request_, cls, text):
    before = snapshot(status)
    with pytest.raises(cls) as caught:
        request_(status)
    assert isinstance(caught.value, hwepoch.Error) or cls is TypeError
    if text is not None:
        assert str(caught.value) == text
    assert snapshot(status) == before


def test_a_none_store_passes_a_null_directory(status):
    status.call("doInsertCardStatus", "Supervisor2", "01.00", None)
    assert status.get("card", "Supervisor2").get("hwEpoch") == "01.00"
