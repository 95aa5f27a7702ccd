/*
 * Entry point: passes the arguments to filmarchivemain and exits with its status.
 */
#include "filmarchive.h"

int main(int argc, char* argv[]) { return filmarchivemain(argc, argv); }
