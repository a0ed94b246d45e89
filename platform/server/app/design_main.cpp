// design_main.cpp - the server's "design" task (design_refresh.h): replaces a
// database's design notes by those of a template.
#include "design_refresh.h"

int main(int argc, char** argv) { return domsim::DesignRefresh::RunTask("design", argc, argv); }
