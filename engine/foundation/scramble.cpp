/*
 * Scrambles byte buffers in place with XOR and wipes them. Output uses a repeating eight-byte key,
 * and credentials use a seven-byte key chained through the scrambled bytes. Comparing scrambled
 * heads needs no unscrambling.
 */
#include "engine/foundation/scramble.h"

#include <cstring>

namespace {
// Written as bytes: the last one is not ASCII and must not depend on the source encoding.
const unsigned char kOutputKey[8] = {'Q', 'u', 'i', 'l', 'l', 'o', 'p', 0xAE};
const unsigned char kCredentialKey[7] = {'w', 0xE9, '8', 'T', 'q', 0xA5, 'b'};
}  // namespace

void ScrambleBuffer(void* buffer, uint32_t length) {
  if (!buffer) return;
  auto* p = static_cast<unsigned char*>(buffer);
  // The key index is the buffer offset modulo eight, so unscrambling must cover the same bytes
  // from the same start as scrambling did.
  for (uint32_t i = 0; i < length; ++i) p[i] ^= kOutputKey[i % sizeof kOutputKey];
}

void EncryptBuffer(void* buffer, uint32_t length) {
  if (!buffer || !length) return;
  auto* p = static_cast<unsigned char*>(buffer);
  // The seed ties the result to the length: the same bytes at lengths 5 and 261 scramble alike
  // (both low bytes are 5), while at lengths 5 and 6 they differ from the first byte on.
  unsigned char chain = static_cast<unsigned char>(length);
  for (uint32_t i = 0; i < length; ++i) {
    p[i] = static_cast<unsigned char>(kCredentialKey[i % sizeof kCredentialKey] ^ p[i] ^ chain);
    chain = p[i];
  }
}

void DecryptBuffer(void* buffer, uint32_t length) {
  if (!buffer || !length) return;
  auto* p = static_cast<unsigned char*>(buffer);
  unsigned char chain = static_cast<unsigned char>(length);
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char in = p[i];
    p[i] = static_cast<unsigned char>(kCredentialKey[i % sizeof kCredentialKey] ^ in ^ chain);
    // The chain takes the scrambled byte as read, the same byte EncryptBuffer chained on after
    // writing it, so each call undoes the other.
    chain = in;
  }
}

bool SameEncryptedHead(const void* a, uint32_t aLength, const void* b, uint32_t bLength, uint32_t n) {
  return a && b && aLength == bLength && n <= aLength && std::memcmp(a, b, n) == 0;
}

void WipeBuffer(void* buffer, size_t length) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
  while (length--) *p++ = 0;
}
