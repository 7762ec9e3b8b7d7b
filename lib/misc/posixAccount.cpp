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

#include <array>
#include <span>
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
PosixConvertFields(std::span<char **const> fields)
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


/* The string fields of a library record, in the order they are laid out. */
template <size_t N>
using PosixFields = std::array<char **, N>;


/*
 * Frees the strings of a static record and fills it from the library's
 * record, converted; NULL (errno ENOMEM) when a string cannot be.
 */
template <typename Record, size_t N>
static Record *
PosixRecordToStatic(Record *staticRecord, const Record *record,
                    PosixFields<N> (*fields)(Record *))
{
   for (char **field : fields(staticRecord)) {
      PosixFreeField(field);
   }
   if (record == nullptr) {
      return nullptr;
   }

   Record copy = *record;
   if (!PosixConvertFields(fields(&copy))) {
      errno = ENOMEM;
      return nullptr;
   }
   *staticRecord = copy;
   return staticRecord;
}


/*
 * After a successful reentrant lookup: the record's strings, which the
 * library laid into buf, are converted and laid into buf again in UTF-8.
 * Answers 0, ENOMEM or ERANGE (they do not fit).
 */
template <typename Record, size_t N>
static int
PosixRecordToBuffer(Record *record, char *buf, size_t size,
                    PosixFields<N> (*fields)(Record *))
{
   Record copy = *record;
   PosixFields<N> converted = fields(&copy);
   PosixFields<N> laidOut = fields(record);

   if (!PosixConvertFields(converted)) {
      return ENOMEM;
   }
   PosixBufferWriter out(buf, size);
   bool fits = true;
   for (size_t i = 0; fits && i < N; i++) {
      fits = out.Put(*converted[i], laidOut[i]);
   }
   for (char **field : converted) {
      free(*field);
   }
   return fits ? 0 : ERANGE;
}


/*
 *-----------------------------------------------------------------------------
 * Password entries
 *-----------------------------------------------------------------------------
 */

static struct passwd posixPasswd;


static PosixFields<5>
PosixPasswdFields(struct passwd *pw)
{
   return {&pw->pw_name, &pw->pw_passwd, &pw->pw_gecos, &pw->pw_dir,
           &pw->pw_shell};
}


/*
 * Fills the static password record from the library's entry.
 */
static struct passwd *
PosixPasswdToStatic(const struct passwd *pw)
{
   return PosixRecordToStatic(&posixPasswd, pw, PosixPasswdFields);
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


/* The reentrant lookups' common end; ret is the library's answer. */
static int
PosixPasswdToBuffer(int ret, struct passwd *pw, char *buf, size_t size,
                    struct passwd **ppw)
{
   if (ret != 0 || *ppw == nullptr) {
      return ret;
   }
   ret = PosixRecordToBuffer(pw, buf, size, PosixPasswdFields);
   if (ret != 0) {
      *ppw = nullptr;
   }
   return ret;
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


static PosixFields<2>
PosixGroupFields(struct group *gr)
{
   return {&gr->gr_name, &gr->gr_passwd};
}


/*
 * A copy of a library group record whose strings and member list are new
 * UTF-8 forms (gr_mem NULL-terminated, never NULL); FALSE when any cannot
 * be made, with nothing left allocated.
 */
static Bool
PosixConvertGroup(const struct group *gr, struct group *copy)
{
   static char *const none[] = { nullptr };

   *copy = *gr;
   if (!PosixConvertFields(PosixGroupFields(copy))) {
      return FALSE;
   }
   copy->gr_mem = Unicode_AllocList(gr->gr_mem != nullptr ? gr->gr_mem : none,
                                    -1, STRING_ENCODING_DEFAULT);
   if (copy->gr_mem == nullptr) {
      free(copy->gr_name);
      free(copy->gr_passwd);
      return FALSE;
   }
   return TRUE;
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

   struct group copy;
   if (!PosixConvertGroup(gr, &copy)) {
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

   struct group copy;
   if (!PosixConvertGroup(gr, &copy)) {
      *pgr = nullptr;
      return ENOMEM;
   }
   char **members = copy.gr_mem;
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


static PosixFields<4>
PosixMntentFields(struct mntent *m)
{
   return {&m->mnt_fsname, &m->mnt_dir, &m->mnt_type, &m->mnt_opts};
}


struct mntent *
Posix_Getmntent(FILE *fp)
{
   return PosixRecordToStatic(&posixMntent, getmntent(fp), PosixMntentFields);
}


struct mntent *
Posix_Getmntent_r(FILE *fp, struct mntent *m, char *buf, int size)
{
   if (getmntent_r(fp, m, buf, size) == nullptr) {
      return nullptr;
   }

   int err = PosixRecordToBuffer(m, buf, (size_t)size, PosixMntentFields);
   if (err != 0) {
      errno = err;
      return nullptr;
   }
   return m;
}
