/*
 * hostinfo.h --
 *
 *    Questions about the machine and the process: host name and machine
 *    identifier, kernel and operating-system names, processors, memory,
 *    uptime, load, clocks, the running executable, and a few
 *    process-management services.
 *
 *    Answers that cannot change are computed on first use and shared; the
 *    caches are published without a lock.
 */

#ifndef HOSTINFO_H
#define HOSTINFO_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Host name and machine identifier.
 */

/* New string: the canonical name of the node, else the node name; NULL. */
char *Hostinfo_HostName(void);
/* The host name, computed once; shared, never freed. NULL without one. */
const char *Hostinfo_CachedHostName(void);
/*
 * A hash of the host name and an identifier of the hardware (the hardware
 * address of the first network interface that has one, in bytes 0 to 5).
 * A missing part is 0.
 */
void Hostinfo_MachineID(uint32 *hostNameHash, uint64 *hostHardwareID);

/*
 * Kernel and operating system.
 */

/* Kernel version numbers: 0 major, 1 minor, 2 patch, 3 the number after. */
int Hostinfo_GetOSVersionNumber(int index);
/* The kernel release text; shared, never freed. */
const char *Hostinfo_GetOSRelease(void);
/* 64 or 32; -1 when uname fails. */
int Hostinfo_GetMachineBitWidth(void);

/* New strings; NULL when the operating system could not be named. */
char *Hostinfo_GetOSFullName(void);   /* system, release and distribution */
char *Hostinfo_GetOSShortName(void);  /* e.g. "debian12-64" */
char *Hostinfo_GetOSDetailedData(void); /* key='value' pairs */

/* Whether the system runs on the product's own hypervisor kernel. */
Bool HostType_IsHypervisorKernel(void);
/* Whether this is an embedded host build: never on this platform. */
Bool HostType_IsEmbeddedHost(void);

/*
 * Processors.
 */

typedef enum {
   CPUID_VENDOR_OTHER = 0,
   CPUID_VENDOR_INTEL = 2,
   CPUID_VENDOR_AMD = 3,
   CPUID_VENDOR_HYGON = 6,
} CpuidVendor;

typedef struct HostinfoCpuIdInfo {
   uint32 vendor;      /* CpuidVendor */
   uint32 version;     /* EAX of leaf 1 */
   uint8 family;       /* bits 11-8 of the version */
   uint8 model;        /* bits 7-4 */
   uint8 stepping;     /* bits 3-0 */
   uint8 type;         /* bits 13-12 */
   uint32 features;    /* EDX of leaf 1 */
   uint32 extfeatures; /* ECX of leaf 1 */
} HostinfoCpuIdInfo;

Bool Hostinfo_GetCpuIdInfo(HostinfoCpuIdInfo *info);
/* New string of "leaf:EAXEBXECXEDX" groups joined by "-". */
char *Hostinfo_GetCpuIdDump(void);
/* Processors listed in /proc/cpuinfo; -1 when none can be found. */
int32 Hostinfo_CountCPUs(void);
Bool Hostinfo_GetCpuMHz(int32 cpuIndex, uint32 *mhz);
char *Hostinfo_GetCpuModelName(int32 cpuIndex);

/*
 * Memory and load. Sizes are in 4096-byte pages; every out argument but
 * the load may be NULL.
 */
Bool Hostinfo_GetMemoryPages(uint32 *minSize, uint32 *maxSize,
                             uint32 *currentSize);
Bool Hostinfo_GetSwapPages(uint32 *totalSwap, uint32 *freeSwap);
/* The one-minute load average times 100. */
Bool Hostinfo_GetLoadAverage(uint32 *load);
void Hostinfo_LogLoadAverage(void);
void Hostinfo_LogMemUsage(void);

/*
 * Clocks.
 */
uint64 Hostinfo_GetUptimeUS(void);    /* 0 on failure */
int64 Hostinfo_WallClockUS(void);     /* microseconds since the epoch */
int64 Hostinfo_MonotonicTimeNS(void); /* CLOCK_MONOTONIC */

/*
 * The process.
 */

/* New string: the real user's account name, else $USER, else NULL. */
char *Hostinfo_GetUserName(void);

#define HGMP_PRIVILEGE    0 /* read with the effective user raised to root */
#define HGMP_NO_PRIVILEGE 1 /* read as the process is */
/* New string: the path of the running executable; NULL on failure. */
char *Hostinfo_GetModulePath(uint32 priv);
/* New string: the file of the loaded object holding addr; NULL. */
char *Hostinfo_GetLibraryPath(void *addr);

typedef enum {
   HOSTINFO_PROCESS_QUERY_DEAD = 0,
   HOSTINFO_PROCESS_QUERY_ALIVE = 1,
   HOSTINFO_PROCESS_QUERY_UNKNOWN = 2,
} HostinfoProcessQuery;

HostinfoProcessQuery Hostinfo_ProcessExists(int pid);

/*
 * Resets what a child inherits: interval timers, signal dispositions,
 * every descriptor above 2 not in keepFds, the address-space limit and the
 * I/O privilege level.
 */
void Hostinfo_ResetProcessState(const int *keepFds, size_t numKeepFds);

/*
 * Runs path (searched in PATH) with args in a child whose process state is
 * reset. Answers 1 for a NULL path, -1 when fork fails, 0 without wait,
 * else the raw wait status of the child.
 */
int Hostinfo_RunProgram(const char *path, char *const *args, Bool wait,
                        const int *keepFds, size_t numKeepFds);

#define HOSTINFO_DAEMONIZE_NOCHDIR 0x1 /* do not change to "/" */
#define HOSTINFO_DAEMONIZE_NOCLOSE 0x2 /* keep session and standard fds */
#define HOSTINFO_DAEMONIZE_EXIT    0x4 /* the caller exits once it runs */
#define HOSTINFO_DAEMONIZE_LOCKPID 0x8 /* lock the PID file, keep it open */

/*
 * Starts path with args as a daemon, optionally recording its process id
 * in pidPath. TRUE once the daemon has executed path; FALSE with errno.
 */
Bool Hostinfo_Daemonize(const char *path, char *const *args, uint32 flags,
                        const char *pidPath, const int *keepFds,
                        size_t numKeepFds);

#ifdef __cplusplus
}
#endif

#endif /* HOSTINFO_H */
