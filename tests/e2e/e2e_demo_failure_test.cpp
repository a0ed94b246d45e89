// `domsim demo` when a product task cannot start: run from a copy of the
// program folder whose zrnreal library exports no entry point, the demo
// names the task that did not run and the samples released without a scan,
// and exits non-zero (its table alone would show mail that no scan saw).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "e2e_support.h"
#include "program_runner.h"

namespace {

const std::string kBin = DOMSIM_BIN_DIR;

TEST(DemoFailure, ATaskThatDoesNotStartFailsTheDemo) {
  char pattern[] = "/tmp/zrn_demo_fail_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string folder = std::string(pattern) + "/bin";
  ASSERT_EQ(0, std::system(("cp -a '" + kBin + "' '" + folder + "'").c_str()));
  // A library without MainEntryPoint in zrnreal's place: the loader ends
  // the task at once.
  ASSERT_EQ(0, std::system(("cp '" + folder + "/libkvmsg.so' '" + folder + "/libzrnreal.so'").c_str()));
  std::string output;
  int code = domsim::ProgramRunner::Run(folder + "/domsim", {"demo"}, &output);
  EXPECT_NE(0, code) << output;
  EXPECT_NE(std::string::npos, output.find("domsim demo: a product task did not run: Task zrnreal")) << output;
  EXPECT_NE(std::string::npos, output.find("sample mail(s) released without a scan")) << output;
  if (!HasFailure()) std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
}

}  // namespace
