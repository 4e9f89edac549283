// Child processes on Windows, for the tests that need another program: the
// converter run whole, or a helper that holds a file open or locked.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ChildProcess {
  HANDLE process = nullptr;  // nullptr: the program could not be started
  HANDLE input = nullptr;    // the write end of the child's standard input
  HANDLE output = nullptr;   // the read end of the child's standard output
};

// Starts program with args (quoted as the C runtime splits a command line),
// standard input and output on pipes, in directory cwd when given; standard
// error is the test's own, or the inheritable handle errors when given.
ChildProcess start_child(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd = "", HANDLE errors = nullptr);
// Closes the child's standard input: the child reads the end of its input.
void close_child_input(ChildProcess& child);
// Reads the child's output up to its end, or up to the first line feed when
// one_line is set (the line feed is not returned then).
std::string read_child_output(ChildProcess& child, bool one_line);
// Waits for the child to end and returns its exit code; releases its handles.
int wait_for_child(ChildProcess& child);
