/*
 * hostinfoOS.cpp --
 *
 *    Names of the operating system: a full name for log headers, a short
 *    name in the product's own vocabulary (e.g. "ubuntu-64") and a detailed
 *    text of key='value' pairs.
 *
 *    On Linux the distribution is asked of the lsb_release program, the
 *    distributions' release files and os-release; FreeBSD and Solaris are
 *    named from uname alone. The names of the first successful detection are
 *    kept for the life of the process.
 */

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <atomic>

#include "hostinfo.h"
#include "hostinfoInt.h"
#include "id.h"
#include "log.h"
#include "posix.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

#define HOSTINFO_SHORT_NAME_SIZE 128
#define HOSTINFO_FULL_NAME_SIZE  512
#define HOSTINFO_FIELD_SIZE      1024
#define HOSTINFO_DETAILED_SIZE   10240

/*
 *-----------------------------------------------------------------------------
 * State
 *-----------------------------------------------------------------------------
 */

/* The names of the first successful detection. */
static char hostinfoOSShortName[HOSTINFO_SHORT_NAME_SIZE];
static char hostinfoOSFullName[HOSTINFO_FULL_NAME_SIZE];
static std::atomic<bool> hostinfoOSNamesFilled{false};

/*
 * Taken while a detection runs and while its results are copied out, so
 * that no reader sees a half-written name or detailed text.
 */
static std::atomic<bool> hostinfoOSSpin{false};

enum {
   DETAIL_BITNESS,
   DETAIL_BUILD_NUMBER,
   DETAIL_DISTRO_NAME,
   DETAIL_DISTRO_VERSION,
   DETAIL_FAMILY_NAME,
   DETAIL_KERNEL_VERSION,
   DETAIL_PRETTY_NAME,
   DETAIL_COUNT
};

static const char *const hostinfoDetailKeys[DETAIL_COUNT] = {
   "bitness", "buildNumber", "distroName", "distroVersion", "familyName",
   "kernelVersion", "prettyName",
};

static std::string hostinfoDetailValues[DETAIL_COUNT];
static std::string hostinfoDetailedText;


static void
HostinfoSetDetail(int index, const std::string &value)
{
   /* A field holds at most 1023 bytes. */
   hostinfoDetailValues[index] = value.substr(0, HOSTINFO_FIELD_SIZE - 1);
}


class HostinfoOSLock {
public:
   HostinfoOSLock()
   {
      while (hostinfoOSSpin.exchange(true, std::memory_order_acquire)) {
         usleep(100);
      }
   }
   ~HostinfoOSLock() { hostinfoOSSpin.store(false, std::memory_order_release); }
};


/*
 *-----------------------------------------------------------------------------
 * Release files and commands
 *-----------------------------------------------------------------------------
 */

static const HostinfoDistroField hostinfoLsbFields[] = {
   { "DISTRIB_ID=" },
   { "DISTRIB_RELEASE=" },
   { "DISTRIB_CODENAME=" },
   { "DISTRIB_DESCRIPTION=" },
};

static const HostinfoDistroField hostinfoOsReleaseFields[] = {
   { "PRETTY_NAME=" },
   { "NAME=" },
   { "VERSION_ID=" },
   { "BUILD_ID=" },
};

static const char *const hostinfoDistroFiles[] = {
   "/etc/altlinux-release", "/etc/annvix-release", "/etc/arch-release",
   "/etc/arklinux-release", "/etc/asianux-release", "/etc/aurox-release",
   "/etc/blackcat-release", "/etc/cobalt-release", "/etc/centos-release",
   "/etc/conectiva-release", "/etc/debian_release", "/etc/debian_version",
   "/etc/fedora-release", "/etc/gentoo-release", "/etc/immunix-release",
   "/etc/knoppix_version", "/etc/lfs-release", "/etc/linuxppc-release",
   "/etc/mandrakelinux-release", "/etc/mandrake-release",
   "/etc/mandriva-release", "/etc/mklinux-release", "/etc/nld-release",
   "/etc/oracle-release", "/etc/lsb-release", "/etc/pld-release",
   "/etc/redhat-release", "/etc/redhat_version", "/etc/slackware-release",
   "/etc/slackware-version", "/etc/e-smith-release", "/etc/release",
   "/etc/sun-release", "/etc/novell-release", "/etc/sles-release",
   "/etc/SuSE-release", "/etc/tinysofa-release", "/etc/turbolinux-release",
   "/etc/lsb-release", "/etc/ultrapenguin-release", "/etc/UnitedLinux-release",
   "/etc/va-release", "/etc/yellowdog-release",
};


/*
 * A value as it stands in a release file or command output: one token up
 * to white space, or the text between a leading double quote and the next.
 */
static std::string
HostinfoTakeValue(const char *p, const char *end)
{
   if (p < end && *p == '"') {
      const char *close = static_cast<const char *>(memchr(p + 1, '"', end - p - 1));
      if (close != nullptr) {
         return std::string(p + 1, close);
      }
      p++;
   }
   const char *stop = p;
   while (stop < end && !isspace((unsigned char)*stop)) {
      stop++;
   }
   return std::string(p, stop);
}


/*
 * The first occurrence of key at the start of a line of text, or NULL.
 */
static const char *
HostinfoFindKeyAtLineStart(const std::string &text, const char *key)
{
   size_t keyLen = strlen(key);
   size_t pos = 0;

   while (pos < text.size()) {
      if (text.compare(pos, keyLen, key) == 0) {
         return text.data() + pos;
      }
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) {
         break;
      }
      pos = nl + 1;
   }
   return nullptr;
}


std::optional<HostinfoDistroAnswer>
HostinfoReadDistroFile(Bool wholeFileFallback, const char *path,
                       const HostinfoDistroField *fields, size_t numFields)
{
   const char *fn = "HostinfoReadDistroFile";

   int fd = Posix_Open(path, O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      return std::nullopt;
   }

   struct stat st;
   if (fstat(fd, &st) < 0) {
      Log_Warning("%s: could not stat file '%s': %d\n", fn, path, errno);
      close(fd);
      return std::nullopt;
   }
   if (st.st_size == 0) {
      Log_Warning("%s: Cannot work with empty file.\n", fn);
      close(fd);
      return std::nullopt;
   }

   std::string text((size_t)st.st_size, '\0');
   ssize_t n = read(fd, text.data(), text.size());
   if (n != (ssize_t)text.size()) {
      Log_Warning("%s: could not read file '%s': %d\n", fn, path, errno);
      close(fd);
      return std::nullopt;
   }
   close(fd);

   HostinfoDistroAnswer answer;
   bool found = false;
   for (size_t i = 0; i < numFields; i++) {
      std::string value;
      const char *at = HostinfoFindKeyAtLineStart(text, fields[i].key);
      if (at != nullptr) {
         const char *p = at + strlen(fields[i].key);
         const char *lineEnd = strchrnul(p, '\n');
         /* The scan format skips blanks before its token. */
         while (p < lineEnd && (*p == ' ' || *p == '\t')) {
            p++;
         }
         value = HostinfoTakeValue(p, lineEnd).substr(0, HOSTINFO_FIELD_SIZE - 1);
         if (i > 0) {
            answer.joined += ' ';
         }
         answer.joined += value;
         found = true;
      }
      answer.slots.push_back(value);
   }

   if (!found) {
      if (!wholeFileFallback) {
         return std::nullopt;
      }
      answer.joined = text;
   }
   return answer;
}


/*
 * The output of a shell command, lines joined without their ends; nothing
 * on failure or empty output. The command runs with the real user's
 * identity.
 */
static std::optional<std::string>
HostinfoGetCmdOutput(const char *cmd)
{
   uid_t saved = (uid_t)-1;
   if (geteuid() == 0) {
      saved = getuid();
      Id_LeaveSuperUser(saved);
   }

   std::optional<std::string> result;
   FILE *stream = Posix_Popen(cmd, "r");
   if (stream == nullptr) {
      Log_Warning("Unable to get output of command \"%s\"\n", cmd);
   } else {
      std::string out;
      bool failed = false;
      for (;;) {
         char *line = nullptr;
         int status = Util_ReadStreamLine(stream, &line, 0, nullptr);
         if (status == UTIL_STREAM_ERROR) {
            failed = true;
            break;
         }
         if (status == UTIL_STREAM_EOF) {
            break;
         }
         if (status != UTIL_STREAM_LINE) {
            NOT_IMPLEMENTED();
         }
         out += line;
         free(line);
      }
      pclose(stream);
      if (!failed && !out.empty()) {
         result = out;
      }
   }

   if (saved != (uid_t)-1) {
      Id_EnterSuperUser();
   }
   return result;
}


/* Command output beginning with a double quote is cut to the quoted text. */
static std::string
HostinfoUnquote(const std::string &s)
{
   if (!s.empty() && s[0] == '"') {
      size_t close = s.find('"', 1);
      return s.substr(1, close == std::string::npos ? std::string::npos : close - 1);
   }
   return s;
}


/*
 *-----------------------------------------------------------------------------
 * Short names
 *-----------------------------------------------------------------------------
 */

namespace {

enum class DistroRule {
   Fixed,       /* the result as it stands */
   AtLeast2,    /* result and the version, at least 2 */
   Asianux,     /* versioned from 3 on */
   CentOS,      /* versioned from 6 on */
   Debian,      /* "debian4" below 5, else versioned */
   RedHat,      /* rhel<v> for the enterprise product, else "redhat" */
   Oracle,      /* "oraclelinux" with the version when not 0 */
   Suse,        /* the SUSE names */
};

struct HostinfoDistroRow {
   const char *needle;
   const char *result;
   DistroRule rule;
};

constexpr HostinfoDistroRow hostinfoDistroRows[] = {
   { "amazon", "amazonlinux", DistroRule::AtLeast2 },
   { "annvix", "Annvix", DistroRule::Fixed },
   { "arch", "Arch", DistroRule::Fixed },
   { "arklinux", "Arklinux", DistroRule::Fixed },
   { "asianux", "asianux", DistroRule::Asianux },
   { "aurox", "Aurox", DistroRule::Fixed },
   { "black cat", "BlackCat", DistroRule::Fixed },
   { "centos", "centos", DistroRule::CentOS },
   { "cobalt", "Cobalt", DistroRule::Fixed },
   { "conectiva", "Conectiva", DistroRule::Fixed },
   { "debian", "debian", DistroRule::Debian },
   { "red hat", nullptr, DistroRule::RedHat },
   { "enterprise linux", nullptr, DistroRule::Oracle },
   { "fedora", "Fedora", DistroRule::Fixed },
   { "gentoo", "Gentoo", DistroRule::Fixed },
   { "immunix", "Immunix", DistroRule::Fixed },
   { "linux-from-scratch", "Linux-From-Scratch", DistroRule::Fixed },
   { "linux-ppc", "Linux-PPC", DistroRule::Fixed },
   { "mandrake", "mandrake", DistroRule::Fixed },
   { "mandriva", "mandriva", DistroRule::Fixed },
   { "mklinux", "MkLinux", DistroRule::Fixed },
   { "opensuse", "opensuse", DistroRule::Fixed },
   { "oracle", nullptr, DistroRule::Oracle },
   { "pld", "PLD", DistroRule::Fixed },
   { "slackware", "Slackware", DistroRule::Fixed },
   { "sme server", "SMEServer", DistroRule::Fixed },
   { "suse", nullptr, DistroRule::Suse },
   { "tiny sofa", "Tiny Sofa", DistroRule::Fixed },
   { "turbolinux", "turbolinux", DistroRule::Fixed },
   { "ubuntu", "ubuntu", DistroRule::Fixed },
   { "ultra penguin", "UltraPenguin", DistroRule::Fixed },
   { "united linux", "UnitedLinux", DistroRule::Fixed },
   { "va linux", "VALinux", DistroRule::Fixed },
   { "tessil glimra", "tessil-glimra", DistroRule::Fixed },
   { "yellow dog", "Yellow Dog", DistroRule::Fixed },
};

struct HostinfoSuseRow {
   const char *needle;
   const char *result;
};

constexpr HostinfoSuseRow hostinfoSuseRows[] = {
   { "desktop 10", "sles10" },
   { "desktop 11", "sles11" },
   { "desktop 12", "sles12" },
   { "desktop 15", "sles15" },
   { "desktop 16", "sles16" },
   { "server 10", "sles10" },
   { "server 11", "sles11" },
   { "server 12", "sles12" },
   { "server 15", "sles15" },
   { "server 16", "sles16" },
   { "server for sap applications 12", "sles12" },
};

}  // namespace


static std::string
HostinfoWithVersion(const char *name, unsigned v)
{
   return std::string(name) + std::to_string(v);
}


std::string
HostinfoGetDistroShortName(const char *distro, const char *version)
{
   unsigned v = 0;
   if (version != nullptr) {
      if (sscanf(version, "%u", &v) != 1) {
         v = 0;
      }
   } else {
      const char *digit = strpbrk(distro, "0123456789");
      if (digit == nullptr || sscanf(digit, "%u", &v) != 1) {
         v = 0;
      }
   }

   std::string lower(distro);
   for (char &c : lower) {
      c = (char)tolower((unsigned char)c);
   }
   auto has = [&lower](const char *needle) {
      return lower.find(needle) != std::string::npos;
   };

   for (const HostinfoDistroRow &row : hostinfoDistroRows) {
      if (!has(row.needle)) {
         continue;
      }
      switch (row.rule) {
      case DistroRule::Fixed:
         return row.result;
      case DistroRule::AtLeast2:
         return HostinfoWithVersion(row.result, MAX(v, 2u));
      case DistroRule::Asianux:
         return v < 3 ? row.result : HostinfoWithVersion(row.result, v);
      case DistroRule::CentOS:
         return v < 6 ? row.result : HostinfoWithVersion(row.result, v);
      case DistroRule::Debian:
         return v < 5 ? "debian4" : HostinfoWithVersion(row.result, v);
      case DistroRule::RedHat:
         if (!has("enterprise")) {
            return "redhat";
         }
         return v == 0 ? "rhel" : HostinfoWithVersion("rhel", v);
      case DistroRule::Oracle:
         return v == 0 ? "oraclelinux" : HostinfoWithVersion("oraclelinux", v);
      case DistroRule::Suse:
         if (has("enterprise")) {
            for (const HostinfoSuseRow &s : hostinfoSuseRows) {
               if (has(s.needle)) {
                  return s.result;
               }
            }
            return "sles";
         }
         if (has("sun")) {
            return "sjds";
         }
         if (has("novell")) {
            return "nld9";
         }
         return "suse";
      }
   }
   return std::string();
}


void
HostinfoGenericLinuxNames(int major, int minor, std::string *shortName,
                          std::string *distro)
{
   if (major == 1 || (major == 2 && minor < 4)) {
      *shortName = "otherlinux";
      *distro = "Other Linux";
   } else if (major == 2 && minor < 6) {
      *shortName = "other24xlinux";
      *distro = "Other Linux 2.4.x kernel";
   } else if (major == 2) {
      *shortName = "other26xlinux";
      *distro = "Other Linux 2.6.x kernel";
   } else if (major == 3) {
      *shortName = "other3xlinux";
      *distro = "Other Linux 3.x kernel";
   } else if (major == 4) {
      *shortName = "other4xlinux";
      *distro = "Other Linux 4.x";
   } else if (major == 5) {
      *shortName = "other5xlinux";
      *distro = "Other Linux 5.x and later kernel";
   } else {
      char text[64];
      Str_Sprintf(text, sizeof text, "Other Linux %d.%d kernel", major, minor);
      *shortName = "other5xlinux";
      *distro = text;
   }
}


std::string
HostinfoBSDShortName(int major)
{
   if (major == 11) {
      return "freeBSD11";
   }
   if (major == 12) {
      return "freeBSD12";
   }
   if (major > 12 || major < 1) {
      return "freeBSD13";
   }
   return "freeBSD";
}


std::string
HostinfoSunShortName(const char *release)
{
   char digits[3];
   if (sscanf(release, "5.%2[0-9]", digits) != 1) {
      return std::string();
   }
   return std::string("solaris") + digits;
}


/*
 *-----------------------------------------------------------------------------
 * Detection
 *-----------------------------------------------------------------------------
 */

/*
 * The Linux short name (without "-64") and distribution text.
 */
static void
HostinfoLinux(std::string *shortName, std::string *distroText)
{
   /* The LSB answer: identifier, release, code name, description, text. */
   std::optional<HostinfoDistroAnswer> lsb;
   std::optional<std::string> desc =
      HostinfoGetCmdOutput("/usr/bin/lsb_release -sd 2>/dev/null");
   if (desc) {
      HostinfoDistroAnswer a;
      a.slots.resize(4);
      a.joined = HostinfoUnquote(*desc);
      std::optional<std::string> id =
         HostinfoGetCmdOutput("/usr/bin/lsb_release -si 2>/dev/null");
      if (id) {
         a.slots[0] = HostinfoUnquote(*id);
      }
      std::optional<std::string> rel =
         HostinfoGetCmdOutput("/usr/bin/lsb_release -sr 2>/dev/null");
      if (rel) {
         a.slots[1] = HostinfoUnquote(*rel);
      }
      a.slots[3] = a.joined;
      lsb = a;
   } else {
      for (const char *path : hostinfoDistroFiles) {
         lsb = HostinfoReadDistroFile(TRUE, path, hostinfoLsbFields,
                                      ARRAYSIZE(hostinfoLsbFields));
         if (lsb) {
            break;
         }
      }
   }

   int lsbCount = -1;
   if (lsb) {
      lsbCount = 0;
      for (const std::string &s : lsb->slots) {
         lsbCount += !s.empty();
      }
   }

   /* The os-release answer: PRETTY_NAME, NAME, VERSION_ID, BUILD_ID. */
   std::optional<HostinfoDistroAnswer> os =
      HostinfoReadDistroFile(FALSE, "/etc/os-release", hostinfoOsReleaseFields,
                             ARRAYSIZE(hostinfoOsReleaseFields));
   if (!os) {
      os = HostinfoReadDistroFile(FALSE, "/usr/lib/os-release",
                                  hostinfoOsReleaseFields,
                                  ARRAYSIZE(hostinfoOsReleaseFields));
   }
   int osCount = 0;
   if (os) {
      for (const std::string &s : os->slots) {
         osCount += !s.empty();
      }
   }

   enum { USE_GENERIC, USE_LSB, USE_OS } use;
   if (os) {
      if (osCount > lsbCount || lsbCount <= 0) {
         use = osCount > 0 ? USE_OS : USE_GENERIC;
      } else {
         use = USE_LSB;
      }
   } else {
      use = lsbCount > 0 ? USE_LSB : USE_GENERIC;
   }

   std::string version;
   bool haveVersion = false;
   if (use == USE_OS) {
      const std::vector<std::string> &s = os->slots;
      if (!s[0].empty()) HostinfoSetDetail(DETAIL_PRETTY_NAME, s[0]);
      if (!s[1].empty()) HostinfoSetDetail(DETAIL_DISTRO_NAME, s[1]);
      if (!s[2].empty()) HostinfoSetDetail(DETAIL_DISTRO_VERSION, s[2]);
      if (!s[3].empty()) HostinfoSetDetail(DETAIL_BUILD_NUMBER, s[3]);
      *distroText = os->joined;
      version = s[2];
      haveVersion = !s[2].empty();
   } else if (use == USE_LSB) {
      const std::vector<std::string> &s = lsb->slots;
      if (!s[0].empty()) HostinfoSetDetail(DETAIL_DISTRO_NAME, s[0]);
      if (!s[1].empty()) HostinfoSetDetail(DETAIL_DISTRO_VERSION, s[1]);
      if (!s[3].empty()) HostinfoSetDetail(DETAIL_PRETTY_NAME, s[3]);
      *distroText = lsb->joined;
      version = s[1];
      haveVersion = !s[1].empty();
   }

   std::string genericShort, genericDistro;
   HostinfoGenericLinuxNames(Hostinfo_GetOSVersionNumber(0),
                             Hostinfo_GetOSVersionNumber(1), &genericShort,
                             &genericDistro);
   if (use == USE_GENERIC) {
      *shortName = genericShort;
      *distroText = genericDistro;
      return;
   }
   *shortName = HostinfoGetDistroShortName(distroText->c_str(),
                                           haveVersion ? version.c_str() : nullptr);
   if (shortName->empty()) {
      *shortName = genericShort;
   }
}


std::string
HostinfoBuildDetailedText(const std::vector<std::pair<std::string, std::string>> &pairs)
{
   std::string text;

   for (const auto &[key, value] : pairs) {
      if (value.empty()) {
         continue;
      }
      std::string escaped;
      for (char c : value) {
         if (c == '\'' || c == '\\') {
            escaped += '\\';
         }
         escaped += c;
      }
      while (!escaped.empty() && isspace((unsigned char)escaped.back())) {
         escaped.pop_back();
      }
      std::string pair = key + "='" + escaped + "'";
      if (pair.size() > HOSTINFO_FIELD_SIZE - 1) {
         Log_Warning("%s: Error: detailed data field too large\n",
                     "HostinfoOSDetailedData");
         return std::string();
      }
      if (!text.empty()) {
         text += ' ';
      }
      text += pair;
   }
   if (text.size() > HOSTINFO_DETAILED_SIZE - 1) {
      return std::string();
   }
   return text;
}


static void
HostinfoOSDetailedData(void)
{
   std::vector<std::pair<std::string, std::string>> pairs;
   for (int i = 0; i < DETAIL_COUNT; i++) {
      pairs.emplace_back(hostinfoDetailKeys[i], hostinfoDetailValues[i]);
   }
   hostinfoDetailedText = HostinfoBuildDetailedText(pairs);
}


/*
 * Detects the operating system, fills the names when they are not filled
 * yet and rebuilds the detailed text. Called with the spin flag held.
 */
static Bool
HostinfoOSData(void)
{
   struct utsname u;
   if (uname(&u) < 0) {
      Log_Warning("%s: uname failed %d\n", "HostinfoOSData", errno);
      return FALSE;
   }

   for (std::string &v : hostinfoDetailValues) {
      v.clear();
   }
   HostinfoSetDetail(DETAIL_FAMILY_NAME, u.sysname);
   HostinfoSetDetail(DETAIL_DISTRO_NAME, u.sysname);
   HostinfoSetDetail(DETAIL_KERNEL_VERSION, u.release);
   bool is64 = Hostinfo_GetMachineBitWidth() == 64;
   HostinfoSetDetail(DETAIL_BITNESS, is64 ? "64" : "32");

   std::string shortName, fullName;
   const char *who;
   bool ok = true;
   if (strstr(u.sysname, "Linux") != nullptr) {
      who = "HostinfoLinux";
      std::string distro;
      HostinfoLinux(&shortName, &distro);
      fullName = std::string(u.sysname) + " " + u.release + " " + distro;
   } else if (strstr(u.sysname, "FreeBSD") != nullptr) {
      who = "HostinfoBSD";
      shortName = HostinfoBSDShortName(Hostinfo_GetOSVersionNumber(0));
      fullName = std::string(u.sysname) + " " + u.release;
   } else if (strstr(u.sysname, "SunOS") != nullptr) {
      who = "HostinfoSun";
      shortName = HostinfoSunShortName(u.release);
      ok = !shortName.empty();
      fullName = std::string(u.sysname) + " " + u.release;
   } else {
      ok = false;
   }

   if (ok) {
      if (is64) {
         shortName += "-64";
      }
      if (!fullName.empty() && fullName.back() == '\n') {
         fullName.pop_back();
      }
      if (fullName.size() > HOSTINFO_FULL_NAME_SIZE - 1 ||
          shortName.size() > HOSTINFO_SHORT_NAME_SIZE - 1) {
         Log_Warning("%s: Error: buffer too small\n", who);
         ok = false;
      }
   }
   if (ok && !hostinfoOSNamesFilled.load(std::memory_order_acquire)) {
      Str_Strcpy(hostinfoOSShortName, shortName.c_str(), sizeof hostinfoOSShortName);
      Str_Strcpy(hostinfoOSFullName, fullName.c_str(), sizeof hostinfoOSFullName);
      hostinfoOSNamesFilled.store(true, std::memory_order_release);
   }

   HostinfoOSDetailedData();
   return ok;
}


/*
 * Runs the detection unless it has succeeded before, and answers a copy of
 * one of its results; NULL when it fails.
 */
static char *
HostinfoOSAnswer(int which)
{
   HostinfoOSLock lock;

   if (!hostinfoOSNamesFilled.load(std::memory_order_acquire) && !HostinfoOSData()) {
      return nullptr;
   }
   switch (which) {
   case 0:
      return Util_StrdupOrPanic(hostinfoOSFullName);
   case 1:
      return Util_StrdupOrPanic(hostinfoOSShortName);
   default:
      return Util_StrdupOrPanic(hostinfoDetailedText.c_str());
   }
}


char *
Hostinfo_GetOSFullName(void)
{
   return HostinfoOSAnswer(0);
}


char *
Hostinfo_GetOSShortName(void)
{
   return HostinfoOSAnswer(1);
}


char *
Hostinfo_GetOSDetailedData(void)
{
   return HostinfoOSAnswer(2);
}
