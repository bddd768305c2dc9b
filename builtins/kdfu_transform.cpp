// Transforms and ciphers: hexadecimal and base64 text, packing of item
// arrays, the GOST 28147-89 cipher in output-feedback mode and the text
// scrambler. Results that hold binary data are byte strings.
#include <cstdint>
#include <cstring>
#include <new>

#include "arrays/larrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/stringarray.h"
#include "builtins/kdfu.h"
#include "foundation/cr_func.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"
#include "objects/miscobjects.h"
#include "net/mail_int.h"
#include "util/memcompress.h"
#include "values/intvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

namespace {

// Longest text a transform makes; a larger result reports "out of memory".
const int64_t MAX_TRANSFORM_BYTES = int64_t(1) << 30;

// Key of the cipher: 64 hexadecimal digits, 32 bytes, 8 little-endian words.
const int GOST_KEY_DIGITS = 64;
const int GOST_KEY_WORDS = 8;

// A string result, or a string array with one result per item.
template <class F>
Value* perString(Value* subject, Interpreter* in, F convert) {
  if (subject->type == 's') return newString(in, convert(subject->asString(nullptr, nullptr)));
  if (subject->type != 'S') return wrarer("");
  return static_cast<SarrayValue*>(subject)->mapped([&convert](KivString const& text, KivString& out) {
    out = convert(text);
    return true;
  });
}

// argv[0] is left unread here and the value to convert is argv[1]. An argument count other than 2
// gives null, which the handlers below turn into an error result.
Value* subjectArg(int argc, Value** argv, Interpreter* in) {
  return argc == 2 ? argValue(argv[1], in) : nullptr;
}

KivString toHex(char const* data, int n) {
  // The length is doubled in 64 bits because 2 * n overflows an int once n reaches 2^30. A
  // KivString result has no way to say "failed", so an oversized one is thrown instead of
  // returned.
  if (int64_t(n) * 2 > MAX_TRANSFORM_BYTES) throw EOutOfMemory();
  KivString out(2 * n, -1);
  bin_to_hex(data, n, out.data());
  out.resize(2 * n);
  return out;
}

KivString fromHex(KivString const& text) {
  // Two digits make one byte and the division drops an odd last digit: "ABC" gives n = 1, and only
  // "AB" is read.
  int n = text.length() / 2;
  KivString out(n, -1);
  hex_to_bin(text.c_str(), 2 * n, out.data(), false);
  out.resize(n);
  return out;
}

// The bytes of a logical array's bit storage: byte k holds bits 8k..8k+7,
// bits past the last whole byte left out.
KivString bitBytes(LarrayValue* bits) {
  // Without a bit set there is no items[0] to read, so this test has to come first.
  if (!bits->bitSets->count) return KivString("");
  KivBitSet const* set = bits->bitSets->items[0];
  int n = set->size() / 8;
  KivString out(n, -1);
  char* p = out.data();
  // The words hold four bytes each, lowest byte first: k >> 2 picks the word and k & 3 the byte in
  // it. For k = 5 that is word 1 shifted right by 8, which is bits 40 to 47 of the array.
  for (int k = 0; k < n; ++k) p[k] = char(set->words()[k >> 2] >> (8 * (k & 3)));
  out.resize(n);
  return out;
}

KivString toBase64(KivString const& text) {
  KivString out;
  // The length is passed along with the pointer, so zero bytes inside the text are encoded too.
  ConvertToBase64(text.c_str(), text.length(), out);
  return out;
}

KivString fromBase64(KivString const& text) {
  KivString out;
  Base64ToStr(text, out);
  return out;
}

// ---- Ciphers

bool readKey(KivString const& hex, uint32_t* key, Interpreter* in) {
  // The length is checked before decoding because hex_to_bin is told to read a fixed 64 digits
  // into a 32-byte buffer.
  if (hex.length() != GOST_KEY_DIGITS) {
    in->kiv_wrer("GOST: key len should be 32b\n");
    return false;
  }
  unsigned char bytes[GOST_KEY_DIGITS / 2];
  hex_to_bin(hex.c_str(), GOST_KEY_DIGITS, reinterpret_cast<char*>(bytes), false);
  // Bytes 01 02 03 04 become the word 0x04030201. Each byte is widened to uint32_t before its
  // shift, since a plain int could not hold a high byte moved up by 24.
  for (int w = 0; w < GOST_KEY_WORDS; ++w)
    key[w] = uint32_t(bytes[4 * w]) | uint32_t(bytes[4 * w + 1]) << 8 | uint32_t(bytes[4 * w + 2]) << 16 |
             uint32_t(bytes[4 * w + 3]) << 24;
  return true;
}

// The padding count, then the text enciphered in zero-padded 8-byte blocks.
Value* gostEncrypt(KivString const& text, KivString const& keyText, Interpreter* in) {
  uint32_t key[GOST_KEY_WORDS];
  if (!readKey(keyText, key, in)) return nullptr;
  int n = text.length();
  // Rounds up to whole blocks: 10 characters take 2 blocks, so the padding count is 6 and the
  // result has 17 bytes. An empty text takes no block and gives the single count byte 0.
  int blocks = (n + 7) / 8;
  KivString out(1 + 8 * blocks, -1);
  char* p = out.data();
  p[0] = char(8 * blocks - n);
  // The zeros go in before the text is copied over them, so what remains after the text is the
  // padding. The first byte stays outside the cipher, as gostDecrypt reads it before deciphering.
  memset(p + 1, 0, size_t(8 * blocks));
  memcpy(p + 1, text.c_str(), size_t(n));
  gostofb(p + 1, p + 1, blocks, CRYPT_IV, key);
  out.resize(1 + 8 * blocks);
  return newString(in, out);
}

// Undoes gostEncrypt. Output feedback combines the text with a key stream, so the same gostofb
// call deciphers, provided that the key and CRYPT_IV are the same in both directions.
Value* gostDecrypt(KivString const& text, KivString const& keyText, Interpreter* in) {
  uint32_t key[GOST_KEY_WORDS];
  if (!readKey(keyText, key, in)) return nullptr;
  // An empty text has no count byte, so it has to return before text[0] is read. The key has been
  // checked by then, so a wrong key is reported even for an empty text.
  if (text.length() == 0) return newString(in, KivString(""));
  int m = text.length() - 1;
  int blocks = (m + 7) / 8;
  // Read as signed, so a count byte of 0x80 or above becomes negative and is refused by the next
  // test whatever the platform's plain char is. The upper bound there keeps the final length from
  // falling below zero.
  int pad = static_cast<signed char>(text[0]);
  if (pad < 0 || pad > 8 * blocks) return in->kiv_wrer("GOST: wrong ecripted data on input\n");
  KivString out(8 * blocks, -1);
  char* p = out.data();
  memset(p, 0, size_t(8 * blocks));
  // When m is not a multiple of 8 the last block is filled up by the zeros set above, because
  // gostofb works on whole blocks.
  memcpy(p, text.c_str() + 1, size_t(m));
  gostofb(p, p, blocks, CRYPT_IV, key);
  // Drops the padding: 17 bytes of input with a count of 6 give 2 * 8 - 6 = 10 characters.
  out.resize(8 * blocks - pad);
  return newString(in, out);
}

// The scrambler over the text up to its first zero byte; its own inverse.
Value* fsyCrypt(int argc, Value** argv, Interpreter* in) {
  // The callers, fCrypt and fDecrypt, have already made sure that argv[0] is a string.
  KivString text = argValue(argv[0], in)->asString(nullptr, nullptr);
  Value* phrase = argc > 1 ? argValue(argv[1], in) : nullptr;
  KivString pass = phrase && phrase->type == 's' ? phrase->asString(nullptr, nullptr) : KivString("");
  // A phrase that is absent, empty or not a string falls back to the default one. Text scrambled
  // that way has to be unscrambled without a phrase as well.
  if (pass.length() == 0) pass = defaultPassPhrase();
  unsigned char mask[256], pairs[94];
  int offset, step;
  // Derives the tables, the offset and the step from the phrase. It has to run before crbf, which
  // takes all four.
  crit(mask, pairs, pass.c_str(), offset, step);
  KivString out(text.c_str());
  crbf(out.data(), out.length(), offset, step, mask, pairs);
  return newString(in, out);
}

// The cipher when a third argument other than `simple` is given.
bool usesCipher(int argc, Value** argv, Interpreter* in) {
  if (argc != 3) return false;
  // Anything but the word `simple` selects the cipher, a null argument included. With two
  // arguments or fewer, the second is the scrambler's phrase.
  Value* how = argValue(argv[2], in);
  return !(how && how->type == 'w' && static_cast<RWordValue*>(how)->id == W_SIMPLE);
}

KivString stringArg(Value* a, Interpreter* in) { return argValue(a, in)->asString(nullptr, nullptr); }

}  // namespace

Value* fTRANSDataToHex(int argc, Value** argv, Interpreter* in) {
  Value* subject = subjectArg(argc, argv, in);
  if (!subject) return wrarer("");
  // A logical array is handled here because perString accepts only strings and string arrays.
  if (subject->type == 'L') {
    KivString bytes = bitBytes(static_cast<LarrayValue*>(subject));
    return newString(in, toHex(bytes.c_str(), bytes.length()));
  }
  return perString(subject, in, [](KivString const& s) { return toHex(s.c_str(), s.length()); });
}

Value* fTRANSHexToData(int argc, Value** argv, Interpreter* in) {
  Value* subject = subjectArg(argc, argv, in);
  if (!subject) return wrarer("");
  return perString(subject, in, fromHex);
}

Value* fTRANSstrTObase64(int argc, Value** argv, Interpreter* in) {
  Value* subject = subjectArg(argc, argv, in);
  if (!subject) return wrarer("");
  return perString(subject, in, toBase64);
}

Value* fTRANSbase64TOstr(int argc, Value** argv, Interpreter* in) {
  Value* subject = subjectArg(argc, argv, in);
  if (!subject) return wrarer("");
  return perString(subject, in, fromBase64);
}

Value* fTRANScompress(int argc, Value** argv, Interpreter* in) {
  KivString text;
  int itemSize = 0, word = 0;
  if (!gefuar(0, argv, argc, in, "wsi", &word, &text, &itemSize)) return wrarer("");
  // This test also protects the remainder below from a division by zero.
  if (itemSize < 1) return in->kiv_wrer("items should have positive size");
  if (text.length() % itemSize != 0)
    return in->kiv_wrer("source string's length should contain integer number of items");
  // The text is packed as items, not bytes: 12 characters with an item size of 4 are 3 items.
  // fTRANSdecompress takes the size and the count as arguments, so the caller has to keep both.
  KivString packed = MemCompress::compress(text.length() / itemSize, text.c_str(), unsigned(itemSize), 0, 1);
  return newString(in, packed.isNull() ? KivString("") : packed);
}

Value* fTRANSdecompress(int argc, Value** argv, Interpreter* in) {
  KivString packed;
  int itemSize = 0, count = 0, word = 0;
  if (!gefuar(0, argv, argc, in, "wsii", &word, &packed, &itemSize, &count)) return wrarer("");
  if (itemSize < 1 || count < 1) return in->kiv_wrer("items should have positive size and number");
  // Multiplied in 64 bits, since 65536 items of 65536 bytes would overflow an int before the limit
  // could be tested.
  int64_t size = int64_t(itemSize) * count;
  if (size > MAX_TRANSFORM_BYTES) return wrmemer("Transform");
  KivString out;
  // Sizes up to 1 GiB pass the limit, so the allocation itself can still fail. It is caught here
  // to end in the same memory error as an oversized request.
  try {
    out = KivString(int(size), -1);
  } catch (std::bad_alloc const&) {
    return wrmemer("Transform");
  }
  if (!MemCompress::decompress(packed, count, out.data(), unsigned(itemSize), 0, 1))
    return in->kiv_wrer("unable to decompress. wrong source or parameters");
  out.resize(int(size));
  return newString(in, out);
}

Value* fCrypt(int argc, Value** argv, Interpreter* in) {
  if (argc < 1 || argValue(argv[0], in)->type != 's') return wrarer("");
  if (!usesCipher(argc, argv, in)) return fsyCrypt(argc, argv, in);
  return gostEncrypt(stringArg(argv[0], in), stringArg(argv[1], in), in);
}

Value* fDecrypt(int argc, Value** argv, Interpreter* in) {
  if (argc < 1 || argValue(argv[0], in)->type != 's') return wrarer("");
  // The scrambler is its own inverse, so both directions make this same call; only the cipher
  // needs a separate way back.
  if (!usesCipher(argc, argv, in)) return fsyCrypt(argc, argv, in);
  return gostDecrypt(stringArg(argv[0], in), stringArg(argv[1], in), in);
}

// ---- Handlers that no template reaches

Value* fKOI8ToWin(int, Value**, Interpreter* in) { return voidResult(in); }
Value* fTRANSoemTOansi(int, Value**, Interpreter* in) { return voidResult(in); }
Value* fTRANSansiTOoem(int, Value**, Interpreter* in) { return voidResult(in); }
Value* fTRANSfromHtml(int, Value**, Interpreter*) { return nullptr; }
Value* fTRANSfromXml(int, Value**, Interpreter*) { return nullptr; }

Value* fTRANSMoneyToStr(int argc, Value** argv, Interpreter* in) {
  Value* amount = argc > 1 ? argValue(argv[1], in) : nullptr;
  Value* currency = argc > 2 ? argValue(argv[2], in) : nullptr;
  if (!amount || !currency || currency->type != 'i') return wrarer("");
  int64_t given = int64Of(currency);
  // Compared before narrowing to int, otherwise a value such as 2^32 + 840 could pass as 840.
  if (given != 280 && given != 810 && given != 840) return in->kiv_wrer("Invalid currency code\n");
  int code = int(given);
  if (amount->type == 'r') return newString(in, moneyToStr(static_cast<RealValue*>(amount)->value, code));
  // A real gives one text and a real array one text per item, in the same order. Other amounts
  // give null without a message.
  if (amount->type != 'R') return nullptr;
  auto* reals = static_cast<RarrayValue*>(amount);
  StringArray out;
  for (int k = 0; k < reals->count(); ++k) out.insertAt(out.count, moneyToStr(reals->item(k), code));
  return new SarrayValue(out, nullptr);
}
