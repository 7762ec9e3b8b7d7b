/*
 * replayReader.h --
 *
 *    A reader of replay streams for tests: it knows the body length of
 *    every record type the writer produces, walks a whole stream, and
 *    fails on a record type that is never written, a command id outside
 *    the written range, or a stream that does not end on a record.
 */

#ifndef REPLAY_READER_H
#define REPLAY_READER_H

#include <string>
#include <vector>

#include "vm_basic_types.h"

struct ReplayRecord {
   uint32 a;              /* command id, or 0 for the file's own kinds */
   uint32 b;              /* length in words, or the record type */
   size_t offset;         /* of the first framing word */
   std::vector<uint8> body;

   uint32 Word(size_t i) const;
   uint64 Quad(size_t byteOffset) const;
};

/*
 * Walks bytes (after the 8-byte header when withHeader) into records.
 * Answers "" or what is wrong, with the offset.
 */
std::string ReplayRead(const std::vector<uint8> &bytes,
                       std::vector<ReplayRecord> *records,
                       bool withHeader = true);

/*
 * The bytes of a gzip stream as zlib inflates them; *complete tells
 * whether the stream ended. Answers "" or zlib's complaint.
 */
std::string ReplayInflate(const std::vector<uint8> &gz, std::vector<uint8> *out,
                          bool *complete = nullptr);

/* The whole content of a file as bytes (empty when unreadable). */
std::vector<uint8> ReplayReadFile(const std::string &path);

#endif /* REPLAY_READER_H */
