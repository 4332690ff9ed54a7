# Test files the Windows build leaves out, each with why. They need what only
# the Linux side has: POSIX process control (fork, setrlimit, setuid, signals),
# Linux tools run as oracles (ffmpeg, mutagen, mkfs.ext4, ...), or RE2.
set(KESU_WINDOWS_SKIPPED_TESTS
)
