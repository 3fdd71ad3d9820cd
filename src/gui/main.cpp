/*
 * Passes only the program's path to theApp; InitInstance's result becomes the exit code.
 */
#include "vellordin_app.h"

int main(int /*argc*/, char** argv) { return vellordin::theApp.InitInstance(argv[0]); }
