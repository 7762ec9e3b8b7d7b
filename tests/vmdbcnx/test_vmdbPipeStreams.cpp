/*
 * Stream pipes over Unix socket pairs: the test holds the peer's end and
 * reads and writes it directly.
 */

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <string>
#include <vector>

#include "logCapture.h"
#include "ssl.h"
#include "vmdbPipe.h"

namespace {

/* The bytes of a message with these fields. */
std::string
Frame(const std::vector<std::string> &fields)
{
   // Builds the wire form independently of the pipe's own writer: hex length, space and bytes for
   // each field, then one zero byte. Frame({"a", "b"}) is "1 a1 b" and the zero.
   std::string out;
   // Room for the 16 hex digits of a 64-bit size, the space and the terminator.
   char head[24];
   for (const std::string &f : fields) {
      snprintf(head, sizeof head, "%zx ", f.size());
      out += head + f;
   }
   out.push_back('\0');
   return out;
}

// The pipe owns sv[0] and closes it on its last release, while the test owns sv[1] and plays the
// peer on it. Calls go through pipe->ops, as they would in any user of the pipe.
class StreamPipeTest : public testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      pipe = VmdbPipeStreams_Create((uintptr_t)sv[0], FALSE);
      ASSERT_NE(pipe, nullptr);
      // This is the reference that TearDown gives back.
      pipe->ops->AddRef(pipe);
      // Without this PeerRead would block once the socket is drained, instead of ending its loop
      // on the failed read.
      fcntl(sv[1], F_SETFL, O_NONBLOCK);
   }
   void TearDown() override
   {
      // pipe is still NULL if SetUp stopped at a failed ASSERT.
      if (pipe != NULL) {
         pipe->ops->Release(pipe);   /* closes sv[0] */
      }
      if (sv[1] >= 0) {
         close(sv[1]);
      }
   }

   uint32 State() { return pipe->ops->GetState(pipe); }

   void PeerWrite(const std::string &bytes)
   {
      // A failed ASSERT leaves this helper but not the test that called it. The peer doesn't
      // block, so bytes has to fit into the socket buffer in one write.
      ASSERT_EQ(write(sv[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
   }

   /* Everything the peer can read now. */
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

   std::string ReadField(size_t size, VmdbResult *ret)
   {
      // size is the reader's buffer with its terminator, so a field of n bytes needs n + 1. On
      // failure the result is "", which looks like an empty field until *ret is checked.
      std::vector<char> buf(size);
      *ret = pipe->ops->ReadStr(pipe, buf.data(), buf.size());
      return *ret >= 0 ? std::string(buf.data()) : std::string();
   }

   int sv[2] = {-1, -1};
   VmdbPipe *pipe = NULL;
};

}


TEST_F(StreamPipeTest, SendsAndReceivesMessages)
{
   EXPECT_EQ(State(), VMDB_PIPE_IDLE);
   // Sending with nothing written succeeds and puts no empty message on the wire, as the next
   // check shows.
   EXPECT_EQ(pipe->ops->Send(pipe, VMDB_PIPE_SEND_NOWAIT), 0);   /* nothing written */
   EXPECT_EQ(PeerRead(), "");
   EXPECT_EQ(pipe->ops->Wait(pipe, VMDB_PIPE_DIR_NONE, 0), 0);

   ASSERT_EQ(pipe->ops->WriteStr(pipe, "VERSION"), 0);
   ASSERT_EQ(pipe->ops->WriteStr(pipe, "\n"), 0);
   ASSERT_EQ(pipe->ops->Send(pipe, VMDB_PIPE_SEND_WAIT), 0);
   EXPECT_EQ(PeerRead(), Frame({"VERSION", "\n"}));
   EXPECT_EQ(State(), VMDB_PIPE_IDLE);

   VmdbResult ret;
   EXPECT_EQ(ReadField(64, &ret), "");
   // No message yet is a result of its own and doesn't break the pipe. Pump then returns 1,
   // meaning that no bytes moved.
   EXPECT_EQ(ret, VMDB_E_PIPE_WOULD_BLOCK);
   EXPECT_EQ(pipe->ops->Pump(pipe), 1);

   PeerWrite(Frame({"STATUS", "0"}));
   EXPECT_EQ(pipe->ops->Wait(pipe, VMDB_PIPE_DIR_RECV, 2000), 0);
   // The two bits are independent: idle is about sending, ready about a whole message waiting to
   // be read.
   EXPECT_EQ(State(), VMDB_PIPE_IDLE | VMDB_PIPE_READY);
   EXPECT_EQ(ReadField(64, &ret), "STATUS");
   EXPECT_EQ(ret, 0);
   EXPECT_EQ(ReadField(64, &ret), "0");
   EXPECT_EQ(ret, 1);
   EXPECT_EQ(State(), VMDB_PIPE_IDLE);
}


TEST_F(StreamPipeTest, TwoMessagesInOneRead)
{
   PeerWrite(Frame({"a", "b"}) + Frame({"c"}));
   // One pump takes in both messages.
   EXPECT_EQ(pipe->ops->Pump(pipe), 0);
   VmdbResult ret;
   EXPECT_EQ(ReadField(8, &ret), "a");
   EXPECT_EQ(ReadField(8, &ret), "b");
   EXPECT_EQ(ret, 0);
   // Still ready after the last field of the first message, because the second one is already
   // buffered and no new bytes would arrive to announce it.
   EXPECT_TRUE(State() & VMDB_PIPE_READY);
   EXPECT_EQ(ReadField(8, &ret), "c");
   EXPECT_EQ(ret, 1);
   EXPECT_FALSE(State() & VMDB_PIPE_READY);
}


TEST_F(StreamPipeTest, LargeMessageOverSeveralReads)
{
   std::string big(20000, 'w');
   std::string wire = Frame({big, "tail"});
   // Everything except the final zero byte.
   PeerWrite(wire.substr(0, wire.size() - 1));
   EXPECT_EQ(pipe->ops->Pump(pipe), 0);           /* bytes moved ... */
   EXPECT_FALSE(State() & VMDB_PIPE_READY);       /* ... but no zero byte yet */
   EXPECT_EQ(pipe->ops->Pump(pipe), 1);
   PeerWrite(std::string(1, '\0'));
   EXPECT_EQ(pipe->ops->Pump(pipe), 0);
   EXPECT_TRUE(State() & VMDB_PIPE_READY);

   /* Too long for the reader's buffer: refused, and the pipe stays whole. */
   VmdbResult ret;
   ReadField(100, &ret);
   // The refused field stays in the buffer, so the allocating read below still gets all 20000
   // bytes.
   EXPECT_EQ(ret, VMDB_E_BUFFER_TOO_SMALL);
   EXPECT_FALSE(State() & VMDB_PIPE_BROKEN);

   MemPool heap;
   MemPool_InitStdHeap(&heap);
   char *s = NULL;
   EXPECT_EQ(pipe->ops->AllocReadStr(pipe, &heap, &s), 0);
   EXPECT_EQ(std::string(s), big);
   free(s);
   EXPECT_EQ(ReadField(8, &ret), "tail");
   EXPECT_EQ(ret, 1);
}


TEST_F(StreamPipeTest, PeerCloseBreaksThePipe)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   close(sv[1]);
   // Keeps TearDown from closing the same number a second time.
   sv[1] = -1;
   // The first call to notice the close reports the read failure; those after it get
   // VMDB_E_PIPE_BROKEN.
   EXPECT_EQ(pipe->ops->Pump(pipe), VMDB_E_PIPE_READ_FAILED);
   EXPECT_EQ(log.Matching("VmdbPipeStreamsOvlError Couldn't read: OVL_STATUS_EOF "
                          "(remote disconnect)\n").size(), 1u);
   EXPECT_TRUE(State() & VMDB_PIPE_BROKEN);
   EXPECT_EQ(pipe->ops->Pump(pipe), VMDB_E_PIPE_BROKEN);
   EXPECT_EQ(pipe->ops->WriteStr(pipe, "x"), VMDB_E_PIPE_BROKEN);
   EXPECT_EQ(pipe->ops->Send(pipe, VMDB_PIPE_SEND_NOWAIT), VMDB_E_PIPE_BROKEN);
   EXPECT_EQ(pipe->ops->Wait(pipe, VMDB_PIPE_DIR_RECV, 1000), VMDB_E_PIPE_BROKEN);
   EXPECT_EQ(log.Matching("Couldn't read").size(), 1u);   /* reported once */
}


TEST_F(StreamPipeTest, WriteFailureDrainsReads)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   // Written before the shutdown and not pumped, so the message still sits in the socket when the
   // send fails.
   PeerWrite(Frame({"last words"}));
   // With the peer's reading side shut down, a write to sv[0] fails with EPIPE (32), while bytes
   // already sent by the peer can still be received.
   shutdown(sv[1], SHUT_RD);
   // WriteStr just buffers, so the failure shows up in Send.
   ASSERT_EQ(pipe->ops->WriteStr(pipe, "x"), 0);
   EXPECT_EQ(pipe->ops->Send(pipe, VMDB_PIPE_SEND_NOWAIT), VMDB_E_PIPE_WRITE_FAILED);
   EXPECT_EQ(log.Matching("VmdbPipeStreamsOvlError: write failed, draining reads\n").size(),
             1u);
   EXPECT_EQ(log.Matching("VmdbPipeStreamsOvlError Couldn't initiate write: (32) ").size(),
             1u);
   /* The message that came before the failure can still be read. */
   EXPECT_EQ(State() & (VMDB_PIPE_BROKEN | VMDB_PIPE_READY),
             VMDB_PIPE_BROKEN | VMDB_PIPE_READY);
   VmdbResult ret;
   EXPECT_EQ(ReadField(64, &ret), "last words");
   EXPECT_EQ(ret, 1);
}


TEST_F(StreamPipeTest, PartialWritesFinishInLaterPumps)
{
   // Small socket buffers against a message of 1 MiB, so the first write can't take it all.
   int small = 4096;
   setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
   setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
   std::string big(1 << 20, 'p');
   ASSERT_EQ(pipe->ops->WriteStr(pipe, big.c_str()), 0);
   EXPECT_EQ(pipe->ops->Send(pipe, VMDB_PIPE_SEND_NOWAIT), 0);
   EXPECT_FALSE(State() & VMDB_PIPE_IDLE);
   // Until the last byte has left, new fields and new sends are refused, or they would mix with
   // the message under way.
   EXPECT_EQ(pipe->ops->WriteStr(pipe, "more"), VMDB_E_PIPE_WOULD_BLOCK);
   EXPECT_EQ(pipe->ops->Send(pipe, VMDB_PIPE_SEND_NOWAIT), VMDB_E_PIPE_WOULD_BLOCK);

   std::string got;
   // Takes turns draining the peer and pumping. The count bounds the loop, so a stall ends in the
   // idle check below instead of a hang.
   for (int i = 0; i < 100000 && !(State() & VMDB_PIPE_IDLE); i++) {
      got += PeerRead();
      ASSERT_GE(pipe->ops->Pump(pipe), 0);
   }
   got += PeerRead();
   EXPECT_TRUE(State() & VMDB_PIPE_IDLE);
   // An exact match also shows that the refused "more" left nothing behind.
   EXPECT_EQ(got, Frame({big}));
   EXPECT_EQ(pipe->ops->WriteStr(pipe, "more"), 0);
}


TEST_F(StreamPipeTest, WaitTimesOutWithoutProgress)
{
   EXPECT_EQ(pipe->ops->Wait(pipe, VMDB_PIPE_DIR_RECV, 50), VMDB_E_TIMEOUT);
   EXPECT_GE(pipe->ops->GetPollHandle(pipe, 0), 0);
   EXPECT_EQ(pipe->ops->GetPollHandle(pipe, 0), pipe->ops->GetPollHandle(pipe, 1));
}


/* Send and wait for the reply, with a peer that answers each message. */
TEST_F(StreamPipeTest, SendWaitsForReply)
{
   // While this thread runs, it alone uses sv[1]. It waits for the zero byte that ends the request
   // before it answers, and the poll limit lets it finish if none comes.
   std::thread peer([this] {
      pollfd pfd = {sv[1], POLLIN, 0};
      std::string got;
      while (got.find('\0') == std::string::npos && poll(&pfd, 1, 5000) > 0) {
         got += PeerRead();
      }
      PeerWrite(Frame({"STATUS", "0", "\n"}));
   });
   ASSERT_EQ(pipe->ops->WriteStr(pipe, "SUBSCRIBE"), 0);
   EXPECT_EQ(pipe->ops->Send(pipe, VMDB_PIPE_SEND_WAIT_REPLY), 0);
   // Joined before the test returns, as the thread uses the fixture.
   peer.join();
   EXPECT_TRUE(State() & VMDB_PIPE_READY);
   VmdbResult ret;
   EXPECT_EQ(ReadField(16, &ret), "STATUS");
}


/* An inherited descriptor in blocking mode never blocks the pump. */
TEST(StreamPipe, BlockingDescriptorDoesNotBlock)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   VmdbPipe *pipe = VmdbPipeStreams_Create((uintptr_t)sv[0], FALSE);
   pipe->ops->AddRef(pipe);
   // The socket is empty and in blocking mode, so a plain read would hang here.
   EXPECT_EQ(pipe->ops->Pump(pipe), 1);
   // The fourth byte is the literal's terminator, which ends the message.
   ASSERT_EQ(write(sv[1], "1 x", 4), 4);
   EXPECT_EQ(pipe->ops->Pump(pipe), 0);
   EXPECT_EQ(pipe->ops->Pump(pipe), 1);   /* the ready message stops reading */
   pipe->ops->Release(pipe);
   close(sv[1]);
}


/* The same pipe over an SSLSocket (in the clear). */
TEST(StreamPipe, OverSSLSocket)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   SSLSocket *sock = SSL_WrapFd(sv[0], TRUE);
   ASSERT_NE(sock, nullptr);
   // TRUE says that the handle is an SSLSocket pointer and not a descriptor. The pipe takes the
   // socket over and closes it on its last release.
   VmdbPipe *pipe = VmdbPipeStreams_Create((uintptr_t)sock, TRUE);
   ASSERT_NE(pipe, nullptr);
   pipe->ops->AddRef(pipe);
   EXPECT_EQ(pipe->ops->GetPollHandle(pipe, 0), sv[0]);

   ASSERT_EQ(pipe->ops->WriteStr(pipe, "PUBLISH"), 0);
   ASSERT_EQ(pipe->ops->Send(pipe, VMDB_PIPE_SEND_WAIT), 0);
   char buf[64];
   ssize_t n = read(sv[1], buf, sizeof buf);
   // read returns -1 on failure, which would turn into a huge length without this test.
   EXPECT_EQ(std::string(buf, n > 0 ? n : 0), Frame({"PUBLISH"}));

   std::string reply = Frame({"END"});
   ASSERT_EQ(write(sv[1], reply.data(), reply.size()), (ssize_t)reply.size());
   EXPECT_EQ(pipe->ops->Wait(pipe, VMDB_PIPE_DIR_RECV, 2000), 0);
   EXPECT_EQ(pipe->ops->ReadStr(pipe, buf, sizeof buf), 1);
   EXPECT_STREQ(buf, "END");
   pipe->ops->Release(pipe);   /* closes the socket and sv[0] */
   // End of file at the peer proves that sv[0] was really closed.
   EXPECT_EQ(read(sv[1], buf, sizeof buf), 0);
   close(sv[1]);
}
