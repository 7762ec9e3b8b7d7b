/*
 * The pipe buffer: growth, framing round trips, malformed and endless
 * input from a peer, and compressed buffers against zlib itself.
 */

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "logCapture.h"
#include "vmdbPipeBufInt.h"

namespace {

// Lets a test leave early through a failed ASSERT and still destroy its buffer, since BufPtr calls
// this when it goes out of scope.
struct BufDeleter {
   void operator()(VmdbPipeBuf *b) const { VmdbPipeBuf_Destroy(b); }
};
using BufPtr = std::unique_ptr<VmdbPipeBuf, BufDeleter>;

// The tests pair the flags by direction: (true) writes plain bytes, (true, true) writes deflated
// ones, (false, true) inflates what it receives, and the defaults receive plain bytes.
BufPtr
NewBuf(bool deflate = false, bool compress = false)
{
   return BufPtr(VmdbPipeBuf_Create(deflate, compress));
}

std::string
Stored(const VmdbPipeBuf *b)
{
   // Copies by length rather than up to a zero byte, because the zero that ends a message is part
   // of the data. It starts at data, so it ignores how far the buffer has been read or skipped.
   return std::string(b->data, b->length);
}

/* Reads every field of the buffered message; the last result in *last. */
std::vector<std::string>
ReadMessage(VmdbPipeBuf *b, VmdbResult *last)
{
   std::vector<std::string> fields;
   MemPool heap;
   MemPool_InitStdHeap(&heap);
   for (;;) {
      // Reset for each field, so that free below gets either this round's string or NULL.
      char *s = NULL;
      VmdbResult r = VmdbPipeBuf_AllocReadStr(b, &heap, &s);
      *last = r;
      // On a failure the fields read so far are returned, and the caller tells the difference by
      // *last.
      if (r < 0) {
         return fields;
      }
      // An empty field comes back from VmdbPipeBuf_AllocReadStr as a null pointer with a good
      // result, so it is turned into an empty string here.
      fields.push_back(s == NULL ? std::string() : std::string(s));
      free(s);
      if (r == VMDB_S_FALSE) {
         return fields;
      }
      /* The next field may be the start of the next message. */
      if (b->readPos == 0) {
         // Result 0 with readPos back at 0 means that a message was finished and another whole one
         // is buffered behind it. CompressedReceiveMatchesZlib leaves here after "first" and the
         // 70000-byte field, with 0 in *last, and calls again for "second".
         return fields;
      }
   }
}

/* text deflated by zlib itself at the pipe's parameters. */
std::string
Deflate(const std::string &text, int flush)
{
   z_stream s = {};
   // Level 1, window bits 9 (512 bytes), memory level 1. Positive window bits make zlib write its
   // own header in front of the data.
   EXPECT_EQ(deflateInit2(&s, 1, Z_DEFLATED, 9, 1, Z_DEFAULT_STRATEGY), Z_OK);
   // deflateBound is meant for one call with Z_FINISH, so the extra 64 bytes leave room for the
   // marker that a sync flush adds. The output must fit at once, as deflate is called a single
   // time.
   std::vector<unsigned char> z(deflateBound(&s, text.size()) + 64);
   s.next_in = (Bytef *)text.data();
   s.avail_in = (uInt)text.size();
   s.next_out = z.data();
   s.avail_out = (uInt)z.size();
   int ret = deflate(&s, flush);
   // Z_FINISH ends the stream, while a sync flush writes out all input and leaves the stream open,
   // which zlib reports as Z_OK.
   EXPECT_EQ(ret, flush == Z_FINISH ? Z_STREAM_END : Z_OK);
   std::string out((char *)z.data(), z.size() - s.avail_out);
   deflateEnd(&s);
   return out;
}

}


TEST(VmdbPipeBuf, GrowthRule)
{
   // The capacity starts at 1024 and doubles up to 65536; beyond that it is rounded up to a
   // multiple of 65536. So 2049 gives 4096, and 65537 gives 2 * 65536 = 131072.
   const struct {
      uint64 need;
      uint64 capacity;
   } cases[] = {
      {0, 1024},         {1, 1024},          {1024, 1024},     {1025, 2048},
      {2048, 2048},      {2049, 4096},       {65535, 65536},   {65536, 65536},
      {65537, 131072},   {131072, 131072},   {200000, 262144},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(VmdbPipeBuf_CapacityFor(c.need), c.capacity) << c.need;
      // A new buffer per row, so its capacity comes from this one reset and not from an earlier,
      // larger one.
      BufPtr b = NewBuf();
      if (c.need > 0) {
         // Reset makes room for one byte more than it is asked for: with need 1025 it is passed
         // 1024, and the buffer still grows to 2048. Need 0 is left out because need - 1 would
         // wrap around.
         ASSERT_TRUE(VmdbPipeBuf_Reset(b.get(), 0, c.need - 1));
         EXPECT_EQ(b->capacity, c.capacity) << c.need;
      }
   }

   /* A reset with a small need gives the memory back. */
   BufPtr b = NewBuf();
   ASSERT_TRUE(VmdbPipeBuf_Reset(b.get(), 0, 300000));
   // This value tells rounding from doubling: 5 * 65536 = 327680, where doubling would give
   // 524288. The 200000 row cannot show it, since both rules give 262144.
   EXPECT_EQ(b->capacity, 327680u);
   ASSERT_TRUE(VmdbPipeBuf_Reset(b.get(), 0, 0));
   EXPECT_EQ(b->capacity, 1024u);
   EXPECT_TRUE(VmdbPipeBuf_IsEmpty(b.get()));
}


TEST(VmdbPipeBuf, FieldsAndMessages)
{
   BufPtr b = NewBuf(true);
   EXPECT_TRUE(VmdbPipeBuf_IsEmpty(b.get()));
   // The empty string and NULL are written alike, as a zero length and a space with no bytes after
   // it.
   ASSERT_EQ(VmdbPipeBuf_WriteStr(b.get(), ""), 0);
   ASSERT_EQ(VmdbPipeBuf_WriteStr(b.get(), NULL), 0);
   ASSERT_EQ(VmdbPipeBuf_WriteStr(b.get(), "TUPLES"), 0);
   std::string big(300, 'q');
   ASSERT_EQ(VmdbPipeBuf_WriteStr(b.get(), big.c_str()), 0);
   ASSERT_EQ(VmdbPipeBuf_EndMessage(b.get()), 0);
   EXPECT_FALSE(VmdbPipeBuf_IsEmpty(b.get()));
   std::string wire = Stored(b.get());
   // Lengths are in hex without leading zeros, so 300 becomes 12c. Nothing separates a field from
   // the next length, and a single zero byte ends the message.
   EXPECT_EQ(wire, std::string("0 0 6 TUPLES12c ") + big + std::string(1, '\0'));

   /* Handing the bytes out in pieces. */
   VmdbPipeBuf_Skip(b.get(), 4);
   // The four skipped bytes "0 0 " are the two empty fields, so the read pointer now stands at the
   // length of TUPLES.
   EXPECT_EQ(VmdbPipeBuf_Remaining(b.get()), wire.size() - 4);
   EXPECT_EQ(std::string(VmdbPipeBuf_ReadPtr(b.get()), 2), "6 ");

   BufPtr r = NewBuf();
   ASSERT_EQ(VmdbPipeBuf_AppendReceived(r.get(), wire.data(), wire.size()), 0);
   MemPool heap;
   MemPool_InitStdHeap(&heap);
   // A junk pointer, so the null checks below prove that the call itself cleared it.
   char *s = (char *)1;
   EXPECT_EQ(VmdbPipeBuf_AllocReadStr(r.get(), &heap, &s), 0);
   EXPECT_EQ(s, nullptr);                       /* the empty field */
   EXPECT_EQ(VmdbPipeBuf_AllocReadStr(r.get(), &heap, &s), 0);
   EXPECT_EQ(s, nullptr);                       /* the null string */
   char small[4];
   // TUPLES needs seven bytes with its terminator. The refused read consumes nothing, which is why
   // the next call with a larger buffer gets the whole field.
   EXPECT_EQ(VmdbPipeBuf_ReadStr(r.get(), small, sizeof small), VMDB_E_BUFFER_TOO_SMALL);
   char kind[64];
   EXPECT_EQ(VmdbPipeBuf_ReadStr(r.get(), kind, sizeof kind), 0);
   EXPECT_STREQ(kind, "TUPLES");
   char last[400];
   // 1 marks the last field with no further message buffered. The buffer then goes back to empty,
   // with length 0.
   EXPECT_EQ(VmdbPipeBuf_ReadStr(r.get(), last, sizeof last), 1);
   EXPECT_EQ(std::string(last), big);
   EXPECT_TRUE(VmdbPipeBuf_IsEmpty(r.get()));
   EXPECT_EQ(r->length, 0u);
}


TEST(VmdbPipeBuf, TwoMessagesInOneRead)
{
   // The explicit size of 12 (7 + 5) keeps both zero bytes. The literal is split after \0 because
   // "\02" would be read as one octal escape.
   const std::string wire = std::string("1 a1 b\0" "2 cd\0", 12);
   BufPtr r = NewBuf();
   ASSERT_EQ(VmdbPipeBuf_AppendReceived(r.get(), wire.data(), wire.size()), 0);
   char f[8];
   EXPECT_EQ(VmdbPipeBuf_ReadStr(r.get(), f, sizeof f), 0);
   EXPECT_STREQ(f, "a");
   /* The first message's last field: another whole message is buffered. */
   EXPECT_EQ(VmdbPipeBuf_ReadStr(r.get(), f, sizeof f), 0);
   EXPECT_STREQ(f, "b");
   EXPECT_EQ(VmdbPipeBuf_ReadStr(r.get(), f, sizeof f), 1);
   EXPECT_STREQ(f, "cd");

   /* A message split after its last field is not complete. */
   BufPtr s = NewBuf();
   // 1 means that the bytes were taken but no zero byte has ended the message yet.
   EXPECT_EQ(VmdbPipeBuf_AppendReceived(s.get(), "3 xyz", 5), 1);
   // Length 1 of an empty literal is its terminator, which is the missing zero byte.
   EXPECT_EQ(VmdbPipeBuf_AppendReceived(s.get(), "", 1), 0);
   EXPECT_EQ(VmdbPipeBuf_ReadStr(s.get(), f, sizeof f), 1);
   EXPECT_STREQ(f, "xyz");
}


TEST(VmdbPipeBuf, MalformedFieldsFail)
{
   const struct {
      const char *name;
      std::string wire;
   } cases[] = {
      {"no space", std::string("3abc\0", 5)},
      {"non-hex before the space", std::string("3g abc\0", 7)},
      {"no digit", std::string(" abc\0", 5)},
      {"negative", std::string("-1 abc\0", 7)},
      {"overflowing", std::string("ffffffffffffffff abc\0", 21)},
      {"short field", std::string("5 abc\0", 6)},
      {"field up to the end", std::string("3 abc", 5)},
      {"space only at the end", std::string("3", 1)},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      // A log capture for each row, so the counts of 1 below belong to that row alone.
      LogCapture log;
      ASSERT_TRUE(log.AttachAlone());
      BufPtr r = NewBuf();
      // The result is not checked because it differs by row: "3 abc" and "3" have no zero byte and
      // are incomplete, while the others are whole messages.
      VmdbPipeBuf_AppendReceived(r.get(), c.wire.data(), c.wire.size());
      char f[64];
      EXPECT_EQ(VmdbPipeBuf_ReadStr(r.get(), f, sizeof f), VMDB_E_PIPE_READ_FAILED);
      MemPool heap;
      MemPool_InitStdHeap(&heap);
      char *s = (char *)1;
      // The failed read before this one left the bytes in place, so both readers face the same
      // malformed field.
      EXPECT_EQ(VmdbPipeBuf_AllocReadStr(r.get(), &heap, &s), VMDB_E_PIPE_READ_FAILED);
      EXPECT_EQ(s, nullptr);
      // In these two rows the length itself parses, and the read fails on the bounds instead: 5 is
      // more than the four bytes after "5 ", and in "3 abc" no byte follows the field. The parse
      // message is therefore expected from the other rows.
      if (c.name != std::string("short field") &&
          c.name != std::string("field up to the end")) {
         EXPECT_EQ(log.Matching("VmdbPipeBuf_ReadStr: Couldn't parse the string\n").size(), 1u);
         EXPECT_EQ(log.Matching("VmdbPipeBuf_AllocReadStr: Couldn't parse the string\n").size(),
                   1u);
      }
   }
}


/* The largest length that parses: too long for any buffer, and short. */
TEST(VmdbPipeBuf, HugeLengthAllocatesNothing)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   std::string wire("7fffffffffffffff abc\0", 21);
   BufPtr r = NewBuf();
   ASSERT_EQ(VmdbPipeBuf_AppendReceived(r.get(), wire.data(), wire.size()), 0);
   char f[64];
   // The length exceeds both the caller's 64 bytes and the four bytes left in the message, and the
   // check of the caller's buffer is the one that answers.
   EXPECT_EQ(VmdbPipeBuf_ReadStr(r.get(), f, sizeof f), VMDB_E_BUFFER_TOO_SMALL);
   MemPool heap;
   MemPool_InitStdHeap(&heap);
   // Replaces the heap's allocator with one that fails the test, so the length must be compared
   // with the buffered bytes before any memory is asked for.
   heap.alloc = [](const MemPool *, size_t) -> void * {
      ADD_FAILURE() << "allocated for a field longer than the message";
      return NULL;
   };
   char *s = NULL;
   EXPECT_EQ(VmdbPipeBuf_AllocReadStr(r.get(), &heap, &s), VMDB_E_PIPE_READ_FAILED);
   EXPECT_TRUE(log.Matching("Couldn't parse").empty());
}


TEST(VmdbPipeBuf, LargeMessageOverManyAppends)
{
   std::string payload(100000, 'z');
   BufPtr w = NewBuf(true);
   ASSERT_EQ(VmdbPipeBuf_WriteStr(w.get(), payload.c_str()), 0);
   ASSERT_EQ(VmdbPipeBuf_EndMessage(w.get()), 0);
   std::string wire = Stored(w.get());

   BufPtr r = NewBuf();
   for (size_t off = 0; off < wire.size(); off += 4096) {
      size_t n = std::min<size_t>(4096, wire.size() - off);
      // The wire is "186a0 ", 100000 bytes and the zero byte, 100007 in all. That makes 24 full
      // pieces that return 1 and a last one of 1703 bytes that returns 0.
      VmdbResult want = off + n == wire.size() ? 0 : 1;
      ASSERT_EQ(VmdbPipeBuf_AppendReceived(r.get(), wire.data() + off, n), want);
   }
   std::vector<char> out(payload.size() + 1);
   EXPECT_EQ(VmdbPipeBuf_ReadStr(r.get(), out.data(), out.size()), 1);
   EXPECT_EQ(std::string(out.data()), payload);
}


TEST(VmdbPipeBuf, EndlessMessageIsRefused)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   BufPtr r = NewBuf();
   // Pieces of 4 MiB without a zero byte, so the message can't end.
   std::vector<char> chunk(4 << 20, 'x');
   VmdbResult ret = VMDB_S_FALSE;
   uint64 fed = 0;
   // The second condition ends the loop even if the buffer never refuses.
   while (ret == VMDB_S_FALSE && fed <= 2 * VMDB_PIPEBUF_MAX_MESSAGE) {
      ret = VmdbPipeBuf_AppendReceived(r.get(), chunk.data(), chunk.size());
      fed += chunk.size();
   }
   EXPECT_EQ(ret, VMDB_E_PIPE_READ_FAILED);
   // fed includes the refused piece, so the refusal must come no later than the first piece that
   // crosses the limit.
   EXPECT_LE(fed, VMDB_PIPEBUF_MAX_MESSAGE + chunk.size());
}


/* Random bytes from a peer never crash the reader and never loop. */
TEST(VmdbPipeBuf, RandomInputFailsCleanly)
{
   // A fixed seed, so a failing round comes up again in the next run.
   std::mt19937 rng(1234);
   const char alphabet[] = "0123456789abcdefx -\0\0";
   MemPool heap;
   MemPool_InitStdHeap(&heap);
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   for (int round = 0; round < 2000; round++) {
      BufPtr r = NewBuf();
      std::string wire;
      size_t len = rng() % 64;
      for (size_t i = 0; i < len; i++) {
         // One byte in four is arbitrary and the rest come from the alphabet, which makes
         // plausible lengths common. sizeof - 1 leaves out the literal's own terminator but keeps
         // the two zeros written in it.
         wire.push_back(rng() % 4 == 0 ? (char)rng() : alphabet[rng() % (sizeof alphabet - 1)]);
      }
      if (VmdbPipeBuf_AppendReceived(r.get(), wire.data(), wire.size()) != 0) {
         continue;
      }
      // The wire has at most 63 bytes and a field takes at least two ("0 "), so a reader that
      // makes progress stops well before 64.
      for (int fields = 0; fields < 64; fields++) {
         char *s = NULL;
         // Odd rounds test the allocating reader and even ones the copying reader; in those s
         // stays NULL and free does nothing.
         VmdbResult ret = round % 2 ? VmdbPipeBuf_AllocReadStr(r.get(), &heap, &s)
                                    : VmdbPipeBuf_ReadStr(r.get(), (char *)alloca(16), 16);
         free(s);
         // A field too long for the 16 bytes also ends the round, since it is not consumed and
         // would be refused again.
         if (ret != 0) {
            break;
         }
      }
   }
}


/* Sends through a compressed buffer; receives with plain inflate. */
TEST(VmdbPipeBuf, CompressedSendMatchesZlib)
{
   BufPtr w = NewBuf(true, true);
   ASSERT_NE(w, nullptr);
   for (int i = 0; i < 2000; i++) {
      std::string field = "/vm/#" + std::to_string(i) + "/kvr/state/";
      ASSERT_EQ(VmdbPipeBuf_WriteStr(w.get(), field.c_str()), 0);
   }
   ASSERT_EQ(VmdbPipeBuf_EndMessage(w.get()), 0);
   std::string wire = Stored(w.get());

   /* The header names a 512-byte window: window bits 9. */
   ASSERT_GE(wire.size(), 2u);
   // zlib keeps the window bits minus 8 in the high half of the first byte, so a 1 there means 9.
   EXPECT_EQ(((unsigned char)wire[0] >> 4) + 8, 9);

   z_stream s = {};
   // The receiver's window may be larger than the sender's, and 11 is above 9. A smaller one would
   // make inflate reject the header.
   ASSERT_EQ(inflateInit2(&s, 11), Z_OK);
   // A field takes at most 23 bytes here, "14 " and 20 characters, so 2000 of them fit easily and
   // one inflate call is enough.
   std::vector<unsigned char> out(1 << 20);
   s.next_in = (Bytef *)wire.data();
   s.avail_in = (uInt)wire.size();
   s.next_out = out.data();
   s.avail_out = (uInt)out.size();
   // Z_OK and not Z_STREAM_END: ending a message flushes the compressed stream but leaves it open
   // for the next one.
   EXPECT_EQ(inflate(&s, Z_SYNC_FLUSH), Z_OK);
   std::string plain((char *)out.data(), out.size() - s.avail_out);
   inflateEnd(&s);

   // The same fields through an uncompressed buffer give the bytes that the inflated stream must
   // match.
   BufPtr expected = NewBuf(true);
   for (int i = 0; i < 2000; i++) {
      std::string field = "/vm/#" + std::to_string(i) + "/kvr/state/";
      VmdbPipeBuf_WriteStr(expected.get(), field.c_str());
   }
   VmdbPipeBuf_EndMessage(expected.get());
   EXPECT_EQ(plain, Stored(expected.get()));
}


/* Deflates with plain zlib at the pipe's parameters; receives compressed. */
TEST(VmdbPipeBuf, CompressedReceiveMatchesZlib)
{
   // An uncompressed buffer serves to frame the text, and both messages collect in it one after
   // the other.
   BufPtr plain = NewBuf(true);
   std::string big(70000, 'k');
   VmdbPipeBuf_WriteStr(plain.get(), "first");
   VmdbPipeBuf_WriteStr(plain.get(), big.c_str());
   VmdbPipeBuf_EndMessage(plain.get());
   VmdbPipeBuf_WriteStr(plain.get(), "second");
   VmdbPipeBuf_EndMessage(plain.get());
   std::string text = Stored(plain.get());

   std::string z = Deflate(text, Z_SYNC_FLUSH);
   size_t zlen = z.size();

   BufPtr r = NewBuf(false, true);
   ASSERT_NE(r, nullptr);
   VmdbResult ret = VMDB_S_FALSE;
   // Feeds pieces of 100 bytes, so the compressed stream is cut at arbitrary places. The loop
   // stops at the first 0, and the reads below expect "second" to be buffered by then too.
   for (size_t off = 0; off < zlen && ret != 0; off += 100) {
      ret = VmdbPipeBuf_AppendReceived(r.get(), z.data() + off, std::min<size_t>(100, zlen - off));
   }
   ASSERT_EQ(ret, 0);
   VmdbResult last;
   std::vector<std::string> fields = ReadMessage(r.get(), &last);
   ASSERT_EQ(fields.size(), 2u);
   EXPECT_EQ(fields[0], "first");
   EXPECT_EQ(fields[1], big);
   EXPECT_EQ(last, 0);
   fields = ReadMessage(r.get(), &last);
   ASSERT_EQ(fields.size(), 1u);
   EXPECT_EQ(fields[0], "second");
   EXPECT_EQ(last, 1);
}


/* A compressed pipe end to end: sending buffer to receiving buffer. */
TEST(VmdbPipeBuf, CompressedRoundTrip)
{
   // One pair of buffers for all three messages, as on a live pipe, so later messages continue the
   // compressed stream that the first one began.
   BufPtr w = NewBuf(true, true);
   BufPtr r = NewBuf(false, true);
   for (int msg = 0; msg < 3; msg++) {
      // Lengths 1, 5001 and 10001, with a different letter for each message.
      std::string field(msg * 5000 + 1, (char)('a' + msg));
      ASSERT_EQ(VmdbPipeBuf_WriteStr(w.get(), field.c_str()), 0);
      ASSERT_EQ(VmdbPipeBuf_EndMessage(w.get()), 0);
      std::string wire(VmdbPipeBuf_ReadPtr(w.get()), VmdbPipeBuf_Remaining(w.get()));
      // Drops the bytes just taken, or the next wire would contain them again. The compressed
      // stream must go on across this reset for r to inflate what follows.
      ASSERT_TRUE(VmdbPipeBuf_Reset(w.get(), 0, 0));
      ASSERT_EQ(VmdbPipeBuf_AppendReceived(r.get(), wire.data(), wire.size()), 0);
      VmdbResult last;
      std::vector<std::string> fields = ReadMessage(r.get(), &last);
      ASSERT_EQ(fields.size(), 1u);
      EXPECT_EQ(fields[0], field);
      EXPECT_EQ(last, 1);
   }
}


/* Garbage to an inflating buffer, and bytes after a finished stream. */
TEST(VmdbPipeBuf, CompressedGarbageFails)
{
   BufPtr r = NewBuf(false, true);
   // Bytes that don't inflate are reported as a write failure, unlike malformed fields, which are
   // a read failure.
   EXPECT_EQ(VmdbPipeBuf_AppendReceived(r.get(), "not zlib", 8), VMDB_E_PIPE_WRITE_FAILED);

   // Length 4 takes in the literal's terminator, so the text is a whole message, and Z_FINISH
   // closes the stream behind it.
   std::string z = Deflate(std::string("1 a", 4), Z_FINISH);
   BufPtr done = NewBuf(false, true);
   EXPECT_EQ(VmdbPipeBuf_AppendReceived(done.get(), z.data(), z.size()), 0);
   EXPECT_EQ(VmdbPipeBuf_AppendReceived(done.get(), "more", 4), VMDB_E_PIPE_WRITE_FAILED);
}
