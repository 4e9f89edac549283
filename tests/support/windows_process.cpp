#include "tests/support/windows_process.h"

#include <stdexcept>

namespace {

// arg as one argument of a command line, quoted by the rules by which the C
// runtime splits a command line back into arguments.
std::string command_line_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

void close_handle(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

ChildProcess start_child(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, HANDLE errors) {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE input_read, input_write, output_read, output_write;
  if (!CreatePipe(&input_read, &input_write, &inherited, 0)) throw std::runtime_error("CreatePipe failed");
  if (!CreatePipe(&output_read, &output_write, &inherited, 0)) throw std::runtime_error("CreatePipe failed");
  // Only the child's ends are inherited, or a later child would keep this
  // one's pipes open.
  SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);

  std::string command_line = command_line_argument(program);
  for (const std::string& a : args) command_line += " " + command_line_argument(a);
  std::vector<char> line(command_line.begin(), command_line.end());
  line.push_back(0);

  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input_read;
  startup.hStdOutput = output_write;
  startup.hStdError = errors != nullptr ? errors : GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info;
  ZeroMemory(&info, sizeof info);
  // Under Wine a start now and then fails for want of a moment's resources
  // while many tests start programs at once; a program that truly cannot
  // start fails every try.
  BOOL started = FALSE;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             cwd.empty() ? nullptr : cwd.c_str(), &startup, &info);
  }
  CloseHandle(input_read);
  CloseHandle(output_write);
  ChildProcess child;
  if (!started) {
    CloseHandle(input_write);
    CloseHandle(output_read);
    return child;
  }
  CloseHandle(info.hThread);
  child.process = info.hProcess;
  child.input = input_write;
  child.output = output_read;
  return child;
}

void close_child_input(ChildProcess& child) { close_handle(child.input); }

std::string read_child_output(ChildProcess& child, bool one_line) {
  std::string output;
  char c;
  DWORD got = 0;
  while (child.output != nullptr && ReadFile(child.output, &c, 1, &got, nullptr) && got == 1) {
    if (one_line && c == '\n') break;
    output += c;
  }
  return output;
}

int wait_for_child(ChildProcess& child) {
  close_child_input(child);
  if (child.process == nullptr) return -1;
  // Drain what is left, so a child writing more than a pipe holds can end.
  read_child_output(child, false);
  WaitForSingleObject(child.process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.process, &code);
  close_handle(child.process);
  close_handle(child.output);
  return static_cast<int>(code);
}
