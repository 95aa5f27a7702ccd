// The small tools as functions: each holds a whole run of its program, given
// the program's argument count and vector, and returns its exit status. The
// programs' main only calls it; tests and fuzzers call it in-process. A run
// that the library ends (pm_error, pm_usage, pm_exit) leaves through the
// library's exit hook, which by default ends the process.
#pragma once

int runstrokemain(int argc, char* argv[]);
int deskpagemain(int argc, char* argv[]);
int rowpackermain(int argc, char* argv[]);
int facebitsmain(int argc, char* argv[]);
int planemergemain(int argc, char* argv[]);
int tupletrimmain(int argc, char* argv[]);
int colorwashmain(int argc, char* argv[]);
int staticgenmain(int argc, char* argv[]);
