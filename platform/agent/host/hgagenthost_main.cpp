// The management agent host program (copied under its plug-in's task name).
#include "AgentHostProgram.h"

int main(int argc, char** argv) { return qn::AgentHostProgram::Run(argc, argv); }
