/*
 * vmdbUtil.cpp --
 *
 *    Path helpers of the configuration database. Paths come from peers as
 *    well as from the engine, so every helper measures its arguments
 *    within one path buffer (254 bytes) before it looks further, and
 *    builds its result in a local buffer that is copied out only once it
 *    is known to fit; outputs may therefore alias inputs.
 */

#include <stdio.h>
#include <string.h>

#include <string_view>

#include "vmdbUtil.h"

namespace {

// Joins, splits, compares and matches "/"-separated paths, and converts sequence numbers to and
// from hex text. JoinPath carries the absolute-path helpers: MakeAbsPath wraps it, EnterPath and
// LeavePath wrap that, and its ".." steps go through ParentPath and SplitPath. RelPath works the
// other way, while the pattern helpers walk two paths in step through Components. No state is kept
// between calls. JoinPath and the relative-path helpers may return an input pointer instead of
// out, so callers must use the returned pointer.
constexpr size_t kTooLong = (size_t)-1;

/* The length of a path, or kTooLong past 253 characters. */
size_t
PathLen(const char *p)
{
   // strnlen stops at the buffer size, so an overlong string is never scanned to its end.
   size_t n = strnlen(p, VMDB_MAX_PATH);
   return n > VMDB_MAX_PATH_LEN ? kTooLong : n;
}

/* A result under construction; fails once it passes 253 characters. */
class PathBuf {
public:
   bool Append(std::string_view s)
   {
      // len_ never passes 253, so the subtraction cannot wrap. A failure sticks, which lets
      // callers chain appends and check only the final CopyTo.
      if (!ok_ || s.size() > VMDB_MAX_PATH_LEN - len_) {
         ok_ = false;
         return false;
      }
      memcpy(buf_ + len_, s.data(), s.size());
      len_ += s.size();
      buf_[len_] = '\0';
      return true;
   }

   bool EnsureSlash()
   {
      // An empty buffer also gets a slash and becomes "/"; callers that want to keep "" test Len
      // first.
      return len_ > 0 && buf_[len_ - 1] == '/' ? ok_ : Append("/");
   }

   bool Ok() const { return ok_; }
   size_t Len() const { return len_; }

   /* Copies the result out; NULL when it did not fit. */
   char *CopyTo(char *out) const
   {
      if (!ok_) {
         return nullptr;
      }
      memcpy(out, buf_, len_ + 1);
      return out;
   }

private:
   char buf_[VMDB_MAX_PATH] = "";
   size_t len_ = 0;
   bool ok_ = true;
};

/*
 * The components of a path: the pieces between "/", without the empty
 * piece before a leading "/" and after a final "/".
 */
class Components {
public:
   explicit Components(std::string_view path) : rest_(path)
   {
      // Only one leading slash is dropped. An empty piece in the middle, as in "/a//b/", is still
      // returned as a component.
      if (!rest_.empty() && rest_[0] == '/') {
         rest_.remove_prefix(1);
      }
   }

   bool Next(std::string_view *comp)
   {
      if (rest_.empty()) {
         return false;
      }
      size_t slash = rest_.find('/');
      *comp = rest_.substr(0, slash);
      // The slash is consumed with its component, so "/a/b" and "/a/b/" yield the same two
      // components.
      rest_.remove_prefix(slash == std::string_view::npos ? rest_.size()
                                                          : slash + 1);
      return true;
   }

   /* What follows the last component returned. */
   std::string_view Rest() const { return rest_; }

private:
   std::string_view rest_;
};

bool
IsWildcard(std::string_view c)
{
   return c == "#" || c == "##";
}

/* A pattern component matches a path component. */
bool
ComponentMatches(std::string_view pat, std::string_view comp)
{
   // As a pattern, "#" takes any component that starts with "#", including "##x", while "##" takes
   // only those with the double mark.
   if (pat == "#") {
      return comp.starts_with("#");
   }
   if (pat == "##") {
      return comp.starts_with("##");
   }
   return pat == comp;
}

/* Splits into parent (with its "/") and leaf; false for "", "/" or long. */
bool
Split(const char *path, std::string_view *parent, std::string_view *leaf)
{
   if (path == nullptr) {
      return false;
   }
   size_t n = PathLen(path);
   if (n == kTooLong || n == 0 || (n == 1 && path[0] == '/')) {
      return false;
   }
   std::string_view p(path, n);
   // "/a/b" and "/a/b/" both split into "/a/" and "b"; a bare "a" gives an empty parent.
   if (p.back() == '/') {
      p.remove_suffix(1);
   }
   size_t slash = p.rfind('/');
   if (slash == std::string_view::npos) {
      *parent = std::string_view(path, 0);
      *leaf = p;
   } else {
      *parent = p.substr(0, slash + 1);
      *leaf = p.substr(slash + 1);
   }
   return true;
}

/* The path made relative to base (both absolute). */
const char *
RelPath(const char *path, const char *base, char *out, bool keepLast)
{
   // These inputs come back as they are, unmeasured and not copied to out.
   if (path == nullptr || base == nullptr || path[0] != '/') {
      return path;
   }
   size_t pn = PathLen(path);
   size_t bn = PathLen(base);
   if (pn == kTooLong || bn == kTooLong) {
      return nullptr;
   }

   Components p(std::string_view(path, pn));
   Components b(std::string_view(base, bn));
   std::string_view rest = p.Rest();

   for (;;) {
      // Both walkers advance on copies and are committed only when the components match, so p and
      // b stay at the first difference.
      Components pNext = p;
      Components bNext = b;
      std::string_view pc, bc;
      if (!pNext.Next(&pc) || !bNext.Next(&bc) || pc != bc) {
         break;
      }
      // Keeps the last component of path out of the common part: "/a/b/" against "/a/b/c/" gives
      // "../../b/" here, but "../" without keepLast.
      if (keepLast) {
         Components after = pNext;
         std::string_view more;
         if (!after.Next(&more)) {
            break;
         }
      }
      p = pNext;
      b = bNext;
      rest = p.Rest();
   }

   PathBuf res;
   std::string_view bc;
   // One "../" for each component left in base, then the rest of path: "/a/b/c/" against "/a/d/"
   // gives "../b/c/".
   while (b.Next(&bc)) {
      res.Append("../");
   }
   res.Append(rest);
   return res.CopyTo(out);
}

} // namespace


// Joins path to base and ends the result with "/". Only leading ".." steps are resolved: "/a/b/"
// with "../c" gives "/a/c/", whereas "c/../d" is kept as written. An absolute path ignores base,
// and one that already ends with "/" is returned itself, leaving out unwritten.
const char *
VmdbUtil_JoinPath(const char *base, const char *path, char *out)
{
   PathBuf res;

   if (path == nullptr) {
      if (base == nullptr) {
         out[0] = '\0';
         return out;
      }
      size_t n = PathLen(base);
      if (n == kTooLong || !res.Append(std::string_view(base, n)) ||
          !res.EnsureSlash()) {
         return nullptr;
      }
      return res.CopyTo(out);
   }

   size_t n = PathLen(path);
   if (n == kTooLong) {
      return nullptr;
   }
   std::string_view rest(path, n);

   if (rest.starts_with("/")) {
      if (rest.ends_with("/")) {
         return path;
      }
      res.Append(rest);
      res.EnsureSlash();
      return res.CopyTo(out);
   }

   char cur[VMDB_MAX_PATH] = "";
   if (base != nullptr) {
      size_t bn = PathLen(base);
      if (bn == kTooLong) {
         return nullptr;
      }
      memcpy(cur, base, bn + 1);
   }

   /* Each leading ".." climbs one level; "..x" is a name. */
   while (rest.starts_with("..") && (rest.size() == 2 || rest[2] == '/')) {
      char parent[VMDB_MAX_PATH];
      // Climbing fails without a base, at "/", and once a relative base is used up, so the result
      // never rises above the root.
      if (base == nullptr || VmdbUtil_ParentPath(cur, parent) == nullptr) {
         return nullptr;
      }
      memcpy(cur, parent, strlen(parent) + 1);
      rest.remove_prefix(rest.size() == 2 ? 2 : 3);
   }

   if (cur[0] != '\0') {
      res.Append(cur);
      res.EnsureSlash();
   }
   if (!rest.empty()) {
      res.Append(rest);
   }
   // With nothing from either side the result stays "" and does not turn into "/".
   if (res.Len() > 0) {
      res.EnsureSlash();
   }
   return res.CopyTo(out);
}


VmdbResult
VmdbUtil_MakeAbsPath(const char *base, const char *path, char *out)
{
   char tmp[VMDB_MAX_PATH];
   const char *res = VmdbUtil_JoinPath(base, path, tmp);

   if (res == nullptr) {
      return VMDB_E_INVALID_PATH;
   }
   // The result may be path itself, which can be the same buffer as out or overlap it; hence the
   // pointer test and memmove. On failure out is unchanged.
   if (res != out) {
      memmove(out, res, strlen(res) + 1);
   }
   return VMDB_S_OK;
}


const char *
VmdbUtil_MakeRelPath(const char *path, const char *base, char *out)
{
   return RelPath(path, base, out, false);
}


const char *
VmdbUtil_MakeRelPathKeepLast(const char *path, const char *base, char *out)
{
   return RelPath(path, base, out, true);
}


// baseOut is read as the base and then overwritten with the relative path; on failure it keeps the
// base.
VmdbResult
VmdbUtil_MakeRelPathInPlace(const char *path, char *baseOut)
{
   char tmp[VMDB_MAX_PATH];
   const char *res = VmdbUtil_MakeRelPath(path, baseOut, tmp);

   // A path that is not absolute comes back from RelPath unmeasured, so its length has to be
   // checked before the copy.
   if (res == nullptr || PathLen(res) == kTooLong) {
      return VMDB_E_INVALID_PATH;
   }
   if (res != baseOut) {
      memmove(baseOut, res, strlen(res) + 1);
   }
   return VMDB_S_OK;
}


// Gives the path that leads from first to second, after resolving both against base: "x" and "y"
// under "/a/" give "../y/".
const char *
VmdbUtil_RelBetween(const char *first, const char *second, const char *base,
                    char *out)
{
   char a[VMDB_MAX_PATH];
   char b[VMDB_MAX_PATH];

   if (VmdbUtil_MakeAbsPath(base, first, a) != VMDB_S_OK ||
       VmdbUtil_MakeAbsPath(base, second, b) != VMDB_S_OK) {
      return nullptr;
   }
   const char *res = VmdbUtil_MakeRelPath(b, a, out);
   // A second path that is still relative is returned as the local buffer b, which must be copied
   // to out before this function ends.
   if (res == b) {
      memcpy(out, b, strlen(b) + 1);
      return out;
   }
   return res;
}


// Cuts each element name down to its mark: "/vm/#12/name/" becomes "/vm/#/name/" and "##x" becomes
// "##". A "#" inside a name, as in "a#1", is kept.
char *
VmdbUtil_SchemaPath(const char *path, char *out)
{
   if (path == nullptr) {
      return nullptr;
   }
   size_t n = PathLen(path);
   if (n == kTooLong) {
      return nullptr;
   }

   /* The result is never longer, so writing forward works in place. */
   size_t w = 0;
   for (size_t r = 0; r < n;) {
      bool start = r == 0 || path[r - 1] == '/';
      if (start && path[r] == '#') {
         size_t keep = r + 1 < n && path[r + 1] == '#' ? 2 : 1;
         size_t end = r;
         while (end < n && path[end] != '/') {
            end++;
         }
         for (size_t i = 0; i < keep; i++) {
            out[w++] = '#';
         }
         r = end;
      } else {
         out[w++] = path[r++];
      }
   }
   out[w] = '\0';
   return out;
}


VmdbResult
VmdbUtil_GetSchemaPath(const char *path, char *out)
{
   return VmdbUtil_SchemaPath(path, out) == nullptr ? VMDB_E_INVALID_PATH
                                                    : VMDB_S_OK;
}


// Either output may be null when only the other part is wanted. Nothing is written when the path
// has no leaf.
Bool
VmdbUtil_SplitPath(const char *path, char *parent, char *leaf)
{
   std::string_view p, l;

   if (!Split(path, &p, &l)) {
      return FALSE;
   }
   /* Both parts come from one buffer that parent or leaf may alias. */
   char tmpParent[VMDB_MAX_PATH];
   char tmpLeaf[VMDB_MAX_PATH];
   memcpy(tmpParent, p.data(), p.size());
   tmpParent[p.size()] = '\0';
   memcpy(tmpLeaf, l.data(), l.size());
   tmpLeaf[l.size()] = '\0';
   if (parent != nullptr) {
      memcpy(parent, tmpParent, p.size() + 1);
   }
   if (leaf != nullptr) {
      memcpy(leaf, tmpLeaf, l.size() + 1);
   }
   return TRUE;
}


VmdbResult
VmdbUtil_GetLeaf(const char *path, char *out)
{
   return VmdbUtil_SplitPath(path, nullptr, out) ? VMDB_S_OK
                                                 : VMDB_E_INVALID_PATH;
}


char *
VmdbUtil_ParentPath(const char *path, char *out)
{
   return VmdbUtil_SplitPath(path, out, nullptr) ? out : nullptr;
}


VmdbResult
VmdbUtil_GetParent(const char *path, char *out)
{
   return VmdbUtil_ParentPath(path, out) != nullptr ? VMDB_S_OK
                                                    : VMDB_E_INVALID_PATH;
}


// Gives an upper bound for a key scan over a subtree. The path must end with "/": '0' directly
// follows '/' in ASCII, so "/a/b/" becomes "/a/b0", which sorts after every string starting with
// "/a/b/".
char *
VmdbUtil_SubtreeEndKey(const char *path, char *out)
{
   if (path == nullptr) {
      return nullptr;
   }
   size_t n = PathLen(path);
   if (n == kTooLong) {
      return nullptr;
   }
   memmove(out, path, n + 1);
   if (n > 0) {
      out[n - 1] = '0';
   }
   return out;
}


int
VmdbUtil_HasNoIndex(const char *path)
{
   if (path == nullptr) {
      return 1;
   }
   size_t n = strnlen(path, VMDB_MAX_PATH);
   for (size_t i = 0; i < n; i++) {
      if (path[i] == '#' && (i == 0 || path[i - 1] == '/')) {
         return 0;
      }
   }
   return 1;
}


// Rejects overlong paths and those with a bare "#" or "##" component; "#3" passes, and so does a
// null path.
int
VmdbUtil_IsValidPath(const char *path)
{
   if (path == nullptr) {
      return 1;
   }
   size_t n = PathLen(path);
   if (n == kTooLong) {
      return 0;
   }
   Components c(std::string_view(path, n));
   std::string_view comp;
   while (c.Next(&comp)) {
      if (IsWildcard(comp)) {
         return 0;
      }
   }
   return 1;
}


Bool
VmdbUtil_IsElementPath(const char *path)
{
   std::string_view parent, leaf;
   return Split(path, &parent, &leaf) && leaf.starts_with("#");
}


Bool
VmdbUtil_IsPrivateElementPath(const char *path)
{
   std::string_view parent, leaf;
   return Split(path, &parent, &leaf) && leaf.starts_with("##");
}


const char *
VmdbUtil_FindPrivateMark(const char *path)
{
   if (path == nullptr) {
      return nullptr;
   }
   size_t n = strnlen(path, VMDB_MAX_PATH);
   // The bound keeps all three characters inside the measured length. For "/a/##b/" the result
   // points at "b/" within the caller's string.
   for (size_t i = 0; i + 3 <= n; i++) {
      if (path[i] == '/' && path[i + 1] == '#' && path[i + 2] == '#') {
         return path + i + 3;
      }
   }
   return nullptr;
}


// Returns 1 when path and pattern agree as far as the shorter one goes. reachedEnd tells the cases
// apart: with pattern "/vm/#/", path "/vm/#1/x/" sets it to TRUE, while "/vm/" matches but leaves
// it FALSE.
int
VmdbUtil_MatchPattern(const char *path, const char *pattern, Bool *reachedEnd)
{
   if (reachedEnd != nullptr) {
      *reachedEnd = FALSE;
   }
   if (path == nullptr || pattern == nullptr) {
      return 0;
   }
   size_t pn = PathLen(path);
   size_t tn = PathLen(pattern);
   if (pn == kTooLong || tn == kTooLong) {
      return 0;
   }

   Components p(std::string_view(path, pn));
   Components t(std::string_view(pattern, tn));
   std::string_view pc, tc;
   for (;;) {
      Components tNext = t;
      if (!tNext.Next(&tc)) {
         if (reachedEnd != nullptr) {
            *reachedEnd = TRUE;
         }
         return 1;
      }
      if (!p.Next(&pc)) {
         return 1;
      }
      if (!ComponentMatches(tc, pc)) {
         return 0;
      }
      t = tNext;
   }
}


// Fills the indices of path into pattern: "/vm/#/name/" with "/vm/#3/" gives "/vm/#3/name/".
// Pattern components beyond the end of path are kept, and extra components of path are ignored.
VmdbResult
VmdbUtil_ApplyIndices(const char *pattern, const char *path, char *out)
{
   if (pattern == nullptr || path == nullptr) {
      return VMDB_E_INVALID_ARG;
   }
   size_t tn = PathLen(pattern);
   size_t pn = PathLen(path);
   if (tn == kTooLong || pn == kTooLong) {
      return VMDB_E_INVALID_PATH;
   }

   Components t(std::string_view(pattern, tn));
   Components p(std::string_view(path, pn));
   PathBuf res;
   std::string_view tc, pc;

   if (pattern[0] == '/') {
      res.Append("/");
   }
   while (t.Next(&tc)) {
      std::string_view use = tc;
      if (p.Next(&pc)) {
         if (!ComponentMatches(tc, pc)) {
            return VMDB_E_INVALID_ARG;
         }
         use = pc;
      }
      res.Append(use);
      res.Append("/");
   }
   return res.CopyTo(out) != nullptr ? VMDB_S_OK : VMDB_E_INVALID_PATH;
}


PrefixMapNode *
VmdbUtil_FindMount(const PrefixMap *map, const char *path)
{
   if (map == nullptr || path == nullptr) {
      return nullptr;
   }
   size_t n = strlen(path);
   PrefixMapNode *found = PrefixMap_Find(map, path);

   if (found == nullptr) {
      return nullptr;
   }
   // A key no longer than path is accepted straight away.
   if (strlen(PrefixMap_NodeKey(map, found)) <= n) {
      return found;
   }
   /* A longer key under path compared equal: look among its equals. */
   PrefixMapNode *end = PrefixMap_UpperBound(map, path);
   for (PrefixMapNode *node = PrefixMap_LowerBound(map, path);
        node != nullptr && node != end; node = PrefixMap_Next(map, node)) {
      const char *key = PrefixMap_NodeKey(map, node);
      size_t kn = strlen(key);
      // Only a key that is a true leading part of path counts as its mount.
      if (kn <= n && strncmp(key, path, kn) == 0) {
         return node;
      }
   }
   return nullptr;
}


// Ignores one final slash on either side, so "/a" equals "/a/" and "/" equals "". Two nulls are
// equal, but null and "" are not.
Bool
VmdbUtil_PathEqual(const char *a, const char *b)
{
   if (a == nullptr || b == nullptr) {
      return a == b;
   }
   std::string_view x(a), y(b);
   if (x.ends_with("/")) {
      x.remove_suffix(1);
   }
   if (y.ends_with("/")) {
      y.remove_suffix(1);
   }
   return x == y;
}


// Unlike PathEqual, this treats null and "" as equal.
Bool
VmdbUtil_StrEqual(const char *a, const char *b)
{
   if (a == nullptr || b == nullptr) {
      const char *other = a == nullptr ? b : a;
      return other == nullptr || other[0] == '\0';
   }
   return strcmp(a, b) == 0;
}


char *
VmdbUtil_FormatSeq(int64 seq, char *buf, size_t size)
{
   snprintf(buf, size, "%lx", (unsigned long)seq);
   return buf;
}


Bool
VmdbUtil_ParseSeq(const char *text, int64 *seq)
{
   uint64 v = 0;
   size_t i = 0;

   if (text == nullptr) {
      return FALSE;
   }
   for (; text[i] != '\0'; i++) {
      char c = text[i];
      int d;
      if (c >= '0' && c <= '9') {
         d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
         d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
         d = c - 'A' + 10;
      } else {
         return FALSE;
      }
      // Sixteen hex digits fill 64 bits; a seventeenth, even after leading zeros, is refused
      // before the shift could drop the top digit.
      if (i >= 16) {
         return FALSE;
      }
      v = (v << 4) | (uint64)d;
   }
   // Empty text is no number. On every failure seq is left unwritten.
   if (i == 0) {
      return FALSE;
   }
   *seq = (int64)v;
   return TRUE;
}


// Descends in place: "/a/" with "b" becomes "/a/b/". An absolute name replaces the whole path, and
// a failure leaves it unchanged.
VmdbResult
VmdbUtil_EnterPath(char *path, const char *name)
{
   return VmdbUtil_MakeAbsPath(path, name, path);
}


// Climbs one level in place, "/a/b/" to "/a/"; at "/" it returns VMDB_E_INVALID_PATH and the path
// stays.
VmdbResult
VmdbUtil_LeavePath(char *path)
{
   return VmdbUtil_MakeAbsPath(path, "../", path);
}
