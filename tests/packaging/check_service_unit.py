#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the service's systemd unit against what the service does: it runs
as the sysusers file's user, in the group that the udev rule gives the node,
its runtime directory is the default socket's, writable by that user alone,
and it is closed off from everything but the node and its socket.

Usage: check_service_unit.py UNIT SYSUSERS RULES SOCKET NODE
(exit 1 with one line per fault)."""
import os
import re
import stat
import sys


def unit_settings(path):
    """{(section, key): [values]}: a key may be given more than once, and an
    empty assignment resets what came before it, as systemd reads it."""
    settings = {}
    section = None
    with open(path, encoding="utf-8") as unit:
        for line in unit:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line.strip("[]")
                continue
            key, _, value = line.partition("=")
            values = settings.setdefault((section, key.strip()), [])
            if value.strip():
                values.append(value.strip())
            else:
                values.clear()
    return settings


def sysusers_user(path):
    """(user, primary group) of the file's one u line."""
    with open(path, encoding="utf-8") as conf:
        for line in conf:
            fields = line.split()
            if fields and fields[0] == "u":
                user, ids = fields[1], fields[2]
                return user, ids.partition(":")[2] or user
    return None, None


def rule_group(path):
    with open(path, encoding="utf-8") as rules:
        found = re.search(r'\bGROUP="([^"]+)"', rules.read())
    return found.group(1) if found else None


def main(unit_path, sysusers_path, rules_path, socket, node):
    settings = unit_settings(unit_path)
    faults = []

    def value(key, section="Service"):
        values = settings.get((section, key), [])
        return values[-1] if values else None

    def expect(key, wanted, section="Service"):
        if value(key, section) != wanted:
            faults.append(f"{key}={value(key, section)}, not {wanted}")

    user, group = sysusers_user(sysusers_path)
    card_group = rule_group(rules_path)
    if user is None:
        faults.append(f"{sysusers_path} makes no user")
    if group != card_group:
        faults.append(f"the user's group {group} is not the node's group {card_group}")
    expect("User", user)
    expect("Group", card_group)

    runtime = os.path.dirname(socket)
    if not runtime.startswith("/run/") or "/" in runtime[len("/run/"):]:
        faults.append(f"the socket {socket} is not in a directory of /run")
    expect("RuntimeDirectory", runtime[len("/run/"):])
    mode = int(value("RuntimeDirectoryMode") or "0755", 8)
    if mode & (stat.S_IWGRP | stat.S_IWOTH):
        faults.append(f"RuntimeDirectoryMode={mode:04o} lets others than its user write")

    for key, wanted in [
        ("NoNewPrivileges", "yes"), ("ProtectSystem", "strict"), ("ProtectHome", "yes"),
        ("PrivateTmp", "yes"), ("PrivateNetwork", "yes"), ("DevicePolicy", "closed"),
        ("RestrictAddressFamilies", "AF_UNIX"),
        ("ProtectKernelTunables", "yes"), ("ProtectKernelModules", "yes"), ("ProtectKernelLogs", "yes"),
        ("ProtectControlGroups", "yes"), ("LockPersonality", "yes"), ("MemoryDenyWriteExecute", "yes"),
        ("RestrictNamespaces", "yes"), ("RestrictSUIDSGID", "yes"), ("RestrictRealtime", "yes"),
        ("SystemCallArchitectures", "native"),
    ]:
        expect(key, wanted)
    # A private /dev would hide the node.
    if value("PrivateDevices") not in (None, "no"):
        faults.append(f"PrivateDevices={value('PrivateDevices')} hides {node}")
    if settings.get(("Service", "DeviceAllow"), []) != [f"{node} rw"]:
        faults.append(f"DeviceAllow opens {settings.get(('Service', 'DeviceAllow'))}, not {node} alone")
    filters = settings.get(("Service", "SystemCallFilter"), [])
    if not filters or filters[0] != "@system-service":
        faults.append("SystemCallFilter does not keep to @system-service")
    # The service gives its socket to the group with chown(), which
    # @privileged holds: a later filter must allow it again.
    chown_allowed = True
    for line in filters:
        groups = line.lstrip("~").split()
        if line.startswith("~") and {"@privileged", "@chown"} & set(groups):
            chown_allowed = False
        elif not line.startswith("~") and {"@chown", "@system-service"} & set(groups):
            chown_allowed = True
    if not chown_allowed:
        faults.append("SystemCallFilter denies chown(), with which the service gives its socket to the group")
    if settings.get(("Service", "CapabilityBoundingSet"), []):
        faults.append(f"CapabilityBoundingSet keeps {settings[('Service', 'CapabilityBoundingSet')]}")
    if settings.get(("Service", "AmbientCapabilities"), []):
        faults.append(f"AmbientCapabilities gives {settings[('Service', 'AmbientCapabilities')]}")
    expect("WantedBy", "multi-user.target", "Install")

    for fault in faults:
        print(f"{unit_path}: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
