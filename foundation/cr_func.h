// GOST 28147-89 block cipher (simple substitution, output feedback,
// cipher feedback and MAC modes), hexadecimal conversions and the
// scrambler that keeps printable text printable.
#ifndef KIV_FOUNDATION_CR_FUNC_H
#define KIV_FOUNDATION_CR_FUNC_H

#include <cstdint>

// Fills the expanded substitution tables; must run before the first block
// is ciphered (every session start calls it).
void kboxinit();

// One block (two words) in simple-substitution mode. in and out may alias.
void gostcrypt(uint32_t const* in, uint32_t* out, uint32_t const* key);
void gostdecrypt(uint32_t const* in, uint32_t* out, uint32_t const* key);

// The mode functions work on buffers of 8-byte blocks whose two words are
// little-endian and need no alignment. 'blocks' counts 8-byte blocks.
// Output feedback (gamma): the same call enciphers and deciphers.
void gostofb(void const* in, void* out, int blocks, uint32_t const* iv,
             uint32_t const* key);
// Cipher feedback in place on 'data'; iv carries the feedback between calls.
// The first argument is not used.
void gostcfbencrypt(void const* unused, void* data, int blocks, uint32_t* iv,
                    uint32_t const* key);
void gostcfbdecrypt(void const* unused, void* data, int blocks, uint32_t* iv,
                    uint32_t const* key);
// MAC mode: 16 rounds per block from a zero state; mac receives two words.
void gostmac(void const* data, int blocks, uint32_t* mac, uint32_t const* key);

// Pairs of hex digits (either case; other bytes count as 0) to bytes;
// 'length' counts digits. With 'reversed' the bytes fill out from its end.
void hex_to_bin(char const* hex, int length, char* out, bool reversed);
// Two upper-case hex digits per byte, no terminator.
void bin_to_hex(char const* data, int length, char* out);
char get_char_from_int(char value);
char get_int_from_char(char digit);

// The scrambler's pass phrase when a caller gives none: the environment
// variable KIVPASSPHRASE when set and not empty, else "quimpet", which
// texts scrambled without a phrase were made with.
char const* defaultPassPhrase();

// Printable-text scrambler. mask: 256 bytes, pairs: 94 bytes.
bool crit(unsigned char* mask, unsigned char* pairs, char const* password,
          int& startOffset, int& step);
// Scrambles in place; running it again from the same start offset restores
// the text. 'offset' carries over from call to call.
void crbf(char* text, int length, int& offset, int step,
          unsigned char const* mask, unsigned char const* pairs);

#endif
