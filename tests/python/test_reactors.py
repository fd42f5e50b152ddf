"""Python callables as reactors."""

import sys

import pytest

import hwepoch
from conftest import record


@pytest.fixture
def store():
    s = hwepoch.PrefdlDir("prefdl")
    s.prefdlIs("Linecard3", record("01.00"))
    return s


def test_a_reactor_hears_a_card_insertion_once(status, store):
    heard = []
    with status.on("card", heard.append) as handle:
        assert handle.active and handle.attribute == "card" and handle.entity is status
        status.doInsertCardStatus(cardName="Linecard3", hwEpoch="", prefdlDir=store)
        status.doInsertCardStatus(cardName="Linecard3", hwEpoch="", prefdlDir=store)
    assert heard == ["Linecard3"]
    assert not handle.active and handle.entity is None
    status.cardDel("Linecard3")
    assert heard == ["Linecard3"]


def test_scalar_and_keyed_reactors(status, store):
    epochs, keys, modes = [], [], []
    h1 = status.on("systemHwEpoch", lambda: epochs.append(status.systemHwEpoch))
    h2 = status.on("tableMap", keys.append)
    h3 = status.on("feature", modes.append)  # inherited from StatusBase
    status.doInsertCardStatus(cardName="Linecard3", hwEpoch="", prefdlDir=store)
    card = status.card["Linecard3"]
    h4 = card.on("hwEpoch", lambda: epochs.append("card " + card.hwEpoch))
    status.doInsertCardStatus(cardName="Linecard3", hwEpoch="02.00", prefdlDir=store)
    key = hwepoch.EpochTableMapEntry()
    status.tableMapIs(key, hwepoch.RestrictionStatus.Mode.enabled)
    assert epochs == ["01.00", "card 02.00", "02.00"]
    assert keys == [key] and isinstance(keys[0], hwepoch.EpochTableMapEntry)
    assert sorted(modes) == ["loopGuard", "oldAclsTcam", "permitOnlyAclsTcam", "privateVlan",
                             "vanillaCoPP"]
    for h in (h1, h2, h3, h4):
        h.close()
        h.close()  # a second close does nothing


def test_a_dropped_handle_keeps_its_reactor_until_closed(status):
    heard = []
    status.on("configFile", lambda: heard.append(status.configFile))
    status.configFile = "lab"
    assert heard == ["lab"]


def test_a_raising_callback_is_reported_and_does_not_stop_the_change(status, store,
                                                                     monkeypatch):
    reports, heard = [], []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)

    def boom(name):
        raise RuntimeError("callback failed for " + name)

    with status.on("card", boom), status.on("card", heard.append):
        status.doInsertCardStatus(cardName="Linecard3", hwEpoch="", prefdlDir=store)
    assert status.card["Linecard3"].hwEpoch == "01.00" and status.systemHwEpoch == "01.00"
    assert heard == ["Linecard3"]
    assert len(reports) == 1
    assert isinstance(reports[0].exc_value, RuntimeError)
    assert str(reports[0].exc_value) == "callback failed for Linecard3"
    assert "'card' reactor of 'status'" in str(reports[0].err_msg) + str(reports[0].object)


def test_watching_an_unknown_attribute_is_refused(status):
    with pytest.raises(hwepoch.UnknownAttrException,
                       match="^Status has no attribute 'cards' to watch$") as caught:
        status.on("cards", print)
    assert isinstance(caught.value, hwepoch.Error) and caught.value.name == "cards"
    with pytest.raises(hwepoch.UnknownAttrException):
        hwepoch.PrefdlInfo("x", "").on("prefdl", print)


def test_a_reactor_leaves_an_entity_that_goes(store):
    status = hwepoch.Status("gone")
    status.doInsertCardStatus(cardName="Linecard3", hwEpoch="", prefdlDir=store)
    heard = []
    handle = status.on("card", heard.append)
    del status
    # The entity went: its cards left without a word to the reactor, which is inert now.
    assert heard == [] and not handle.active and handle.entity is None
    handle.close()


def test_reactors_that_close_themselves_or_others_during_a_pass(status):
    heard = []
    handles = {}

    def closes_itself():
        heard.append("self")
        handles["self"].close()

    def closes_the_next():
        heard.append("closer")
        handles["next"].close()

    handles["self"] = status.on("configFile", closes_itself)
    handles["closer"] = status.on("configFile", closes_the_next)
    handles["next"] = status.on("configFile", lambda: heard.append("next"))
    status.configFile = "a"
    status.configFile = "b"
    assert heard == ["self", "closer", "closer"]
    handles["closer"].close()


def test_a_reactor_registered_during_a_pass_hears_the_next_change(status):
    heard = []
    later = []
    first = status.on("configFile", lambda: later.append(status.on("configFile",
                                                                  lambda: heard.append("new"))))
    status.configFile = "a"
    assert heard == []
    first.close()
    status.configFile = "b"
    assert heard == ["new"]
    for h in later:
        h.close()
