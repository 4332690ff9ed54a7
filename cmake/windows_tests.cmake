# Test files the Windows build leaves out, each with why. They need what only
# the Linux side has, or they test the Linux build itself.
set(KESU_WINDOWS_SKIPPED_TESTS
  # RE2, built for Linux only, checks the scalar patterns.
  scalar_patterns_test.cpp
  # pwrite and FIFOs build their damaged packages.
  zip_metadata_test.cpp
  # POSIX file times (st_mtim) prove nothing was written.
  review_compatibility_command_test.cpp
  # Fault injection: a preload library that cuts sync calls short, an ext4
  # image (mkfs.ext4), resource limits (setrlimit) and signals.
  index_durability_test.cpp
  maintenance_failure_test.cpp
  # Links planted with ln -s, and the system text of following one too many.
  index_planted_links_test.cpp
  # The POSIX handle semantics: a folder renamed and swapped for a link while
  # open (Windows refuses the rename of a folder held open).
  folder_test.cpp
  # Core affinity (sched_setaffinity) and resource limits for a child.
  core_parity_test.cpp
  # The benchmark library generator is a python3 script.
  generated_library_test.cpp
  # ffmpeg writes the fixtures, or python3-mutagen and ffprobe read the results.
  caf_ffmpeg_test.cpp
  mp4_ffmpeg_test.cpp
  package_edits_files_test.cpp
)
