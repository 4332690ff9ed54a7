// Runs a built program as a child process with given arguments and standard
// input, and collects its standard output, standard error and exit code.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

namespace kesu::testing {

// Starts the child with three pipes in place of its standard streams, feeds it the input while
// draining both outputs, and reaps it once the outputs have ended. The Windows branch quotes the
// arguments into one command line and drains with two threads; the other branch passes an argument
// array and serves all the pipes from one poll loop. In both, each side must close the pipe ends
// it does not use, or an end of file never arrives. An exit code of -1 stands when the pipes or
// the process could not be made.
struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

#ifdef _WIN32

// UTF-8 to UTF-16; the test texts are valid UTF-8.
inline std::wstring widen_for_test(const std::string& text) {
  // MultiByteToWideChar fails on a length of zero, so empty text is answered here.
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// One argument quoted as CommandLineToArgvW reads it back.
inline void append_quoted(std::wstring& line, const std::wstring& arg) {
  line.push_back(L'"');
  // Counts the backslashes seen since the last other character; how many are written depends on
  // what follows them.
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote the run is doubled and one more escapes the quote, so one backslash and a
    // quote become three backslashes and a quote. Before any other character backslashes are
    // literal and keep their number.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  // A run at the end stands before the closing quote, so it is doubled: an argument ending in one
  // backslash gets two, and the quote still closes it.
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

// The command line of `program` with `args`, each quoted.
inline std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line;
  append_quoted(line, widen_for_test(program));
  for (const auto& a : args) {
    line.push_back(L' ');
    append_quoted(line, widen_for_test(a));
  }
  return line;
}

inline ProgramRun run_program(const std::string& path, const std::vector<std::string>& args,
                              const std::string& input = "") {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  if (!CreatePipe(&in_read, &in_write, &inherit, 0) ||
      !CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !CreatePipe(&err_read, &err_write, &inherit, 0))
    return {};
  // The child inherits every inheritable handle. If it held its own copy of in_write, closing ours
  // would not end its input.
  for (HANDLE ours : {in_write, out_read, err_read})
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
  std::wstring line = command_line(path, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  std::wstring program = widen_for_test(path);
  // CreateProcessW adds no extension to an application name passed on its own. The length test
  // keeps the subtraction from wrapping on short names.
  if (program.size() < 4 || program.substr(program.size() - 4) != L".exe") program += L".exe";
  // The command line goes in as a writable buffer because CreateProcessW may modify it.
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  // Our copies of the child's ends must go, or ReadFile would wait on after the child exits, since
  // a writer would still be open.
  for (HANDLE theirs : {in_read, out_write, err_write}) CloseHandle(theirs);
  ProgramRun run;
  if (!started) {
    for (HANDLE ours : {in_write, out_read, err_read}) CloseHandle(ours);
    return run;
  }
  const auto drain = [](HANDLE from, std::string& sink) {
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0)
      sink.append(buffer, got);
  };
  // Both outputs are drained while the input is written. Otherwise a child blocked on a full
  // output pipe would stop reading, and both sides would wait for each other.
  std::thread out_reader(drain, out_read, std::ref(run.out));
  std::thread err_reader(drain, err_read, std::ref(run.err));
  DWORD written = 0;
  if (!input.empty())
    WriteFile(in_write, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  // Ends the child's input. This comes before the joins, because a child that reads to the end of
  // its input keeps its outputs open until then.
  CloseHandle(in_write);
  out_reader.join();
  err_reader.join();
  CloseHandle(out_read);
  CloseHandle(err_read);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  run.exit_code = static_cast<int>(code);
  return run;
}

#else

inline ProgramRun run_program(const std::string& path, const std::vector<std::string>& args,
                              const std::string& input = "") {
  // A program that exits before it reads its input must not kill the test
  // with SIGPIPE; the write then fails instead.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    // An ignored signal stays ignored across exec, so the child gets the default back before the
    // program starts.
    signal(SIGPIPE, SIG_DFL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // After dup2 the streams are 0, 1 and 2. A leftover in[1] would keep the child from seeing the
    // end of its own input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  ProgramRun run;
  std::size_t written = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  } else {
    // A blocking write of a large input could stall while the child waits for its output to be
    // read. Nonblocking, it takes what fits and the loop goes on.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  char buffer[65536];
  // Runs until both outputs have ended, even if input is left that the child did not take.
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
    if (poll(fds, n, -1) < 0) break;
    for (int k = 0; k < n; ++k) {
      // A hang-up is reported in revents without being asked for, so a closed output still gets
      // the read that returns 0 and ends it.
      if (fds[k].revents == 0) continue;
      if (fds[k].fd == in[1]) {
        const ssize_t w = write(in[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // Closing after the last byte gives the child its end of file. The -1 keeps the descriptor
        // out of the next poll set.
        if (w < 0 || written == input.size()) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      const ssize_t r = read(fds[k].fd, buffer, sizeof buffer);
      std::string& sink = fds[k].fd == out[0] ? run.out : run.err;
      if (r > 0) {
        sink.append(buffer, static_cast<std::size_t>(r));
      } else {
        (fds[k].fd == out[0] ? out_open : err_open) = false;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and gives -1.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

#endif

}  // namespace kesu::testing
