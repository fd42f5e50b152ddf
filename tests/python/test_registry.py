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
