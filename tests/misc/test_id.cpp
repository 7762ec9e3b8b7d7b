/*
 * Tests of the process-identity primitives. Identity changes run in child
 * processes so that the test process stays root.
 */

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "id.h"
#include "posixTestUtil.h"

namespace {

std::string
Ids(void)
{
   uid_t r, e, s;
   getresuid(&r, &e, &s);
   return std::to_string(r) + "/" + std::to_string(e) + "/" + std::to_string(s);
}

TEST(Id, EnterSuperUserAsRootChangesNothing)
{
   SKIP_WITHOUT_ROOT();
   ASSERT_EQ(0u, geteuid());
   std::string before = Ids();
   uid_t saved = Id_EnterSuperUser();
   EXPECT_EQ((uid_t)-1, saved);
   EXPECT_EQ(before, Ids());
   Id_LeaveSuperUser(saved);
   EXPECT_EQ(before, Ids());
}

TEST(Id, BracketRaisesAndRestores)
{
   SKIP_WITHOUT_ROOT();
   std::string out = RunInChild([] {
      if (Id_SetRESUid(1000, 1000, 0) != 0) {
         return std::string("setresuid failed");
      }
      uid_t saved = Id_EnterSuperUser();
      std::string inside = Ids();
      /* A nested bracket answers -1 and its leave does nothing. */
      uid_t inner = Id_EnterSuperUser();
      Id_LeaveSuperUser(inner);
      std::string nested = Ids();
      Id_LeaveSuperUser(saved);
      return std::to_string(saved) + " " + inside + " " + nested + " " + Ids();
   });
   EXPECT_EQ("1000 1000/0/0 1000/0/0 1000/1000/0", out);
}

void *
ChangeThreadEuid(void *)
{
   Id_SetRESUid((uid_t)-1, 1000, (uid_t)-1);
   return nullptr;
}

TEST(Id, ChangesStayOnTheCallingThread)
{
   SKIP_WITHOUT_ROOT();
   std::string out = RunInChild([] {
      pthread_t t;
      pthread_create(&t, nullptr, ChangeThreadEuid, nullptr);
      pthread_join(t, nullptr);
      return Ids();
   });
   EXPECT_EQ("0/0/0", out);
}

TEST(Id, SetUGid)
{
   SKIP_WITHOUT_ROOT();
   struct {
      uid_t r, e, s;
      gid_t g;
      Bool expected;
   } cases[] = {
      { 0, 0, 0, 0, FALSE },
      { 1000, 0, 0, 1000, TRUE },
      { 1000, 1000, 1000, 1000, FALSE },
   };
   for (const auto &c : cases) {
      std::string out = RunInChild([&c] {
         /* Groups first: changing them needs root. */
         if (Id_SetRESGid(c.g, c.g, c.g) != 0 || Id_SetRESUid(c.r, c.e, c.s) != 0) {
            return std::string("set ids failed");
         }
         return std::to_string(Id_IsSetUGid());
      });
      EXPECT_EQ(std::to_string(c.expected), out) << c.r << "/" << c.e << "/" << c.s;
   }
   EXPECT_FALSE(Id_IsSetUGid());
   EXPECT_STREQ("1", getenv("TSW_SETUGID_TEST"));
}

TEST(Id, RawCallsReportErrors)
{
   std::string out = RunInChild([] {
      Id_SetRESUid(1000, 1000, 1000);
      errno = 0;
      int ret = Id_SetUid(0);
      return std::to_string(ret) + " " + std::to_string(errno == EPERM);
   });
   EXPECT_EQ("-1 1", out);
}

}  // namespace
