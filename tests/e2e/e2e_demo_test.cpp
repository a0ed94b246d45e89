// The demo end to end: "domsim demo" sets up a fresh server, deposits the
// sample mails and prints one table row per mail with where it ended. The
// same test runs on the sanitized tree's programs (e2e_demo_sanitized), so
// both builds are held to the same outcomes.
#include <gtest/gtest.h>

#include <string>

#include "program_runner.h"

namespace domsim {
namespace {

const std::string kBin = DOMSIM_BIN_DIR;

TEST(Demo, RunsOnItsOwnAndTellsWhereEachSampleEnded) {
  std::string output;
  ASSERT_EQ(0, ProgramRunner::Run(kBin + "/domsim", {"demo"}, &output)) << output;
  // One table row per mail: "| <file> | <expected> | <what happened> |".
  const struct {
    const char* file;
    const char* outcome;
  } expected[] = {
      {"01-plain-text.eml", "| delivered to mail/aable.nsf |"},
      // The disclaimer rule covers Bob alone: his copy carries it, Carol's not.
      {"02-html-alternative.eml",
       "delivered to mail/bbaker.nsf (disclaimer \"DEFAULT DISCLAIMER\"), mail/cclark.nsf |"},
      {"03-attachment-to-group.eml", "delivered to mail/aable.nsf, mail/bbaker.nsf"},
      {"04-unknown-recipient.eml", "dead in mail.box: User nobody@example.test not listed"},
      {"05-japanese-subject.eml", "delivered to mail/ksato.nsf"},
      // The product's own samples, through the shipped and the demo's rules.
      {"10-clean.eml", "| delivered to mail/aable.nsf |"},
      {"11-eicar-attached.eml", "attachment deleted, delivered to mail/aable.nsf; log: EICAR test file (Deleted)"},
      {"12-eicar-nested-zip.eml", "attachment deleted, delivered to mail/aable.nsf; log: EICAR test file (Deleted)"},
      {"13-cleanable.eml", "cleaned and delivered to mail/aable.nsf; log: Cleanable test infection (Cleaned)"},
      {"14-blocked-type.eml", "quarantined (AB); the rest delivered to mail/aable.nsf; log: Blocked file name"},
      {"15-oversized.eml", "blocked (removed from the mail box); log: Message size (Blocked)"},
      {"16-delayed.eml", "| delayed; log: Blocked file name or extension (Delayed) in nightly.bak"},
      {"17-approval.eml", "| waiting for approval; log: Blocked file name or extension (Forwarded for approval)"},
      {"18-disclaimer.eml", "| delivered to mail/bbaker.nsf (disclaimer \"DEFAULT DISCLAIMER\") |"},
      // The shipped content-filter and DLP rules and the demo's outbreak policy.
      {"20-content-keyword.eml",
       "| quarantined (CT); log: Customized Rule - Confidential wording (Quarantined) in Mail body |"},
      {"21-dlp-valid-ssn.eml",
       "| quarantined (DP); log: DLP rule matched - Default DLP filter(\"Payment cards and personal data\") (Quarantined) "
       "in Mail body |"},
      {"22-dlp-invalid-ssn.eml", "| delivered to mail/bbaker.nsf"},
      {"23-outbreak.eml", "| blocked (removed from the mail box); log: Customized Rules (Blocked) in Blocked by rule |"},
      // The same rules on the text of attachments.
      {"24-content-docx.eml",
       "| quarantined (CT); log: Customized Rule - Confidential wording (Quarantined) in minutes.docx |"},
      {"25-content-tar-gz.eml",
       "| quarantined (CT); log: Customized Rule - Confidential wording (Quarantined) in papers.tar.gz |"},
      {"26-dlp-xlsx-valid.eml",
       "| quarantined (DP); log: DLP rule matched - Default DLP filter(\"Payment cards and personal data\") (Quarantined) "
       "in staff.xlsx |"},
      {"27-dlp-xlsx-invalid.eml", "| delivered to mail/bbaker.nsf"},
      {"28-encrypted-pdf.eml", "| delivered to mail/aable.nsf; log: Password-protected file (Passed) in statement.pdf |"},
      // Anti-spam: spam and a blocked sender blocked, an approved sender's
      // spam delivered with its header, graymail moved into the junk folder
      // by the end-user quarantine; a link rated malicious quarantined.
      {"30-spam.eml", "| blocked (removed from the mail box); log: Spam score: 8.0000 (Blocked) in Whole mail"},
      {"31-approved-sender.eml", "| delivered to mail/aable.nsf; X-KV-AS-User-Approved-Sender: Yes"},
      {"32-blocked-sender.eml", "| blocked (removed from the mail box); log: Blocked sender (Blocked) in Whole mail"},
      {"33-graymail.eml",
       "| delivered to mail/aable.nsf (moved to ($JunkMail)); X-KV-AS-IS_GRAYMAIL: YES; "
       "X-KV-AS-GRAYMAIL_TYPE: KV_AS_GRAY_EMAIL_CAT_MML"},
      {"33-graymail.eml", "log: Marketing mail (Passed) in Whole mail"},
      {"34-malicious-url.eml", "| quarantined (UR); log: malware.test/track?id=42 (Quarantined) in Mail body"},
  };
  for (const auto& row : expected) {
    size_t at = output.find(std::string("| ") + row.file + " ");
    ASSERT_NE(std::string::npos, at) << output;
    std::string line = output.substr(at, output.find('\n', at) - at);
    EXPECT_NE(std::string::npos, line.find(row.outcome)) << output;
  }
  // A mail file is named once per row, even when another copy of the mail
  // lies dead in the mail box (a recipient outside the domain).
  for (size_t at = output.find("\n| "); at != std::string::npos; at = output.find("\n| ", at + 1)) {
    std::string line = output.substr(at + 1, output.find('\n', at + 1) - at - 1);
    for (size_t file = line.find("mail/"); file != std::string::npos; file = line.find("mail/", file + 1)) {
      std::string name = line.substr(file, line.find(".nsf", file) + 4 - file);
      EXPECT_EQ(line.find(name, file + 1), std::string::npos) << name << " twice in: " << line;
    }
  }
  // Invalid numbers are no finding: those mails have no detection-log entry.
  for (const char* file : {"| 22-dlp-invalid-ssn.eml ", "| 27-dlp-xlsx-invalid.eml "}) {
    size_t invalid = output.find(file);
    ASSERT_NE(std::string::npos, invalid) << file;
    EXPECT_EQ(std::string::npos, output.substr(invalid, output.find('\n', invalid) - invalid).find("log:")) << output;
  }
}

}  // namespace
}  // namespace domsim
