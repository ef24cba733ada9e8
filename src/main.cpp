/*
 * Hands the command line to mainEntry; if that returns, main yields 0.
 */
#include "app/app.h"

int main(int argc, char** argv) { kivo::mainEntry(argc, argv); }
