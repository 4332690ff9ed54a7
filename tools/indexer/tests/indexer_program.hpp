// Runs the built kesu-indexer as a child process, its standard output and
// error going to files in a test folder: to completion, or in the background
// to be watched and stopped.
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include <csignal>
#include <cstdint>
#else
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media_fixture.hpp"
#ifdef _WIN32
#include "run_program.hpp"
#else
#include "unprivileged_user.hpp"
extern char** environ;
#endif

namespace kesu::index::testing {

inline constexpr const char* INDEXER_PROGRAM = KESU_BINARY_DIR "/bin/kesu-indexer";

#ifdef _WIN32
// Windows has neither resource limits nor user switching for a child; tests
// that ask for them are left out there.
using rlim_t = std::uint64_t;
#ifndef SIGKILL
#define SIGKILL 9
#endif
#else
// The user a root test process runs a child as, so that file permissions
// bind it (unprivileged_user.hpp).
using kesu::testing::unprivileged_cannot_reach;
using kesu::testing::UNPRIVILEGED_ID;
#endif

struct ProgramOptions {
  // Standard output is a pipe whose reading end is already closed.
  bool close_stdout = false;
  // A descriptor of the test's (a pipe, /dev/full) that the child gets as its
  // standard output; the test keeps and closes its own. Linux only.
  int stdout_descriptor = -1;
  // When the test runs as root, the child runs as UNPRIVILEGED_ID, and runs
  // a copy of the program that user may reach when the program itself lies
  // out of its reach. The test skips first when unprivileged_cannot_reach
  // its folder.
  bool unprivileged = false;
  // "NAME=value" entries added to the child's environment.
  std::vector<std::string> environment = {};
  // A standard descriptor (1 or 2) the child starts with closed.
  int closed_descriptor = -1;
  // Limits the child runs under: each a setrlimit resource and its value.
  std::vector<std::pair<int, rlim_t>> limits = {};
  // The program to run, when not the built one.
  std::string program = INDEXER_PROGRAM;
  // When above 0, the child may run on only this many of the cores the test
  // may use (the first ones). Linux only.
  int cores = 0;
};

struct ProgramRun {
  int exit_code = -1;  // 128 + the signal when a signal ended it
  std::string out;
  std::string err;
};

#ifdef _WIN32

// One started child; stopped when the object ends unwaited. Standard output
// and error go to files in the test folder, as on Linux.
class ProgramProcess {
 public:
  ProgramProcess(const TempDir& dir, const std::vector<std::string>& arguments,
                 const ProgramOptions& options = {}) {
    static int counter = 0;
    const std::string tag = std::to_string(++counter);
    out_path_ = dir.at(".stdout." + tag);
    err_path_ = dir.at(".stderr." + tag);
    EXPECT_TRUE(options.limits.empty()) << "resource limits are Linux-only";
    EXPECT_EQ(options.stdout_descriptor, -1) << "a given standard output is Linux-only";
    EXPECT_EQ(options.cores, 0) << "a core count is Linux-only";
    std::wstring line = kesu::testing::command_line(options.program, arguments);
    // The environment block: the added entries first, then this process's own.
    std::wstring environment;
    for (const auto& entry : options.environment) {
      environment += kesu::testing::widen_for_test(entry);
      environment.push_back(L'\0');
    }
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* e = own; *e != L'\0'; e += wcslen(e) + 1) {
      environment += e;
      environment.push_back(L'\0');
    }
    FreeEnvironmentStringsW(own);
    environment.push_back(L'\0');

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto create = [&](const std::string& path) {
      return CreateFileW(kesu::testing::widen_for_test(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE out = INVALID_HANDLE_VALUE;
    if (options.close_stdout) {
      HANDLE reading = nullptr;
      EXPECT_TRUE(CreatePipe(&reading, &out, &inherit, 0));
      CloseHandle(reading);
    } else {
      out = create(out_path_);
    }
    HANDLE err = create(err_path_);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = options.closed_descriptor == 1 ? nullptr : out;
    startup.hStdError = options.closed_descriptor == 2 ? nullptr : err;
    std::wstring program = kesu::testing::widen_for_test(options.program) + L".exe";
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &process);
    CloseHandle(out);
    CloseHandle(err);
    EXPECT_TRUE(started) << options.program;
    if (started) {
      CloseHandle(process.hThread);
      process_ = process.hProcess;
    }
    close_stdout_ = options.close_stdout;
  }
  ~ProgramProcess() {
    if (process_ != nullptr) {
      stop();
      wait();
    }
  }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Ends the child at once, its exit code 128 + `signal` as a signal would.
  void stop(int signal = SIGKILL) {
    if (process_ != nullptr) TerminateProcess(process_, static_cast<UINT>(128 + signal));
  }

  int wait() {
    if (process_ != nullptr) {
      WaitForSingleObject(process_, INFINITE);
      reap();
    }
    return exit_code_;
  }

  bool running() {
    if (process_ == nullptr) return false;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) return true;
    reap();
    return false;
  }

  std::string out() const { return close_stdout_ ? std::string() : read_text(out_path_); }
  std::string err() const { return read_text(err_path_); }

 private:
  void reap() {
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    exit_code_ = static_cast<int>(code);
    CloseHandle(process_);
    process_ = nullptr;
  }
  HANDLE process_ = nullptr;
  int exit_code_ = -1;
  bool close_stdout_ = false;
  std::string out_path_;
  std::string err_path_;
};

#else

// One started child; stopped with SIGKILL when the object ends unwaited.
class ProgramProcess {
 public:
  ProgramProcess(const TempDir& dir, const std::vector<std::string>& arguments,
                 const ProgramOptions& options = {}) {
    static int counter = 0;
    const std::string tag = std::to_string(++counter);
    out_path_ = dir.at(".stdout." + tag);
    err_path_ = dir.at(".stderr." + tag);
    const bool drop = options.unprivileged && ::geteuid() == 0;
    if (drop) {
      EXPECT_EQ(unprivileged_cannot_reach(dir.path()), "")
          << "a test whose child drops its rights skips with this reason first";
    }

    std::vector<std::string> argv_text = {
        drop ? kesu::testing::program_unprivileged_can_run(options.program) : options.program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text(options.environment);
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipe_ends[2] = {-1, -1};
    if (options.close_stdout) {
      EXPECT_EQ(::pipe(pipe_ends), 0);
    }
    const bool given_stdout = options.stdout_descriptor >= 0;
    const int out_fd = given_stdout ? options.stdout_descriptor
                       : options.close_stdout
                           ? pipe_ends[1]
                           : ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.close_stdout) ::close(pipe_ends[0]);

    const long open_max = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (options.cores > 0) {
      cpu_set_t own;
      CPU_ZERO(&own);
      EXPECT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
      int kept = 0;
      for (int cpu = 0; cpu < CPU_SETSIZE && kept < options.cores; ++cpu) {
        if (!CPU_ISSET(cpu, &own)) continue;
        CPU_SET(cpu, &cores);
        ++kept;
      }
    }
    // Only async-signal-safe calls between fork and exec.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out_fd, STDOUT_FILENO);
      ::dup2(err_fd, STDERR_FILENO);
      // Only the three standard descriptors go on to the program, whatever
      // the test runner left open.
      for (int fd = STDERR_FILENO + 1; fd < open_max; ++fd) ::close(fd);
      if (options.closed_descriptor >= 0) ::close(options.closed_descriptor);
      if (options.cores > 0 && ::sched_setaffinity(0, sizeof cores, &cores) != 0) ::_exit(124);
      for (const auto& [resource, value] : options.limits) {
        const rlimit limit{value, value};
        if (::setrlimit(resource, &limit) != 0) ::_exit(125);
      }
      if (drop && !kesu::testing::become_unprivileged()) ::_exit(126);
      ::execve(argv_text[0].c_str(), argv.data(), envp.data());
      // Said, so that a program the child cannot run is told from one that
      // failed without a word.
      constexpr char NOT_RUN[] = "test support: execve failed\n";
      (void)!::write(STDERR_FILENO, NOT_RUN, sizeof NOT_RUN - 1);
      ::_exit(127);
    }
    if (!given_stdout) ::close(out_fd);
    ::close(err_fd);
    EXPECT_GT(pid_, 0) << options.program;
    close_stdout_ = options.close_stdout || given_stdout;
  }
  ~ProgramProcess() {
    if (pid_ > 0) {
      stop();
      wait();
    }
  }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Sends `signal` unless the child was already waited for.
  void stop(int signal = SIGKILL) {
    if (pid_ > 0) ::kill(pid_, signal);
  }

  // Waits for the child to end and returns its exit code.
  int wait() {
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
    }
    return exit_code_;
  }

  // Whether the child is still running (reaps it when it has ended).
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }

  // What the child has written so far.
  std::string out() const { return close_stdout_ ? std::string() : read_text(out_path_); }
  std::string err() const { return read_text(err_path_); }

 private:
  pid_t pid_ = -1;
  int exit_code_ = -1;
  bool close_stdout_ = false;
  std::string out_path_;
  std::string err_path_;
};

#endif

// Runs the program to its end.
inline ProgramRun run_program(const TempDir& dir, const std::vector<std::string>& arguments,
                              const ProgramOptions& options = {}) {
  ProgramProcess process(dir, arguments, options);
  ProgramRun run;
  run.exit_code = process.wait();
  run.out = process.out();
  run.err = process.err();
  return run;
}

// Polls `condition` every 10 ms until it holds or `seconds` have passed.
template <class Condition>
bool eventually(Condition condition, double seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kesu::index::testing
