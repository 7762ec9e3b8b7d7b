/*
 * The machine identifier takes the hardware address of the first
 * interface, in index order, that is not the loopback and has an address.
 * Each case builds its interfaces in a network namespace of its own.
 */

#include <stdio.h>
#include <stdlib.h>
#include <sched.h>

#include <string>

#include <gtest/gtest.h>

#include "hostinfo.h"
#include "posixTestUtil.h"

namespace {

std::string
MachineIdWith(const std::string &setup)
{
   return RunInChild([&setup] {
      if (unshare(CLONE_NEWNET) != 0) {
         return std::string("unshare failed");
      }
      if (!setup.empty() && system(setup.c_str()) != 0) {
         return "setup failed: " + setup;
      }
      uint32 hash;
      uint64 hw = 1;
      Hostinfo_MachineID(&hash, &hw);
      char text[32];
      snprintf(text, sizeof text, "%012llx", (unsigned long long)hw);
      return std::string(text);
   });
}

TEST(HostinfoMachineId, FirstInterfaceWithAnAddress)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   /* Both ends of a pair carry one address, so either end answers it. */
   const std::string pairA = "ip link add a0 address 02:00:00:00:0a:01 type veth "
                             "peer name a1 address 02:00:00:00:0a:01";
   const std::string pairB = "ip link add b0 address 02:00:00:00:0b:02 type veth "
                             "peer name b1 address 02:00:00:00:0b:02";
   const std::string tun = "ip tuntap add t0 mode tun";

   /* Only the loopback: no identifier. */
   EXPECT_EQ(MachineIdWith(""), "000000000000");
   /* An interface without an address is passed over. */
   EXPECT_EQ(MachineIdWith(tun + " && " + pairB), "020b00000002");
   /* The earlier interface wins, whatever its name. */
   EXPECT_EQ(MachineIdWith(pairB + " && " + pairA), "020b00000002");
   EXPECT_EQ(MachineIdWith(pairA + " && " + pairB), "010a00000002");
}

} // namespace
