/*
 * Tests vectored and offset file transfers, the gathering of several buffers into one, and the
 * pool of aligned blocks behind it. The pwritev and pwrite defined here take the place of the C
 * library's and can shorten or refuse a call according to a global mode, while logging what was
 * asked. FileVectorTest opens an empty file for each test and puts the mode, counter and log back
 * afterwards, so an injected failure ends with its test. Buffers supplies the vectors, with a
 * letter per entry so that misplaced bytes show up in a comparison.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "fileIO.h"
#include "fileTestUtil.h"

/*
 * The offset writes of the library go through these, so that a test can
 * make the system refuse or shorten them; otherwise they are the plain
 * system calls.
 */
enum class PwriteMode { Plain, VectorThenRefuse, HalfWrites, NoSpace };
// Set by a test just before its transfer. VectorThenRefuse lets the first pwritev write at most
// two entries and fails later ones, HalfWrites shortens pwrite, and NoSpace makes pwrite write
// nothing.
static PwriteMode pwriteMode = PwriteMode::Plain;
// Advances only in VectorThenRefuse mode, because the && in pwritev skips the increment otherwise.
static int pwritevCalls;
static std::vector<off_t> pwriteOffsets;

extern "C" ssize_t
pwritev(int fd, const struct iovec *iov, int iovcnt, off_t offset)
{
   if (pwriteMode == PwriteMode::VectorThenRefuse && pwritevCalls++ > 0) {
      errno = EINVAL;
      return -1;
   }
   int count = pwriteMode == PwriteMode::VectorThenRefuse ? MIN(iovcnt, 2)
                                                          : iovcnt;
   // Goes straight to the kernel, since calling pwritev by name would recurse. The raw call takes
   // the offset in two parts, and on 64-bit Linux the first holds all of it.
   return syscall(SYS_pwritev, fd, iov, count, (long)offset, 0L);
}

extern "C" ssize_t
pwrite(int fd, const void *buf, size_t count, off_t offset)
{
   if (pwriteMode != PwriteMode::Plain) {
      pwriteOffsets.push_back(offset);
   }
   if (pwriteMode == PwriteMode::NoSpace) {
      return 0;
   }
   // A single byte is written whole, because halving 1 gives 0 and the caller would make no
   // progress. If the rest is requested each time, 1000 bytes go out as 500, 250, 125, 62, 31, 16,
   // 8, 4, 2, 1 and 1.
   if (pwriteMode == PwriteMode::HalfWrites && count > 1) {
      count /= 2;
   }
   return syscall(SYS_pwrite64, fd, buf, count, offset);
}

class FileVectorTest : public FileTest {
public:
   FileIODescriptor fd;

protected:
   void SetUp() override
   {
      // Must run first, as P below needs the scratch directory.
      FileTest::SetUp();
      FileIO_InitDescriptor(&fd);
      ASSERT_EQ(FileIO_OpenFile(&fd, P("data").c_str(),
                                FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE,
                                FILEIO_ACTION_CREATE_EMPTY), FILEIO_SUCCESS);
   }

   void TearDown() override
   {
      // Injected failures are switched off before the file is closed and the base class tidies up.
      pwriteMode = PwriteMode::Plain;
      pwritevCalls = 0;
      pwriteOffsets.clear();
      FileIO_CloseFile(&fd);
      FileTest::TearDown();
   }
};

/* count buffers of size bytes, each filled with its own letter. */
struct Buffers {
   std::vector<std::string> data;
   // Points into the strings of data, so data must not grow or be reassigned after construction,
   // and a copied Buffers would still point at the original's bytes.
   std::vector<struct iovec> iov;

   Buffers(int count, size_t size, bool fill = true)
   {
      for (int i = 0; i < count; i++) {
         // Dots mark bytes that a read has not touched. Letters repeat after 26 entries.
         data.emplace_back(size, fill ? (char)('a' + i % 26) : '.');
      }
      // A second pass, because growing data can move the strings, and a short string keeps its
      // bytes inside the object itself; pointers taken in the first loop could dangle.
      for (std::string &d : data) {
         iov.push_back({ d.data(), d.size() });
      }
   }
   std::string Joined() const
   {
      std::string out;
      for (const std::string &d : data) {
         out += d;
      }
      return out;
   }
   size_t Total() const { return Joined().size(); }
};

// The cases pin down the limits: without force, six entries averaging below 16384 bytes are
// gathered, but five entries or an average of exactly 16384 are not. Force overrides both limits,
// though a single entry still stays as it is.
TEST(FileCoalesce, WhenVectorsAreGathered)
{
   const struct {
      int count;
      size_t size;
      Bool force;
      bool gathered;
   } cases[] = {
      { 1, 100, TRUE, false },      /* one entry never */
      { 5, 100, FALSE, false },     /* few entries */
      { 6, 10240, FALSE, true },    /* 60 KiB over six entries */
      { 6, 16384, FALSE, false },   /* average not below 16 KiB */
      { 20, 16383, FALSE, true },
      { 5, 100, TRUE, true },
      { 2, 65536, TRUE, true },
   };
   for (const auto &c : cases) {
      Buffers b(c.count, c.size);
      struct iovec out = { NULL, 0 };
      Bool got = FileIOCoalesce(b.iov.data(), c.count, b.Total(), TRUE,
                                c.force, 0, &out);
      EXPECT_EQ(got != FALSE, c.gathered) << c.count << " x " << c.size;
      if (got) {
         ASSERT_EQ(out.iov_len, b.Total());
         EXPECT_EQ(std::string((char *)out.iov_base, out.iov_len), b.Joined());
         FileIODecoalesce(&out, b.iov.data(), c.count, out.iov_len, TRUE, 0);
      }
   }

   /* A read's bytes come back into the vector; unbuffered ones aligned. */
   Buffers r(8, 100, false);
   struct iovec out;
   ASSERT_TRUE(FileIOCoalesce(r.iov.data(), 8, 800, FALSE, FALSE,
                              FILEIO_UNBUFFERED, &out));
   EXPECT_EQ((uintptr_t)out.iov_base % 4096, 0u);
   memset(out.iov_base, 'z', 800);
   // Hands back 250 of the 800 bytes, as after a short read: two entries are filled, the third
   // gets 50 bytes, and the other 550 keep their dots.
   FileIODecoalesce(&out, r.iov.data(), 8, 250, FALSE, FILEIO_UNBUFFERED);
   EXPECT_EQ(r.Joined(), std::string(250, 'z') + std::string(550, '.'));
}

TEST(FileAlignedPool, LendsThirtyBlocks)
{
   FileIOAligned_PoolInit();
   std::vector<void *> lent;
   for (int i = 0; i < FILEIO_ALIGNED_POOL_BLOCKS; i++) {
      // The first request is for a full block, the largest size the pool lends; a smaller request
      // also uses up one block.
      void *p = FileIOAligned_PoolMalloc(i == 0 ? FILEIO_ALIGNED_POOL_BLOCK_SIZE
                                                : 4096);
      ASSERT_NE(p, nullptr) << i;
      EXPECT_EQ((uintptr_t)p % 4096, 0u);
      lent.push_back(p);
   }
   EXPECT_EQ(FileIOAligned_PoolMalloc(1), nullptr);  /* the 31st */
   EXPECT_EQ(FileIOAligned_PoolMalloc(FILEIO_ALIGNED_POOL_BLOCK_SIZE + 1),
             nullptr);

   /* The transfer's bounce buffer is then an ordinary aligned block. */
   Buffers b(8, 100);
   struct iovec out;
   ASSERT_TRUE(FileIOCoalesce(b.iov.data(), 8, 800, TRUE, FALSE,
                              FILEIO_UNBUFFERED, &out));
   EXPECT_EQ((uintptr_t)out.iov_base % 4096, 0u);
   FileIODecoalesce(&out, b.iov.data(), 8, 800, TRUE, FILEIO_UNBUFFERED);

   int notLent;
   // An address the pool never lent is refused, which tells a caller that the memory came from
   // elsewhere.
   EXPECT_FALSE(FileIOAligned_PoolFree(&notLent));
   EXPECT_EQ(FileIOAligned_PoolMalloc(1), nullptr);  /* unchanged */

   for (void *p : lent) {
      EXPECT_TRUE(FileIOAligned_PoolFree(p));
   }
   EXPECT_FALSE(FileIOAligned_PoolFree(lent[0]));  /* not lent twice */
   /* The most recently returned block is lent first. */
   void *again = FileIOAligned_PoolMalloc(64);
   // The loop returned the blocks in order, so the last element was the latest one back.
   EXPECT_EQ(again, lent.back());
   EXPECT_TRUE(FileIOAligned_PoolFree(again));

   // Every block has been returned by now. After the exit the pool neither lends nor accepts
   // blocks until it is initialised again.
   FileIOAligned_PoolExit();
   EXPECT_EQ(FileIOAligned_PoolMalloc(64), nullptr);
   EXPECT_FALSE(FileIOAligned_PoolFree(lent[0]));
   FileIOAligned_PoolInit();
   void *fresh = FileIOAligned_PoolMalloc(64);
   EXPECT_NE(fresh, nullptr);
   EXPECT_TRUE(FileIOAligned_PoolFree(fresh));
}

TEST_F(FileVectorTest, ReadvAndWritev)
{
   for (int count : { 3, 8 }) {  /* used as it is, and gathered */
      // The first round leaves the position at 300, and truncation alone would not be expected to
      // move it; writing from there would put a hole in front of the data.
      ASSERT_EQ(FileIO_SetPosition(&fd, 0, FILEIO_SEEK_BEGIN), 0);
      ASSERT_TRUE(FileIO_SetLength(&fd, 0));
      Buffers w(count, 100);
      size_t done = 0;
      EXPECT_EQ(FileIO_Writev(&fd, w.iov.data(), count, w.Total(), &done),
                FILEIO_SUCCESS);
      EXPECT_EQ(done, w.Total());
      EXPECT_EQ(Read(P("data")), w.Joined());

      ASSERT_EQ(FileIO_SetPosition(&fd, 0, FILEIO_SEEK_BEGIN), 0);
      Buffers r(count, 100, false);
      EXPECT_EQ(FileIO_Readv(&fd, r.iov.data(), count, r.Total(), &done),
                FILEIO_SUCCESS);
      EXPECT_EQ(r.Joined(), w.Joined());

      /* Past the end: a partial count ending inside an entry. */
      ASSERT_EQ(FileIO_SetPosition(&fd, 50, FILEIO_SEEK_BEGIN), 50);
      Buffers tail(count, 100, false);
      EXPECT_EQ(FileIO_Readv(&fd, tail.iov.data(), count, tail.Total(), &done),
                FILEIO_EOF);
      // With three entries the file has 300 bytes, so reading from 50 yields 250 and stops halfway
      // through the third entry. The count is valid even though the status is FILEIO_EOF.
      EXPECT_EQ(done, w.Total() - 50);
      EXPECT_EQ(tail.Joined().substr(0, done), w.Joined().substr(50));
   }

   Buffers none(1, 1);
   // A nonzero start value shows that the failing call resets the count.
   size_t done = 7;
   EXPECT_EQ(FileIO_Readv(&fd, none.iov.data(), 0, 0, &done), FILEIO_ERROR);
   EXPECT_EQ(done, 0u);
}

/* A read that stops at an entry boundary goes on with the next call. */
TEST_F(FileVectorTest, ReadvContinuesAtEntryBoundary)
{
   for (bool boundary : { true, false }) {
      int p[2];
      ASSERT_EQ(pipe(p), 0);
      pid_t writer = fork();
      if (writer == 0) {
         close(p[0]);
         ssize_t n = write(p[1], boundary ? "1234" : "123", boundary ? 4 : 3);
         // The pause lets the parent's first read return with just the first entry filled, so the
         // second half has to come from another call.
         usleep(100 * 1000);
         if (boundary) {
            n = write(p[1], "5678", 4);
         }
         // Leaves without running the test program's exit handlers in the forked copy.
         _exit(n > 0 ? 0 : 1);
      }
      // While the parent held its own write end open, the pipe would never report end of file and
      // a further read could block.
      close(p[1]);
      FileIODescriptor pipeFd = FileIO_DescriptorFromFd(p[0], O_RDONLY);
      Buffers r(2, 4, false);
      size_t done = 0;
      EXPECT_EQ(FileIO_Readv(&pipeFd, r.iov.data(), 2, 8, &done),
                boundary ? FILEIO_SUCCESS : FILEIO_EOF);
      EXPECT_EQ(done, boundary ? 8u : 3u);
      EXPECT_EQ(r.Joined().substr(0, done), boundary ? "12345678" : "123");
      FileIO_CloseFile(&pipeFd);
      waitpid(writer, NULL, 0);
   }
}

TEST_F(FileVectorTest, OffsetTransfers)
{
   Buffers w(3, 1000);
   size_t done = 0;
   EXPECT_EQ(FileIO_Pwritev(&fd, w.iov.data(), 3, 4096, w.Total(), &done),
             FILEIO_SUCCESS);
   EXPECT_EQ(done, 3000u);
   EXPECT_EQ(FileIO_QuerySize(&fd), 7096);
   // Offset transfers must leave the file position alone, so it is still 0 after 3000 bytes were
   // written at 4096.
   EXPECT_EQ(FileIO_SetPosition(&fd, 0, FILEIO_SEEK_CURRENT), 0);

   std::string back(3000, '\0');
   EXPECT_EQ(FileIO_ReadAt(&fd, back.data(), back.size(), 4096),
             FILEIO_SUCCESS);
   EXPECT_EQ(back, w.Joined());
   EXPECT_EQ(FileIO_WriteAt(&fd, "XY", 2, 4095), FILEIO_SUCCESS);

   Buffers r(3, 1000, false);
   EXPECT_EQ(FileIO_Preadv(&fd, r.iov.data(), 3, 4595, 3000, &done),
             FILEIO_EOF);
   // The file ends at 7096, and 7096 - 4595 = 2501. The read starts 499 bytes into the first
   // entry, so it still begins with that entry's letter.
   EXPECT_EQ(done, 2501u);
   EXPECT_EQ(r.Joined().substr(0, 3), "aaa");
   EXPECT_EQ(FileIO_ReadAt(&fd, back.data(), 10, 7090), FILEIO_EOF);
}

/* pwritev wrote 8 KiB, then was refused: the rest goes with pwrite. */
TEST_F(FileVectorTest, RefusedPwritevIsCompletedWithPwrite)
{
   pwriteMode = PwriteMode::VectorThenRefuse;
   Buffers w(4, 4096);
   size_t done = 0;
   EXPECT_EQ(FileIO_Pwritev(&fd, w.iov.data(), 4, 1000, w.Total(), &done),
             FILEIO_SUCCESS);
   EXPECT_EQ(done, w.Total());
   EXPECT_EQ(pwritevCalls, 2);
   ASSERT_FALSE(pwriteOffsets.empty());
   // The first call wrote two entries of 4096 bytes at offset 1000, so the remainder has to start
   // at 9192. Starting elsewhere would repeat or skip data.
   EXPECT_EQ(pwriteOffsets[0], 1000 + 8192);
   EXPECT_EQ(Read(P("data")), std::string(1000, '\0') + w.Joined());
}

TEST_F(FileVectorTest, ShortPwritesAreRepeated)
{
   pwriteMode = PwriteMode::HalfWrites;
   Buffers w(3, 1000);
   size_t done = 0;
   EXPECT_EQ(FileIOPwritevCoalesced(&fd, 0, w.iov.data(), 3, 10, w.Total(),
                                    &done), FILEIO_SUCCESS);
   EXPECT_EQ(done, 3000u);
   // Three whole writes would cover the three entries, so a larger number shows that the shortened
   // ones were continued.
   EXPECT_GT(pwriteOffsets.size(), 3u);
   EXPECT_EQ(Read(P("data")), std::string(10, '\0') + w.Joined());

   pwriteMode = PwriteMode::NoSpace;
   // A pwrite that returns 0 is reported as a full disk instead of being retried forever, and the
   // count drops from 3000 to 0.
   EXPECT_EQ(FileIOPwritevCoalesced(&fd, 0, w.iov.data(), 3, 0, w.Total(),
                                    &done), FILEIO_NO_SPACE);
   EXPECT_EQ(done, 0u);
}

TEST_F(FileVectorTest, PreadvCoalescedReadsEachEntry)
{
   Write(P("data"), "0123456789");
   Buffers r(3, 4, false);
   size_t done = 0;
   EXPECT_EQ(FileIOPreadvCoalesced(&fd, 0, r.iov.data(), 3, 1, 12, &done),
             FILEIO_EOF);
   // Of ten bytes, nine remain from offset 1; they fill entries of 4, 4 and 1 bytes and leave
   // three dots.
   EXPECT_EQ(done, 9u);
   EXPECT_EQ(r.Joined(), "123456789...");
   // Eight bytes from offset 2 end exactly at the end of the file, which counts as success and not
   // as FILEIO_EOF.
   EXPECT_EQ(FileIOPreadvCoalesced(&fd, 0, r.iov.data(), 2, 2, 8, &done),
             FILEIO_SUCCESS);
   EXPECT_EQ(r.Joined().substr(0, 8), "23456789");
}

using FileVectorDeathTest = FileVectorTest;

// 0x80000000 is one more than the largest signed 32-bit value. The buffers really hold only 8
// bytes, so the size check has to fire before any transfer. EXPECT_DEATH runs each call in a child
// process, so the panic does not end the test program.
TEST_F(FileVectorDeathTest, TotalsAboveTwoGigabytesPanic)
{
   Buffers b(2, 4);
   EXPECT_DEATH(FileIO_Readv(&fd, b.iov.data(), 2, 0x80000000u, NULL),
                "VERIFY");
   EXPECT_DEATH(FileIO_Pwritev(&fd, b.iov.data(), 2, 0, 0x80000000u, NULL),
                "VERIFY");
}
