#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks a udev rules file where `udevadm verify` is missing (systemd before
253): every line must parse as udev reads it, and the device node must go
to the group that the package creates, with mode 0660.

    check_udev_rule.py RULES SYSUSERS_CONF NODE

RULES is the rules file, SYSUSERS_CONF the sysusers.d file that creates the
group, NODE the kernel name of the device node (DQ76180B).
"""
import re
import sys

MATCH_OPS = {"==", "!="}
ASSIGN_OPS = {"=", "+=", "-=", ":="}
# Keys udev knows; those with an attribute take {name}.
MATCH_KEYS = {"ACTION", "DEVPATH", "KERNEL", "KERNELS", "NAME", "SYMLINK", "SUBSYSTEM",
              "SUBSYSTEMS", "DRIVER", "DRIVERS", "TAG", "TAGS", "TEST", "PROGRAM", "RESULT"}
ASSIGN_KEYS = {"NAME", "SYMLINK", "OWNER", "GROUP", "MODE", "TAG", "LABEL", "GOTO", "OPTIONS"}
ATTRIBUTE_KEYS = {"ATTR", "ATTRS", "SYSCTL", "ENV", "CONST", "TEST", "RUN", "IMPORT", "SECLABEL"}
TOKEN = re.compile(r'\s*([A-Z]+)(\{[^}]+\})?\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*(,|$)')


def parse(line):
    """The (key, attribute, operator, value) tokens of one rule line; raises
    ValueError where udev would refuse the line."""
    tokens, position = [], 0
    while position < len(line):
        match = TOKEN.match(line, position)
        if not match:
            raise ValueError(f"cannot parse from column {position + 1}: {line[position:]!r}")
        key, attribute, operator, value, comma = match.groups()
        known = (key in ATTRIBUTE_KEYS) if attribute else (key in MATCH_KEYS | ASSIGN_KEYS)
        if not known:
            raise ValueError(f"unknown key {key}{attribute or ''}")
        if operator in MATCH_OPS and key in {"OWNER", "GROUP", "MODE", "LABEL", "GOTO", "OPTIONS", "RUN"}:
            raise ValueError(f"{key} cannot be matched with {operator}")
        if operator in ASSIGN_OPS and key in {"ACTION", "DEVPATH", "KERNEL", "KERNELS", "SUBSYSTEM",
                                             "SUBSYSTEMS", "DRIVER", "DRIVERS", "ATTRS", "TAGS",
                                             "TEST", "PROGRAM", "RESULT", "CONST"}:
            raise ValueError(f"{key} cannot be assigned with {operator}")
        tokens.append((key, attribute, operator, value))
        position = match.end()
        if not comma and position < len(line):
            raise ValueError(f"missing comma before column {position + 1}")
    if not tokens:
        raise ValueError("empty rule")
    return tokens


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    rules_path, sysusers_path, node = argv[1:]
    with open(sysusers_path, encoding="utf-8") as sysusers:
        groups = [fields[1] for fields in (line.split() for line in sysusers)
                  if fields and fields[0] == "g"]
    faults, node_assignments = [], {}
    with open(rules_path, encoding="utf-8") as rules:
        text = rules.read().replace("\\\n", "")
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        try:
            tokens = parse(line)
        except ValueError as error:
            faults.append(f"{rules_path}:{number}: {error}")
            continue
        for key, _, operator, value in tokens:
            if key == "MODE" and not re.fullmatch(r"0?[0-7]{3}", value):
                faults.append(f"{rules_path}:{number}: MODE {value!r} is not an octal mode")
        if ("KERNEL", None, "==", node) in tokens:
            node_assignments.update({key: value for key, _, operator, value in tokens
                                     if operator in ASSIGN_OPS})
    if not node_assignments:
        faults.append(f"{rules_path}: no rule matches KERNEL==\"{node}\"")
    elif node_assignments.get("GROUP") not in groups:
        faults.append(f"{rules_path}: GROUP {node_assignments.get('GROUP')!r} is not a group "
                      f"that {sysusers_path} creates ({', '.join(groups) or 'none'})")
    elif node_assignments.get("MODE") != "0660":
        faults.append(f"{rules_path}: MODE {node_assignments.get('MODE')!r}, not 0660")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
