/*
 * Wake-up queues on eventfd, on the pipe fallback (eventfd refused by a
 * seccomp filter in a child) and on named FIFOs in a scratch directory.
 */

#include <gtest/gtest.h>

#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "posixTestUtil.h"
#include "syncWaitQInt.h"
#include "testFiles.h"

namespace {

// Looks without waiting. A hang-up counts as readable, since poll reports it for a pipe or FIFO
// whose writing end was closed.
bool
Readable(int fd)
{
   pollfd pfd = {fd, POLLIN, 0};
   return poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLIN | POLLHUP));
}

/* The life of one queue; "" when every step held. */
std::string
Exercise(const char *name, bool wantEventfd)
{
   SyncWaitQ q;
   CHILD_CHECK(SyncWaitQ_Init(&q, name), "init");
   CHILD_CHECK(q.usesEventfd == (wantEventfd ? 1 : 0), "descriptor kind");

   /* Waking an unarmed queue changes nothing. */
   CHILD_CHECK(SyncWaitQ_WakeUp(&q) && q.generation == 0, "unarmed wake-up");

   int h1 = SyncWaitQ_GetHandle(&q);
   CHILD_CHECK(h1 >= 0 && !Readable(h1), "first handle waits");
   // Handles taken without a wake-up between them share a generation, so one wake-up makes both
   // readable.
   int h1b = SyncWaitQ_GetHandle(&q);
   CHILD_CHECK(h1b >= 0 && !Readable(h1b), "second handle of the generation");
   CHILD_CHECK(SyncWaitQ_WakeUp(&q) && q.generation == 1, "wake-up");
   CHILD_CHECK(Readable(h1) && Readable(h1b), "woken handles readable");

   int h2 = SyncWaitQ_GetHandle(&q);
   CHILD_CHECK(h2 >= 0 && !Readable(h2), "handle after the wake-up waits");
   CHILD_CHECK(Readable(h1), "old handle stays readable");
   CHILD_CHECK(SyncWaitQ_WakeUp(&q) && Readable(h2), "second wake-up");
   // The previous wake-up used up the armed state, so this one changes nothing and the generation
   // stays at 2.
   CHILD_CHECK(SyncWaitQ_WakeUp(&q) && q.generation == 2, "no handle, no wake-up");

   /* A wake-up between the generation read and the return. */
   syncWaitQAfterGenerationRead = [](SyncWaitQ *queue) {
      // Clears the hook first, so that it runs for this one call.
      syncWaitQAfterGenerationRead = NULL;
      SyncWaitQ_WakeUp(queue);
   };
   int h3 = SyncWaitQ_GetHandle(&q);
   // GetHandle had read generation 2 when the wake-up moved it to 3. The handle must come back
   // readable, or its waiter would sleep through that wake-up.
   CHILD_CHECK(h3 >= 0 && Readable(h3) && q.generation == 3, "raced handle readable");

   for (int fd : {h1, h1b, h2, h3}) {
      CHILD_CHECK(SyncWaitQ_CloseHandle(&q, fd), "close");
   }
   CHILD_CHECK(!SyncWaitQ_CloseHandle(&q, -1), "close of none");
   // Arms generation 3 and closes the handle without a wake-up, so Destroy has an armed generation
   // to clean up. With a name, its FIFO is the ".3" that NamedFifos looks for.
   int h4 = SyncWaitQ_GetHandle(&q);
   SyncWaitQ_CloseHandle(&q, h4);
   SyncWaitQ_Destroy(&q);
   return "";
}

}


TEST(SyncWaitQ, Eventfd)
{
   EXPECT_EQ(Exercise(NULL, true), "");
}


TEST(SyncWaitQ, NamedFifos)
{
   TempDir dir;
   std::string base = dir.Path("queue");
   EXPECT_EQ(Exercise(base.c_str(), false), "");
   /* Destroy removed the current generation's FIFO; woken ones are gone. */
   EXPECT_FALSE(PathExists(base + ".0"));
   EXPECT_FALSE(PathExists(base + ".3"));
   EXPECT_FALSE(PathExists(base + ".4"));
}


TEST(SyncWaitQ, PipeWhereEventfdIsMissing)
{
   // Runs in a child because a seccomp filter can't be removed and would stay in force for the
   // later tests.
   EXPECT_EQ(RunInChild([]() -> std::string {
      // Loads the system call number and compares it with both eventfd calls. A match falls
      // through to the ENOSYS return, a mismatch skips over it, and all other calls are allowed.
      struct sock_filter filter[] = {
         BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
         BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_eventfd2, 0, 1),
         BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
         BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_eventfd, 0, 1),
         BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
         BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      };
      struct sock_fprog prog = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
      // The kernel demands this before an unprivileged process may install a filter.
      CHILD_CHECK(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0, "no new privileges");
      CHILD_CHECK(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0, "filter");
      return Exercise(NULL, false);
   }), "");
}


static void
InitAtDescriptorLimit(void)
{
   // dup returns the lowest free number. With that as the limit no further descriptor can be
   // opened: if 0 to 2 are in use, lowest is 3 and the limit allows just 0 to 2.
   int lowest = dup(0);
   close(lowest);
   struct rlimit rl = {(rlim_t)lowest, (rlim_t)lowest};
   setrlimit(RLIMIT_NOFILE, &rl);
   SyncWaitQ q;
   SyncWaitQ_Init(&q, NULL);
}


TEST(SyncWaitQDeathTest, DescriptorLimitStopsTheProcess)
{
   // The statement runs in a child process, so the lowered limit doesn't reach the other tests.
   EXPECT_DEATH(InitAtDescriptorLimit(),
                "SyncWaitQPanicOnFdLimit: Too many file descriptors are in use by "
                "the process.");
}
