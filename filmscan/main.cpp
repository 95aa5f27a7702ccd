// The program entry of filmscan: the whole run is filmscanmain.
#include "mainflow.h"

int main(int argc, char* argv[]) { return filmscanmain(argc, argv); }
