"""Python objects kept after the entities around them are gone stay safe to use."""

import gc

import pytest

import hwepoch
from conftest import record


def inserted_status():
    store = hwepoch.PrefdlDir("prefdl")
    store.prefdlIs("Linecard3", record("02.00"))
    status = hwepoch.Status("status")
    status.doInsertCardStatus(cardName="Linecard3", hwEpoch="", prefdlDir=store)
    return status


def test_a_card_kept_after_its_status_is_deleted_lives_on_detached():
    status = inserted_status()
    card = status.card["Linecard3"]
    feature = card.feature["oldAclsTcam"]
    del status
    gc.collect()
    assert card.parent is None and card.fullName == "Linecard3"
    assert card.hwEpoch == "02.00"
    assert feature.parent is card and feature.mode is hwepoch.RestrictionStatus.Mode.disabled
    card.doSetFeatureStatus(epoch="01.00", swiVariant=hwepoch.SwiVariant.us)
    assert feature.mode is hwepoch.RestrictionStatus.Mode.enabled


def test_views_and_members_keep_what_they_read():
    status = inserted_status()
    cards, table = status.card, status.tableMap
    items = cards.items()
    del status
    gc.collect()
    assert len(cards) == 1 and cards["Linecard3"].parent is not None
    assert len(table) == 30
    assert items[0][1].hwEpoch == "02.00"


def test_a_removed_member_outlives_its_collection():
    store = hwepoch.PrefdlDir("prefdl")
    entry = store.prefdlIs("Linecard1", "0003")
    store.prefdlDelAll()
    del store
    gc.collect()
    assert entry.prefdl == "0003" and entry.parent is None


@pytest.mark.parametrize("make", [
    lambda: hwepoch.Status("s"),
    lambda: hwepoch.StatusBase("b"),
    lambda: hwepoch.CardStatus("c"),
    lambda: hwepoch.RestrictionStatus("r"),
    lambda: hwepoch.PrefdlDir("d"),
    lambda: hwepoch.PrefdlInfo("i", "0003"),
])
def test_every_entity_type_can_be_made_and_dropped(make):
    entity = make()
    assert entity.version == 0 or isinstance(entity, hwepoch.Status)
    assert repr(entity) == "<hwepoch.%s '%s'>" % (type(entity).__name__, entity.name)
    del entity
    gc.collect()
