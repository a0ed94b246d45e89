// kv_flow_checks.cpp - the tests the mail flow makes before scanning: the
// trusted last hop, the size skip, a mail the product itself re-sent, an
// approver's reply and an appointment.
//
// Every mark a sender could write is checked against where the mail came
// from: a hop is believed only from items this server wrote, and a mail
// counts as re-sent only with the product's own proof of it.
#include <arpa/inet.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "KvMailMessage.h"
#include "KvMailPolicyFlow.h"
#include "KvLMBCS.h"
#include "KvScanThreadContext.h"
#include "KvScanner.h"
#include "KvText.h"
#include "StringPool.h"
#include "notes/dname.h"
#include "notes/nsfitem.h"
#include "notes/osenv.h"

namespace {

constexpr const char kRouteServersItem[] = "RouteServers";
constexpr const char kReceivedItem[] = "Received";
constexpr const char kAppointmentItem[] = "$ICAL_ORGANIZER";
// Items only an SMTP arrival writes on a mail.
constexpr const char* const kSmtpArrivalItems[] = {"Received", "SMTPOriginator", "$SMTPNotFromNotes"};

bool HasItem(NOTEHANDLE note, const char* name) {
  return NSFItemIsPresent(note, name, static_cast<WORD>(strlen(name))) != FALSE;
}

// The text of a plain or RFC822-text item ("" when absent).
std::string HeaderText(KvMailMessage* mail, const char* name) {
  std::string text;
  if (mail && mail->GetRFC822Text(name, &text) == 0 && !text.empty()) return text;
  char buffer[1024] = {0};
  if (mail) NSFItemConvertToText(mail->GetNotehandle(), name, buffer, sizeof(buffer), ',');
  return buffer;
}

// This server's host name as the SMTP listener writes it in "by <host>".
std::string OwnHostName() {
  char name[256] = {0};
  if (!OSGetEnvironmentString("ServerName", name, sizeof(name)) || !name[0]) return "localhost";
  std::string server = name;
  if (strncasecmp(server.c_str(), "CN=", 3) == 0) server.erase(0, 3);
  return server.substr(0, server.find('/'));
}

bool IsIpAddress(const std::string& text) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// The peer address of the Received line this server wrote ("from <peer>
// [ip] by <host> ..."): the last bracketed address directly before
// " by <host> ". A sender's HELO text never counts.
std::string PeerAddressOfOwnReceived(const std::string& received) {
  if (received.compare(0, 5, "from ") != 0) return std::string();
  const std::string marker = "] by " + OwnHostName() + " ";
  std::string lower = received, lowerMarker = marker;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (char& c : lowerMarker) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  size_t close = lower.rfind(lowerMarker);
  if (close == std::string::npos) return std::string();
  size_t open = received.rfind('[', close);
  if (open == std::string::npos) return std::string();
  std::string address = received.substr(open + 1, close - open - 1);
  return IsIpAddress(address) ? address : std::string();
}

// An SMTP list entry as the thread context keeps it ("*" + entry + "*"),
// back to the administrator's entry.
std::string BareEntry(const std::string& pattern) {
  std::string entry = pattern;
  if (!entry.empty() && entry.front() == '*') entry.erase(0, 1);
  if (!entry.empty() && entry.back() == '*') entry.pop_back();
  return entry;
}

}  // namespace

int KvMailPolicyFlow::ArrivedBySMTP(NOTEHANDLE note) {
  for (const char* item : kSmtpArrivalItems)
    if (HasItem(note, item)) return 1;
  return 0;
}

void KvMailPolicyFlow::GetLatestRouterServer(NOTEHANDLE note, int* isInternet, char* out, int size) {
  if (isInternet) *isInternet = 0;
  if (!out || size <= 0) return;
  out[0] = '\0';
  if (note == NULLHANDLE) return;
  // A routed hop is believed only on a mail that did not come in by SMTP:
  // the router of a Domino server writes it, an SMTP sender cannot.
  if (HasItem(note, kRouteServersItem)) {
    if (ArrivedBySMTP(note)) return;
    KvTextList hops;
    if (hops.Initialize(note, kRouteServersItem, 0) != NOERROR || hops.GetCount() == 0) return;
    const std::string& last = hops[static_cast<WORD>(hops.GetCount() - 1)];
    char abbreviated[256] = {0};
    if (DNAbbreviate(0, nullptr, last.c_str(), abbreviated, sizeof(abbreviated), nullptr) != NOERROR)
      snprintf(abbreviated, sizeof(abbreviated), "%s", last.c_str());
    snprintf(out, static_cast<size_t>(size), "%s", abbreviated);
    return;
  }
  // Only the Received line this server wrote names a peer it saw; the
  // "$AdditionalHeaders" of a mail are the sender's words and never count.
  KvMailMessage mail;
  mail.Initialize(note);
  std::string peer = PeerAddressOfOwnReceived(HeaderText(&mail, kReceivedItem));
  if (peer.empty()) return;
  if (isInternet) *isInternet = 1;
  snprintf(out, static_cast<size_t>(size), "%s", peer.c_str());
}

int KvMailPolicyFlow::IsTrustServerIn(KvMailMessage* mail, const std::vector<std::string>& dominoServers,
                                      const std::vector<std::string>& smtpServers) {
  if (!mail || (dominoServers.empty() && smtpServers.empty())) return 0;
  int isInternet = 0;
  char hop[256] = {0};
  GetLatestRouterServer(mail->GetNotehandle(), &isInternet, hop, sizeof(hop));
  if (!hop[0]) return 0;
  if (!isInternet) {
    for (const std::string& server : dominoServers)
      if (lmbcsMatch(hop, server.c_str())) return 1;
    return 0;
  }
  // The peer address must match an entry as a whole, never a part of it.
  for (const std::string& entry : smtpServers) {
    std::string bare = BareEntry(entry);
    if (!bare.empty() && lmbcsMatch(hop, bare.c_str())) return 1;
  }
  return 0;
}

int KvMailPolicyFlow::IsTrustServer(KvMailMessage* mail, KvScanThreadContext& context) {
  return IsTrustServerIn(mail, context.vecTrustedDominoServers, context.vecTrustedSMTPServers);
}

int KvMailPolicyFlow::IsRequiredSkip(KvMailMessage* mail) {
  if (!mail) return 0;
  long megabytes = OSGetEnvironmentLong("ZRNSkipScanBySize_MB");
  if (megabytes < 10 || megabytes > 9999) return 0;
  uint64_t limit = static_cast<uint64_t>(megabytes) * 1048576u;
  return static_cast<uint64_t>(mail->GetSize()) > limit ? 1 : 0;
}

int KvMailPolicyFlow::IsResentMail(KvMailMessage& mail) {
  NOTEHANDLE note = mail.GetNotehandle();
  if (note == NULLHANDLE) return 0;
  // A released quarantine copy: believed only when the quarantine record
  // names this very mail as its release.
  if (HasItem(note, ZRN_I_Count) && KvScanner::IsValidForwardMail(&mail)) return 1;
  // A mail the product made: its "$Mailer" is a plain text item; an SMTP
  // mail's X-Mailer header lands there too and is never believed.
  WORD type = 0;
  if (NSFItemInfo(note, KV_MAIL_MAILER_ITEM, KV_MAIL_MAILER_ITEM_LEN, nullptr, &type, nullptr, nullptr) != NOERROR ||
      type != TYPE_TEXT || ArrivedBySMTP(note))
    return 0;
  char mailer[64] = {0};
  NSFItemGetText(note, KV_MAIL_MAILER_ITEM, mailer, sizeof(mailer));
  return strcmp(mailer, KV_EM_APPLock_Value) == 0 ? 1 : 0;
}

int KvMailPolicyFlow::ApprovedNotification(KvMailMessage* mail) {
  if (!mail) return 0;
  KvTextList recipients;
  if (mail->GetRecipients(&recipients) != 0 || recipients.GetCount() == 0) return 0;
  return recipients[0] == ZRN_APPROVALRECP ? 1 : 0;
}

int KvMailPolicyFlow::IsAppointmentMail(KvMailMessage* mail) {
  if (!mail || mail->GetNotehandle() == NULLHANDLE) return 0;
  // Only whether the text is empty matters: its first character is enough
  // (every rule that applies asks).
  char organizer[2] = {0, 0};
  WORD length = NSFItemGetText(mail->GetNotehandle(), kAppointmentItem, organizer, sizeof(organizer));
  return length > 0 && organizer[0] ? 1 : 0;
}
