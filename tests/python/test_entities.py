"""Entities, properties, collections as mappings, the feature table key and the enumerations."""

import collections.abc
import enum
import pickle

import pytest

import hwepoch
from conftest import record

Mode = hwepoch.RestrictionStatus.Mode
US = hwepoch.SwiVariant.us


def test_a_new_status_shows_the_defaults(status):
    assert (status.configFile, status.swiVersionFile) == ("/etc/hwepoch.json", "/etc/swi-version")
    assert (status.maxHwEpoch, status.systemHwEpoch, status.swiFlavor) == ("02.00", "00.00",
                                                                           "DEFAULT")
    assert status.swiVariant is US
    assert [status.serviceAclEnabled, status.globalProtectionModeEnabled, status.pdpModeEnabled,
            status.privateVlanEnabled, status.initialized] == [True, False, True, False, True]
    assert len(status.card) == 0 and len(status.tableMap) == 30


def test_a_property_writes_through_the_setter(status):
    version = status.version
    status.configFile = "/etc/hwepoch.json"  # the value it holds: nothing changes
    assert status.version == version
    status.configFile = "lab"
    assert (status.configFile, status.version) == ("lab", version + 1)
    with pytest.raises(TypeError):
        status.configFile = 3


@pytest.mark.parametrize("entity, attribute, value", [
    (lambda s: s, "systemHwEpoch", "01.00"),
    (lambda s: s, "maxHwEpoch", "01.00"),
    (lambda s: s, "swiVariant", hwepoch.SwiVariant.international),
    (lambda s: s, "swiFlavor", "lab"),
    (lambda s: s, "serviceAclEnabled", False),
    (lambda s: s.card["Supervisor2"], "hwEpoch", "01.00"),
    (lambda s: s.card["Supervisor2"].feature["oldAclsTcam"], "mode", Mode.enabled),
])
def test_a_read_only_attribute_refuses_a_write_by_name(status, entity, attribute, value):
    status.doInsertCardStatus(cardName="Supervisor2", hwEpoch="02.00", prefdlDir=None)
    target = entity(status)
    before, version = getattr(target, attribute), target.version
    cls = type(target).__name__
    with pytest.raises(AttributeError, match=f"^{cls}\\.{attribute} is read-only"):
        setattr(target, attribute, value)
    assert (getattr(target, attribute), target.version) == (before, version)


@pytest.mark.parametrize("variant, accepted", [(None, False), ("international", True)])
def test_a_status_takes_the_variant_and_the_highest_epoch_at_creation(variant, accepted):
    status = hwepoch.Status("status", swiVariant=variant, maxHwEpoch="01.00")
    assert status.maxHwEpoch == "01.00"
    assert status.swiVariant is (hwepoch.SwiVariant.international if variant else US)
    # A card above the highest epoch is refused, except with the international variant.
    status.doInsertCardStatus(cardName="Supervisor2", hwEpoch="02.00", prefdlDir=None)
    assert ("Supervisor2" in status.card) is accepted


def test_constant_attributes_are_read_only():
    info = hwepoch.PrefdlInfo("Linecard1", "0003")
    assert info.prefdl == "0003"
    with pytest.raises(AttributeError):
        info.prefdl = "0004"


def test_collections_are_read_only_mappings(status):
    store = hwepoch.PrefdlDir("prefdl")
    store.prefdlIs("Linecard2", record("02.00"))
    store.prefdlIs("Linecard1", record("01.00"))
    for name in ("Linecard2", "Linecard1"):
        status.doInsertCardStatus(cardName=name, hwEpoch="", prefdlDir=store)

    cards = status.card
    assert isinstance(cards, collections.abc.Mapping)
    assert len(cards) == 2 and "Linecard1" in cards and "Linecard9" not in cards and 3 not in cards
    assert sorted(cards) == ["Linecard1", "Linecard2"]
    assert {name: card.hwEpoch for name, card in cards.items()} == {"Linecard1": "01.00",
                                                                    "Linecard2": "02.00"}
    assert cards["Linecard1"] is cards.get("Linecard1")
    assert cards.get("Linecard9") is None and cards.get("Linecard9", 0) == 0
    with pytest.raises(KeyError):
        cards["Linecard9"]
    with pytest.raises(TypeError):
        cards["Linecard1"] = None
    card = cards["Linecard1"]
    assert card.parent is status and card.fullName.startswith("status/")
    assert sorted(card.feature) == ["loopGuard", "oldAclsTcam", "permitOnlyAclsTcam",
                                    "privateVlan", "vanillaCoPP"]
    # The collection's own operations, by the library's names.
    removed = status.cardDel("Linecard1")
    assert removed is card and removed.parent is None and "Linecard1" not in cards
    assert status.cardDel("Linecard1") is None


def test_the_table_map_is_ordered_by_its_key(status):
    keys = list(status.tableMap)
    assert keys == sorted(keys)
    assert [k.swiVariant for k in keys[:15]] == [US] * 15
    key = hwepoch.EpochTableMapEntry(swiVariant=US, hwEpoch=2,
                                     feature=hwepoch.EpochFeature.oldAclsTcam)
    assert status.tableMap[key] is Mode.disabled
    assert hwepoch.EpochTableMapEntry() not in status.tableMap
    status.tableMapIs(hwepoch.EpochTableMapEntry(), Mode.unknown)
    # A stored `unknown` is a member, not an absent key.
    assert status.tableMap[hwepoch.EpochTableMapEntry()] is Mode.unknown
    assert status.tableMapDel(hwepoch.EpochTableMapEntry()) is Mode.unknown
    with pytest.raises(KeyError):
        status.tableMap[hwepoch.EpochTableMapEntry()]


def test_the_table_map_key_is_a_frozen_ordered_value():
    E = hwepoch.EpochTableMapEntry
    a = E(US, 2, hwepoch.EpochFeature.loopGuard)
    text = ("Value('HwEpoch::EpochTableMapEntry', ** {'swiVariant': 'us', 'hwEpoch': 2, "
            "'feature': 'loopGuard'})")
    assert str(a) == repr(a) == text
    assert E.fromStrep(text) == a and hash(E.fromStrep(text)) == hash(a)
    assert pickle.loads(pickle.dumps(a)) == a
    assert E() < E(hwepoch.SwiVariant.unknown, 1) < a < E(hwepoch.SwiVariant.international)
    assert len({a, E(US, 2, hwepoch.EpochFeature.loopGuard)}) == 1
    assert a != "a" and (a == text) is False
    with pytest.raises(AttributeError):
        a.hwEpoch = 3
    with pytest.raises(hwepoch.RangeException, match="EpochTableMapEntry has no such attribute: x"):
        E.fromStrep("Value('HwEpoch::EpochTableMapEntry', ** {'x': 1})")


def test_enumerations_are_int_enums_with_the_library_names():
    assert issubclass(hwepoch.SwiVariant, enum.IntEnum)
    assert [(m.name, int(m)) for m in hwepoch.SwiVariant] == [("unknown", 0), ("us", 1),
                                                              ("international", 2)]
    assert [m.name for m in Mode] == ["unknown", "enabled", "disabled"]
    assert hwepoch.EpochFeature.vanillaCoPP == 4 and hwepoch.EpochFeature.maxFeature == 5
    assert str(Mode.disabled) == "disabled" and f"{US:>4}" == "  us"


# The refusal names the value given and the enumerators there are.
@pytest.mark.parametrize("value, text", [
    (7, "SwiVariant: '7' is not one of unknown, us, international"),
    (-1, "SwiVariant: '-1' is not one of unknown, us, international"),
    (2**80, f"SwiVariant: '{2**80}' is not one of unknown, us, international"),
    ("US", "SwiVariant: 'US' is not one of unknown, us, international"),
    (hwepoch.EpochFeature.oldAclsTcam, "SwiVariant: 'oldAclsTcam' is not one of unknown, us, international"),
])
def test_a_bad_enumeration_argument_raises_the_library_text(value, text):
    with pytest.raises(hwepoch.RangeException) as caught:
        hwepoch.Status("status", swiVariant=value)
    assert str(caught.value) == text


# The highest epoch takes an epoch as a person writes one; anything else is refused by name (a
# later insertion would otherwise fail without a word).
@pytest.mark.parametrize("value", ["zz", "", " 02.00", "02.00junk", "-1.00", "02", "4294967296.00"])
def test_the_highest_epoch_refuses_what_is_not_an_epoch(value):
    with pytest.raises(hwepoch.RangeException) as caught:
        hwepoch.Status("status", maxHwEpoch=value)
    assert str(caught.value) == f"maxHwEpoch: {value!r} is not a hardware epoch".replace('"', "'")


def test_enumerations_accept_numbers_and_names():
    assert hwepoch.Status("status", swiVariant=2).swiVariant is hwepoch.SwiVariant.international
    assert hwepoch.Status("status", swiVariant="us").swiVariant is US


def test_procedures_take_keyword_arguments(status):
    status.doSetFeatureStatus(epoch="02.00", swiVariant=US)
    assert status.feature["oldAclsTcam"].mode is Mode.disabled
    with pytest.raises(TypeError):
        status.doSetFeatureStatus(epoch="02.00", variant=US)
    assert status.getMaxCardEpoch() == "00.00" and status.isAclTcamRestricted() is False


@pytest.mark.parametrize("call, cls, text", [
    (lambda s: s.doSetFeatureStatus("x", US), hwepoch.RangeException,
     "malformed hardware epoch 'x'"),
    (lambda s: s.doSetFeatureStatus("03.00", US), hwepoch.RangeException, None),
])
def test_a_bad_argument_raises_the_matching_exception(status, call, cls, text):
    with pytest.raises(cls) as caught:
        call(status)
    assert isinstance(caught.value, hwepoch.Error)
    if text is not None:
        assert str(caught.value) == text


def test_reinstantiating_a_record_with_another_text_is_refused():
    store = hwepoch.PrefdlDir("prefdl")
    store.prefdlIs("Linecard1", "0003")
    assert store.prefdlIs("Linecard1", "0003") is store.prefdl["Linecard1"]
    with pytest.raises(hwepoch.NameInUseException) as caught:
        store.prefdlIs("Linecard1", "0004")
    assert str(caught.value) == (
        "Reinstantiating the entity with name 'Linecard1' where constructor parameter attribute "
        "_prefdl has a different value of '0004' than the current value of '0003' not allowed")
    assert store.prefdl["Linecard1"].prefdl == "0003"


def test_records_of_any_bytes_read_back_unchanged():
    raw = b"0003\xff\x00tail"
    info = hwepoch.PrefdlInfo("odd", raw)
    assert info.prefdl.encode("utf-8", "surrogateescape") == raw


def test_a_null_store_is_none(status):
    # A line card needs a store: without one it is refused and nothing changes.
    status.doInsertCardStatus(cardName="Linecard3", hwEpoch="01.00", prefdlDir=None)
    assert "Linecard3" not in status.card
    status.doInsertCardStatus(cardName="Supervisor2", hwEpoch="01.00", prefdlDir=None)
    assert status.card["Supervisor2"].hwEpoch == "01.00"


@pytest.fixture
def trace():
    records = []
    hwepoch.traceEnableIs("HwEpoch/0")
    hwepoch.traceSinkIs(lambda facility, level, text: records.append((facility, level, text)))
    yield records
    hwepoch.traceSinkIs(None)
    hwepoch.traceEnableIs("")


def test_refusals_reach_a_python_trace_sink(status, trace):
    status.doInsertCardStatus(cardName="Supervisor2", hwEpoch="", prefdlDir=None)
    assert ("HwEpoch", 0, "Could not determine HwEpoch of card=Supervisor2") in trace
    assert "Supervisor2" not in status.card
