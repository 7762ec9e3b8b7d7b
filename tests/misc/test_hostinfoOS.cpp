/*
 * Tests of the operating-system names: the real machine (a Debian 12
 * system), the machine with its lsb_release program hidden, and fixture
 * release files of other distributions bound over /etc in a private mount
 * namespace. Each detection runs in a child process, since a process keeps
 * the names of its first detection.
 */

#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>

#include <string>

#include <gtest/gtest.h>

#include "hostinfo.h"
#include "hostinfoInt.h"
#include "posixTestUtil.h"

namespace {

const std::string osData = TESSIL_SOURCE_DIR "/tests/misc/data/os/";

/* Short name, full name and detailed text, one per line. */
std::string
DetectAll(void)
{
   char *shortName = Hostinfo_GetOSShortName();
   char *fullName = Hostinfo_GetOSFullName();
   char *detailed = Hostinfo_GetOSDetailedData();
   std::string s = std::string(shortName ? shortName : "NULL") + "\n" +
                   (fullName ? fullName : "NULL") + "\n" +
                   (detailed ? detailed : "NULL");
   free(shortName);
   free(fullName);
   free(detailed);
   return s;
}

struct Detected {
   std::string shortName, fullName, detailed;
};

Detected
Split(const std::string &s)
{
   Detected d;
   size_t a = s.find('\n');
   size_t b = s.find('\n', a == std::string::npos ? a : a + 1);
   if (a == std::string::npos || b == std::string::npos) {
      d.shortName = s;
      return d;
   }
   d.shortName = s.substr(0, a);
   d.fullName = s.substr(a + 1, b - a - 1);
   d.detailed = s.substr(b + 1);
   return d;
}

/*
 * Detection in a child whose /etc is replaced by etcDir (unless empty) and
 * whose lsb_release program is hidden (when asked).
 */
Detected
DetectIn(const std::string &etcDir, bool hideLsbRelease)
{
   return Split(RunInChild([&] {
      std::string err;
      if (!etcDir.empty() || hideLsbRelease) {
         err = PrivateMountNamespace();
      }
      if (err.empty() && hideLsbRelease) {
         err = BindMount("/dev/null", "/usr/bin/lsb_release");
      }
      if (err.empty() && !etcDir.empty()) {
         err = BindMount(etcDir, "/etc");
         if (err.empty()) {
            err = BindMount("/dev/null", "/usr/lib/os-release");
         }
      }
      return err.empty() ? DetectAll() : err;
   }));
}

std::string
Release(void)
{
   struct utsname u;
   uname(&u);
   return u.release;
}

TEST(HostinfoOS, ThisDebianMachine)
{
   Detected d = DetectIn("", false);
   EXPECT_EQ("debian12-64", d.shortName);
   EXPECT_EQ("Linux " + Release() + " Debian GNU/Linux 12 (bookworm)", d.fullName);
   EXPECT_EQ("bitness='64' distroName='Debian' distroVersion='12' familyName='Linux' "
             "kernelVersion='" + Release() + "' prettyName='Debian GNU/Linux 12 (bookworm)'",
             d.detailed);

   /* Later calls answer the same names. */
   std::string twice = RunInChild([] { return DetectAll() + "\n" + DetectAll(); });
   Detected first = Split(twice.substr(0, twice.size() / 2));
   EXPECT_EQ(first.shortName + "\n" + first.fullName + "\n" + first.detailed + "\n" +
             first.shortName + "\n" + first.fullName + "\n" + first.detailed, twice);
}

TEST(HostinfoOS, WithoutLsbReleaseOsReleaseAnswers)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   Detected d = DetectIn("", true);
   EXPECT_EQ("debian12-64", d.shortName);
   EXPECT_NE(std::string::npos, d.detailed.find("distroName='Debian GNU/Linux'"))
      << d.detailed;
   EXPECT_NE(std::string::npos, d.detailed.find("distroVersion='12'")) << d.detailed;
   EXPECT_NE(std::string::npos,
             d.detailed.find("prettyName='Debian GNU/Linux 12 (bookworm)'"))
      << d.detailed;
}

TEST(HostinfoOS, OtherDistributions)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   struct {
      const char *dir;
      const char *shortName;
      std::string detailed;
   } cases[] = {
      { "ubuntu2204", "ubuntu-64",
        "distroName='Ubuntu' distroVersion='22.04' familyName='Linux' kernelVersion='" +
           Release() + "' prettyName='Ubuntu 22.04.3 LTS'" },
      { "rhel8", "rhel8-64",
        "distroName='Red Hat Enterprise Linux' distroVersion='8.8' familyName='Linux' "
        "kernelVersion='" + Release() + "' prettyName='Red Hat Enterprise Linux 8.8 (Ootpa)'" },
      { "oracle7", "oraclelinux7-64", "distroName='Oracle Linux Server'" },
      { "opensuse155", "opensuse-64", "distroName='openSUSE Leap'" },
      { "sles15", "sles15-64", "distroName='SLES' distroVersion='15.4'" },
      { "centos7", "centos7-64", "distroName='CentOS Linux'" },
      { "amazon2", "amazonlinux2-64", "distroName='Amazon Linux'" },
      { "debian3", "debian4-64",
        "distroName='Debian' distroVersion='3.1' familyName='Linux' kernelVersion='" +
           Release() + "' prettyName='Debian GNU/Linux 3.1'" },
      { "unknown", "other5xlinux-64",
        "bitness='64' buildNumber='20240101' distroName='Zorblax' distroVersion='1'" },
      { "glimra", "tessil-glimra-64",
        "prettyName='Tessil\\'s Glimra 2 \\\\ edition'" },
      { "none", "other5xlinux-64",
        "bitness='64' distroName='Linux' familyName='Linux' kernelVersion='" +
           Release() + "'" },
   };
   for (const auto &c : cases) {
      Detected d = DetectIn(osData + c.dir, true);
      EXPECT_EQ(c.shortName, d.shortName) << c.dir << ": " << d.shortName;
      EXPECT_NE(std::string::npos, d.detailed.find(c.detailed))
         << c.dir << ": " << d.detailed;
   }

   /* A distribution nobody names gets the kernel's generic text. */
   Detected none = DetectIn(osData + "none", true);
   int major = Hostinfo_GetOSVersionNumber(0), minor = Hostinfo_GetOSVersionNumber(1);
   std::string expected = major == 5 ? "Other Linux 5.x and later kernel"
                        : "Other Linux " + std::to_string(major) + "." +
                             std::to_string(minor) + " kernel";
   EXPECT_EQ("Linux " + Release() + " " + expected, none.fullName);
}

TEST(HostinfoOS, DistroShortNameTable)
{
   struct {
      const char *distro;
      const char *version;
      const char *shortName;
   } cases[] = {
      { "Red Hat Enterprise Linux", "8", "rhel8" },
      { "Red Hat Enterprise Linux Server", nullptr, "rhel" },
      { "Red Hat Linux", "9", "redhat" },
      { "Oracle Linux Server", "7", "oraclelinux7" },
      { "Oracle Linux Server", nullptr, "oraclelinux" },
      { "Enterprise Linux Enterprise Linux Server 5", nullptr, "oraclelinux5" },
      { "openSUSE", "15.5", "opensuse" },
      { "SUSE Linux Enterprise Server 15", nullptr, "sles15" },
      { "SUSE Linux Enterprise Desktop 11", nullptr, "sles11" },
      { "SUSE Linux Enterprise Server for SAP Applications 12", nullptr, "sles12" },
      { "SUSE Linux Enterprise", nullptr, "sles" },
      { "Novell SUSE Linux Desktop 9", nullptr, "nld9" },
      { "Sun Java Desktop System SUSE", nullptr, "sjds" },
      { "SUSE Linux 10", nullptr, "suse" },
      { "Debian 3", nullptr, "debian4" },
      { "Debian GNU/Linux", "12", "debian12" },
      { "CentOS 5", nullptr, "centos" },
      { "CentOS Linux", "7", "centos7" },
      { "Amazon Linux AMI", "1", "amazonlinux2" },
      { "Amazon Linux", "2023", "amazonlinux2023" },
      { "Asianux 2", nullptr, "asianux" },
      { "Asianux Server", "4", "asianux4" },
      { "Ubuntu 22.04 LTS", "22.04", "ubuntu" },
      { "Fedora release 38", nullptr, "Fedora" },
      { "Tessil Glimra", "2", "tessil-glimra" },
      { "Zorblax", "1", "" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.shortName, HostinfoGetDistroShortName(c.distro, c.version))
         << c.distro;
   }
}

TEST(HostinfoOS, GenericAndUnameOnlyNames)
{
   struct {
      int major, minor;
      const char *shortName, *distro;
   } linuxCases[] = {
      { 1, 0, "otherlinux", "Other Linux" },
      { 2, 2, "otherlinux", "Other Linux" },
      { 2, 4, "other24xlinux", "Other Linux 2.4.x kernel" },
      { 2, 6, "other26xlinux", "Other Linux 2.6.x kernel" },
      { 3, 10, "other3xlinux", "Other Linux 3.x kernel" },
      { 4, 19, "other4xlinux", "Other Linux 4.x" },
      { 5, 15, "other5xlinux", "Other Linux 5.x and later kernel" },
      { 6, 1, "other5xlinux", "Other Linux 6.1 kernel" },
   };
   for (const auto &c : linuxCases) {
      std::string s, d;
      HostinfoGenericLinuxNames(c.major, c.minor, &s, &d);
      EXPECT_EQ(c.shortName, s) << c.major << "." << c.minor;
      EXPECT_EQ(c.distro, d) << c.major << "." << c.minor;
   }

   EXPECT_EQ("freeBSD", HostinfoBSDShortName(10));
   EXPECT_EQ("freeBSD11", HostinfoBSDShortName(11));
   EXPECT_EQ("freeBSD12", HostinfoBSDShortName(12));
   EXPECT_EQ("freeBSD13", HostinfoBSDShortName(14));
   EXPECT_EQ("freeBSD13", HostinfoBSDShortName(0));
   EXPECT_EQ("solaris11", HostinfoSunShortName("5.11"));
   EXPECT_EQ("solaris9", HostinfoSunShortName("5.9"));
   EXPECT_EQ("", HostinfoSunShortName("6.1"));
}

TEST(HostinfoOS, DetailedText)
{
   EXPECT_EQ("a='x\\'y' c='back\\\\slash'",
             HostinfoBuildDetailedText({ { "a", "x'y" }, { "b", "" },
                                         { "c", "back\\slash  \n" } }));
   EXPECT_EQ("", HostinfoBuildDetailedText({ { "a", "ok" },
                                             { "b", std::string(1100, 'x') } }));
}

TEST(HostinfoOS, ReleaseFileKeysAtLineStart)
{
   ScratchDir dir;
   std::string path = dir.Path("os-release");
   FILE *f = fopen(path.c_str(), "w");
   fputs("PRETTY_NAME=\"Pretty One\"\nXNAME=wrong\nNAME=Plain\nVERSION_ID=\n"
         "BUILD_ID=\"unterminated\n", f);
   fclose(f);

   static const HostinfoDistroField fields[] = {
      { "PRETTY_NAME=" }, { "NAME=" }, { "VERSION_ID=" }, { "BUILD_ID=" },
   };
   auto answer = HostinfoReadDistroFile(FALSE, path.c_str(), fields, 4);
   ASSERT_TRUE(answer.has_value());
   ASSERT_EQ(4u, answer->slots.size());
   EXPECT_EQ("Pretty One", answer->slots[0]);
   EXPECT_EQ("Plain", answer->slots[1]);
   EXPECT_EQ("", answer->slots[2]);
   EXPECT_EQ("unterminated", answer->slots[3]);

   static const HostinfoDistroField missing[] = { { "DISTRIB_ID=" } };
   EXPECT_FALSE(HostinfoReadDistroFile(FALSE, path.c_str(), missing, 1).has_value());
   auto whole = HostinfoReadDistroFile(TRUE, path.c_str(), missing, 1);
   ASSERT_TRUE(whole.has_value());
   EXPECT_EQ("", whole->slots[0]);
   EXPECT_EQ(0u, whole->joined.find("PRETTY_NAME="));
   EXPECT_FALSE(HostinfoReadDistroFile(TRUE, dir.Path("absent").c_str(), missing, 1)
                   .has_value());
}

}  // namespace
