/* A host of the Kesu media adapter in C.

     media_host FILE            prints FILE's report
     media_host FILE PLAN OUT   applies the edit plan PLAN (JSON text) to a
                                copy of FILE, prints the report and, when it
                                says "ok":true, publishes the copy as OUT

   On Windows the arguments arrive in the ANSI code page: write letters beyond
   ASCII in PLAN as JSON escapes (\u00f3).

   Exit code 0 when a report arrived (with a plan: an "ok":true one), 1
   otherwise, 2 on usage. Build: cc media_host.c $(pkg-config --cflags --libs
   kesu-media). */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* fseeko, ftello, ftruncate */
#endif
#include <kesu/media_adapter.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define seek_file _fseeki64
#define tell_file _ftelli64
static int truncate_file(FILE* file, int64_t length) {
  return _chsize_s(_fileno(file), length) == 0 ? 0 : -1;
}
#else
#include <unistd.h>
#define seek_file fseeko
#define tell_file ftello
static int truncate_file(FILE* file, int64_t length) {
  return ftruncate(fileno(file), (off_t)length);
}
#endif

/* A file behind the stream callback. C streams need a seek between a read
   and a write that follows it, and back, so the last direction is kept. */
typedef struct {
  FILE* file;
  int last; /* 0 none, 1 read, 2 write */
} HostFile;

static int switch_direction(HostFile* host, int next) {
  int ok = host->last == 0 || host->last == next || seek_file(host->file, 0, SEEK_CUR) == 0;
  host->last = next;
  return ok;
}

static int64_t file_stream(void* context, int32_t operation, int64_t offset, uint8_t* buffer,
                           uint64_t length_or_whence) {
  HostFile* host = (HostFile*)context;
  FILE* file = host->file;
  switch (operation) {
    case 0: { /* read: the bytes delivered, 0 at the end */
      size_t n;
      if (!switch_direction(host, 1)) return -1;
      n = fread(buffer, 1, (size_t)length_or_whence, file);
      return ferror(file) ? -1 : (int64_t)n;
    }
    case 1: { /* write: the bytes taken */
      size_t n;
      if (!switch_direction(host, 2)) return -1;
      n = fwrite(buffer, 1, (size_t)length_or_whence, file);
      return ferror(file) ? -1 : (int64_t)n;
    }
    case 2: { /* seek: origins 0 start, 1 end, 2 current; the new position */
      int origin = length_or_whence == 0 ? SEEK_SET : length_or_whence == 1 ? SEEK_END : SEEK_CUR;
      if (length_or_whence > 2 || seek_file(file, offset, origin) != 0) return -1;
      host->last = 0;
      return (int64_t)tell_file(file);
    }
    case 3: { /* length, leaving the position where it was */
      int64_t here = (int64_t)tell_file(file);
      int64_t end;
      if (here < 0 || seek_file(file, 0, SEEK_END) != 0) return -1;
      end = (int64_t)tell_file(file);
      if (seek_file(file, here, SEEK_SET) != 0) return -1;
      host->last = 0;
      return end;
    }
    case 4: /* set length */
      if (fflush(file) != 0 || truncate_file(file, offset) != 0) return -1;
      return 0;
    case 5: /* flush */
      return fflush(file) == 0 ? 0 : -1;
    default:
      return -1;
  }
}

/* The result callback: the text lives only during the call, so it is copied. */
typedef struct {
  char* text;
  size_t length;
} Report;

static void keep_report(const uint8_t* text, size_t length, uintptr_t zero1, uintptr_t zero2,
                        void* result_context) {
  Report* report = (Report*)result_context;
  (void)zero1;
  (void)zero2;
  report->text = (char*)malloc(length + 1);
  if (report->text == NULL) return;
  memcpy(report->text, text, length);
  report->text[length] = '\0';
  report->length = length;
}

static int copy_file(const char* from, FILE* to) {
  char chunk[65536];
  size_t n;
  int failed;
  FILE* in = fopen(from, "rb");
  if (in == NULL) return -1;
  while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) {
    if (fwrite(chunk, 1, n, to) != n) break;
  }
  failed = ferror(in) || ferror(to);
  fclose(in);
  return failed ? -1 : 0;
}

int main(int argc, char** argv) {
  HostFile host = {NULL, 0};
  Report report = {NULL, 0};
  const char* plan = NULL;
  char* copy = NULL;
  int ok;
#if defined(_WIN32)
  /* The report's bytes as they came, without line-end translation. */
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc != 2 && argc != 4) {
    fputs("usage: media_host FILE [PLAN OUT]\n", stderr);
    return 2;
  }
  if (argc == 2) {
    host.file = fopen(argv[1], "rb");
  } else {
    /* The edit goes into a copy beside OUT, so publishing it is one rename. */
    plan = argv[2];
    copy = (char*)malloc(strlen(argv[3]) + sizeof ".partial");
    if (copy == NULL) return 1;
    strcpy(copy, argv[3]);
    strcat(copy, ".partial");
    host.file = fopen(copy, "w+b");
    if (host.file != NULL && (copy_file(argv[1], host.file) != 0 || fflush(host.file) != 0)) {
      fclose(host.file);
      host.file = NULL;
    }
  }
  if (host.file == NULL) {
    fprintf(stderr, "media_host: cannot open %s\n", copy != NULL ? copy : argv[1]);
    free(copy);
    return 1;
  }

  run_media_adapter(file_stream, &host, (const uint8_t*)plan, plan != NULL ? strlen(plan) : 0,
                    keep_report, &report);
  ok = fclose(host.file) == 0 && report.text != NULL;
  if (report.text != NULL) printf("%s\n", report.text);
  if (copy != NULL) {
    /* A failure is {"ok":false,"error":...} with "ok" first; a report
       carries "ok":true among its members. A host that parses JSON reads it. */
    ok = ok && strncmp(report.text, "{\"ok\":false", 11) != 0 &&
         strstr(report.text, "\"ok\":true") != NULL;
#if defined(_WIN32)
    if (ok) remove(argv[3]); /* rename does not replace a file here */
#endif
    if (ok && rename(copy, argv[3]) != 0) ok = 0;
    if (!ok) remove(copy);
    free(copy);
  }
  free(report.text);
  return ok ? 0 : 1;
}
