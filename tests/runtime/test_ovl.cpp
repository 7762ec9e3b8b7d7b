/*
 * Overlapped I/O on a socket pair: pending transfers, their completion
 * by a later check, and the refused arguments.
 */

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ovl.h"

// Exercises the Ovl_* calls on one end of a socket pair while the test plays the peer with plain
// read and write. A transfer begins with Ovl_Start and, if it stays pending, is finished by a
// later Ovl_Check on the same direction, which reports the result once and then goes idle. Output
// variables start with values that a refused call must overwrite.
TEST(Ovl, RefusedArguments)
{
   OvlHandle *ovl = (OvlHandle *)1;
   EXPECT_TRUE(Ovl_Init());
   EXPECT_EQ(Ovl_Create(0, 2, &ovl), OVL_STATUS_INVALID);
   EXPECT_EQ(ovl, nullptr);

   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   ASSERT_EQ(Ovl_Create((uintptr_t)sv[0], OVL_KIND_FD, &ovl), OVL_STATUS_DONE);
   int fd = 0;
   EXPECT_EQ(Ovl_GetPollHandle(ovl, 2, &fd), OVL_STATUS_INVALID);
   EXPECT_EQ(fd, -1);
   EXPECT_EQ(Ovl_GetPollHandle(ovl, OVL_DIR_WRITE, &fd), OVL_STATUS_DONE);
   EXPECT_EQ(fd, sv[0]);
   EXPECT_TRUE(fcntl(sv[0], F_GETFL) & O_NONBLOCK);
   size_t n;
   char buf[16];
   EXPECT_EQ(Ovl_Start(ovl, 2, buf, sizeof buf, &n), OVL_STATUS_INVALID);
   EXPECT_EQ(Ovl_Check(ovl, OVL_DIR_READ, &n), OVL_STATUS_IDLE);
   Ovl_Destroy(ovl);   /* closes sv[0] */
   EXPECT_EQ(read(sv[1], buf, sizeof buf), 0);
   close(sv[1]);
   Ovl_Exit();
}


TEST(Ovl, PendingTransfersCompleteLater)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   OvlHandle *ovl;
   ASSERT_EQ(Ovl_Create((uintptr_t)sv[0], OVL_KIND_FD, &ovl), OVL_STATUS_DONE);

   char buf[16];
   size_t n = 99;
   EXPECT_EQ(Ovl_Start(ovl, OVL_DIR_READ, buf, sizeof buf, &n), OVL_STATUS_PENDING);
   EXPECT_EQ(Ovl_Start(ovl, OVL_DIR_READ, buf, sizeof buf, &n), OVL_STATUS_BUSY);
   EXPECT_EQ(Ovl_Check(ovl, OVL_DIR_READ, &n), OVL_STATUS_PENDING);
   ASSERT_EQ(write(sv[1], "hello", 5), 5);
   // This check moves the data into the buffer given to Ovl_Start, so that buffer must outlive the
   // pending read.
   EXPECT_EQ(Ovl_Check(ovl, OVL_DIR_READ, &n), OVL_STATUS_DONE);
   EXPECT_EQ(std::string(buf, n), "hello");
   EXPECT_EQ(Ovl_Check(ovl, OVL_DIR_READ, &n), OVL_STATUS_IDLE);

   /* Fill the socket until a write stays pending. */
   std::vector<char> big(1 << 16, 'b');
   OvlStatus status;
   do {
      status = Ovl_Start(ovl, OVL_DIR_WRITE, big.data(), big.size(), &n);
   } while (status == OVL_STATUS_DONE);
   EXPECT_EQ(status, OVL_STATUS_PENDING);
   std::vector<char> sink(1 << 20);
   // The peer still blocks here, so the loop stops at the first short read; another read on the
   // emptied socket would hang.
   while (read(sv[1], sink.data(), sink.size()) == (ssize_t)sink.size()) {
   }
   EXPECT_EQ(Ovl_Check(ovl, OVL_DIR_WRITE, &n), OVL_STATUS_DONE);
   EXPECT_GT(n, 0u);

   // Drains what the completed write sent. On Linux, closing with unread data would make the other
   // end see a connection reset instead of end of file.
   fcntl(sv[1], F_SETFL, O_NONBLOCK);
   while (read(sv[1], sink.data(), sink.size()) > 0) {
   }
   close(sv[1]);
   EXPECT_EQ(Ovl_Start(ovl, OVL_DIR_READ, buf, sizeof buf, &n), OVL_STATUS_EOF);
   EXPECT_EQ(Ovl_Start(ovl, OVL_DIR_WRITE, buf, 1, &n), OVL_STATUS_SYSTEM_ERROR);
   EXPECT_EQ(errno, EPIPE);
   Ovl_Destroy(ovl);
}
