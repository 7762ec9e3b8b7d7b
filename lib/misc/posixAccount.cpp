/*
 * posixAccount.cpp --
 *
 *    The POSIX wrappers for account, group and mount-table data. Strings
 *    that come back from the system library are converted to UTF-8, either
 *    into a static record per wrapper (the non-reentrant forms) or into the
 *    caller's buffer (the reentrant forms).
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "posix.h"
#include "posixInt.h"
#include "unicode.h"
#include "util.h"

/*
 * Frees a string of a static record without disturbing errno, and clears it.
 */
static void
PosixFreeField(char **field)
{
   int saved = errno;
   free(*field);
   *field = nullptr;
   errno = saved;
}


/*
 * Converts the strings of a library record. Answers FALSE (every converted
 * string freed) when any of them fails.
 */
static Bool
PosixConvertFields(std::initializer_list<char **> fields)
{
   std::vector<char *> converted;
   for (char **f : fields) {
      char *u = *f == nullptr ? nullptr : PosixFromLocal(*f, -1);
      if (*f != nullptr && u == nullptr) {
         for (char *c : converted) {
            free(c);
         }
         return FALSE;
      }
      converted.push_back(u);
   }
   size_t i = 0;
   for (char **f : fields) {
      *f = converted[i++];
   }
   return TRUE;
}


/*
 * Lays strings one after the other into buf; each non-NULL string's field
 * pointer is set to its copy. FALSE when they do not fit.
 */
class PosixBufferWriter {
public:
   PosixBufferWriter(char *buf, size_t size) : mBuf(buf), mSize(size) {}

   bool Put(const char *s, char **field)
   {
      if (s == nullptr) {
         *field = nullptr;
         return true;
      }
      size_t len = strlen(s) + 1;
      if (len > mSize - mUsed) {
         return false;
      }
      memcpy(mBuf + mUsed, s, len);
      *field = mBuf + mUsed;
      mUsed += len;
      return true;
   }

private:
   char *mBuf;
   size_t mSize;
   size_t mUsed = 0;
};


/*
 *-----------------------------------------------------------------------------
 * Password entries
 *-----------------------------------------------------------------------------
 */

static struct passwd posixPasswd;


/*
 * Fills the static password record from the library's entry.
 */
static struct passwd *
PosixPasswdToStatic(const struct passwd *pw)
{
   PosixFreeField(&posixPasswd.pw_name);
   PosixFreeField(&posixPasswd.pw_passwd);
   PosixFreeField(&posixPasswd.pw_gecos);
   PosixFreeField(&posixPasswd.pw_dir);
   PosixFreeField(&posixPasswd.pw_shell);

   if (pw == nullptr) {
      return nullptr;
   }

   struct passwd copy = *pw;
   if (!PosixConvertFields({&copy.pw_name, &copy.pw_passwd, &copy.pw_gecos,
                            &copy.pw_dir, &copy.pw_shell})) {
      errno = ENOMEM;
      return nullptr;
   }
   posixPasswd = copy;
   return &posixPasswd;
}


struct passwd *
Posix_Getpwnam(const char *name)
{
   PosixLocalArg localName(name);
   if (!localName.Ok()) {
      return nullptr;
   }
   return PosixPasswdToStatic(getpwnam(localName));
}


struct passwd *
Posix_Getpwuid(uid_t uid)
{
   return PosixPasswdToStatic(getpwuid(uid));
}


struct passwd *
Posix_Getpwent(void)
{
   return PosixPasswdToStatic(getpwent());
}


void
Posix_Endpwent(void)
{
   endpwent();
}


/*
 * After a successful reentrant lookup: the record's strings, which the
 * library laid into buf, are converted and laid into buf again in UTF-8.
 */
static int
PosixPasswdToBuffer(int ret, struct passwd *pw, char *buf, size_t size,
                    struct passwd **ppw)
{
   if (ret != 0 || *ppw == nullptr) {
      return ret;
   }

   struct passwd copy = *pw;
   if (!PosixConvertFields({&copy.pw_name, &copy.pw_passwd, &copy.pw_gecos,
                            &copy.pw_dir, &copy.pw_shell})) {
      *ppw = nullptr;
      return ENOMEM;
   }

   PosixBufferWriter out(buf, size);
   bool fits = out.Put(copy.pw_name, &pw->pw_name) &&
               out.Put(copy.pw_passwd, &pw->pw_passwd) &&
               out.Put(copy.pw_gecos, &pw->pw_gecos) &&
               out.Put(copy.pw_dir, &pw->pw_dir) &&
               out.Put(copy.pw_shell, &pw->pw_shell);
   free(copy.pw_name);
   free(copy.pw_passwd);
   free(copy.pw_gecos);
   free(copy.pw_dir);
   free(copy.pw_shell);
   if (!fits) {
      *ppw = nullptr;
      return ERANGE;
   }
   return 0;
}


int
Posix_Getpwnam_r(const char *name, struct passwd *pw, char *buf, size_t size,
                 struct passwd **ppw)
{
   PosixLocalArg localName(name);
   if (!localName.Ok()) {
      *ppw = nullptr;
      return ERANGE;
   }
   int ret = getpwnam_r(localName, pw, buf, size, ppw);
   return PosixPasswdToBuffer(ret, pw, buf, size, ppw);
}


int
Posix_Getpwuid_r(uid_t uid, struct passwd *pw, char *buf, size_t size,
                 struct passwd **ppw)
{
   int ret = getpwuid_r(uid, pw, buf, size, ppw);
   return PosixPasswdToBuffer(ret, pw, buf, size, ppw);
}


/*
 *-----------------------------------------------------------------------------
 * Group entries
 *-----------------------------------------------------------------------------
 */

static struct group posixGroup;


/*
 * A new NULL-terminated array of the UTF-8 forms of a member list.
 */
static char **
PosixConvertMembers(char *const *members)
{
   static char *const none[] = { nullptr };
   return Unicode_AllocList(members != nullptr ? members : none, -1,
                            STRING_ENCODING_DEFAULT);
}


struct group *
Posix_Getgrnam(const char *name)
{
   PosixLocalArg localName(name);
   if (!localName.Ok()) {
      return nullptr;
   }
   struct group *gr = getgrnam(localName);

   PosixFreeField(&posixGroup.gr_name);
   PosixFreeField(&posixGroup.gr_passwd);
   PosixFreeList(posixGroup.gr_mem);
   posixGroup.gr_mem = nullptr;

   if (gr == nullptr) {
      return nullptr;
   }

   struct group copy = *gr;
   if (!PosixConvertFields({&copy.gr_name, &copy.gr_passwd})) {
      errno = ENOMEM;
      return nullptr;
   }
   copy.gr_mem = PosixConvertMembers(gr->gr_mem);
   if (copy.gr_mem == nullptr) {
      free(copy.gr_name);
      free(copy.gr_passwd);
      errno = ENOMEM;
      return nullptr;
   }
   posixGroup = copy;
   return &posixGroup;
}


int
Posix_Getgrnam_r(const char *name, struct group *gr, char *buf, size_t size,
                 struct group **pgr)
{
   PosixLocalArg localName(name);
   if (!localName.Ok()) {
      *pgr = nullptr;
      return ERANGE;
   }
   int ret = getgrnam_r(localName, gr, buf, size, pgr);
   if (ret != 0 || *pgr == nullptr) {
      return ret;
   }

   struct group copy = *gr;
   if (!PosixConvertFields({&copy.gr_name, &copy.gr_passwd})) {
      *pgr = nullptr;
      return ENOMEM;
   }
   char **members = PosixConvertMembers(gr->gr_mem);
   if (members == nullptr) {
      free(copy.gr_name);
      free(copy.gr_passwd);
      *pgr = nullptr;
      return ENOMEM;
   }
   size_t count = 0;
   while (members[count] != nullptr) {
      count++;
   }

   /*
    * The member array goes first, aligned, then the strings: name,
    * password and each member.
    */
   int result = 0;
   uintptr_t base = (uintptr_t)buf;
   uintptr_t aligned = (base + sizeof(char *) - 1) & ~(uintptr_t)(sizeof(char *) - 1);
   size_t arrayBytes = (count + 1) * sizeof(char *);
   if (aligned - base + arrayBytes > size) {
      result = ERANGE;
   } else {
      char **array = reinterpret_cast<char **>(aligned);
      size_t used = aligned - base + arrayBytes;
      PosixBufferWriter out(buf + used, size - used);
      bool fits = out.Put(copy.gr_name, &gr->gr_name) &&
                  out.Put(copy.gr_passwd, &gr->gr_passwd);
      for (size_t i = 0; fits && i < count; i++) {
         fits = out.Put(members[i], &array[i]);
      }
      array[count] = nullptr;
      gr->gr_mem = array;
      if (!fits) {
         result = ERANGE;
      }
   }
   free(copy.gr_name);
   free(copy.gr_passwd);
   PosixFreeList(members);
   if (result != 0) {
      *pgr = nullptr;
   }
   return result;
}


int
Posix_Getgrouplist(const char *user, gid_t group, gid_t *groups, int *ngroups)
{
   PosixLocalArg localUser(user);
   if (!localUser.Ok()) {
      bool room = *ngroups >= 1;
      if (room) {
         groups[0] = group;
      }
      *ngroups = 1;
      errno = ERANGE;
      return room ? 1 : -1;
   }
   return getgrouplist(localUser, group, groups, ngroups);
}


/*
 *-----------------------------------------------------------------------------
 * Mount table
 *-----------------------------------------------------------------------------
 */

static struct mntent posixMntent;


struct mntent *
Posix_Getmntent(FILE *fp)
{
   struct mntent *m = getmntent(fp);

   PosixFreeField(&posixMntent.mnt_fsname);
   PosixFreeField(&posixMntent.mnt_dir);
   PosixFreeField(&posixMntent.mnt_type);
   PosixFreeField(&posixMntent.mnt_opts);

   if (m == nullptr) {
      return nullptr;
   }
   struct mntent copy = *m;
   if (!PosixConvertFields({&copy.mnt_fsname, &copy.mnt_dir, &copy.mnt_type,
                            &copy.mnt_opts})) {
      errno = ENOMEM;
      return nullptr;
   }
   posixMntent = copy;
   return &posixMntent;
}


struct mntent *
Posix_Getmntent_r(FILE *fp, struct mntent *m, char *buf, int size)
{
   if (getmntent_r(fp, m, buf, size) == nullptr) {
      return nullptr;
   }

   struct mntent copy = *m;
   if (!PosixConvertFields({&copy.mnt_fsname, &copy.mnt_dir, &copy.mnt_type,
                            &copy.mnt_opts})) {
      errno = ENOMEM;
      return nullptr;
   }
   PosixBufferWriter out(buf, (size_t)size);
   bool fits = out.Put(copy.mnt_fsname, &m->mnt_fsname) &&
               out.Put(copy.mnt_dir, &m->mnt_dir) &&
               out.Put(copy.mnt_type, &m->mnt_type) &&
               out.Put(copy.mnt_opts, &m->mnt_opts);
   free(copy.mnt_fsname);
   free(copy.mnt_dir);
   free(copy.mnt_type);
   free(copy.mnt_opts);
   if (!fits) {
      errno = ERANGE;
      return nullptr;
   }
   return m;
}
