/*
 * Passes the command line to helperMain and returns its result as the exit status.
 */
#include "Lumenhold/window/HelperApplication.h"

int main(int argc, char** argv) { return lumenhold::helperMain(argc, argv); }
