#pragma once
// The streaming client's public application ids (32 bytes) and public keys (294 bytes, an
// RSA public key in DER form), one pair per environment. Made by tools/gen_pl_credentials.py.

extern const unsigned char plAppId_binary__production[32];
extern const unsigned char plPublicKey_binary__production[294];
extern const unsigned char plAppId_binary__integration[32];
extern const unsigned char plPublicKey_binary__integration[294];
