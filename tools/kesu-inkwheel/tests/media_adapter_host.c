/* A host written in C: serves a file read-only through the stream callback,
   calls run_media_adapter once without a plan and prints the result text and
   a line feed. Exit code 0 when the result arrived, 1 otherwise, 2 on usage. */
#include <stdio.h>
#include <string.h>

#include "adapter/media_adapter.h"

static int64_t file_stream(void* context, int32_t operation, int64_t offset, uint8_t* buffer,
                           uint64_t length_or_whence) {
  FILE* file = (FILE*)context;
  switch (operation) {
    case 0: {
      size_t n = fread(buffer, 1, (size_t)length_or_whence, file);
      return ferror(file) ? -1 : (int64_t)n;
    }
    case 2: {
      /* The stream's origins are 0 start, 1 end, 2 current. */
      int origin = length_or_whence == 0 ? SEEK_SET : length_or_whence == 1 ? SEEK_END : SEEK_CUR;
      if (length_or_whence > 2 || fseek(file, (long)offset, origin) != 0) return -1;
      return (int64_t)ftell(file);
    }
    case 3: {
      long here = ftell(file);
      long end;
      if (here < 0 || fseek(file, 0, SEEK_END) != 0) return -1;
      end = ftell(file);
      if (fseek(file, here, SEEK_SET) != 0) return -1;
      return (int64_t)end;
    }
    default:
      return -1;
  }
}

static void print_result(const uint8_t* text, size_t length, uintptr_t zero1, uintptr_t zero2,
                         void* result_context) {
  int* called = (int*)result_context;
  fwrite(text, 1, length, stdout);
  fputc('\n', stdout);
  *called = (zero1 == 0 && zero2 == 0) ? 1 : 0;
}

int main(int argc, char** argv) {
  FILE* file;
  int called = 0;
  if (argc != 2) {
    fputs("usage: media_adapter_host FILE\n", stderr);
    return 2;
  }
  file = fopen(argv[1], "rb");
  if (file == NULL) {
    fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  run_media_adapter(file_stream, file, NULL, 0, print_result, &called);
  fclose(file);
  return called ? 0 : 1;
}
