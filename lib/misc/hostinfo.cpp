/*
 * hostinfo.cpp --
 *
 *    Host name, machine identifier, kernel version, processors, memory,
 *    load, uptime, clocks and facts about the running process.
 *
 *    Values that never change are computed on first use and published with
 *    one compare-and-swap; a thread that loses the race frees its copy and
 *    takes the published one.
 */

#include <cpuid.h>
#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <sys/utsname.h>

#include <atomic>
#include <string>

#include "hostinfo.h"
#include "id.h"
#include "log.h"
#include "posix.h"
#include "posixInt.h"
#include "str.h"
#include "unicode.h"
#include "util.h"
#include "vm_assert.h"

/*
 * Publishes a new heap value in slot unless another thread was first;
 * answers the value that is now published.
 */
template <typename T>
static T *
HostinfoPublish(std::atomic<T *> &slot, T *value, void (*destroy)(T *))
{
   T *expected = nullptr;
   if (slot.compare_exchange_strong(expected, value, std::memory_order_acq_rel)) {
      return value;
   }
   destroy(value);
   return expected;
}


/*
 *-----------------------------------------------------------------------------
 * Kernel version
 *-----------------------------------------------------------------------------
 */

struct HostinfoOSVersion {
   int numbers[4];
   char release[65];
};

static std::atomic<HostinfoOSVersion *> hostinfoOSVersion{nullptr};


static void
HostinfoFreeOSVersion(HostinfoOSVersion *v)
{
   delete v;
}


static HostinfoOSVersion *
HostinfoOSVersionInit(void)
{
   HostinfoOSVersion *v = hostinfoOSVersion.load(std::memory_order_acquire);
   if (v != nullptr) {
      return v;
   }

   struct utsname u;
   if (uname(&u) < 0) {
      Log_Warning("%s: unable to get host OS version (uname): %s\n",
                  "HostinfoOSVersionInit", strerror(errno));
      NOT_IMPLEMENTED();
   }

   v = new HostinfoOSVersion();
   Str_Strcpy(v->release, u.release, sizeof v->release);

   char rest[sizeof u.release] = "";
   if (sscanf(v->release, "%d.%d.%d%64s", &v->numbers[0], &v->numbers[1],
              &v->numbers[2], rest) < 1) {
      Log_Warning("%s: unable to parse host OS version string: %s\n",
                  "HostinfoOSVersionInit", v->release);
      NOT_IMPLEMENTED();
   }

   /* The fourth number is the first decimal number after the patch level. */
   const char *digit = strpbrk(rest, "0123456789");
   v->numbers[3] = digit != nullptr ? atoi(digit) : 0;

   return HostinfoPublish(hostinfoOSVersion, v, HostinfoFreeOSVersion);
}


int
Hostinfo_GetOSVersionNumber(int index)
{
   if (index < 0 || index > 3) {
      return 0;
   }
   return HostinfoOSVersionInit()->numbers[index];
}


const char *
Hostinfo_GetOSRelease(void)
{
   return HostinfoOSVersionInit()->release;
}


int
Hostinfo_GetMachineBitWidth(void)
{
   struct utsname u;
   if (uname(&u) < 0) {
      return -1;
   }
   return strstr(u.machine, "x86_64") != nullptr ||
          strstr(u.machine, "aarch64") != nullptr ? 64 : 32;
}


/*
 * The system name that the product's own hypervisor kernel reports.
 */
#define HOSTINFO_HYPERVISOR_SYSNAME "TessilKernel"

Bool
HostType_IsHypervisorKernel(void)
{
   static std::atomic<int> cached{-1};
   int answer = cached.load(std::memory_order_relaxed);

   if (answer < 0) {
      struct utsname u;
      answer = uname(&u) == 0 && strcmp(u.sysname, HOSTINFO_HYPERVISOR_SYSNAME) == 0;
      cached.store(answer, std::memory_order_relaxed);
   }
   return (Bool)answer;
}


Bool
HostType_IsEmbeddedHost(void)
{
   return FALSE;
}


/*
 *-----------------------------------------------------------------------------
 * Host name and machine identifier
 *-----------------------------------------------------------------------------
 */

char *
Hostinfo_HostName(void)
{
   struct utsname u;
   if (uname(&u) < 0 || u.nodename[0] == '\0') {
      return nullptr;
   }

   const char *name = u.nodename;
   struct hostent he;
   struct hostent *result = nullptr;
   char work[1024];
   int herr;
   if (gethostbyname_r(u.nodename, &he, work, sizeof work, &result, &herr) == 0 &&
       result != nullptr && result->h_name != nullptr) {
      name = result->h_name;
   }
   if (!Unicode_IsValidUTF8(name)) {
      return nullptr;
   }
   return Util_StrdupOrPanic(name);
}


static std::atomic<char *> hostinfoCachedHostName{nullptr};


static void
HostinfoFreeString(char *s)
{
   free(s);
}


const char *
Hostinfo_CachedHostName(void)
{
   char *name = hostinfoCachedHostName.load(std::memory_order_acquire);
   if (name == nullptr) {
      name = Hostinfo_HostName();
      if (name == nullptr) {
         return nullptr;
      }
      name = HostinfoPublish(hostinfoCachedHostName, name, HostinfoFreeString);
   }
   return name;
}


/*
 * The hardware address of the first interface, in interface-index order,
 * that is not a loopback and has a non-zero address. Machines whose
 * interfaces have predictable names (not "eth0") are found as well.
 * Answers 0 with errno when there is none.
 */
static int
ObtainHardwareID(uint64 *hardwareID)
{
   *hardwareID = 0;

   int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
   if (fd < 0) {
      return errno;
   }
   struct if_nameindex *names = if_nameindex();
   if (names == nullptr) {
      int err = errno;
      close(fd);
      return err;
   }

   int err = ENODEV;
   for (struct if_nameindex *n = names; n->if_index != 0; n++) {
      struct ifreq ifr;
      memset(&ifr, 0, sizeof ifr);
      Str_Strcpy(ifr.ifr_name, n->if_name, sizeof ifr.ifr_name);
      if (ioctl(fd, SIOCGIFFLAGS, &ifr) < 0 || (ifr.ifr_flags & IFF_LOOPBACK) != 0) {
         continue;
      }
      if (ioctl(fd, SIOCGIFHWADDR, &ifr) < 0) {
         if (errno == ENODEV) {
            continue;  /* went away meanwhile */
         }
         err = errno;
         Log_Warning("%s unexpected failure: %d.\n", "ObtainHardwareID", err);
         break;
      }
      const uint8 *mac = (const uint8 *)ifr.ifr_hwaddr.sa_data;
      uint64 id = 0;
      for (int i = 0; i < 6; i++) {
         id |= (uint64)mac[i] << (8 * i);
      }
      if (ifr.ifr_hwaddr.sa_family == ARPHRD_LOOPBACK || id == 0) {
         continue;
      }
      *hardwareID = id;
      err = 0;
      break;
   }
   if_freenameindex(names);
   close(fd);
   return err;
}


struct HostinfoMachineIDCache {
   uint32 hostNameHash;
   uint64 hardwareID;
};

static std::atomic<HostinfoMachineIDCache *> hostinfoMachineID{nullptr};


static void
HostinfoFreeMachineID(HostinfoMachineIDCache *c)
{
   delete c;
}


void
Hostinfo_MachineID(uint32 *hostNameHash, uint64 *hostHardwareID)
{
   HostinfoMachineIDCache *c = hostinfoMachineID.load(std::memory_order_acquire);

   if (c == nullptr) {
      c = new HostinfoMachineIDCache();

      char *name = Hostinfo_HostName();
      if (name == nullptr) {
         Log_Warning("%s Hostinfo_HostName failure; providing default.\n",
                     "Hostinfo_MachineID");
      } else {
         uint32 h = 5381;
         for (const unsigned char *p = (const unsigned char *)name; *p != '\0'; p++) {
            h = h * 33 + *p;
         }
         c->hostNameHash = h;
         free(name);
      }

      int err = ObtainHardwareID(&c->hardwareID);
      if (err != 0 && err != ENODEV) {
         Log_Warning("%s ObtainHardwareID failure (%s); providing default.\n",
                     "Hostinfo_MachineID", strerror(err));
      }
      c = HostinfoPublish(hostinfoMachineID, c, HostinfoFreeMachineID);
   }
   *hostNameHash = c->hostNameHash;
   *hostHardwareID = c->hardwareID;
}


/*
 *-----------------------------------------------------------------------------
 * Processors
 *-----------------------------------------------------------------------------
 */

Bool
Hostinfo_GetCpuIdInfo(HostinfoCpuIdInfo *info)
{
   unsigned eax, ebx, ecx, edx;

   __cpuid(0, eax, ebx, ecx, edx);
   if (eax == 0) {
      Log_Warning("HOSTINFO: No CPUID information available.\n");
      return FALSE;
   }

   char vendor[13];
   memcpy(vendor, &ebx, 4);
   memcpy(vendor + 4, &ecx, 4);
   memcpy(vendor + 8, &edx, 4);
   vendor[12] = '\0';
   if (strcmp(vendor, "GenuntelineI") == 0) {
      info->vendor = CPUID_VENDOR_INTEL;
   } else if (strcmp(vendor, "AuthcAMDenti") == 0) {
      info->vendor = CPUID_VENDOR_AMD;
   } else if (strcmp(vendor, "HygouinenGen") == 0) {
      info->vendor = CPUID_VENDOR_HYGON;
   } else {
      info->vendor = CPUID_VENDOR_OTHER;
   }

   __cpuid(1, eax, ebx, ecx, edx);
   info->version = eax;
   info->family = (uint8)((eax >> 8) & 0xF);
   info->model = (uint8)((eax >> 4) & 0xF);
   info->stepping = (uint8)(eax & 0xF);
   info->type = (uint8)((eax >> 12) & 0x3);
   info->features = edx;
   info->extfeatures = ecx;
   return TRUE;
}


char *
Hostinfo_GetCpuIdDump(void)
{
   static const uint32 groups[2][3] = {
      { 0, 1, 0xA },
      { 0x80000000, 0x80000001, 0x80000008 },
   };
   std::string dump;

   for (const auto &group : groups) {
      unsigned eax, ebx, ecx, edx;
      __cpuid(group[0], eax, ebx, ecx, edx);
      uint32 highest = eax;
      if (highest < group[0]) {
         Log_Warning("HOSTINFO: No CPUID information available. Based = %08X.\n",
                     group[0]);
         continue;
      }
      for (uint32 leaf : group) {
         if (leaf > highest) {
            break;
         }
         __cpuid_count(leaf, 0, eax, ebx, ecx, edx);
         char item[64];
         Str_Sprintf(item, sizeof item, "%08X:%08X%08X%08X%08X-",
                     leaf, eax, ebx, ecx, edx);
         dump += item;
      }
   }
   if (!dump.empty()) {
      dump.pop_back();
   }
   return Util_StrdupOrPanic(dump.c_str());
}


int32
Hostinfo_CountCPUs(void)
{
   static std::atomic<int32> cached{0};
   int32 count = cached.load(std::memory_order_relaxed);
   if (count > 0) {
      return count;
   }

   FILE *f = Posix_Fopen("/proc/cpuinfo", "r");
   if (f == nullptr) {
      return -1;
   }
   count = 0;
   char *line;
   while (Util_ReadStreamLine(f, &line, 0, nullptr) == UTIL_STREAM_LINE) {
      count += strncmp(line, "processor", 9) == 0;
      free(line);
   }
   fclose(f);
   if (count == 0) {
      return -1;
   }
   int32 expected = 0;
   cached.compare_exchange_strong(expected, count);
   return count;
}


/*
 * The value of key for processor cpuIndex in /proc/cpuinfo: the text after
 * the ":" of the (cpuIndex+1)-th line holding key, trimmed. NULL.
 */
static char *
HostinfoGetCpuInfo(int32 cpuIndex, const char *key)
{
   if (cpuIndex < 0) {
      return nullptr;
   }
   FILE *f = Posix_Fopen("/proc/cpuinfo", "r");
   if (f == nullptr) {
      Log_Warning("HOSTINFO: %s: Unable to open /proc/cpuinfo\n", "HostinfoGetCpuInfo");
      return nullptr;
   }

   char *value = nullptr;
   int32 seen = 0;
   char *line;
   while (seen <= cpuIndex &&
          Util_ReadStreamLine(f, &line, 0, nullptr) == UTIL_STREAM_LINE) {
      const char *colon = strchr(line, ':');
      if (strstr(line, key) != nullptr && colon != nullptr) {
         const char *start = colon + 1;
         while (*start == ' ' || *start == '\t') {
            start++;
         }
         size_t len = strlen(start);
         while (len > 0 && isspace((unsigned char)start[len - 1])) {
            len--;
         }
         free(value);
         value = Util_StrndupOrPanic(start, len);
         seen++;
      }
      free(line);
   }
   fclose(f);
   return value;
}


Bool
Hostinfo_GetCpuMHz(int32 cpuIndex, uint32 *mhz)
{
   char *value = HostinfoGetCpuInfo(cpuIndex, "cpu MHz");
   float f;
   Bool found = value != nullptr && sscanf(value, "%f", &f) == 1;

   if (found) {
      *mhz = (uint32)lroundf(f);
   }
   free(value);
   return found;
}


char *
Hostinfo_GetCpuModelName(int32 cpuIndex)
{
   return HostinfoGetCpuInfo(cpuIndex, "model name");
}


/*
 *-----------------------------------------------------------------------------
 * Memory and load
 *-----------------------------------------------------------------------------
 */

/* The "Cached:" kilobytes of /proc/meminfo; 0 when absent. */
static uint64
HostinfoGetMemInfo(void)
{
   int fd = Posix_Open("/proc/meminfo", O_RDONLY);
   if (fd < 0) {
      Log_Warning("HOSTINFO: %s: Unable to open /proc/meminfo\n", "HostinfoGetMemInfo");
      return 0;
   }
   char buf[4096];
   ssize_t n = read(fd, buf, sizeof buf - 1);
   close(fd);
   if (n <= 0) {
      return 0;
   }
   buf[n] = '\0';

   const char *p = strstr(buf, "Cached:");
   if (p == nullptr) {
      return 0;
   }
   p += strlen("Cached:");
   while (*p == ' ' || *p == '\t') {
      p++;
   }
   return isdigit((unsigned char)*p) ? strtoull(p, nullptr, 10) : 0;
}


Bool
Hostinfo_GetMemoryPages(uint32 *minSize, uint32 *maxSize, uint32 *currentSize)
{
   struct sysinfo si;
   if (sysinfo(&si) < 0) {
      return FALSE;
   }
   uint64 unit = si.mem_unit == 0 ? 1 : si.mem_unit;
   uint64 total = (uint64)si.totalram * unit;
   uint64 round = total < (128ULL << 20) ? (8ULL << 20) : (32ULL << 20);
   total = (total + round - 1) / round * round;

   if (minSize != nullptr) {
      *minSize = 128;
   }
   if (maxSize != nullptr) {
      *maxSize = (uint32)(total / 4096);
   }
   if (currentSize != nullptr) {
      uint64 freePages = (uint64)si.freeram * unit / 4096;
      *currentSize = (uint32)(freePages + HostinfoGetMemInfo() / 4);
   }
   return TRUE;
}


Bool
Hostinfo_GetSwapPages(uint32 *totalSwap, uint32 *freeSwap)
{
   struct sysinfo si;
   if (sysinfo(&si) < 0) {
      return FALSE;
   }
   uint64 unit = si.mem_unit == 0 ? 1 : si.mem_unit;
   if (totalSwap != nullptr) {
      *totalSwap = (uint32)((uint64)si.totalswap * unit / 4096);
   }
   if (freeSwap != nullptr) {
      *freeSwap = (uint32)((uint64)si.freeswap * unit / 4096);
   }
   return TRUE;
}


Bool
Hostinfo_GetLoadAverage(uint32 *load)
{
   double avg[3];
   if (getloadavg(avg, 3) < 3) {
      return FALSE;
   }
   *load = (uint32)(avg[0] * 100);
   return TRUE;
}


void
Hostinfo_LogLoadAverage(void)
{
   double avg[3] = { 0, 0, 0 };
   getloadavg(avg, 3);
   Log_Info("LOADAVG: %.2f %.2f %.2f\n", avg[0], avg[1], avg[2]);
}


void
Hostinfo_LogMemUsage(void)
{
   int fd = Posix_Open("/proc/self/statm", O_RDONLY);
   if (fd < 0) {
      return;
   }
   char buf[256];
   ssize_t n = read(fd, buf, sizeof buf - 1);
   close(fd);
   if (n <= 0) {
      return;
   }
   buf[n] = '\0';
   int v[7];
   if (sscanf(buf, "%d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4],
              &v[5], &v[6]) == 7) {
      Log_Info("RUSAGE size=%d resident=%d share=%d trs=%d lrs=%d drs=%d dt=%d\n",
               v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
   }
}


/*
 *-----------------------------------------------------------------------------
 * Clocks
 *-----------------------------------------------------------------------------
 */

static std::atomic<int> hostinfoUptimeFd{-1};
static std::atomic<bool> hostinfoUptimePreadFailed{false};


uint64
Hostinfo_GetUptimeUS(void)
{
   int fd = hostinfoUptimeFd.load(std::memory_order_acquire);
   if (fd < 0) {
      int newFd = Posix_Open("/proc/uptime", O_RDONLY | O_CLOEXEC);
      if (newFd < 0) {
         Log_Warning("HOSTINFO: Failed to open /proc/uptime: %s\n", strerror(errno));
         return 0;
      }
      int expected = -1;
      if (hostinfoUptimeFd.compare_exchange_strong(expected, newFd)) {
         fd = newFd;
      } else {
         close(newFd);
         fd = expected;
      }
   }

   char buf[256];
   ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
   if (n < 0) {
      if (!hostinfoUptimePreadFailed.exchange(true)) {
         Log_Warning("HOSTINFO: Failed to pread /proc/uptime: %s\n", strerror(errno));
      }
      int retryFd = Posix_Open("/proc/uptime", O_RDONLY | O_CLOEXEC);
      if (retryFd < 0) {
         Log_Warning("HOSTINFO: Failed to retry open /proc/uptime: %s\n",
                     strerror(errno));
         return 0;
      }
      n = read(retryFd, buf, sizeof buf - 1);
      int err = errno;
      close(retryFd);
      if (n < 0) {
         Log_Warning("HOSTINFO: Failed to read /proc/uptime: %s\n", strerror(err));
         return 0;
      }
   }
   buf[n] = '\0';

   double seconds;
   if (sscanf(buf, "%lf", &seconds) != 1) {
      Log_Warning("HOSTINFO: Failed to parse /proc/uptime\n");
      return 0;
   }
   return (uint64)(seconds * 1000000);
}


int64
Hostinfo_WallClockUS(void)
{
   struct timeval tv;
   gettimeofday(&tv, nullptr);
   return (int64)tv.tv_sec * 1000000 + tv.tv_usec;
}


int64
Hostinfo_MonotonicTimeNS(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64)ts.tv_sec * 1000000000 + ts.tv_nsec;
}


/*
 *-----------------------------------------------------------------------------
 * The process
 *-----------------------------------------------------------------------------
 */

char *
Hostinfo_GetUserName(void)
{
   struct passwd pw;
   struct passwd *ppw = nullptr;
   char *buf = static_cast<char *>(Util_MallocOrPanic(8192));
   char *name = nullptr;

   if (Posix_Getpwuid_r(getuid(), &pw, buf, 8192, &ppw) == 0 && ppw != nullptr &&
       ppw->pw_name != nullptr) {
      name = Util_StrdupOrPanic(ppw->pw_name);
   }
   free(buf);
   if (name == nullptr) {
      const char *env = Posix_Getenv("USER");
      if (env != nullptr) {
         name = Util_StrdupOrPanic(env);
      }
   }
   return name;
}


char *
Hostinfo_GetModulePath(uint32 priv)
{
   char *path;

   if (priv == HGMP_PRIVILEGE) {
      uid_t saved = Id_EnterSuperUser();
      path = Posix_ReadLink("/proc/self/exe");
      int err = errno;
      Id_LeaveSuperUser(saved);
      errno = err;
   } else if (priv == HGMP_NO_PRIVILEGE) {
      path = Posix_ReadLink("/proc/self/exe");
   } else {
      Log_Warning("%s: invalid privilege parameter\n", "Hostinfo_GetModulePath");
      return nullptr;
   }
   if (path == nullptr) {
      Log_Warning("HOSTINFO: %s: readlink failed: %s\n", "Hostinfo_GetModulePath",
                  strerror(errno));
   }
   return path;
}


char *
Hostinfo_GetLibraryPath(void *addr)
{
   Dl_info info;
   if (dladdr(addr, &info) == 0 || info.dli_fname == nullptr) {
      return nullptr;
   }
   return PosixFromLocal(info.dli_fname, -1);
}


HostinfoProcessQuery
Hostinfo_ProcessExists(int pid)
{
   if (kill(pid, 0) == 0) {
      return HOSTINFO_PROCESS_QUERY_ALIVE;
   }
   switch (errno) {
   case EPERM:
      return HOSTINFO_PROCESS_QUERY_ALIVE;
   case ESRCH:
      return HOSTINFO_PROCESS_QUERY_DEAD;
   default:
      return HOSTINFO_PROCESS_QUERY_UNKNOWN;
   }
}
