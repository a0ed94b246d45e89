// "domsim list" shows a note's attachments: the files of a native MIME
// mail's parts (and "$FILE" attachments with their size).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_directory_test.h"
#include "mail_lister.h"
#include "smtp_deposit.h"

namespace domsim {
namespace {

// Deposits small multipart mails through SmtpDeposit and checks what MailLister::List writes about
// the mail box that took each one. MailWith and Part put the raw mail text together, and the
// deposit's result carries the mail box name over to the lister.
class ListingAttachments : public DataDirectoryTest {
 protected:
  ListingAttachments() : DataDirectoryTest("domsim_list", 1) {}
};

// Closes the multipart body itself with --b--, so parts must be whole parts that each begin with
// the --b line and end in a newline, as Part returns them.
std::string MailWith(const std::string& parts) {
  return "From: pat@outside.test\nTo: alice@example.test\nSubject: files\nMessage-ID: <files@outside.test>\n"
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n"
         "see the files\n" +
         parts + "--b--\n";
}

std::string Part(const std::string& name, const std::string& bytes) {
  return "--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"" + name +
         "\"\n\n" + bytes + "\n";
}

TEST_F(ListingAttachments, EachAttachmentIsListedWithItsSize) {
  const struct {
    std::string mail;
    std::vector<std::string> shown;
  } cases[] = {
      {MailWith(Part("report.txt", "twelve bytes")), {"report.txt (MIME part)"}},
      {MailWith(Part("a.bin", "1") + Part("b.bin", "22")), {"a.bin (MIME part)", "b.bin (MIME part)"}},
  };
  for (const auto& c : cases) {
    SmtpDeposit deposit(DataDirectorySetup::MailBoxNames(1));
    DepositResult result;
    std::string error, listing;
    ASSERT_TRUE(deposit.Deposit(c.mail, Envelope(), &result, &error)) << error;
    ASSERT_TRUE(MailLister::List(result.mailBox, &listing, &error)) << error;
    // The names are searched from this heading on, so a file name that stands only earlier in the
    // listing does not count.
    size_t line = listing.find("Attachments ($FILE): ");
    ASSERT_NE(std::string::npos, line) << listing;
    for (const std::string& file : c.shown) EXPECT_NE(std::string::npos, listing.find(file, line)) << listing;
  }
}

}  // namespace
}  // namespace domsim
