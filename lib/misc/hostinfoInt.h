/*
 * hostinfoInt.h --
 *
 *    Pieces of the operating-system detection that are worth checking on
 *    their own.
 */

#ifndef HOSTINFO_INT_H
#define HOSTINFO_INT_H

#include <optional>
#include <string>
#include <vector>

#include "vm_basic_types.h"

/* One field read from a release file: its key, "NAME=". */
struct HostinfoDistroField {
   const char *key;
};

/* The answer of a release file: one slot per field, then the joined text. */
struct HostinfoDistroAnswer {
   std::vector<std::string> slots;
   std::string joined;
};

/*
 * Reads a release file with a field list. Keys are matched at the start of
 * a line. Without any field the answer is the whole file when
 * wholeFileFallback is set, else nothing.
 */
std::optional<HostinfoDistroAnswer>
HostinfoReadDistroFile(Bool wholeFileFallback, const char *path,
                       const HostinfoDistroField *fields, size_t numFields);

/*
 * The short name (without "-64") of a distribution text and version text
 * (NULL when there is none); empty when no table row matches.
 */
std::string HostinfoGetDistroShortName(const char *distro, const char *version);

/* The generic short name and distribution text of a Linux kernel version. */
void HostinfoGenericLinuxNames(int major, int minor, std::string *shortName,
                               std::string *distro);

/* Short names of the systems named from uname alone; empty on failure. */
std::string HostinfoBSDShortName(int major);
std::string HostinfoSunShortName(const char *release);

/* The detailed text of key and value pairs; empty when a pair is too long. */
std::string
HostinfoBuildDetailedText(const std::vector<std::pair<std::string, std::string>> &pairs);

#endif /* HOSTINFO_INT_H */
