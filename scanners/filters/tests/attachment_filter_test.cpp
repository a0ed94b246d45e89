// attachment_filter_test.cpp - the attachment filter on real mails deposited
// through the simulated server, with the real engine typing the content:
// which attachments are hits (names with case variants, true types whose
// names lie, archive members, exceptions, sizes), what each action leaves
// (mail box, quarantine, delay and approval databases, detection log,
// notices), actions made to fail, and mails that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "KvAttachmentScanner.h"
#include "KvOleObj.h"
#include "filter_fixture.h"
#include "notes/attach.h"
#include "notes/compound.h"
#include "sample_files.h"

namespace {

using noksi_test::ArchiveKind;
using noksi_test::MakeArchive;
using noksi_test::PeExecutable;

const char kText[] = "plain words, nothing to see here\r\n";

class AttachmentFilterTest : public FilterTest {
 protected:
  // A type check with the given extra values (choice 1, delete by default).
  KvAttachmentScanner* TypeFilter(std::vector<KeyValue> values) {
    std::vector<KeyValue> all = {Text("AttTypeEnabled", "Y"), Text("AttTypeBlockingChoice", "1"),
                                 Text("AttTypeMatchAction", "D"), Text("AdminMessage", "%FILE%: %CAUSE%, %ACTION%")};
    return Loaded<KvAttachmentScanner>(Merge(all, values));
  }
  KvAttachmentScanner* SizeFilter(const char* action, const char* choice, long threshold,
                                  std::vector<KeyValue> extra = {}) {
    std::vector<KeyValue> all = {Text("AttSizeEnabled", "Y"), Text("AttSizeChoice", choice),
                                 Text("AttSizeCompare", "2"), Number("AttSizeThreshold", threshold),
                                 Text("AttSizeMatchAction", action)};
    return Loaded<KvAttachmentScanner>(Merge(all, extra));
  }
  // The defaults with the overrides put in place (or added).
  static std::vector<KeyValue> Merge(std::vector<KeyValue> values, const std::vector<KeyValue>& overrides) {
    for (const KeyValue& o : overrides) {
      bool replaced = false;
      for (KeyValue& v : values)
        if (v.name == o.name) v = o, replaced = true;
      if (!replaced) values.push_back(o);
    }
    return values;
  }
};

struct TypeCase {
  const char* what;
  bool notes;  // a Notes mail instead of MIME
  std::vector<MimeAttachment> files;
  std::vector<KeyValue> settings;
  int cause;  // 0: no hit
};

TEST_F(AttachmentFilterTest, TypeHitsByNameTrueTypeAndArchiveMember) {
  const std::string exe = PeExecutable();
  const std::string zipWithExe = MakeArchive({{"docs/readme.txt", kText}, {"tools/evil.exe", exe}}, ArchiveKind::kZip);
  const std::string zipOfText = MakeArchive({{"readme.txt", kText}}, ArchiveKind::kZip);
  // Over 4 KB the attachment's own type serves both the type list and the
  // archive check; below it the archive check types it zero-padded.
  std::string noise(8192, '\0');
  unsigned state = 20261218;
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  const std::string largeZipWithExe = MakeArchive({{"photo.jpg", noise}, {"tools/evil.exe", exe}}, ArchiveKind::kZip);
  const std::string largeZipOfPhotos = MakeArchive({{"photo.jpg", noise}}, ArchiveKind::kZip);
  EXPECT_GT(largeZipWithExe.size(), 4096u);
  EXPECT_GT(largeZipOfPhotos.size(), 4096u);
  // Archives an unpacker opens though their type names no archive.
  const std::string junk = std::string(3, '\0') + std::string(400, '\x7f');
  const std::string zipBehindBytes = junk + zipWithExe;
  const std::string arWithExe = MakeArchive({{"tools/evil.exe", exe}}, ArchiveKind::kAr);
  const std::string untypedArWithExe = noksi_test::ArWithoutFileTypes({{"evil.exe", exe}});
  const std::string untypedArOfText = noksi_test::ArWithoutFileTypes({{"readme.txt", kText}});
  const KeyValue exeExt = List("AttTypeExtensionsList", {"*.exe"});
  const TypeCase cases[] = {
      {"MIME evil.ExE against *.exe", false, {{"evil.ExE", exe}}, {exeExt}, 70004},
      {"Notes EVIL.exe against *.EXE", true, {{"EVIL.exe", exe}}, {List("AttTypeExtensionsList", {"*.EXE"})}, 70004},
      {"name pattern SETUP* matches setup.zip",
       false,
       {{"setup.zip", zipOfText}},
       {List("AttTypeExtensionsList", {"*.exe", "SETUP*"})},
       70004},
      {"MIME exe named .txt by true type", false, {{"notes.txt", exe}}, {List("AttTypeRealTypeList", {"7,"})}, 70005},
      {"Notes exe named .txt by true type", true, {{"report.txt", exe}}, {List("AttTypeGroup3", {"7,2"})}, 70005},
      {"text stays unlisted", false, {{"notes.txt", kText}}, {List("AttTypeRealTypeList", {"7,"})}, 0},
      {"subtype must match when given", false, {{"tool.bin", exe}}, {List("AttTypeRealTypeList", {"7,12"})}, 0},
      {"zip holding an exe, members checked",
       false,
       {{"bundle.zip", zipWithExe}},
       {exeExt, Text("AttTypeBlockingCompressedEnabled", "Y")},
       70004},
      {"Notes zip holding an exe, members checked",
       true,
       {{"bundle.zip", zipWithExe}},
       {exeExt, Text("AttTypeBlockingCompressedEnabled", "1")},
       70004},
      {"zip holding an exe, members not checked", false, {{"bundle.zip", zipWithExe}}, {exeExt}, 0},
      {"zip behind other bytes holding an exe",
       false,
       {{"bundle.dat", zipBehindBytes}},
       {exeExt, Text("AttTypeBlockingCompressedEnabled", "Y")},
       70004},
      {"ar archive holding an exe",
       false,
       {{"bundle.a", arWithExe}},
       {exeExt, Text("AttTypeBlockingCompressedEnabled", "Y")},
       70004},
      {"ar member without a file type by true type",
       false,
       {{"bundle.a", untypedArWithExe}},
       {List("AttTypeRealTypeList", {"7,"}), Text("AttTypeBlockingCompressedEnabled", "Y")},
       70005},
      {"ar of text without a file type",
       false,
       {{"bundle.a", untypedArOfText}},
       {exeExt, List("AttTypeRealTypeList", {"7,"}), Text("AttTypeBlockingCompressedEnabled", "Y")},
       0},
      {"zip member by true type",
       false,
       {{"bundle.zip", zipWithExe}},
       {List("AttTypeRealTypeList", {"7,"}), Text("AttTypeBlockingCompressedEnabled", "Y")},
       70005},
      {"large zip member by true type",
       false,
       {{"bundle.zip", largeZipWithExe}},
       {List("AttTypeRealTypeList", {"7,"}), Text("AttTypeBlockingCompressedEnabled", "Y")},
       70005},
      {"Notes large zip member by true type",
       true,
       {{"bundle.zip", largeZipWithExe}},
       {List("AttTypeRealTypeList", {"7,"}), Text("AttTypeBlockingCompressedEnabled", "1")},
       70005},
      {"large zip by its own true type",
       false,
       {{"bundle.bin", largeZipOfPhotos}},
       {List("AttTypeRealTypeList", {"4003,"})},
       70005},
      {"large zip of unlisted members",
       false,
       {{"bundle.zip", largeZipOfPhotos}},
       {List("AttTypeRealTypeList", {"7,"}), Text("AttTypeBlockingCompressedEnabled", "Y")},
       0},
      {"exception list wins", false, {{"Evil.exe", exe}}, {exeExt, List("AttTypeBlockingExceptions", {"evil.EXE"})}, 0},
      {"choice 2, true types only: unlisted text",
       false,
       {{"notes.txt", kText}},
       {Text("AttTypeBlockingChoice", "2"), List("AttTypeExtensionsList", {""}), List("AttTypeRealTypeList", {"7,"})},
       70005},
      {"choice 2 with extensions: unlisted text",
       false,
       {{"notes.txt", kText}},
       {Text("AttTypeBlockingChoice", "2"), List("AttTypeExtensionsList", {"*.pdf"})},
       70004},
      {"choice 2: listed exe passes", false, {{"tool.exe", exe}}, {Text("AttTypeBlockingChoice", "2"), exeExt}, 0},
      {"choice 0: everything", true, {{"notes.txt", kText}}, {Text("AttTypeBlockingChoice", "0")}, 70004},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.what);
    size_t logged = Documents(kVirusLogDb).size();
    NOTEID id = c.notes ? DepositNotesWith("type case", c.files) : DepositMime(MimeMail("type case", c.files));
    ASSERT_NE(0u, id);
    KvAttachmentScanner* scanner = TypeFilter(c.settings);
    ASSERT_TRUE(scanner->IsEngineReady());
    auto held = OpenHeld(id);
    uint16_t outcome = Scan(scanner, held.get());
    std::vector<NOTEID> logs = Documents(kVirusLogDb);
    if (c.cause == 0) {
      EXPECT_EQ(0, outcome);
      EXPECT_EQ(logged, logs.size());
      continue;
    }
    EXPECT_EQ(1, outcome);
    ASSERT_EQ(logged + 1, logs.size());
    EXPECT_EQ(c.files[0].name, ItemText(kVirusLogDb, logs.back(), "I_Infectfilename"));
    EXPECT_EQ(KvI18NMessage::GetMessage(c.cause), ItemText(kVirusLogDb, logs.back(), "I_VirusName"));
    Deliver(held.get());
    held.reset();
    // The attachment is gone; a ".txt" notice stands in its place.
    if (c.notes) {
      std::vector<std::string> names = AttachmentNames(id);
      ASSERT_EQ(1u, names.size());
      EXPECT_NE(c.files[0].name, names[0]);
      EXPECT_NE(std::string::npos, names[0].find(".txt"));
    } else {
      std::string stored = StoredMime(id);
      EXPECT_EQ(std::string::npos, stored.find("filename=\"" + c.files[0].name + "\"")) << stored;
      EXPECT_NE(std::string::npos, stored.find("Please see the attached files."));
    }
  }
}

struct ActionCase {
  const char* letter;
  uint16_t outcome;
  bool stays;          // the mail is still in the mail box afterwards
  const char* db;      // where a copy or the mail went, or null
  const char* actual;  // the detection log's two action letters (none for a delay)
};

TEST_F(AttachmentFilterTest, EachActionLeavesItsTrace) {
  // The rule's approvers for the redirect.
  KvRegKey* rule = Key("rule", {});
  AddValues(rule, {List("Recipients", {"CN=Ann Approver/O=Acme"})}, "Redirect");
  const ActionCase cases[] = {
      {"D", 1, true, nullptr, "TD"}, {"Q", 6, true, kQuarantineDb, "TQ"}, {"B", 2, false, nullptr, "TB"},
      {"S", 5, false, kDelayDb, ""}, {"R", 4, false, kApprovalDb, "TR"},  {"P", 0, true, nullptr, "TP"},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.letter);
    size_t copies = c.db ? Documents(c.db).size() : 0;
    size_t logged = Documents(kVirusLogDb).size();
    NOTEID id = DepositMime(MimeMail("action case", {{"run.exe", PeExecutable()}}));
    KvAttachmentScanner* scanner =
        TypeFilter({List("AttTypeExtensionsList", {"*.exe"}), Text("AttTypeMatchAction", c.letter),
                    Text("EmailStampEnabled", "Y"), Text("EmailStampMessage", " [checked]")});
    auto held = OpenHeld(id);
    held->handle.SetRulePolicy(rule);
    EXPECT_EQ(c.outcome, Scan(scanner, held.get()));
    if (c.stays) Deliver(held.get());
    held.reset();
    EXPECT_EQ(c.stays, InMailBox(id));
    if (c.db) {
      EXPECT_EQ(copies + 1, Documents(c.db).size());
    }
    std::vector<NOTEID> logs = Documents(kVirusLogDb);
    ASSERT_EQ(logged + 1, logs.size());
    EXPECT_EQ(c.actual, ItemText(kVirusLogDb, logs.back(), "I_Actual_Action"));
    // The stamp goes on a mail that goes on, never on one disposed of.
    if (c.stays) {
      EXPECT_EQ("action case [checked]", ItemText(kMailBoxDb, id, "Subject"));
    }
  }
  // The quarantine copy keeps the attachment and says why it is there.
  std::vector<NOTEID> quarantined = Documents(kQuarantineDb);
  ASSERT_FALSE(quarantined.empty());
  EXPECT_EQ("AB", ItemText(kQuarantineDb, quarantined.back(), "I_Blocktype"));
}

// A MIME mail with a rich-text "Body" beside its parts: a file of the rich
// text that no part holds (what a client set to show Notes bodies opens) is
// checked too, by name and true type; it cannot be taken out of the parts
// alone, so a hit that would remove it acts on the whole mail. Clean files
// of the same shape go on unlogged.
TEST_F(AttachmentFilterTest, FilesOfARichTextBodyBesideThePartsAreChecked) {
  const std::string exe = PeExecutable();
  const struct {
    const char* what;
    const char* name;
    std::string bytes;
    bool hit;
  } cases[] = {
      {"an executable by its name", "run.exe", exe, true},
      {"an executable under a text name, by its true type", "notes.txt", exe, true},
      {"a text file", "notes.txt", kText, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t logged = Documents(kVirusLogDb).size();
    NOTEID id = DepositMime(MimeMail("beside", {{"readme.txt", kText}}));
    {
      auto held = OpenHeld(id);
      NOTEHANDLE note = held->note.get();
      char stored[64] = {0};
      ASSERT_EQ(NOERROR, NSFNoteAttachMemorySA(note, "$FILE", c.name, c.bytes.data(),
                                               static_cast<DWORD>(c.bytes.size()), 0, stored, sizeof stored));
      HCOMPOUNDTEXT body = NULLHANDLE;
      ASSERT_EQ(NOERROR, CompoundTextCreate(note, "Body", &body));
      ASSERT_EQ(NOERROR, CompoundTextAddFileHotspotSA(body, stored, c.name));
      ASSERT_EQ(NOERROR, CompoundTextClose(body, nullptr, nullptr, nullptr, 0));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    }
    KvAttachmentScanner* scanner =
        TypeFilter({List("AttTypeExtensionsList", {"*.exe"}), List("AttTypeRealTypeList", {"7,"})});
    auto held = OpenHeld(id);
    uint16_t outcome = Scan(scanner, held.get());
    std::vector<NOTEID> logs = Documents(kVirusLogDb);
    if (!c.hit) {
      EXPECT_EQ(0, outcome);
      EXPECT_EQ(logged, logs.size());
      continue;
    }
    EXPECT_EQ(KvScanner::kOutcomeQuarantined, outcome);
    EXPECT_FALSE(HasDocument(kMailBoxDb, id));
    ASSERT_EQ(logged + 1, logs.size());
    EXPECT_EQ(c.name, ItemText(kVirusLogDb, logs.back(), "I_Infectfilename"));
  }
}

TEST_F(AttachmentFilterTest, SizeEachTotalAndExceptions) {
  const std::string big(4000, 'x');
  const std::string small(100, 'y');
  struct {
    const char* what;
    const char* choice;
    std::vector<MimeAttachment> files;
    std::vector<KeyValue> extra;
    uint16_t outcome;
    size_t logs;
  } cases[] = {
      {"each: only the big one", "1", {{"a.dat", small}, {"b.dat", big}}, {}, 1, 1},
      {"total over the threshold", "2", {{"a.dat", big}, {"b.dat", small}}, {}, 1, 1},
      {"total of excepted files is 0",
       "2",
       {{"a.dat", big}, {"b.dat", big}},
       {List("AttTypeBlockingExceptions", {"A.DAT", "b.dat"})},
       0,
       0},
      {"each: all below", "1", {{"a.dat", small}}, {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t logged = Documents(kVirusLogDb).size();
    NOTEID id = DepositNotesWith("size case", c.files);
    // 2 KB: "K" multiplies the number.
    KvAttachmentScanner* kilo = SizeFilter("D", c.choice, 2, Merge({Text("AttSizeMultiplier", "K")}, c.extra));
    auto held = OpenHeld(id);
    EXPECT_EQ(c.outcome, Scan(kilo, held.get()));
    EXPECT_EQ(logged + c.logs, Documents(kVirusLogDb).size());
    if (c.logs) {
      EXPECT_EQ(KvI18NMessage::GetMessage(70003), ItemText(kVirusLogDb, Documents(kVirusLogDb).back(), "I_VirusName"));
    }
  }
}

TEST_F(AttachmentFilterTest, SizeDelayInsideItsWindowIsNotChecked) {
  NOTEID id = DepositMime(MimeMail("delay window", {{"big.dat", std::string(5000, 'z')}}));
  size_t logged = Documents(kVirusLogDb).size();
  // Every weekday and no time range: the window is open all day, so the
  // mail may go now and the size is not even looked at.
  KvAttachmentScanner* open =
      SizeFilter("S", "1", 10, {List("AttSizeSendDaysRange", {"1", "2", "3", "4", "5", "6", "7"})});
  auto held = OpenHeld(id);
  EXPECT_EQ(0, Scan(open, held.get()));
  EXPECT_EQ(logged, Documents(kVirusLogDb).size());
  // No weekday in the window: the mail waits in the delay database.
  KvAttachmentScanner* closed = SizeFilter("S", "1", 10);
  EXPECT_EQ(5, Scan(closed, held.get()));
  held.reset();
  EXPECT_FALSE(InMailBox(id));
  EXPECT_EQ(1u, Documents(kDelayDb).size());
}

TEST_F(AttachmentFilterTest, FailedActionsLeaveTheMailHeld) {
  struct {
    const char* letter;
    const char* db;  // made unusable
  } cases[] = {{"Q", kQuarantineDb}, {"S", kDelayDb}, {"R", kApprovalDb}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    NOTEID id = DepositMime(MimeMail("failing action", {{"run.exe", PeExecutable()}}));
    ASSERT_EQ(0, unlink((dir_ + "/" + c.db).c_str()));
    ASSERT_EQ(0, mkdir((dir_ + "/" + c.db).c_str(), 0700));  // cannot be opened as a database
    // The mail-level quarantine of a removed part and the whole-mail
    // actions alike.
    KvAttachmentScanner* scanner =
        TypeFilter({List("AttTypeExtensionsList", {"*.exe"}), Text("AttTypeMatchAction", c.letter)});
    auto held = OpenHeld(id);
    EXPECT_EQ(KvScanner::kOutcomeActionFailed, Scan(scanner, held.get()));
    held.reset();
    EXPECT_TRUE(InMailBox(id));
    // Nothing was removed from the stored mail.
    EXPECT_NE(std::string::npos, StoredMime(id).find("run.exe"));
  }
}

TEST_F(AttachmentFilterTest, UnreadableMailIsAHitNeverAPass) {
  const std::string exe = PeExecutable();
  std::string whole = MimeMail("truncated", {{"data.bin", std::string(3000, 'q')}});
  // Cut inside the attachment's base64: no closing boundary, content short.
  std::string truncated = whole.substr(0, whole.size() - 600) + "@@";
  // Cut at the end of a base64 line, before the closing boundary: every part
  // the note stores parses and decodes without damage, only the whole mail
  // shows the attachment cut short.
  std::string cutAtLineEnd = whole.substr(0, whole.size() - strlen("--b0--\r\n"));
  std::string partial =
      "From: alice@acme.example\r\nTo: bob@acme.example\r\nSubject: part 1\r\nMIME-Version: 1.0\r\n"
      "Content-Type: message/partial; id=\"abc@acme\"; number=1; total=2\r\n\r\n"
      "Content-Type: application/octet-stream; name=\"evil.exe\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      Base64(exe.substr(0, 200));
  struct {
    const char* what;
    std::string source;
    const char* letter;
    uint16_t outcome;
  } cases[] = {
      {"truncated, block", truncated, "B", 2},
      {"truncated, delete removes the damaged part", truncated, "D", 1},
      {"cut at a line end, block", cutAtLineEnd, "B", 2},
      {"cut at a line end, delete removes the part cut short", cutAtLineEnd, "D", 1},
      {"partial mail, block", partial, "B", 2},
      {"partial mail, delete quarantines it whole", partial, "D", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t logged = Documents(kVirusLogDb).size();
    NOTEID id = DepositMime(c.source);
    ASSERT_NE(0u, id);
    // Only .pdf files are blocked: nothing here would be a hit by name.
    KvAttachmentScanner* scanner =
        TypeFilter({List("AttTypeExtensionsList", {"*.pdf"}), Text("AttTypeMatchAction", c.letter)});
    auto held = OpenHeld(id);
    EXPECT_EQ(c.outcome, Scan(scanner, held.get()));
    std::vector<NOTEID> logs = Documents(kVirusLogDb);
    ASSERT_EQ(logged + 1, logs.size());
    EXPECT_EQ(KvI18NMessage::GetMessage(70042), ItemText(kVirusLogDb, logs.back(), "I_VirusName"));
  }
}

// Names of encrypted members are still matched. Content the engine cannot
// unpack is the rule's unscannable-file matter: with the rule's virus filter
// on, that filter owns the verdict; otherwise the reason's switch and action
// decide (a password-protected archive the rule passes, passes).
TEST_F(AttachmentFilterTest, ArchivesThatCannotBeUnpackedFollowTheRulesUnscannableSettings) {
  const std::string exe = PeExecutable();
  const std::string lockedExe = MakeArchive({{"evil.exe", exe}}, ArchiveKind::kZip, "secret");
  const std::string lockedText = MakeArchive({{"notes.txt", kText}}, ArchiveKind::kZip, "secret");
  struct {
    const char* what;
    std::string archive;
    std::vector<KeyValue> unscan;
    bool virusFilterOn;
    int cause;
  } cases[] = {
      {"encrypted member matched by its name", lockedExe, {}, false, 70004},
      {"encrypted member of an unlisted name, no unscannable settings", lockedText, {}, false, 0},
      {"password reason on, action pass",
       lockedText,
       {Text("PasswordEnabled", "Y"), Text("PasswordAction", "P")},
       false,
       0},
      {"password reason on, action block",
       lockedText,
       {Text("PasswordEnabled", "Y"), Text("PasswordAction", "B")},
       false,
       70042},
      {"password reason off", lockedText, {Text("PasswordEnabled", "N"), Text("PasswordAction", "B")}, false, 0},
      {"the virus filter owns it", lockedText, {Text("PasswordEnabled", "Y"), Text("PasswordAction", "B")}, true, 0},
      {"plain archive of unlisted files", MakeArchive({{"notes.txt", kText}}, ArchiveKind::kZip), {}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t logged = Documents(kVirusLogDb).size();
    NOTEID id = DepositMime(MimeMail("archive case", {{"bundle.zip", c.archive}}));
    KvRegKey* rule = Key("rule", {});
    AddValues(rule, c.unscan, "UnscanFile");
    AddValues(rule, {Text("Enabled", c.virusFilterOn ? "Y" : "N")}, "VirusScan");
    scanners_.emplace_back(new KvAttachmentScanner());
    KvAttachmentScanner* scanner = static_cast<KvAttachmentScanner*>(scanners_.back().get());
    ASSERT_EQ(0, scanner->LoadSettings(
                     local_, rule,
                     Key("filter", {Text("AttTypeEnabled", "Y"), Text("AttTypeBlockingChoice", "1"),
                                    List("AttTypeExtensionsList", {"*.exe"}),
                                    Text("AttTypeBlockingCompressedEnabled", "Y"), Text("AttTypeMatchAction", "B")})));
    auto held = OpenHeld(id);
    EXPECT_EQ(c.cause ? 2 : 0, Scan(scanner, held.get()));
    ASSERT_EQ(logged + (c.cause ? 1 : 0), Documents(kVirusLogDb).size());
    if (c.cause) {
      EXPECT_EQ(KvI18NMessage::GetMessage(c.cause),
                ItemText(kVirusLogDb, Documents(kVirusLogDb).back(), "I_VirusName"));
    }
  }
}

TEST_F(AttachmentFilterTest, ReplacementNoticeIsNotCheckedAgain) {
  NOTEID id = DepositNotesWith("twice", {{"run.exe", PeExecutable()}});
  // Choice 0 makes every attachment a hit, the notice included, unless it
  // is recognised as the notice this mail's scan put there.
  KvAttachmentScanner* scanner = TypeFilter({Text("AttTypeBlockingChoice", "0")});
  auto held = OpenHeld(id);
  EXPECT_EQ(1, Scan(scanner, held.get()));
  size_t logged = Documents(kVirusLogDb).size();
  EXPECT_EQ(0, Scan(scanner, held.get()));
  EXPECT_EQ(logged, Documents(kVirusLogDb).size());
}

TEST_F(AttachmentFilterTest, LoadSettingsBuildsUpperCaseCommaLists) {
  KvAttachmentScanner* scanner = TypeFilter({List("AttTypeExtensionsList", {"*.exe", "", "Setup*", "*.Com", "a?c.doc"}),
                                             List("AttTypeBlockingExceptions", {"ok.exe", "Fine.Bat"}),
                                             List("AttTypeRealTypeList", {"7,", "4045,1", "bad"})});
  EXPECT_STREQ(",EXE,COM,", scanner->ExtensionList());
  EXPECT_STREQ(",SETUP*,A?C.DOC,", scanner->NameList());
  EXPECT_STREQ(",OK.EXE,FINE.BAT,", scanner->ExceptionList());
  ASSERT_EQ(2u, scanner->Settings().realTypes.size());
  EXPECT_EQ(-1, scanner->Settings().realTypes.front()->subtype);
  EXPECT_EQ(1, scanner->Settings().realTypes.back()->subtype);

  // Entries that would overflow a list are dropped; later ones still go in.
  std::string longName(1100, 'N');
  KvAttachmentScanner* full = TypeFilter({List("AttTypeExtensionsList", {"*.exe", longName, "*.bat", "short"})});
  EXPECT_STREQ(",EXE,BAT,", full->ExtensionList());
  EXPECT_STREQ(",SHORT,", full->NameList());

  // Type check off: both lists stay unread; a missing filter key loads nothing.
  KvAttachmentScanner* off = Loaded<KvAttachmentScanner>({Text("AttTypeEnabled", "N"), Text("AttSizeEnabled", "Y")});
  EXPECT_STREQ(",,", off->ExtensionList());
  KvAttachmentScanner unloaded;
  EXPECT_EQ(KV_SCAN_ERR_NO_FILTER_KEY, unloaded.LoadSettings(local_, nullptr, nullptr));
  EXPECT_FALSE(unloaded.IsLoaded());
}

}  // namespace

class AttachmentQuarantineWholeTest : public AttachmentFilterTest {
 protected:
  AttachmentQuarantineWholeTest() : AttachmentFilterTest() {}
  void SetUp() override {
    AttachmentFilterTest::SetUp();
    std::ofstream(dir_ + "/notes.ini", std::ios::app) << "ZRNAttQuarMail=1\n";
  }
};

TEST_F(AttachmentQuarantineWholeTest, QuarantinedAttachmentTakesTheWholeMail) {
  NOTEID id = DepositMime(MimeMail("whole", {{"run.exe", PeExecutable()}}));
  KvAttachmentScanner* scanner =
      TypeFilter({List("AttTypeExtensionsList", {"*.exe"}), Text("AttTypeMatchAction", "Q")});
  auto held = OpenHeld(id);
  EXPECT_EQ(3, Scan(scanner, held.get()));
  held.reset();
  EXPECT_FALSE(InMailBox(id));
  ASSERT_EQ(1u, Documents(kQuarantineDb).size());
  std::vector<NOTEID> logs = Documents(kVirusLogDb);
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ("NT", ItemText(kVirusLogDb, logs.back(), "I_OrgNoteID").substr(0, 2));
}

TEST_F(AttachmentFilterTest, AdministratorIsToldWhatWasFoundAndDone) {
  KvRegKey* policy = Key("policy", {List("AllMailRecipients", {"CN=Ann Admin/O=Acme"})});
  KvRegKey* rule = Key("rule", {});
  AddValues(rule,
            {Text("AdminSubject", "%MATCHING_FILTER%: %SUBJECT%"), Text("AdminBody", "%ADMIN_FILTER_INFORMATION%")},
            "Notify");
  KvRegKey* filterNotify = Key("notify", {Number("AdminNotifyEnabled", 1)});
  NOTEID id = DepositMime(MimeMail("tell me", {{"run.exe", PeExecutable()}, {"keep.txt", kText}}));
  std::vector<NOTEID> before = Documents(kMailBoxDb);
  KvAttachmentScanner* scanner = TypeFilter({List("AttTypeExtensionsList", {"*.exe"})});
  auto held = OpenHeld(id);
  held->handle.SetEffectivePolicy(policy);
  held->handle.SetRulePolicy(rule);
  held->handle.SetFilterPolicy(filterNotify);
  EXPECT_EQ(1, Scan(scanner, held.get()));
  // What the task does once the filters are done with the mail.
  held->handle.SendNotification(held->get(), 0);
  EXPECT_EQ(0, held->handle.SendNotificationAll());
  std::vector<NOTEID> after = Documents(kMailBoxDb);
  ASSERT_EQ(before.size() + 1, after.size());
  NOTEID notice = after.back();
  EXPECT_EQ(std::string(KvI18NMessage::GetMessage(70002)) + ": tell me", ItemText(kMailBoxDb, notice, "Subject"));
  std::string body = RichBody(notice);
  EXPECT_NE(std::string::npos, body.find(std::string("run.exe: ") + KvI18NMessage::GetMessage(70004) + ", " +
                                         KvI18NMessage::GetMessage(70021)))
      << body;
  EXPECT_EQ(std::string::npos, body.find("keep.txt")) << body;
}

TEST_F(AttachmentFilterTest, EmbeddedObjectsOfANotesMail) {
  struct {
    const char* letter;
    uint16_t outcome;  // a removed object leaves the outcome as it is
    bool objectLeft;
  } cases[] = {{"D", 0, false}, {"B", 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    size_t logged = Documents(kVirusLogDb).size();
    NOTEID id = DepositNotesWith("embedded", {});
    auto held = OpenHeld(id);
    std::string storage = WriteFile("sheet.bin", "embedded sheet storage");
    OLE_GUID clsid = {7, 8, 9, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(NOERROR, NSFNoteAttachOLE2Object(held->note.get(), storage.c_str(), "EXT1", 0, "Sheet", "Body", &clsid, 2,
                                               0, 0, 4));
    // Choice 1 with the embedded switch on: every embedded object is a hit.
    KvAttachmentScanner* scanner =
        TypeFilter({Text("AttTypeEmbeddedEnabled", "Y"), Text("AttTypeMatchAction", c.letter)});
    EXPECT_EQ(c.outcome, Scan(scanner, held.get()));
    std::vector<NOTEID> logs = Documents(kVirusLogDb);
    ASSERT_EQ(logged + 1, logs.size());
    EXPECT_EQ(KvI18NMessage::GetMessage(70032), ItemText(kVirusLogDb, logs.back(), "I_Infectfilename"));
    EXPECT_EQ(KvI18NMessage::GetMessage(70005), ItemText(kVirusLogDb, logs.back(), "I_VirusName"));
    if (c.objectLeft) continue;
    KvOleObjs objects;
    EXPECT_EQ(NOERROR, held->mail.GetOleObjs(&objects));
    EXPECT_EQ(0u, objects.GetCount());
  }
}

TEST_F(AttachmentFilterTest, SinglePartMailWhoseBodyIsTheFile) {
  // The whole mail is one MIME part: it is read behind a leading CR LF and
  // parsed to its last byte.
  std::string source =
      "From: alice@acme.example\r\nTo: bob@acme.example\r\nSubject: single\r\nMIME-Version: 1.0\r\n"
      "Content-Type: application/octet-stream; name=\"evil.EXE\"\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"evil.EXE\"\r\n\r\n" +
      Base64(PeExecutable());
  NOTEID id = DepositMime(source);
  KvAttachmentScanner* scanner =
      TypeFilter({List("AttTypeExtensionsList", {"*.exe"}), Text("AttTypeMatchAction", "B")});
  auto held = OpenHeld(id);
  EXPECT_EQ(2, Scan(scanner, held.get()));
  held.reset();
  EXPECT_FALSE(InMailBox(id));
  std::vector<NOTEID> logs = Documents(kVirusLogDb);
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ("evil.EXE", ItemText(kVirusLogDb, logs[0], "I_Infectfilename"));
}
