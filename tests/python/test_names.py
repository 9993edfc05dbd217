# SPDX-License-Identifier: MIT
"""The binding's enums hold the same codes and names as the C tables in common/card_codes.h."""

from __future__ import annotations

import json
import os
import subprocess
from typing import Any

import pytest

import dq76180b
from dq76180b import analog, enums, tc

TABLES: dict[str, Any] = json.loads(
    subprocess.run([os.environ["DQ76180B_NAMES_JSON"]], check=True, capture_output=True, text=True).stdout
)
ENUMS = list(enums.__all__)


@pytest.mark.parametrize("kind", ENUMS)
def test_enum_holds_the_c_table(kind: str) -> None:
    enum = getattr(dq76180b, kind)
    assert [(int(member), str(member)) for member in enum] == [
        (entry["code"], entry["name"]) for entry in TABLES[kind]["names"]
    ]
    for member in enum:
        assert enum.parse(str(member)) is member and enum.coerce(str(member).upper(), "x") is member


def test_ranges_convert_as_the_c_table() -> None:
    for entry in TABLES["Range"]["names"]:
        member = dq76180b.Range(entry["code"])
        assert member.bipolar == entry["bipolar"]
        if member is not dq76180b.Range.OFF:
            assert member.limits == (entry["low_volts"], entry["high_volts"])


def test_items_and_sampling_modes_are_the_c_tables() -> None:
    for entry in TABLES["TcItem"]["names"]:
        assert getattr(tc, "_" + entry["name"].upper().replace("-", "_")) == entry["code"], entry
    assert analog.MAX_SAMPLING_MODE == TABLES["last_sampling_mode"]


@pytest.mark.parametrize(
    "enum, old, member",
    [
        (dq76180b.TcMode, "count down", dq76180b.TcMode.COUNT_DOWN),
        (dq76180b.TiMode, "No Gate", dq76180b.TiMode.NO_GATE),
        (dq76180b.TiMode, "edge start", dq76180b.TiMode.EDGE_START),
        (dq76180b.TiMode, "NO_GATE", dq76180b.TiMode.NO_GATE),
        (dq76180b.Retrigger, "one cycle", dq76180b.Retrigger.ONE_CYCLE),
        (dq76180b.Retrigger, "auto reload", dq76180b.Retrigger.AUTO_RELOAD),
        (dq76180b.Source, "TTL0 line 3", dq76180b.Source.TTL0_LINE3),
        (dq76180b.Source, "TC1", dq76180b.Source.TC1),
    ],
)
def test_names_of_1_0_are_still_read(enum: Any, old: str, member: Any) -> None:
    assert enum.parse(old) is member


def test_old_names_name_no_other_code() -> None:
    for enum, labels in enums._OLD_LABELS.items():
        for label, code in labels.items():
            named = {entry["name"].lower(): entry["code"] for entry in TABLES[enum.__name__]["names"]}
            assert named.get(label, code) == code, (enum, label)


def test_unknown_name_lists_the_names() -> None:
    with pytest.raises(ValueError, match="none of none, gated, edge-start"):
        dq76180b.TiMode.parse("sometimes")
