/*
 * The poll object and the pipe adapter in the real poll loop, over Unix
 * socket pairs.
 */

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "hostinfo.h"
#include "logCapture.h"
#include "posixTestUtil.h"
#include "vmdbPoll.h"

namespace {

/* Runs single rounds of class 0 until done() or two seconds passed. */
bool
RunUntil(const std::function<bool()> &done)
{
   int64 end = Hostinfo_MonotonicTimeNS() + 2000000000LL;
   // done() is asked before each round, so a condition that already holds returns without running
   // the loop.
   while (!done()) {
      if (Hostinfo_MonotonicTimeNS() > end) {
         return false;
      }
      Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
   }
   return true;
}

// Counts calls. Fn is static with a void pointer, the shape that the poll callbacks need, and gets
// the counter back from data.
struct Counter {
   int calls = 0;
   static void Fn(void *data) { ((Counter *)data)->calls++; }
};

// The adapter p2 sits on a stream pipe over sv[0] and uses poll for its callbacks, while the test
// is the peer on sv[1]. One test calls TearDown and SetUp again itself, so both must work
// repeatedly.
class Pipe2Test : public testing::Test {
protected:
   void SetUp() override
   {
      // Comes first, since the poll object and the adapter work on the installed loop.
      PollDefault_Install();
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      fcntl(sv[1], F_SETFL, O_NONBLOCK);
      poll = VmdbPoll_CreateEx(POLL_CS_MAIN, TRUE, 0, NULL);
      VmdbPipe *streams = VmdbPipeStreams_Create((uintptr_t)sv[0], FALSE);
      streams->ops->AddRef(streams);
      p2 = VmdbPipe2_Create(streams, poll);
      p2->ops->AddRef(p2);
      streams->ops->Release(streams);   /* the adapter holds it now */
   }
   void TearDown() override
   {
      // A test that has released the adapter itself sets p2 to NULL. The adapter goes before the
      // poll object it was created with, and the loop is shut down last.
      if (p2 != NULL) {
         p2->ops->Release(p2);
      }
      poll->ops->Release(poll);
      close(sv[1]);
      Poll_Shutdown();
   }

   std::string PeerRead()
   {
      std::string got;
      char buf[65536];
      ssize_t n;
      while ((n = read(sv[1], buf, sizeof buf)) > 0) {
         got.append(buf, n);
      }
      return got;
   }

   uint32 State() { return p2->ops->GetState(p2); }

   int sv[2] = {-1, -1};
   VmdbPoll *poll = NULL;
   VmdbPipe2 *p2 = NULL;
};

}


TEST_F(Pipe2Test, SendAsyncWrittenAtOnceArmsNothing)
{
   Counter c;
   // A send without a callback is refused, as its completion could not be reported.
   EXPECT_EQ(p2->ops->SendAsync(p2, NULL, NULL), VMDB_E_INVALID_ARG);
   ASSERT_EQ(p2->ops->WriteStr(p2, "PUBLISH"), 0);
   // WriteStr just buffers the field; the unsent bit shows that it still has to be sent.
   EXPECT_EQ(State(), VMDB_PIPE_IDLE | VMDB_PIPE2_UNSENT);
   // 0 means that all of it has left already. The callback is then not armed and won't run, so a
   // caller has to go on by itself.
   EXPECT_EQ(p2->ops->SendAsync(p2, Counter::Fn, &c), 0);
   EXPECT_EQ(State(), VMDB_PIPE_IDLE);
   EXPECT_EQ(PeerRead(), std::string("7 PUBLISH\0", 10));
   EXPECT_EQ(p2->ops->FlushSend(p2, 100), 0);   /* nothing armed */
   Poll_RunLoopTimed(FALSE, NULL, 0, 0);
   EXPECT_EQ(c.calls, 0);
}


/* The send callback is armed until the last byte left. */
TEST_F(Pipe2Test, SendAsyncCompletesInThePollLoop)
{
   // Small socket buffers, so half a megabyte can't leave in one write and the callback has to be
   // armed.
   int small = 4096;
   setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
   setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
   std::string big(1 << 19, 's');
   ASSERT_EQ(p2->ops->WriteStr(p2, big.c_str()), 0);

   struct Completion {
      VmdbPipe2 *p2;
      int calls = 0;
      VmdbResult last = 1;
      static void Fn(void *data)
      {
         Completion *c = (Completion *)data;
         c->calls++;
         // The callback has to make this call: it moves the transfer on and returns 1 while there
         // is more to do. At 0 the message is out and the callback is disarmed.
         c->last = c->p2->ops->CheckIOCompletion(c->p2, VMDB_PIPE2_SEND);
      }
   } completion{p2};
   EXPECT_EQ(p2->ops->SendAsync(p2, Completion::Fn, &completion), 1);
   EXPECT_EQ(State() & (VMDB_PIPE2_SEND_ARMED | VMDB_PIPE_IDLE), VMDB_PIPE2_SEND_ARMED);
   Counter other;
   // One send at a time: the second callback is refused and the first stays armed.
   EXPECT_EQ(p2->ops->SendAsync(p2, Counter::Fn, &other), VMDB_E_IN_PROGRESS);

   std::string got;
   EXPECT_TRUE(RunUntil([&] {
      // The peer has to be drained in each round, or the small buffers stay full and the send
      // can't go on.
      got += PeerRead();
      return completion.last == 0;
   }));
   got += PeerRead();
   EXPECT_EQ(got.size(), big.size() + 7);   /* "80000 " and the zero byte */
   EXPECT_EQ(State(), VMDB_PIPE_IDLE);
   int calls = completion.calls;
   Poll_RunLoopTimed(FALSE, NULL, 0, 20000);
   EXPECT_EQ(completion.calls, calls);   /* disarmed */
}


TEST_F(Pipe2Test, RecvAsyncCompletesInThePollLoop)
{
   struct Completion {
      VmdbPipe2 *p2;
      VmdbResult last = 1;
      static void Fn(void *data)
      {
         Completion *c = (Completion *)data;
         c->last = c->p2->ops->CheckIOCompletion(c->p2, VMDB_PIPE2_RECV);
      }
   } completion{p2};
   EXPECT_EQ(p2->ops->RecvAsync(p2, Completion::Fn, &completion), 1);
   EXPECT_TRUE(State() & VMDB_PIPE2_RECV_ARMED);
   EXPECT_EQ(p2->ops->RecvAsync(p2, Completion::Fn, &completion), VMDB_E_IN_PROGRESS);

   // The peer sends "6 STATUS" in parts. After this one the callback may run, but the completion
   // stays at 1.
   ASSERT_EQ(write(sv[1], "6 STA", 5), 5);
   Poll_RunLoopTimed(FALSE, NULL, 0, 20000);
   EXPECT_EQ(completion.last, 1);           /* half a message */
   ASSERT_EQ(write(sv[1], "TUS", 3), 3);
   // One byte of an empty literal, the zero that ends the message.
   ASSERT_EQ(write(sv[1], "", 1), 1);
   EXPECT_TRUE(RunUntil([&] { return completion.last == 0; }));
   // The armed bit is gone, and the message waits to be read.
   EXPECT_EQ(State(), VMDB_PIPE_IDLE | VMDB_PIPE_READY);
   char buf[16];
   EXPECT_EQ(p2->ops->ReadStr(p2, buf, sizeof buf), 1);
   EXPECT_STREQ(buf, "STATUS");

   /* A message there already: no callback is armed. */
   TearDown();
   SetUp();
   ASSERT_EQ(write(sv[1], "1 x", 4), 4);
   Counter c;
   // As with sending, 0 means that it is done at once and the callback won't be called.
   EXPECT_EQ(p2->ops->RecvAsync(p2, Counter::Fn, &c), 0);
   EXPECT_FALSE(State() & VMDB_PIPE2_RECV_ARMED);
}


TEST_F(Pipe2Test, CheckWithoutCallbackLogs)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   // Without an armed callback the answer is 1, as for an unfinished transfer, and the log is the
   // sign of the misuse.
   EXPECT_EQ(p2->ops->CheckIOCompletion(p2, VMDB_PIPE2_RECV), 1);
   EXPECT_EQ(log.Matching("VmdbPipe2OnPipe_CheckIOCompletion: recv completion signaled "
                          "but no callback is registered\n").size(), 1u);
   EXPECT_EQ(p2->ops->CheckIOCompletion(p2, VMDB_PIPE2_SEND), 1);
   EXPECT_EQ(log.Matching("send completion signaled").size(), 1u);
}


TEST_F(Pipe2Test, SyncSendAndReceive)
{
   ASSERT_EQ(p2->ops->WriteStr(p2, "VERSION"), 0);
   EXPECT_EQ(p2->ops->Send(p2, 1000), 0);
   EXPECT_EQ(State(), VMDB_PIPE_IDLE);
   EXPECT_EQ(PeerRead(), std::string("7 VERSION\0", 10));
   // A timeout doesn't break the pipe: the message written next is received normally.
   EXPECT_EQ(p2->ops->WaitRecv(p2, 30), VMDB_E_TIMEOUT);
   ASSERT_EQ(write(sv[1], "2 ok", 5), 5);
   EXPECT_EQ(p2->ops->WaitRecv(p2, 1000), 0);
   MemPool heap;
   MemPool_InitStdHeap(&heap);
   char *s = NULL;
   EXPECT_EQ(p2->ops->AllocReadStr(p2, &heap, &s), 1);
   EXPECT_STREQ(s, "ok");
   free(s);
}


/* A broken pipe is -14 from every completion, and the armed callback goes. */
TEST_F(Pipe2Test, PeerCloseWhileArmed)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   struct Completion {
      VmdbPipe2 *p2;
      VmdbResult last = 1;
      static void Fn(void *data)
      {
         Completion *c = (Completion *)data;
         c->last = c->p2->ops->CheckIOCompletion(c->p2, VMDB_PIPE2_RECV);
      }
   } completion{p2};
   EXPECT_EQ(p2->ops->RecvAsync(p2, Completion::Fn, &completion), 1);
   // Ends the peer's sending but leaves sv[1] open for TearDown to close.
   shutdown(sv[1], SHUT_WR);
   EXPECT_TRUE(RunUntil([&] { return completion.last < 0; }));
   EXPECT_EQ(completion.last, VMDB_E_PIPE_READ_FAILED);
   EXPECT_TRUE(State() & VMDB_PIPE_BROKEN);
   Counter c;
   // The callback is still registered after the break, and that is checked before the state of the
   // pipe.
   EXPECT_EQ(p2->ops->RecvAsync(p2, Counter::Fn, &c), VMDB_E_IN_PROGRESS);
   /* The last release removes the armed callback: no call after it. */
   p2->ops->Release(p2);
   // Keeps TearDown from releasing the adapter again.
   p2 = NULL;
   int before = completion.last;
   Poll_RunLoopTimed(FALSE, NULL, 0, 20000);
   EXPECT_EQ(completion.last, before);
}


TEST(VmdbPoll, TimersAndCallbacks)
{
   PollDefault_Install();
   VmdbPoll *plain = VmdbPoll_Create(POLL_CS_MAIN);
   // A plain poll object leaves these operations NULL, so a caller has to test for them before a
   // call.
   EXPECT_EQ(plain->ops->AddTimer, nullptr);
   EXPECT_EQ(plain->ops->RunElsewhere, nullptr);
   plain->ops->Release(plain);

   VmdbPoll *poll = VmdbPoll_CreateEx(POLL_CS_MAIN, TRUE, VMDB_POLL_OPT_OWNER_MARK, NULL);
   EXPECT_EQ(poll->extraFlags, POLL_FLAG_OWNER);
   Counter timer;
   ASSERT_EQ(poll->ops->AddTimer(poll, Counter::Fn, &timer, 1000), 0);
   EXPECT_TRUE(RunUntil([&] { return timer.calls >= 2; }));   /* periodic */
   // The timer repeats until it is removed. The second removal finds nothing and returns false.
   EXPECT_TRUE(poll->ops->RemoveTimer(poll, Counter::Fn, &timer));
   EXPECT_FALSE(poll->ops->RemoveTimer(poll, Counter::Fn, &timer));

   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   // The byte is never read, so fds[0] stays readable. A count that stays at 1 then shows that the
   // one-shot callback was dropped and not merely idle.
   ASSERT_EQ(write(fds[1], "x", 1), 1);
   Counter once;
   ASSERT_EQ(poll->ops->AddCallback(poll, VMDB_POLL_READ | VMDB_POLL_ONESHOT, Counter::Fn,
                                    &once, fds[0]), 0);
   EXPECT_TRUE(RunUntil([&] { return once.calls == 1; }));
   Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
   EXPECT_EQ(once.calls, 1);
   // Firing already removed the one-shot callback, so there is nothing left to remove.
   EXPECT_FALSE(poll->ops->RemoveCallback(poll, VMDB_POLL_READ | VMDB_POLL_ONESHOT,
                                          Counter::Fn, &once));
   // Balanced by the first release below; the second gives back the reference that came with
   // creation.
   poll->ops->AddRef(poll);
   poll->ops->Release(poll);
   poll->ops->Release(poll);
   close(fds[0]);
   close(fds[1]);

   int32 ms = 30;
   int64 start = Hostinfo_MonotonicTimeNS();
   while (ms > 0) {
      // Sleeps and takes the elapsed time off ms, hence the loop until it reaches 0.
      VmdbPoll_Sleep(&ms);
   }
   // Allows one of the 30 milliseconds for rounding.
   EXPECT_GE(Hostinfo_MonotonicTimeNS() - start, 29000000);
   EXPECT_EQ(ms, 0);
   Poll_Shutdown();
}


/* The first default object installs the poll loop itself. */
TEST(VmdbPoll, DefaultInstallsThePollLoop)
{
   // A child process keeps the loop that is installed here out of the other tests.
   EXPECT_EQ(RunInChild([]() -> std::string {
      VmdbPoll *a = VmdbPoll_CreateDefault();
      // The second object must cope with a loop that the first one has already installed.
      VmdbPoll *b = VmdbPoll_CreateDefault();
      CHILD_CHECK(a != NULL && b != NULL && a->ops->AddTimer != NULL, "objects");
      Counter c;
      CHILD_CHECK(a->ops->AddTimer(a, Counter::Fn, &c, 100) == 0, "timer");
      CHILD_CHECK(RunUntil([&] { return c.calls > 0; }), "timer ran");
      // The timer repeats and points at c on this stack, so it is removed before c goes out of
      // scope.
      a->ops->RemoveTimer(a, Counter::Fn, &c);
      a->ops->Release(a);
      b->ops->Release(b);
      return "";
   }), "");
}
