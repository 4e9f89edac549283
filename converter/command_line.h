// The program's command line: what it asks for (a conversion, the undo, the
// rebuild, the help or the version), answered or run to its exit status.
#pragma once

// The whole program: returns the exit status of a run that ends normally
// (the board files stay open for the exit cleanup); fatal conditions go
// through the error hook, whose default ends the process.
int run_converter(int argc, char** argv);
