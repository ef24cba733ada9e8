#include "app/app.h"

int main(int argc, char** argv) { return kivo::mainEntry(argc, argv); }
