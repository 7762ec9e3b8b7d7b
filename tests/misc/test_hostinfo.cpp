/*
 * Tests of host information against the real machine. Answers that a
 * process computes once (machine identifier, processor values read from a
 * private /proc/cpuinfo) are taken in child processes.
 */

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pwd.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostinfo.h"
#include "posixTestUtil.h"
#include "testFiles.h"

namespace {

TEST(Hostinfo, ProcessExists)
{
   EXPECT_EQ(HOSTINFO_PROCESS_QUERY_ALIVE, Hostinfo_ProcessExists(1));
   EXPECT_EQ(HOSTINFO_PROCESS_QUERY_ALIVE, Hostinfo_ProcessExists(getpid()));

   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      _exit(0);
   }
   ASSERT_EQ(pid, waitpid(pid, nullptr, 0));
   EXPECT_EQ(HOSTINFO_PROCESS_QUERY_DEAD, Hostinfo_ProcessExists(pid));

   /* A process of another user exists even though it may not be signalled. */
   std::string out = RunInChild([] {
      if (setresuid(65534, 65534, 65534) != 0) {
         return std::string("setresuid failed");
      }
      return std::to_string(Hostinfo_ProcessExists(1));
   });
   EXPECT_EQ("1", out);
}

TEST(Hostinfo, CpuIdMatchesProcCpuinfo)
{
   HostinfoCpuIdInfo info;
   ASSERT_TRUE(Hostinfo_GetCpuIdInfo(&info));

   std::string cpuinfo = ReadFile("/proc/cpuinfo");
   std::smatch m;
   ASSERT_TRUE(std::regex_search(cpuinfo, m, std::regex("vendor_id\\s*:\\s*(\\S+)")));
   uint32 expected = m[1] == "GenuineIntel" ? CPUID_VENDOR_INTEL
                   : m[1] == "AuthenticAMD" ? CPUID_VENDOR_AMD
                   : m[1] == "HygonGenuine" ? CPUID_VENDOR_HYGON
                                            : CPUID_VENDOR_OTHER;
   EXPECT_EQ(expected, info.vendor);
   EXPECT_EQ((info.version >> 8) & 0xF, info.family);
   EXPECT_EQ(info.version & 0xF, info.stepping);

   if (std::regex_search(cpuinfo, m, std::regex("stepping\\s*:\\s*(\\d+)"))) {
      EXPECT_EQ(std::stoul(m[1]), info.stepping);
   }

   char *dump = Hostinfo_GetCpuIdDump();
   ASSERT_NE(nullptr, dump);
   EXPECT_TRUE(std::regex_match(dump, std::regex("([0-9A-F]{8}:[0-9A-F]{32}-)*"
                                                 "[0-9A-F]{8}:[0-9A-F]{32}")))
      << dump;
   EXPECT_EQ(0, strncmp(dump, "00000000:", 9));
   free(dump);

   int32 count = Hostinfo_CountCPUs();
   EXPECT_EQ(sysconf(_SC_NPROCESSORS_CONF), count);
}

/*
 * Processor values from a /proc/cpuinfo of our own, bound over the real
 * one in a private mount namespace.
 */
TEST(Hostinfo, CpuinfoValues)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   ScratchDir dir;
   {
      std::ofstream f(dir.Path("cpuinfo"));
      f << "processor\t: 0\nmodel name\t: Test CPU @ 2.40GHz  \ncpu MHz\t\t: 2399.6\n\n"
        << "processor\t: 1\nmodel name\t: Second CPU\ncpu MHz\t\t: 800.4\n\n";
   }
   std::string fixture = dir.Path("cpuinfo");
   std::string out = RunInChild([&fixture] {
      std::string err = PrivateMountNamespace();
      if (err.empty()) {
         err = BindMount(fixture, "/proc/cpuinfo");
      }
      if (!err.empty()) {
         return err;
      }
      uint32 mhz0 = 0, mhz1 = 0, mhz2 = 0;
      Bool ok0 = Hostinfo_GetCpuMHz(0, &mhz0);
      Bool ok1 = Hostinfo_GetCpuMHz(1, &mhz1);
      Bool ok2 = Hostinfo_GetCpuMHz(-1, &mhz2);
      char *name0 = Hostinfo_GetCpuModelName(0);
      char *name1 = Hostinfo_GetCpuModelName(1);
      std::string s = std::to_string(ok0) + ":" + std::to_string(mhz0) + " " +
                      std::to_string(ok1) + ":" + std::to_string(mhz1) + " " +
                      std::to_string(ok2) + " [" + (name0 ? name0 : "NULL") + "] [" +
                      (name1 ? name1 : "NULL") + "]";
      free(name0);
      free(name1);
      return s;
   });
   EXPECT_EQ("1:2400 1:800 0 [Test CPU @ 2.40GHz] [Second CPU]", out);
}

TEST(Hostinfo, HostNameHashOfA)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   /* A private host name and an empty network: the name is looked up nowhere. */
   std::string out = RunInChild([] {
      if (unshare(CLONE_NEWUTS | CLONE_NEWNET) != 0 || sethostname("a", 1) != 0) {
         return std::string("namespaces failed");
      }
      uint32 hash;
      uint64 hw;
      Hostinfo_MachineID(&hash, &hw);
      return std::to_string(hash) + " " + std::to_string(hw);
   });
   EXPECT_EQ("177670 0", out);
}

/* Network namespaces made for one test and removed after it. */
class HostinfoNetns : public ::testing::Test {
protected:
   void SetUp() override
   {
      /* Named network namespaces live in a mount the superuser makes. */
      SKIP_WITHOUT_ROOT();
      std::string tag = std::to_string(getpid());
      mNsA = "tessilA" + tag;
      mNsB = "tessilB" + tag;
      /* One veth pair with one end in each namespace. */
      std::string cmd = "ip netns add " + mNsA + " && ip netns add " + mNsB +
                        " && ip link add enp3s0 netns " + mNsA +
                        " address 02:00:00:00:0a:01 type veth peer name wlp2s0 netns " +
                        mNsB + " address 02:00:00:00:0b:02";
      ASSERT_EQ(0, system(cmd.c_str())) << cmd;
   }
   void TearDown() override
   {
      if (mNsA.empty()) {
         return;
      }
      std::string cmd = "ip netns del " + mNsA + "; ip netns del " + mNsB;
      (void)!system(cmd.c_str());
   }

   static std::string MachineIdIn(const std::string &ns)
   {
      return RunInChild([&ns] {
         int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
         if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
            return std::string("setns failed");
         }
         uint32 hash;
         uint64 hw;
         Hostinfo_MachineID(&hash, &hw);
         char text[32];
         snprintf(text, sizeof text, "%012llx", (unsigned long long)hw);
         return std::string(text);
      });
   }

   std::string mNsA, mNsB;
};

TEST_F(HostinfoNetns, MachineIdFollowsTheInterfaceOfEachNamespace)
{
   /* Bytes 0 to 5 of the identifier are the address in its own order. */
   EXPECT_EQ("010a00000002", MachineIdIn(mNsA));
   EXPECT_EQ("020b00000002", MachineIdIn(mNsB));
}

TEST(Hostinfo, KernelAndMachine)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   struct utsname u;
   ASSERT_EQ(0, uname(&u));
   EXPECT_STREQ(u.release, Hostinfo_GetOSRelease());
   int major = 0, minor = 0;
   sscanf(u.release, "%d.%d", &major, &minor);
   EXPECT_EQ(major, Hostinfo_GetOSVersionNumber(0));
   EXPECT_EQ(minor, Hostinfo_GetOSVersionNumber(1));
   EXPECT_EQ(0, Hostinfo_GetOSVersionNumber(4));
   EXPECT_EQ(64, Hostinfo_GetMachineBitWidth());
   EXPECT_FALSE(HostType_IsHypervisorKernel());
   EXPECT_FALSE(HostType_IsEmbeddedHost());

   /* In an empty network: a name missing from the hosts file is looked up nowhere. */
   std::string out = RunInChild([] {
      if (unshare(CLONE_NEWNET) != 0) {
         return std::string("unshare failed");
      }
      const char *cached = Hostinfo_CachedHostName();
      char *name = Hostinfo_HostName();
      std::string s = std::to_string(cached != nullptr && cached == Hostinfo_CachedHostName()) +
                      " " + std::to_string(name != nullptr && cached != nullptr &&
                                           strcmp(name, cached) == 0);
      free(name);
      return s;
   });
   EXPECT_EQ("1 1", out);
}

TEST(Hostinfo, MemoryLoadAndClocks)
{
   uint32 minPages, maxPages, current;
   ASSERT_TRUE(Hostinfo_GetMemoryPages(&minPages, &maxPages, &current));
   struct sysinfo si;
   ASSERT_EQ(0, sysinfo(&si));
   uint64 total = (uint64)si.totalram * si.mem_unit;
   EXPECT_EQ(128u, minPages);
   EXPECT_GE((uint64)maxPages * 4096, total);
   EXPECT_LT((uint64)maxPages * 4096, total + (32ULL << 20));
   EXPECT_EQ(0u, (uint64)maxPages * 4096 % (8ULL << 20));
   EXPECT_GT(current, 0u);
   EXPECT_TRUE(Hostinfo_GetMemoryPages(nullptr, nullptr, nullptr));
   EXPECT_TRUE(Hostinfo_GetSwapPages(nullptr, nullptr));

   uint32 load;
   EXPECT_TRUE(Hostinfo_GetLoadAverage(&load));

   uint64 up1 = Hostinfo_GetUptimeUS();
   uint64 up2 = Hostinfo_GetUptimeUS();
   EXPECT_GT(up1, 0u);
   EXPECT_GE(up2, up1);

   struct timeval tv;
   gettimeofday(&tv, nullptr);
   int64 wall = Hostinfo_WallClockUS();
   EXPECT_LT(std::llabs(wall - ((int64)tv.tv_sec * 1000000 + tv.tv_usec)), 1000000);
   int64 t1 = Hostinfo_MonotonicTimeNS();
   int64 t2 = Hostinfo_MonotonicTimeNS();
   EXPECT_GE(t2, t1);
}

TEST(Hostinfo, TheProcess)
{
   char *user = Hostinfo_GetUserName();
   ASSERT_NE(nullptr, user);
   struct passwd *pw = getpwuid(geteuid());
   ASSERT_NE(nullptr, pw);
   EXPECT_STREQ(pw->pw_name, user);
   free(user);

   char exe[4096];
   ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
   ASSERT_GT(n, 0);
   exe[n] = '\0';
   for (uint32 priv : { HGMP_PRIVILEGE, HGMP_NO_PRIVILEGE }) {
      char *path = Hostinfo_GetModulePath(priv);
      ASSERT_NE(nullptr, path);
      EXPECT_STREQ(exe, path);
      free(path);
   }
   EXPECT_EQ(nullptr, Hostinfo_GetModulePath(7));

   char *lib = Hostinfo_GetLibraryPath((void *)&getpid);
   ASSERT_NE(nullptr, lib);
   EXPECT_NE(nullptr, strstr(lib, "libc")) << lib;
   free(lib);
   lib = Hostinfo_GetLibraryPath((void *)&Hostinfo_GetLibraryPath);
   ASSERT_NE(nullptr, lib);
   char *real = realpath(lib, nullptr);
   ASSERT_NE(nullptr, real) << lib;
   EXPECT_STREQ(exe, real);
   free(real);
   free(lib);
}

TEST(Hostinfo, RunProgram)
{
   char *exit3[] = { (char *)"sh", (char *)"-c", (char *)"exit 3", nullptr };
   int status = Hostinfo_RunProgram("sh", exit3, TRUE, nullptr, 0);
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(3, WEXITSTATUS(status));

   EXPECT_EQ(1, Hostinfo_RunProgram(nullptr, exit3, TRUE, nullptr, 0));

   status = Hostinfo_RunProgram("/no/such/program", exit3, TRUE, nullptr, 0);
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(127, WEXITSTATUS(status));

   /* Only kept descriptors reach the program. */
   int keep[2], drop[2];
   ASSERT_EQ(0, pipe(keep));
   ASSERT_EQ(0, pipe(drop));
   std::string script = "test -e /proc/self/fd/" + std::to_string(keep[1]) +
                        " && ! test -e /proc/self/fd/" + std::to_string(drop[1]);
   char *check[] = { (char *)"sh", (char *)"-c", (char *)script.c_str(), nullptr };
   status = Hostinfo_RunProgram("sh", check, TRUE, &keep[1], 1);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
   for (int fd : { keep[0], keep[1], drop[0], drop[1] }) {
      close(fd);
   }
}

void
CountSignal(int)
{
}

TEST(Hostinfo, ResetProcessState)
{
   std::string out = RunInChild([] {
      signal(SIGUSR1, CountSignal);
      struct itimerval it = { { 100, 0 }, { 100, 0 } };
      setitimer(ITIMER_REAL, &it, nullptr);
      int extra = dup(0);

      /* Keep what is open now (the answer pipe among it), but not extra. */
      std::vector<int> keep;
      DIR *d = opendir("/proc/self/fd");
      for (struct dirent *e; (e = readdir(d)) != nullptr;) {
         int fd = atoi(e->d_name);
         if (e->d_name[0] != '.' && fd != extra && fd != dirfd(d)) {
            keep.push_back(fd);
         }
      }
      closedir(d);
      Hostinfo_ResetProcessState(keep.data(), keep.size());

      struct sigaction sa;
      sigaction(SIGUSR1, nullptr, &sa);
      getitimer(ITIMER_REAL, &it);
      return std::to_string(sa.sa_handler == SIG_DFL) + " " +
             std::to_string(it.it_value.tv_sec) + " " +
             std::to_string(fcntl(extra, F_GETFD) == -1) + " " +
             std::to_string(fcntl(2, F_GETFD) != -1);
   });
   EXPECT_EQ("1 0 1 1", out);
}

TEST(Hostinfo, Daemonize)
{
   ScratchDir dir;
   std::string pidPath = dir.Path("daemon.pid");
   std::string marker = dir.Path("ran");
   std::string script = "echo $$ > " + marker + ".tmp && mv " + marker + ".tmp " + marker;
   char *args[] = { (char *)"sh", (char *)"-c", (char *)script.c_str(), nullptr };

   ASSERT_TRUE(Hostinfo_Daemonize("/bin/sh", args, 0, pidPath.c_str(), nullptr, 0));
   for (int i = 0; i < 200 && access(marker.c_str(), F_OK) != 0; i++) {
      usleep(10000);
   }
   std::string pidText = ReadFile(pidPath);
   std::string ranText = ReadFile(marker);
   ASSERT_FALSE(pidText.empty());
   EXPECT_EQ(pidText, ranText);  /* the daemon wrote its pid and then ran */

   /* A program that cannot run: FALSE with its error, no PID file left. */
   errno = 0;
   EXPECT_FALSE(Hostinfo_Daemonize("/no/such/program", args, 0, pidPath.c_str(),
                                   nullptr, 0));
   EXPECT_EQ(ENOENT, errno);
   EXPECT_NE(0, access(pidPath.c_str(), F_OK));
}

TEST(Hostinfo, DaemonizeRefusesALockedPidFile)
{
   ScratchDir dir;
   std::string pidPath = dir.Path("daemon.pid");
   char *args[] = { (char *)"sh", (char *)"-c", (char *)"sleep 0.5", nullptr };

   ASSERT_TRUE(Hostinfo_Daemonize("/bin/sh", args, HOSTINFO_DAEMONIZE_LOCKPID,
                                  pidPath.c_str(), nullptr, 0));
   EXPECT_FALSE(Hostinfo_Daemonize("/bin/sh", args, HOSTINFO_DAEMONIZE_LOCKPID,
                                   pidPath.c_str(), nullptr, 0));
   EXPECT_EQ(EWOULDBLOCK, errno);
}

}  // namespace
