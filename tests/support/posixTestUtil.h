/*
 * posixTestUtil.h --
 *
 *    Helpers of every test folder for the parts of a test that need a
 *    process of their own: scratch directories, running a piece of a test
 *    in a forked child (answers a process computes once, identity changes,
 *    private namespaces) and the mount-namespace sandbox, with the skip
 *    rule for hosts that do not allow one.
 */

#ifndef POSIX_TEST_UTIL_H
#define POSIX_TEST_UTIL_H

#include <functional>
#include <string>

#include <gtest/gtest.h>

/*
 * A private scratch directory below $TMPDIR (or /tmp), made when the object
 * is and removed with its contents, whatever their modes, when it goes.
 * Path() is empty when the directory could not be made.
 */
class TempDir {
public:
   explicit TempDir(const char *prefix = "tessil-test");
   ~TempDir();
   TempDir(const TempDir &) = delete;
   TempDir &operator=(const TempDir &) = delete;

   const std::string &Path() const { return mPath; }
   std::string Path(const std::string &name) const { return mPath + "/" + name; }

private:
   std::string mPath;
};

/* The older name of the misc tests. */
using ScratchDir = TempDir;

/* Removes path and everything below it, whatever the modes inside. */
void RemoveTree(const std::string &path);

/*
 * Runs fn in a forked child and answers the text it returns. A child that
 * does not end normally answers "child failed: <status>: <text so far>".
 */
std::string RunInChild(const std::function<std::string()> &fn);

/* Inside RunInChild bodies that answer "" for success: give up with a text. */
#define CHILD_CHECK(cond, what)                                          \
   do {                                                                  \
      if (!(cond)) {                                                     \
         return std::string(what) + " (line " + std::to_string(__LINE__) + ")"; \
      }                                                                  \
   } while (0)

/*
 * In a child: a private mount namespace whose mounts do not reach the
 * rest of the machine. Answers an error text, empty on success.
 */
std::string PrivateMountNamespace(void);

/* Binds src over dst. Answers an error text, empty on success. */
std::string BindMount(const std::string &src, const std::string &dst);

/*
 * Why this process cannot make a private mount namespace and mount in it
 * (no root, no right to make one), or "" when it can. Tried once in a
 * child; the answer is kept.
 */
const std::string &MountNamespaceProblem(void);

/* Why this process lacks the superuser's rights, or "" when it has them. */
std::string RootProblem(void);

/* At the start of a case that needs a private mount namespace. */
#define SKIP_WITHOUT_MOUNT_NAMESPACE()                                   \
   do {                                                                  \
      if (!MountNamespaceProblem().empty()) {                            \
         GTEST_SKIP() << "needs a private mount namespace: "             \
                      << MountNamespaceProblem();                        \
      }                                                                  \
   } while (0)

/* At the start of a case that needs the superuser. */
#define SKIP_WITHOUT_ROOT()                                              \
   do {                                                                  \
      if (!RootProblem().empty()) {                                      \
         GTEST_SKIP() << "needs root: " << RootProblem();                \
      }                                                                  \
   } while (0)

#endif /* POSIX_TEST_UTIL_H */
