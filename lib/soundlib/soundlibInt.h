/*
 * soundlibInt.h --
 *
 *    What the sound library's back ends share: the common query slots,
 *    the operation tables (which tell the kinds of back end apart) and
 *    the WAVE header of the file back end.
 */

#ifndef SOUNDLIB_INT_H
#define SOUNDLIB_INT_H

#include "fileIO.h"
#include "soundlib.h"

/* Query zeroes the record and sets its flag byte; query2 answers 0, 0 and TRUE. */
void SoundLibQueryCommon(SoundBackend *backend, SoundBackendQuery *out);
Bool SoundLibQuery2Common(SoundBackend *backend, uint32 *value0, uint32 *value1);
/* Frees a heap block. */
void SoundLibFreeCommon(SoundBackend *backend, void *block);

/*
 * Circular doubly-linked lists of records with next and prev fields:
 * streams of a back end and consumers of a mux channel. *head is NULL
 * for an empty list.
 */
template <typename T>
void
SoundListPushHead(T **head, T *item)
{
   if (*head == NULL) {
      item->next = item->prev = item;
   } else {
      item->next = *head;
      item->prev = (*head)->prev;
      (*head)->prev->next = item;
      (*head)->prev = item;
   }
   *head = item;
}

template <typename T>
void
SoundListRemove(T **head, T *item)
{
   if (item->next == item) {
      *head = NULL;
   } else {
      item->prev->next = item->next;
      item->next->prev = item->prev;
      if (*head == item) {
         *head = item->next;
      }
   }
   item->next = item->prev = NULL;
}

extern const SoundBackendOps soundMuxBackendOps;
extern const SoundBackendOps soundDummyBackendOps;
extern const SoundBackendOps soundAlsaBackendOps;
extern const SoundBackendOps soundPulseBackendOps;

/* The WAVE file of the file back end: a 68-byte header, then the PCM data. */
#define SOUND_WAV_HEADER_SIZE 68
/* The most data bytes a header can count: its RIFF size is data + 60 in 32 bits. */
#define SOUND_WAV_MAX_DATA (0xFFFFFFFFu - 60u)

/*
 * The header of a file of dataBytes bytes of the format; FALSE when the
 * format's figures do not fit the header's fields.
 */
Bool SoundWavMakeHeader(const SoundFormat *format, uint32 dataBytes,
                        uint8 header[SOUND_WAV_HEADER_SIZE]);
/*
 * Whether a file's header describes exactly the format: every field but
 * the two sizes, which a recording does not check.
 */
Bool SoundWavHeaderMatches(const uint8 header[SOUND_WAV_HEADER_SIZE],
                           const SoundFormat *format);

/* The records of the dummy and file back ends. */
struct SoundDummyBackend {
   SoundBackend base;
   char *prefix;          /* NULL for the dummy */
   uint32 fileCounter;
   uint32 api;
};

struct SoundDummyStream {
   SoundStream base;
   MXUserRecLock *lock;
   uint8 *period;
   uint64 periodSize;
   uint32 periodUS;
   FileIODescriptor file;
   uint32 dataBytes;      /* written to the data chunk */
   uint32 highWater;      /* 100 ms of audio */
   Bool pumping;
   Bool fullLogged;
};

#endif /* SOUNDLIB_INT_H */

