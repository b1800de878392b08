#!/usr/bin/env python3
"""Builds the demo package repository in DIR: a kernel stub, two boot loader
stubs (one per loader generation), a userland archive, a tools archive that
needs the userland, two shells that provide one capability, and the package
list that names them (packages.list). packages-2.list is the same list a
release later: the userland is upgraded to 1.1, whose archive drops a file
and adds one. Everything is reproducible: fixed seeds, fixed times,
numeric owner 0."""
import gzip
import io
import os
import random
import sys
import tarfile

KERNEL_SIGNATURE = b"\xfe\x1f\x00\xea"


def blob(seed, size):
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(size))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def archive(path, members, fmt=tarfile.PAX_FORMAT):
    """members: (name, kind, data-or-target, mode); kind is 'f', 'd' or 'l'."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=fmt) as tar:
        for name, kind, data, mode in members:
            info = tarfile.TarInfo(name)
            info.mtime = 0
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mode = mode
            if kind == "d":
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            elif kind == "l":
                info.type = tarfile.SYMTYPE
                info.linkname = data
                tar.addfile(info)
            else:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    with open(path, "wb") as f:
        with gzip.GzipFile(fileobj=f, mode="wb", mtime=0, filename="") as gz:
            gz.write(raw.getvalue())


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-repo.py DIR")
    repo = sys.argv[1]
    os.makedirs(repo, exist_ok=True)

    write(os.path.join(repo, "linux-2.6.bin"), KERNEL_SIGNATURE + blob(1, 1500000))
    write(os.path.join(repo, "loader1.bin"), b"LOADER1 demo\0" + blob(2, 40000))
    write(os.path.join(repo, "loader2.bin"), b"LOADER2 demo\0" + blob(3, 60000))

    numbers = "".join("%d\n" % i for i in range(1, 20001)).encode()
    archive(os.path.join(repo, "userland-1.0.tar.gz"), [
        ("etc", "d", None, 0o755),
        ("etc/hostname", "f", b"harrowfen\n", 0o644),
        ("etc/motd", "f", b"Welcome to Harrowfen on your iPod.\n", 0o644),
        ("bin", "d", None, 0o755),
        ("bin/hello", "f", b'#!/bin/sh\necho "Welcome to Harrowfen"\n', 0o755),
        ("bin/hi", "l", "hello", 0o777),
        ("usr/share/doc/numbers.txt", "f", numbers, 0o644),
    ])
    archive(os.path.join(repo, "userland-1.1.tar.gz"), [
        ("etc", "d", None, 0o755),
        ("etc/hostname", "f", b"harrowfen\n", 0o644),
        ("etc/motd", "f", b"Welcome to Harrowfen 1.1 on your iPod.\n", 0o644),
        ("etc/issue", "f", b"Harrowfen 1.1\n", 0o644),
        ("bin", "d", None, 0o755),
        ("bin/hello", "f", b'#!/bin/sh\necho "Welcome to Harrowfen 1.1"\n', 0o755),
        ("bin/hi", "l", "hello", 0o777),
    ])
    # A name longer than 100 characters needs a pax header.
    long_name = "usr/share/doc/tools/" + "a-rather-long-file-name-" * 5 + "end.txt"
    archive(os.path.join(repo, "tools-0.3.tar.gz"), [
        ("usr/bin/podinfo", "f", b"#!/bin/sh\ncat /proc/cpuinfo\n", 0o755),
        (long_name, "f", b"kept whole\n", 0o644),
    ])
    for shell, seed in (("ash", 4), ("tinysh", 5)):
        archive(os.path.join(repo, "%s-1.0.tar.gz" % shell), [
            ("bin/" + shell, "f", b"\x7fELF" + blob(seed, 20000), 0o755),
        ], fmt=tarfile.GNU_FORMAT)

    lines = [
        "# Harrowfen demo package list",
        "version 3",
        "installer 2.31",
        '[category] base : "Base system"',
        '[category] extras : "Extras"',
        '[kernel] linux 2.6.demo : "The Harrowfen kernel" at linux-2.6.bin category base default yes',
        '[loader] loader1 1.0 : "First-generation boot loader" at loader1.bin category base default yes loadreq loader1',
        '[loader] loader2 2.0 : "Second-generation boot loader" at loader2.bin category base default yes loadreq loader2',
        '[archive] userland 1.0 : "The userland" at userland-1.0.tar.gz to / category base default yes requires shell',
        '[archive] ash 1.0 : "A small shell" at ash-1.0.tar.gz to / provides shell',
        '[archive] tinysh 1.0 : "An even smaller shell" at tinysh-1.0.tar.gz to / provides shell',
        '[archive] tools 0.3 : "Tools for the curious" at tools-0.3.tar.gz to / category extras requires userland',
    ]
    write(os.path.join(repo, "packages.list"), ("\n".join(lines) + "\n").encode("latin-1"))
    upgraded = [line.replace("userland 1.0", "userland 1.1").replace("userland-1.0", "userland-1.1")
                for line in lines]
    write(os.path.join(repo, "packages-2.list"), ("\n".join(upgraded) + "\n").encode("latin-1"))


if __name__ == "__main__":
    main()
