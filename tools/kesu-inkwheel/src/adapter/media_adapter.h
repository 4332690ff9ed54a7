/* The tag library's host entry for audio containers, callable from C and any
   language with a C calling convention. The host supplies its byte stream as
   one callback and receives the result as one compact JSON text: the report
   of the container, or {"ok":false,"error":"..."}. */
#ifndef KESU_MEDIA_ADAPTER_H
#define KESU_MEDIA_ADAPTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host's stream: (context, operation, offset, buffer, length or origin).
   Operations: 0 read, 1 write, 2 seek (origin 0 start, 1 end, 2 current),
   3 length, 4 set length, 5 flush. A negative result means failed or
   cancelled. */
typedef int64_t (*KesuCallerStreamCallback)(void* context, int32_t operation, int64_t offset,
                                            uint8_t* buffer, uint64_t length_or_whence);

/* Receives the result: the UTF-8 text (not NUL-terminated), its length in
   bytes, two zero words and the result context. The text is valid only
   during the call; copy or parse it at once. */
typedef void (*KesuAdapterResultCallback)(const uint8_t* text, size_t length, uintptr_t zero1,
                                          uintptr_t zero2, void* result_context);

/* Inspects the container in the stream (plan null, plan_length 0: the stream
   is only read) or applies the edit plan (JSON or GCF text of at most 32 MiB:
   the stream may be rewritten in place). Calls `result` exactly once, or not
   at all when `stream` or `result` is null. Never lets a fault escape. */
void run_media_adapter(KesuCallerStreamCallback stream, void* stream_context, const uint8_t* plan,
                       size_t plan_length, KesuAdapterResultCallback result, void* result_context);

#ifdef __cplusplus
}
#endif

#endif /* KESU_MEDIA_ADAPTER_H */
