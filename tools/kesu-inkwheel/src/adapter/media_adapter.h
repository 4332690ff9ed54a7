/* The Kesu media adapter: the tag library's host entry for audio containers,
   callable from C and from any language with a C calling convention (the
   shared library libkesu-media.so.1 or kesu-media.dll exports this one
   function). The host supplies its byte stream as one callback and receives
   the result as one compact JSON text: the container's report, or
   {"ok":false,"error":"..."}.

   The library never opens a file and keeps no position, buffer or cache of
   its own: every stream operation is a call of the host's callback, and the
   host's position is the only one there is. */
#ifndef KESU_MEDIA_ADAPTER_H
#define KESU_MEDIA_ADAPTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host's stream: (context, operation, offset, buffer, length_or_whence).
   `context` is the stream context given to run_media_adapter, unchanged.
   The operations, their arguments and what the result must be:

     0 read        buffer = destination, length_or_whence = bytes wanted,
                   offset 0. Returns the bytes delivered into the buffer, at
                   most the count wanted; 0 at the end of the stream.
     1 write       buffer = source, length_or_whence = bytes offered,
                   offset 0. Returns the bytes taken from the buffer.
     2 seek        offset = target, buffer NULL, length_or_whence = origin:
                   0 from the start (offset >= 0), 1 from the end, 2 from the
                   current position (offset signed: -8 with origin 1 is 8
                   bytes before the end). Returns the new position counted
                   from the start. These are not the C library's SEEK_
                   constants: origin 1 is SEEK_END and 2 is SEEK_CUR.
     3 length      offset 0, buffer NULL. Returns the stream's length in
                   bytes; the position stays where it was.
     4 set length  offset = the new length, buffer NULL. Truncates or extends
                   the stream; returns 0 or more on success.
     5 flush       buffer NULL. Makes the written bytes durable; returns 0 or
                   more on success. It arrives once after each replaced span.

   Read and write advance the position by their result. Any negative result
   means failed or cancelled and ends the request with an error report; a read
   or write result above the count offered is a fault of the host. Without an
   edit plan only read, seek and length are called (answer -1 to the others).
   Reads and writes come in small pieces as well as large ones; a host that
   forwards each to an unbuffered system call is slower than it need be. */
typedef int64_t (*KesuCallerStreamCallback)(void* context, int32_t operation, int64_t offset,
                                            uint8_t* buffer, uint64_t length_or_whence);

/* Receives the result: the UTF-8 text (not NUL-terminated), its length in
   bytes, two zero words and the result context. The adapter owns the text:
   it is valid only during this call, so copy or parse it at once. The return
   value, if the host's function has one, is ignored. */
typedef void (*KesuAdapterResultCallback)(const uint8_t* text, size_t length, uintptr_t zero1,
                                          uintptr_t zero2, void* result_context);

/* Runs one request on the calling thread and returns when it is done.

   Inspection: plan NULL and plan_length 0. The stream is only read.
   Edit: plan points to an edit plan (JSON or GCF text of at most 32 MiB; a
   non-NULL plan with length 0 is an empty plan, which fails to decode). The
   stream is rewritten in place and the report describes the edited stream.

   `result` is called exactly once before the function returns, or not at
   all when `stream` or `result` is NULL. A report whose "ok" member is true
   succeeded; a failure is {"ok":false,"error":"text"}. No fault escapes.

   Edits are made in place and never rolled back: a request that fails after
   it began writing leaves the stream as far as it was written. A host that
   must not lose a file edits a copy and publishes it (for example by renaming
   it over the original) only after "ok":true. An error text that ends in
   "; the stream is damaged" means the host had taken bytes of the edit (a
   write, a moved chunk, a new length) and the stream is not known to hold
   the new file, so it may hold neither the old nor the new one: the request
   failed before every span the edit changed was read back as written (while
   the audio was being moved to make room for larger metadata, at a flush, at
   a readback), or a check that read the stream again found it other than
   written. The host's own failure (a negative result) after those readbacks
   is the only failure after a write without it: the stream then holds the
   new file. A write that the host claimed but did not store says it too, also
   where the file is still the old one: the adapter does not read the old
   bytes to tell. Only the new bytes are read back, never the audio an edit
   moves nor the new length. Editors write the new bytes before they change
   lengths and pointers, so that one failed call leaves the old or the new
   metadata wherever the container allows.

   When the audio moves (D: the bytes after the metadata): metadata in front
   of the audio (ID3v2 of MP3 and AAC, FLAC blocks, Ogg header pages, the
   moov of a faststart M4A, a WAV/AIFF tag chunk or DSDIFF chunk before the
   audio) is written in place, in one write, while a grown tag fits its
   padding and while a smaller one leaves at most 10,240 + D/100 bytes of
   padding (Speex keeps no padding: any change of size moves its audio); an
   M4A file without a free box gets one only for 8 to 1,024 + D/1000 freed
   bytes. The WMA header and the CAF Information chunk keep a Padding object
   or a free chunk beside them byte for byte, never used up, grown or made:
   any change of their size moves the audio. Any other change of the
   metadata's size moves the audio, which rewrites the file from the metadata
   on: a tag that outgrows its padding, or one that shrinks by more (removing
   a 97 KB picture from a file of a few megabytes). Metadata behind the audio
   (APEv2 tags, the DSF tag, an M4A moov after the audio, a WAV/AIFF tag chunk
   after it) never moves it.

   A first read of 16 bytes that fails, or that comes back short before the
   length the stream gave, ends the request before anything is written, with
   or without a plan. Every stream failure reaches the host with its own
   text: "Caller stream operation failed or was cancelled" (a negative
   result), "Invalid read count" or "Invalid write count" (a result above the
   count offered), "failed to fill whole buffer" (a read of 0 before the
   end), "failed to write whole buffer" (a write that takes 0).

   Ownership and threads: the host owns the stream, both contexts and the
   plan bytes, which must stay valid for the call; the adapter calls the
   stream callback only during the call and on the calling thread, and keeps
   nothing afterwards. It starts no threads and holds no locks: requests on
   different threads with different streams may run at the same time. */
void run_media_adapter(KesuCallerStreamCallback stream, void* stream_context, const uint8_t* plan,
                       size_t plan_length, KesuAdapterResultCallback result, void* result_context);

#ifdef __cplusplus
}
#endif

#endif /* KESU_MEDIA_ADAPTER_H */
