/*
 * kvncReadChannel.h --
 *
 *    The buffered reader of a server stream. The owner names how many
 *    bytes the next reader needs; as soon as that many are buffered the
 *    channel calls the reader with a pointer into its buffer, and asks its
 *    receive function for more when they are not. Readers never copy and
 *    never see a partial message. Bytes move only when a reader needs more
 *    than is left behind the used-up part, and then only the unused tail
 *    moves to the start of the buffer. The buffer grows by doubling up to
 *    the channel's maximum and never shrinks.
 *
 *    A fixed channel runs readers over bytes that are all there already
 *    (a collected update being replayed); it stops once they are used up.
 *
 *    A channel belongs to one thread at a time.
 */

#ifndef KVNC_READ_CHANNEL_H
#define KVNC_READ_CHANNEL_H

#include "vm_basic_types.h"
#include "kvncUtil.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A reader gets n bytes at data. Before it returns it names the next
 * reader with ReadNext or ReadAgain (else the same reader runs again for
 * the same count). Any status but success stops the channel and leaves the
 * reader's bytes unused.
 */
typedef KVNCStatus (*KVNCReadFunc)(void *readerContext, uint8 *data, uint32 n);

/*
 * Asks for more bytes and returns at once. Later, from the poll loop, the
 * owner writes at least minimum and at most space bytes at buffer and then
 * calls KVNCReadChannel_BytesArrived once with the count.
 */
typedef void (*KVNCReceiveFunc)(void *receiveContext, uint8 *buffer, uint32 minimum,
                                uint32 space);

typedef struct KVNCReadChannel {
   uint8 *buffer;          /* pool VNCEncode; a fixed channel's from the heap */
   uint8 overflow;         /* a request could not be satisfied */
   uint32 allocated;
   uint32 allocations;     /* times the buffer was allocated */
   uint32 startSize;       /* first size when growing */
   uint32 maxSize;         /* largest buffer allowed */
   uint32 filled;          /* bytes received into the buffer */
   uint32 consumed;        /* bytes used up by readers */
   uint32 consumption;     /* bytes the running reader uses up when it returns */
   uint32 needed;          /* bytes the next reader needs, from consumed */
   KVNCReadFunc reader;
   void *readerContext;
   KVNCReceiveFunc receive;   /* NULL for a fixed channel */
   void *receiveContext;
   uint8 paused;           /* readers wait for KVNCReadChannel_Resume */
} KVNCReadChannel;

/* Default and largest maximum: two thirds of 0x7FFFFFFE. */
#define KVNC_READ_CHANNEL_MAX_SIZE 0x55555554u

/*
 * A channel whose buffer may grow to two thirds of maxSize (0: the
 * largest maximum). Nothing is allocated until a reader needs bytes. NULL
 * when the record cannot be allocated.
 */
KVNCReadChannel *KVNCReadChannel_Create(uint32 maxSize, KVNCReceiveFunc receive,
                                        void *receiveContext, void *readerContext);

/*
 * A channel over length bytes that are all there. On success the channel
 * owns the heap buffer and frees it; on failure (NULL) it stays the
 * caller's.
 */
KVNCReadChannel *KVNCReadChannel_CreateFixed(uint8 *buffer, uint32 length,
                                             void *readerContext);

/* Free the buffer and the record; NULL is ignored. */
void KVNCReadChannel_Destroy(KVNCReadChannel *channel);
void KVNCReadChannel_DestroyFixed(KVNCReadChannel *channel);

/* The next reader needs n bytes after those the running reader was given. */
void KVNCReadChannel_ReadNext(KVNCReadChannel *channel, uint32 n, KVNCReadFunc reader);
/*
 * The running reader's bytes stay: the next reader starts at the same
 * first byte with n bytes (the bytes just seen included).
 */
void KVNCReadChannel_ReadAgain(KVNCReadChannel *channel, uint32 n, KVNCReadFunc reader);
/* The running reader gives back the last k bytes of its span. */
void KVNCReadChannel_Unconsume(KVNCReadChannel *channel, uint32 k);
/* The last k bytes of the running reader's span. */
uint8 *KVNCReadChannel_SpanTail(KVNCReadChannel *channel, uint32 k);

/*
 * n more bytes were written at buffer + filled: runs every reader whose
 * bytes are there and answers the first status that stopped it, or
 * success once it waits for more (a fixed channel: once its bytes are
 * used up). KVNC_STATUS_NO_MEMORY with overflow set when a reader needs
 * more than the maximum or the buffer cannot grow.
 */
KVNCStatus KVNCReadChannel_BytesArrived(KVNCReadChannel *channel, uint32 n);

/* Asks for the first reader's bytes, or runs readers when they are there. */
KVNCStatus KVNCReadChannel_Start(KVNCReadChannel *channel);

/*
 * A reader hands control back to the channel's user: once it returns,
 * the channel stops, with its buffered bytes kept, until Resume; when the
 * next reader's bytes have still to be received, it asks for them as
 * always and does not stop. Lets the thread that decodes serve its other
 * work between messages that are already there.
 */
void KVNCReadChannel_Pause(KVNCReadChannel *channel);
/* Whether the channel stopped at a pause, with the next reader's bytes there. */
Bool KVNCReadChannel_IsPaused(const KVNCReadChannel *channel);
/* Runs readers again after a pause, as BytesArrived would; nothing when not paused. */
KVNCStatus KVNCReadChannel_Resume(KVNCReadChannel *channel);

#ifdef __cplusplus
}
#endif

#endif /* KVNC_READ_CHANNEL_H */
