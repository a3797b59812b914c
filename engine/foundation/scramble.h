// The two byte scramblers: the repeating key of filter output, and the chained key of stored
// credentials. Both work in place; lengths are carried by the callers (the data may hold zeros).
#pragma once
#include <cstddef>
#include <cstdint>

// Repeating XOR; the same call scrambles and unscrambles. The key restarts with every call.
void ScrambleBuffer(void* buffer, uint32_t length);

// Chained XOR over a 7-byte key, seeded with the low byte of the length.
void EncryptBuffer(void* buffer, uint32_t length);
void DecryptBuffer(void* buffer, uint32_t length);

// Whether two blocks scrambled by EncryptBuffer, of lengths `aLength` and `bLength`, hold the same
// first `n` plain bytes at the same length: the chain follows the scrambled bytes alone, so those
// are then the same bytes, and whatever follows them (padding) may differ.
bool SameEncryptedHead(const void* a, uint32_t aLength, const void* b, uint32_t bLength, uint32_t n);

// Zeros credentials before their memory is freed, in a way the compiler keeps.
void WipeBuffer(void* buffer, size_t length);
