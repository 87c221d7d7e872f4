#include "process.h"

#include <cstdlib>

namespace hidagent::testing {

namespace {

// A pipe whose parent end is not inherited.
void makePipe(HANDLE& read, HANDLE& write, bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&read, &write, &inherit, 0)) std::abort();
  SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
}

std::wstring widen(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// Bytes waiting in the pipe: >0, 0 for none yet, -1 once the writer has closed it.
long available(HANDLE pipe) {
  DWORD n = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &n, nullptr)) return -1;
  return static_cast<long>(n);
}

// Reads what has arrived into `pending`, waiting up to `deadline`; false once the output ended.
bool readSome(HANDLE pipe, std::string& pending, double deadline) {
  for (;;) {
    long n = available(pipe);
    if (n < 0) return false;
    if (n > 0) {
      std::string bytes(static_cast<size_t>(n), '\0');
      DWORD got = 0;
      if (!ReadFile(pipe, bytes.data(), static_cast<DWORD>(n), &got, nullptr)) return false;
      pending.append(bytes, 0, got);
      return true;
    }
    if (now() >= deadline) return true;
    Sleep(2);
  }
}

}  // namespace

double now() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string builtProgram(const std::string& name) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string self(path, n);
  return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

Process startProcess(const std::string& program, const std::vector<std::string>& args,
                     bool withInput) {
  Process child;
  HANDLE childInput = nullptr, childOutput, childError;
  if (withInput) makePipe(childInput, child.input, true);
  makePipe(child.output, childOutput, false);
  makePipe(child.error, childError, false);
  std::string line = "\"" + program + "\"";
  for (const std::string& arg : args) line += " \"" + arg + "\"";
  std::wstring command = widen(line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  startup.hStdOutput = childOutput;
  startup.hStdError = childError;
  PROCESS_INFORMATION info;
  // A console of its own, without a window: control events sent to that console
  // reach the child and the helper that sends them (interrupt), never the test.
  // A child without standard input gets no console either, which would stand in for it.
  DWORD flags = withInput ? CREATE_NO_WINDOW : DETACHED_PROCESS;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                      &startup, &info)) {
    std::abort();
  }
  CloseHandle(info.hThread);
  if (childInput != nullptr) CloseHandle(childInput);
  CloseHandle(childOutput);
  CloseHandle(childError);
  child.process = info.hProcess;
  child.id = info.dwProcessId;
  return child;
}

Process startAgent(const std::vector<std::string>& args, bool withInput) {
  return startProcess(builtProgram("hidagent.exe"), args, withInput);
}

void send(Process& child, const std::string& bytes) {
  DWORD written;
  WriteFile(child.input, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void closeInput(Process& child) {
  if (child.input != nullptr) CloseHandle(child.input);
  child.input = nullptr;
}

bool interrupt(Process& child, DWORD event) {
  Process helper =
      startProcess(builtProgram("hidagent_interrupt.exe"),
                   {std::to_string(child.id), event == CTRL_C_EVENT ? "c" : "break"}, false);
  bool sent = waitForExit(helper) == 0;
  CloseHandle(helper.process);
  CloseHandle(helper.output);
  CloseHandle(helper.error);
  return sent;
}

std::optional<std::string> readLine(Process& child, double timeout) {
  double deadline = now() + timeout;
  for (;;) {
    size_t feed = child.pending.find('\n');
    if (feed != std::string::npos) {
      std::string line = child.pending.substr(0, feed);
      child.pending.erase(0, feed + 1);
      return line;
    }
    if (!readSome(child.output, child.pending, deadline) || now() >= deadline) return std::nullopt;
  }
}

std::string readAll(Process& child, double timeout) {
  double deadline = now() + timeout;
  while (readSome(child.output, child.pending, deadline) && now() < deadline) {
  }
  std::string all;
  all.swap(child.pending);
  return all;
}

std::string readError(Process& child) {
  std::string error;
  double deadline = now() + 1;
  while (readSome(child.error, error, deadline) && now() < deadline) {
  }
  return error;
}

int waitForExit(Process& child, double timeout) {
  if (WaitForSingleObject(child.process, static_cast<DWORD>(timeout * 1000)) != WAIT_OBJECT_0) {
    kill(child);
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(child.process, &code);
  return static_cast<int>(code);
}

void kill(Process& child) {
  TerminateProcess(child.process, 99);
  WaitForSingleObject(child.process, 5000);
}

}  // namespace hidagent::testing
