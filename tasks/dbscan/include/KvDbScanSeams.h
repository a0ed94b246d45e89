// KvDbScanSeams - the scan steps a rule may switch on that this build cannot
// run yet: URL reputation rating (the URL-filtering engine and the cloud
// protection servers) and the content and DLP filters (the content
// filtering library's scan settings). A rule that switches one on is not
// passed silently: the run says so once on the console (catalogue 22158)
// and in the detection log (one "Events" document per step and run, the
// rule's database scan as its program), and the documents are scanned by
// the filters that can run.
//
// Each step is asked through the interface its scanner names: the URL scan
// through KvUrlScanner::StaticInit, the content and DLP filters through the
// scan setting the settings manager holds for the rule. When those land,
// the checks find them available and nothing is reported.
#ifndef DBSCAN_KVDBSCANSEAMS_H
#define DBSCAN_KVDBSCANSEAMS_H

#include <string>
#include <vector>

class KvRegKey;

class KvDbScanSeams {
 public:
  // The steps of the rule that are switched on but cannot run, by their
  // display names (catalogue texts); url: URL rating is switched on and
  // its engine did not start.
  static std::vector<std::string> UnavailableSteps(KvRegKey* rule, bool urlSwitchedOnButNotStarted);
  // Reports each step on the console and in the detection log; the number
  // reported.
  static int Report(const std::vector<std::string>& steps, KvRegKey* rule, KvRegKey* effectivePolicy, int taskType);
};

#endif  // DBSCAN_KVDBSCANSEAMS_H
