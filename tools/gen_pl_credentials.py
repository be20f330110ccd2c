#!/usr/bin/env python3
"""Makes the streaming client's application ids and public keys, one pair per environment.

The client is public (the sign-in uses PKCE), so these are no secrets: a 32-byte id and the
294-byte DER form of an RSA-2048 public key, whose private half is thrown away at once.
Run once; the result, src/media/pulselocker/zu_pl/PulselockerCredentials.cpp, is committed.
"""

import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "src", "media", "pulselocker", "zu_pl", "PulselockerCredentials.cpp")


def public_key():
    private = subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"],
                             check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubout", "-outform", "DER"], input=private, check=True,
                         capture_output=True).stdout
    if len(der) != 294:
        sys.exit(f"unexpected public key length {len(der)}")
    return der


def array(name, data):
    rows = [", ".join(f"0x{b:02x}" for b in data[i:i + 12]) for i in range(0, len(data), 12)]
    body = ",\n    ".join(rows)
    return f"extern const unsigned char {name}[{len(data)}] = {{\n    {body}}};\n"


def main():
    parts = ['// Made by tools/gen_pl_credentials.py; do not edit.\n#include "media/pulselocker/zu_pl/PulselockerCredentials.h"\n']
    for environment in ("production", "integration"):
        parts.append(array(f"plAppId_binary__{environment}", os.urandom(32)))
        parts.append(array(f"plPublicKey_binary__{environment}", public_key()))
    with open(OUT, "w") as out:
        out.write("\n".join(parts))
    # The repository's layout, so that the format check passes.
    subprocess.run(["clang-format", "-i", OUT], check=True)


if __name__ == "__main__":
    main()
