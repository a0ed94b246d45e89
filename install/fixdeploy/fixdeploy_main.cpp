// fixdeploy_main.cpp - the hotfix installer program (shipped as FixDeploy).
#include "FixdeployProgram.h"

int main(int argc, char** argv) { return FixdeployProgram::Run(argc, argv); }
