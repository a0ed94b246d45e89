// taskloader_main.cpp - the task loader program (copied under each task's name).
#include "task_loader.h"

int main(int argc, char** argv) { return domsim::TaskLoader::Run(argc, argv); }
