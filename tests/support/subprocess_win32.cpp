/*
 * Starts a child with CreateProcessW and collects its output through two pipes. Arguments are
 * quoted into one command line and the environment is packed into one block, both converted from
 * UTF-8 to UTF-16. After the start the parent closes its copies of the child's handles, drains
 * both pipes at the same time with the help of a thread, and then reads the exit code.
 */
#include <windows.h>

#include <stdexcept>
#include <thread>

#include "support/subprocess.h"

namespace oxtel::testing {
namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  // The first call only measures; as the length is explicit, no terminator is counted.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// One argument as the C runtime of the child splits its command line:
// quoted when it holds a blank or a quote (or is empty), backslashes doubled
// only before a quote.
void AppendArgument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // A quote after n backslashes needs 2n + 1 of them: one backslash before a quote becomes
    // three, which the child reads as one backslash and a literal quote.
    if (c == L'"')
      line.append(2 * backslashes + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// Reads until every write handle is closed, which makes ReadFile fail, then closes the handle it
// was given.
void Drain(HANDLE pipe, std::string& sink) {
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0)
    sink.append(buffer, read);
  CloseHandle(pipe);
}

}  // namespace

ProcessResult RunBinary(const std::string& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env,
                        const std::string& working_dir) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  // CreatePipe made all four ends inheritable; the child should get only the write ends.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);

  std::wstring line;
  AppendArgument(line, Wide(program));
  for (const auto& arg : args) AppendArgument(line, Wide(arg));
  // The environment block: NAME=VALUE texts, each ended by a null, the
  // whole ended by one more (a map is sorted, as Windows wants it).
  std::wstring block;
  for (const auto& [name, value] : env) block += Wide(name + "=" + value) + L'\0';
  block += L'\0';

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  const std::wstring directory = Wide(working_dir);
  // CreateProcessW may modify the command line, so it gets the writable buffer of `line`.
  const BOOL started = CreateProcessW(
      Wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
      block.data(), directory.empty() ? nullptr : directory.c_str(), &startup, &process);
  // Drain ends only when no write handle is left, so the parent's copies must go before it runs.
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(null_in);
  ProcessResult result;
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    result.status = 127;
    return result;
  }
  // Reading one pipe to its end first could deadlock: a child blocked on a full error pipe would
  // never close its output.
  std::thread err_reader(Drain, err_read, std::ref(result.err));
  Drain(out_read, result.out);
  err_reader.join();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  result.status = static_cast<int>(code);
  return result;
}

}  // namespace oxtel::testing
