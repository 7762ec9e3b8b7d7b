/*
 * bench_misc.cpp --
 *
 *    The containers and checksums of lib/misc side by side with the
 *    standard library, zlib and OpenSSL. Each pair uses the same data so
 *    that the two times can be divided, and checks once per run that both
 *    sides give the same output.
 */

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "base64.h"
#include "benchSame.h"
#include "dynbuf.h"
#include "hashTable.h"
#include "sha1.h"
#include "util.h"

// Measures the speed of the hash table, growable buffer, CRC-32, SHA-1 and Base64 routines, with a
// counterpart from another library registered beside them. Inputs come from fixed-seed generators:
// MakeKeys builds a new vector for its caller, while IntKeys, Data and Base64Text fill a
// function-local static on the first call and return that same object afterwards. Benchmarks of
// the project's own routines call BenchSameOutput before the timed loop and return early when it
// yields false; the counterparts carry no check. The hash table benchmarks walk all kEntries keys
// in an iteration, so this count sizes the tables and also scales the reported item rates.
static const size_t kEntries = 4096;

// Callers that store c_str() pointers as table values must keep the returned vector alive and
// unchanged, since those pointers lead into its strings.
static std::vector<std::string>
MakeKeys()
{
   std::vector<std::string> keys;
   for (size_t i = 0; i < kEntries; i++) {
      // No two keys are equal: the factor is 35761 modulo 100000, which shares no divisor with
      // 100000. For i = 1, 2 and 3 the numbers are 35761, 71522 and 7283. The product passes 32
      // bits from i = 2 on, so this relies on a 64-bit size_t.
      keys.push_back("config.key." + std::to_string(i * 2654435761u % 100000));
   }
   return keys;
}

/* Pointer-like integer keys: spread out, low bits aligned. */
static const std::vector<uintptr_t> &
IntKeys()
{
   static std::vector<uintptr_t> keys = [] {
      std::vector<uintptr_t> k;
      // The seed is fixed, so each run of the program sees the same keys in the same order. It
      // must not be zero, because the shift and xor steps below would then yield zero for ever.
      uint64 x = 88172645463325252ull;
      for (size_t i = 0; i < kEntries; i++) {
         x ^= x << 13;
         x ^= x >> 7;
         x ^= x << 17;
         // The mask keeps bits 4 to 35, which makes each key a multiple of 16 between
         // 0x7F0000000000 and 0x7F0FFFFFFFF0. A key is therefore never zero, and its use as a
         // stored value never looks like NULL.
         k.push_back((uintptr_t)(0x7F0000000000ull + (x & 0xFFFFFFFF0ull)));
      }
      return k;
   }();
   return keys;
}

// 64 KiB of repeatable pseudo-random bytes, the input of the buffer, checksum and Base64
// benchmarks. The reference is not const, yet callers must only read: a write would alter the
// input of whatever runs later and part it from the text that Base64Text has cached.
static std::vector<uint8> &
Data()
{
   static std::vector<uint8> data = [] {
      std::vector<uint8> d(64 * 1024);
      uint32 x = 1;
      for (auto &b : d) {
         x = x * 1103515245 + 12345;
         // Takes bits 16 to 23, because the low bits of such a generator repeat after very few
         // steps. The first x is 1103527590, or 0x41C67EA6, so the first byte is 0xC6.
         b = (uint8)(x >> 16);
      }
      return d;
   }();
   return data;
}

/*
 * HashTable against std::unordered_map. Both sides own their copies of the
 * keys, look up the same keys (all present), and hand out whether the key
 * was found and its value.
 */

template <typename Map>
static inline void
MapFetch(const Map &map, const typename Map::key_type &k)
{
   auto it = map.find(k);
   bool found = it != map.end();
   // An absent key gives a null value, since end() must not be dereferenced. Both results are then
   // handed to DoNotOptimize, as in the table's loops, so that the compiler cannot drop the
   // search.
   void *v = found ? it->second : nullptr;
   benchmark::DoNotOptimize(found);
   benchmark::DoNotOptimize(v);
}

/*
 * Whether the table and the map answer every key alike: found or not, and
 * the same value.
 */
template <typename Map, typename Keys, typename AsKey>
static bool
SameAnswers(const HashTable *ht, const Map &map, const Keys &keys, AsKey asKey)
{
   // The loop below asks only for the given keys, so an extra element on one side would go
   // unnoticed without this comparison of the counts.
   if (HashTable_GetNumElements(ht) != map.size()) {
      return false;
   }
   for (const auto &k : keys) {
      void *v = NULL;
      bool found = HashTable_Lookup(ht, asKey(k), &v) != FALSE;
      auto it = map.find(k);
      // The order matters: it->second is read only when the table found the key and the first test
      // has shown that the map found it too, so end() is never dereferenced.
      if (found != (it != map.end()) || (found && v != it->second)) {
         return false;
      }
   }
   return true;
}

static void
BM_HashTableIntLookup(benchmark::State &state)
{
   HashTable *ht = HashTable_Alloc(kEntries, HashTableKeyInt, NULL);
   for (uintptr_t k : IntKeys()) {
      // The integer itself travels as the key pointer and is never followed. Storing it as the
      // value too means that a lookup ending at the wrong entry shows up as a wrong value.
      HashTable_Insert(ht, (const void *)k, (void *)k);
   }
   if (!BenchSameOutput(state, "integer lookup", [&] {
          // This map serves the check alone and is destroyed before timing starts, so it needs no
          // reserve.
          std::unordered_map<uintptr_t, void *> map;
          for (uintptr_t k : IntKeys()) {
             map.emplace(k, (void *)k);
          }
          return SameAnswers(ht, map, IntKeys(), [](uintptr_t k) { return (const void *)k; });
       })) {
      // The table was allocated before the check, so this early return has to free it as well.
      HashTable_Free(ht);
      return;
   }
   for (auto _ : state) {
      for (uintptr_t k : IntKeys()) {
         void *v = NULL;
         Bool found = HashTable_Lookup(ht, (const void *)k, &v);
         benchmark::DoNotOptimize(found);
         benchmark::DoNotOptimize(v);
      }
   }
   // One iteration looks up every key once, which makes the reported rate lookups per second and
   // not passes per second.
   state.SetItemsProcessed(state.iterations() * kEntries);
   HashTable_Free(ht);
}
BENCHMARK(BM_HashTableIntLookup);

static void
BM_UnorderedMapIntLookup(benchmark::State &state)
{
   std::unordered_map<uintptr_t, void *> map;
   // Makes room for all keys up front, as the table is given kEntries at allocation, so filling
   // the map does not rehash it.
   map.reserve(kEntries);
   for (uintptr_t k : IntKeys()) {
      map.emplace(k, (void *)k);
   }
   for (auto _ : state) {
      for (uintptr_t k : IntKeys()) {
         MapFetch(map, k);
      }
   }
   state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_UnorderedMapIntLookup);

static void
BM_HashTableStringLookup(benchmark::State &state)
{
   std::vector<std::string> keys = MakeKeys();
   HashTable *ht = HashTable_Alloc(kEntries, HashTableKeyString |
                                                HashTableFlagCopyKey, NULL);
   for (const auto &k : keys) {
      // The value is the address of the characters inside keys. The map in the check stores the
      // same addresses, so values can be compared as plain pointers.
      HashTable_Insert(ht, k.c_str(), (void *)k.c_str());
   }
   if (!BenchSameOutput(state, "string lookup", [&] {
          std::unordered_map<std::string, void *> map;
          for (const auto &k : keys) {
             map.emplace(k, (void *)k.c_str());
          }
          // The lambda must take the string by reference: with a copy, the returned c_str() would
          // point into a string already destroyed.
          return SameAnswers(ht, map, keys, [](const std::string &k) { return k.c_str(); });
       })) {
      HashTable_Free(ht);
      return;
   }
   for (auto _ : state) {
      for (const auto &k : keys) {
         void *v = NULL;
         Bool found = HashTable_Lookup(ht, k.c_str(), &v);
         benchmark::DoNotOptimize(found);
         benchmark::DoNotOptimize(v);
      }
   }
   state.SetItemsProcessed(state.iterations() * kEntries);
   HashTable_Free(ht);
}
BENCHMARK(BM_HashTableStringLookup);

static void
BM_UnorderedMapStringLookup(benchmark::State &state)
{
   std::vector<std::string> keys = MakeKeys();
   std::unordered_map<std::string, void *> map;
   map.reserve(kEntries);
   for (const auto &k : keys) {
      map.emplace(k, (void *)k.c_str());
   }
   for (auto _ : state) {
      for (const auto &k : keys) {
         MapFetch(map, k);
      }
   }
   state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_UnorderedMapStringLookup);

// Allocation, key insertion and freeing all lie inside the timed loop, so the time per item
// includes a share of building and tearing down the table.
static void
BM_HashTableStringInsert(benchmark::State &state)
{
   std::vector<std::string> keys = MakeKeys();
   if (!BenchSameOutput(state, "string insertion", [&] {
          HashTable *ht = HashTable_Alloc(kEntries, HashTableKeyString |
                                                       HashTableFlagCopyKey, NULL);
          std::unordered_map<std::string, void *> map;
          for (const auto &k : keys) {
             // With NULL stored on both sides, equal values prove nothing about a key's presence;
             // here the check rests on the found flag and the element count.
             HashTable_Insert(ht, k.c_str(), NULL);
             map.emplace(k, nullptr);
          }
          bool same = SameAnswers(ht, map, keys, [](const std::string &k) { return k.c_str(); });
          HashTable_Free(ht);
          return same;
       })) {
      return;
   }
   for (auto _ : state) {
      HashTable *ht = HashTable_Alloc(kEntries, HashTableKeyString |
                                                   HashTableFlagCopyKey, NULL);
      for (const auto &k : keys) {
         HashTable_Insert(ht, k.c_str(), NULL);
      }
      HashTable_Free(ht);
   }
   state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_HashTableStringInsert);

static void
BM_UnorderedMapStringInsert(benchmark::State &state)
{
   std::vector<std::string> keys = MakeKeys();
   for (auto _ : state) {
      // Declared inside the loop so that its destruction is timed in each iteration, matching
      // HashTable_Free on the other side.
      std::unordered_map<std::string, void *> map;
      map.reserve(kEntries);
      for (const auto &k : keys) {
         map.emplace(k, nullptr);
      }
   }
   state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_UnorderedMapStringInsert);

static void
BM_HashTableIntInsert(benchmark::State &state)
{
   if (!BenchSameOutput(state, "integer insertion", [] {
          HashTable *ht = HashTable_Alloc(kEntries, HashTableKeyInt, NULL);
          std::unordered_map<uintptr_t, void *> map;
          for (uintptr_t k : IntKeys()) {
             // Unlike the string insertion check, this one stores non-null values, so it also
             // shows that each key kept its own value.
             HashTable_Insert(ht, (const void *)k, (void *)k);
             map.emplace(k, (void *)k);
          }
          bool same = SameAnswers(ht, map, IntKeys(), [](uintptr_t k) { return (const void *)k; });
          HashTable_Free(ht);
          return same;
       })) {
      return;
   }
   for (auto _ : state) {
      HashTable *ht = HashTable_Alloc(kEntries, HashTableKeyInt, NULL);
      for (uintptr_t k : IntKeys()) {
         HashTable_Insert(ht, (const void *)k, (void *)k);
      }
      HashTable_Free(ht);
   }
   state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_HashTableIntInsert);

static void
BM_UnorderedMapIntInsert(benchmark::State &state)
{
   for (auto _ : state) {
      std::unordered_map<uintptr_t, void *> map;
      map.reserve(kEntries);
      for (uintptr_t k : IntKeys()) {
         map.emplace(k, (void *)k);
      }
   }
   state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_UnorderedMapIntInsert);

/* DynBuf against std::vector<uint8_t>: many small appends. */

/* One round of appends of piece bytes: the buffer's bytes against the vector's. */
static bool
SameAppends(size_t piece)
{
   const uint8 *src = Data().data();
   DynBuf b;
   DynBuf_Init(&b);
   std::vector<uint8_t> v;
   // Stops before a piece that would run past the data, so a leftover tail is not appended. The
   // sizes in use divide 65536 exactly: 256 bytes make 256 appends, 16 bytes make 4096. A piece of
   // zero would never end the loop.
   for (size_t off = 0; off + piece <= Data().size(); off += piece) {
      DynBuf_Append(&b, src + off, piece);
      v.insert(v.end(), src + off, src + off + piece);
   }
   // The sizes are compared first, so memcmp runs only when both sides hold v.size() bytes.
   bool same = b.size == v.size() && memcmp(b.data, v.data(), v.size()) == 0;
   DynBuf_Destroy(&b);
   return same;
}

static void
BM_DynBufAppend(benchmark::State &state)
{
   const size_t piece = (size_t)state.range(0);
   const uint8 *src = Data().data();
   if (!BenchSameOutput(state, "appends", [] {
          // Covers all the registered sizes, whichever one this run times. A size added to the Arg
          // list has to be added here too, or it is timed unchecked.
          return SameAppends(1) && SameAppends(16) && SameAppends(256);
       })) {
      return;
   }
   for (auto _ : state) {
      // Each iteration starts from an empty buffer, so the cost of growing it is part of the
      // measurement; the vector side likewise does without reserve.
      DynBuf b;
      DynBuf_Init(&b);
      for (size_t off = 0; off + piece <= Data().size(); off += piece) {
         DynBuf_Append(&b, src + off, piece);
      }
      benchmark::DoNotOptimize((void *)b.data);   /* the pointer, as the vector hands out */
      DynBuf_Destroy(&b);
   }
   // Counts the whole 64 KiB, which is right only while the piece size divides it without
   // remainder.
   state.SetBytesProcessed(state.iterations() * Data().size());
}
BENCHMARK(BM_DynBufAppend)->Arg(1)->Arg(16)->Arg(256);

static void
BM_VectorAppend(benchmark::State &state)
{
   const size_t piece = (size_t)state.range(0);
   const uint8 *src = Data().data();
   for (auto _ : state) {
      std::vector<uint8_t> v;
      for (size_t off = 0; off + piece <= Data().size(); off += piece) {
         v.insert(v.end(), src + off, src + off + piece);
      }
      benchmark::DoNotOptimize(v.data());
   }
   state.SetBytesProcessed(state.iterations() * Data().size());
}
BENCHMARK(BM_VectorAppend)->Arg(1)->Arg(16)->Arg(256);

/* One byte at a time: DynBuf's append of one byte and push_back. */

static void
BM_DynBufAppendByte(benchmark::State &state)
{
   const uint8 *src = Data().data();
   if (!BenchSameOutput(state, "one-byte appends", [] {
          const uint8 *bytes = Data().data();
          DynBuf b;
          DynBuf_Init(&b);
          std::vector<uint8_t> v;
          for (size_t off = 0; off < Data().size(); off++) {
             // The same call as the append benchmark makes for a piece of one byte; what differs
             // is the counterpart, push_back in place of a range insert.
             DynBuf_Append(&b, bytes + off, 1);
             v.push_back(bytes[off]);
          }
          bool same = b.size == v.size() && memcmp(b.data, v.data(), v.size()) == 0;
          DynBuf_Destroy(&b);
          return same;
       })) {
      return;
   }
   for (auto _ : state) {
      DynBuf b;
      DynBuf_Init(&b);
      for (size_t off = 0; off < Data().size(); off++) {
         DynBuf_Append(&b, src + off, 1);
      }
      benchmark::DoNotOptimize((void *)b.data);   /* the pointer, as the vector hands out */
      DynBuf_Destroy(&b);
   }
   state.SetBytesProcessed(state.iterations() * Data().size());
}
BENCHMARK(BM_DynBufAppendByte);

static void
BM_VectorPushBack(benchmark::State &state)
{
   const uint8 *src = Data().data();
   for (auto _ : state) {
      std::vector<uint8_t> v;
      for (size_t off = 0; off < Data().size(); off++) {
         v.push_back(src[off]);
      }
      benchmark::DoNotOptimize(v.data());
   }
   state.SetBytesProcessed(state.iterations() * Data().size());
}
BENCHMARK(BM_VectorPushBack);

/* CRC-32 against zlib. */

static void
BM_UtilCrc32(benchmark::State &state)
{
   if (!BenchSameOutput(state, "CRC-32", [] {
          // Zero is zlib's starting value for a new checksum. The length of 65536 fits both casts.
          return Util_Crc32(Data().data(), (int32)Data().size()) ==
                 crc32(0, Data().data(), (uInt)Data().size());
       })) {
      return;
   }
   for (auto _ : state) {
      benchmark::DoNotOptimize(Util_Crc32(Data().data(), (int32)Data().size()));
   }
   state.SetBytesProcessed(state.iterations() * Data().size());
}
BENCHMARK(BM_UtilCrc32);

static void
BM_ZlibCrc32(benchmark::State &state)
{
   for (auto _ : state) {
      benchmark::DoNotOptimize(crc32(0, Data().data(), (uInt)Data().size()));
   }
   state.SetBytesProcessed(state.iterations() * Data().size());
}
BENCHMARK(BM_ZlibCrc32);

/* SHA-1 against OpenSSL. */

static void
BM_Sha1Hash(benchmark::State &state)
{
   uint8 digest[SHA1_HASH_LEN];
   if (!BenchSameOutput(state, "SHA-1", [] {
          uint8 ours[SHA1_HASH_LEN];
          Sha1HashContext ctx;
          // Init, Update and Final must run in this order on one context; Final takes the digest
          // first and the context second.
          Sha1Hash_Init(&ctx);
          Sha1Hash_Update(&ctx, Data().data(), Data().size());
          Sha1Hash_Final(ours, &ctx);
          unsigned char theirs[EVP_MAX_MD_SIZE];
          unsigned int len;
          EVP_Digest(Data().data(), Data().size(), theirs, &len, EVP_sha1(), NULL);
          // The length is tested before the bytes, so memcmp reads no more than the SHA1_HASH_LEN
          // bytes that ours holds.
          return len == SHA1_HASH_LEN && memcmp(ours, theirs, len) == 0;
       })) {
      return;
   }
   for (auto _ : state) {
      // Starting from Init in each iteration makes every digest cover the same 64 KiB, not a
      // continuation of the previous hash.
      Sha1HashContext ctx;
      Sha1Hash_Init(&ctx);
      Sha1Hash_Update(&ctx, Data().data(), Data().size());
      Sha1Hash_Final(digest, &ctx);
      benchmark::DoNotOptimize(digest);
   }
   state.SetBytesProcessed(state.iterations() * Data().size());
}
BENCHMARK(BM_Sha1Hash);

static void
BM_OpenSSLSha1(benchmark::State &state)
{
   unsigned char digest[EVP_MAX_MD_SIZE];
   unsigned int len;
   for (auto _ : state) {
      // One call does the work of Init, Update and Final, including the set-up of OpenSSL's own
      // context, which is therefore timed too.
      EVP_Digest(Data().data(), Data().size(), digest, &len, EVP_sha1(), NULL);
      benchmark::DoNotOptimize(digest);
   }
   state.SetBytesProcessed(state.iterations() * Data().size());
}
BENCHMARK(BM_OpenSSLSha1);

/* Base64 encoding against OpenSSL. */

static const std::string &
Base64Text()
{
   static std::string text = [] {
      std::string t(Base64_EncodedLength(NULL, 48 * 1024), '\0');
      size_t len;
      Base64_Encode(Data().data(), 48 * 1024, t.data(), t.size(), &len);
      // Cuts the string from the allocated size to the length the encoder reported, so that size()
      // counts encoded characters only. The encoding check compares it with OpenSSL's count, and
      // both decoders take it as their input length.
      t.resize(len);
      return t;
   }();
   return text;
}


static void
BM_Base64Encode(benchmark::State &state)
{
   std::vector<char> out(Base64_EncodedLength(NULL, 48 * 1024));
   if (!BenchSameOutput(state, "Base64 encoding", [] {
          std::vector<unsigned char> theirs(Base64_EncodedLength(NULL, 48 * 1024));
          // The return value leaves out the terminating NUL that EVP_EncodeBlock also writes. For
          // 49152 input bytes it is 49152 / 3 * 4 = 65536.
          int n = EVP_EncodeBlock(theirs.data(), Data().data(), 48 * 1024);
          return Base64Text().size() == (size_t)n &&
                 memcmp(Base64Text().data(), theirs.data(), (size_t)n) == 0;
       })) {
      return;
   }
   for (auto _ : state) {
      size_t len;
      Base64_Encode(Data().data(), 48 * 1024, out.data(), out.size(), &len);
      benchmark::DoNotOptimize(out.data());
   }
   // Counts the raw bytes, not the 65536 characters of text. The decoding benchmarks count the
   // same way, so the rates of both directions can be compared.
   state.SetBytesProcessed(state.iterations() * 48 * 1024);
}
BENCHMARK(BM_Base64Encode);

static void
BM_OpenSSLEncodeBlock(benchmark::State &state)
{
   std::vector<unsigned char> out(Base64_EncodedLength(NULL, 48 * 1024));
   for (auto _ : state) {
      EVP_EncodeBlock(out.data(), Data().data(), 48 * 1024);
      benchmark::DoNotOptimize(out.data());
   }
   state.SetBytesProcessed(state.iterations() * 48 * 1024);
}
BENCHMARK(BM_OpenSSLEncodeBlock);

/* Base64 decoding of the same text against OpenSSL. */

static void
BM_Base64Decode(benchmark::State &state)
{
   const std::string &text = Base64Text();
   std::vector<uint8> out(48 * 1024);
   if (!BenchSameOutput(state, "Base64 decoding", [&] {
          std::vector<uint8> ours(48 * 1024);
          size_t len = 0;
          std::vector<unsigned char> theirs(48 * 1024 + 3);
          // EVP_DecodeBlock counts padding as output bytes, so n can equal len only for text
          // without padding: 65536 / 4 * 3 = 49152. The result is also compared with Data(), which
          // proves the full round trip and not just that both decoders agree.
          int n = EVP_DecodeBlock(theirs.data(), (const unsigned char *)text.data(),
                                  (int)text.size());
          /* The encoded text has no padding to strip: 48 KiB is a multiple of three. */
          return Base64_DecodeBuffer(text.data(), text.size(), ours.data(), ours.size(),
                                     &len) &&
                 len == 48 * 1024 && n == (int)len &&
                 memcmp(ours.data(), theirs.data(), len) == 0 &&
                 memcmp(ours.data(), Data().data(), len) == 0;
       })) {
      return;
   }
   for (auto _ : state) {
      size_t len;
      // The output buffer has exactly the decoded size, and that size is passed as its capacity.
      Base64_DecodeBuffer(text.data(), text.size(), out.data(), out.size(), &len);
      benchmark::DoNotOptimize(out.data());
   }
   state.SetBytesProcessed(state.iterations() * 48 * 1024);
}
BENCHMARK(BM_Base64Decode);

static void
BM_OpenSSLDecodeBlock(benchmark::State &state)
{
   const std::string &text = Base64Text();
   // Has the same three spare bytes as the buffer that the decoding check gives to
   // EVP_DecodeBlock, which takes no capacity argument and so cannot be told where the buffer
   // ends.
   std::vector<unsigned char> out(48 * 1024 + 3);
   for (auto _ : state) {
      EVP_DecodeBlock(out.data(), (const unsigned char *)text.data(), (int)text.size());
      benchmark::DoNotOptimize(out.data());
   }
   state.SetBytesProcessed(state.iterations() * 48 * 1024);
}
BENCHMARK(BM_OpenSSLDecodeBlock);
