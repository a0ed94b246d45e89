// The product databases of a fresh installation: runs "domsim setup" into a
// temporary folder and checks every product database against what the
// configuration loader and the tasks look up: the forms, views and help notes,
// the shipped default documents with their UNIDs, the kind of every item the
// loader reads (as the configuration model defines them), the references
// between documents, the true-file-type groups and the lists.
#include <gtest/gtest.h>

#include <fstream>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "notes/formula.h"
#include "notes/idtable.h"
#include "notes/nif.h"
#include "notes/nls.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/osmem.h"
#include "notes/runtime.h"
#include "notes_handles.h"

namespace domsim {
namespace {

// One item as read back: its data type and its entries as text (numbers
// printed with %g).
struct ReadItem {
  // Zero until NSFItemInfo fills it in. A zero matches none of the kinds that TypeOfKind knows.
  WORD type = 0;
  // Filled for texts, text lists and numbers only. An item of another type, such as a time range,
  // keeps this empty, so a test can check that it exists and what type it has, but not its value.
  std::vector<std::string> entries;
};

// A note copied into plain memory. The tests work on these copies, so they can compare notes
// across databases without holding a database or note handle open.
struct ReadNote {
  NOTEID id = 0;
  WORD noteClass = 0;
  std::string unid;
  // Keyed in lower case because item names are not case sensitive in Notes. If a note has several
  // items of one name, they share one entry here.
  std::map<std::string, ReadItem> items;  // by lower-case name

  // Returns a pointer into the map, valid as long as the note itself. A null result means that the
  // item is missing, which Text and List cannot tell apart from an item without entries.
  const ReadItem* Item(const std::string& name) const {
    std::string key = ToLower(name);
    auto found = items.find(key);
    return found == items.end() ? nullptr : &found->second;
  }
  // First entry only. A missing item, an empty list and an item of an unread type all give an
  // empty string, so a test that cares about the difference has to ask Item first. Numbers come
  // back in their printed form, for example "3".
  std::string Text(const std::string& name) const {
    const ReadItem* item = Item(name);
    return item && !item->entries.empty() ? item->entries[0] : "";
  }
  // A copy of all entries. A missing item gives an empty list, so a loop over the result then
  // checks nothing; where references are mandatory the tests assert the size first.
  std::vector<std::string> List(const std::string& name) const {
    const ReadItem* item = Item(name);
    return item ? item->entries : std::vector<std::string>();
  }
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 0x7F would be where char is signed.
  static std::string ToLower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
};

// Callback for NSFItemScan that gathers the item names into the vector passed as context. The name
// comes with a length and not as a terminated string, so both are used. Returning NOERROR keeps
// the scan going; any other status would end it early.
STATUS CollectItem(WORD, WORD, char* name, WORD nameLength, void*, DWORD, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(name, nameLength);
  return NOERROR;
}

// Every live note of a database, all classes.
std::vector<ReadNote> ReadDatabase(const std::string& path) {
  // Stays empty when the database cannot be opened or its note table cannot be built. There is no
  // separate error, so callers that need the database check that the result is not empty.
  std::vector<ReadNote> notes;
  DbGuard db;
  if (db.Open(path) != NOERROR) return notes;
  // A zero start time puts no lower limit on the modification time, so the table covers the whole
  // database and not just recent changes. The end time is only an output of the call and is not
  // used afterwards.
  TIMEDATE since = {{0, 0}}, until;
  DHANDLE table = NULLHANDLE;
  if (NSFDbGetModifiedNoteTable(db.get(), NOTE_CLASS_ALL, since, &until, &table) != NOERROR) return notes;
  DWORD id = 0;
  // IDScan takes the previous ID from the same variable it writes the next one to. The first call
  // has to pass TRUE to start at the beginning, and the loop must not change the ID in between.
  for (BOOL first = TRUE; IDScan(table, first, &id); first = FALSE) {
    // The table of modified notes also lists deletion stubs, marked with this bit. They have no
    // items and cannot be opened as notes.
    if (id & RRV_DELETED) continue;
    NoteGuard note;
    // A note that fails to open is left out and the others are still read, so a loss shows up in
    // the tests as a missing document or a wrong count.
    if (note.Open(db.get(), id) != NOERROR) continue;
    ReadNote read;
    read.id = id;
    NSFNoteGetInfo(note.get(), _NOTE_CLASS, &read.noteClass);
    // The originator ID begins with the two time values that make up the UNID, which is why its
    // address can be passed on as a UNID below.
    ORIGINATORID oid;
    NSFNoteGetInfo(note.get(), _NOTE_OID, &oid);
    // Room for 32 hexadecimal digits and the terminator.
    char unid[33];
    NSFUnidToText(reinterpret_cast<UNID*>(&oid), unid);
    read.unid = unid;
    // The names are collected first and the items looked up afterwards, so the scan callback stays
    // free of further calls on the note.
    std::vector<std::string> names;
    NSFItemScan(note.get(), CollectItem, &names);
    for (const std::string& name : names) {
      ReadItem item;
      // Only the data type is wanted here; the null arguments skip the item's block, value block
      // and value length.
      NSFItemInfo(note.get(), name.c_str(), static_cast<WORD>(name.size()), nullptr, &item.type, nullptr, nullptr);
      // Single texts and text lists go through the same call. A single text ends up as a list of
      // one entry, which is what lets Text and List serve both types.
      if (item.type == TYPE_TEXT || item.type == TYPE_TEXT_LIST) {
        item.entries = note.TextList(name.c_str());
      } else if (item.type == TYPE_NUMBER) {
        // The number is kept as text so that all entries have one type. With %g a whole number
        // prints without decimals: 9.0 becomes "9" and 0.5 stays "0.5". From seven digits on the
        // text is rounded, 1234567 giving "1.23457e+06", so this suits small numbers only.
        NUMBER number = 0;
        NSFItemGetNumber(note.get(), name.c_str(), &number);
        char text[32];
        std::snprintf(text, sizeof text, "%g", number);
        item.entries.push_back(text);
      }
      // Stored for every type, also for those whose entries stay empty, because the kind check
      // needs the type alone.
      read.items[ReadNote::ToLower(name)] = item;
    }
    notes.push_back(read);
  }
  // The table was allocated for the caller and has to be released here. The loop leaves only
  // through its condition, so each run that got a table reaches this line.
  IDDestroyTable(table);
  return notes;
}

// Item kinds as the configuration model reads them.
WORD TypeOfKind(const std::string& kind) {
  if (kind == "T") return TYPE_TEXT;
  if (kind == "TL") return TYPE_TEXT_LIST;
  if (kind == "N") return TYPE_NUMBER;
  if (kind == "TR") return TYPE_TIME_RANGE;
  if (kind == "Time") return TYPE_TIME;
  // An unknown abbreviation gives zero. No text, number or time item has that type, so a mistyped
  // kind in the table fails the test instead of passing unnoticed.
  return 0;
}

// Which document carries which items. Documents are named by a letter:
// L LocalSettings, H HGAgentSettings, Z ZELKsetting, O OnDemandUpdate,
// D OnDemand, P Policy, R ReplicationConfiguration, S PrescheduledConfiguration,
// U PatternUpdate, M MailConfiguration, C AdvContentFilter, E Expression,
// F form_ActiveAdvDLPFilter, A the active DLP filter, t template,
// d dictionary, e entity. A text list is accepted where a text is read
// (the loader reads it joined), never the other way round.
struct ItemGroup {
  // One character per form, looked up with strchr. Case matters: "D" is OnDemand while "d" is
  // dictionary, and "E" is Expression while "e" is entity.
  const char* documents;
  // Appears only in the failure trace, to show which group an item belongs to.
  const char* what;
  // Entries are split at blanks. Long lists are written as several adjacent string literals that
  // the language joins without a separator, so each piece but the last has to end in a blank;
  // otherwise two entries would run together into one wrong name.
  const char* items;  // "Name:Kind ..."
};

// The groups overlap on purpose: a document has to satisfy every group that has its letter. The
// letters "DSM" of the content filter, for example, cover OnDemand, PrescheduledConfiguration and
// MailConfiguration, and the variants for "M" and "DS" then add what differs between mail and
// databases. Item names must be spelled as they are stored, apart from upper and lower case.
const ItemGroup kItemGroups[] = {
    {"LHZOPDRSUMCEFAtde", "identifier", "DocID:T"},
    {"LHZP", "choice by server", "Server:T DefaultRule:T"},
    {"L", "local settings",
     "SSDocID:T DetachTemp:T ZRSCANMEMKVMSCAN:N ZRSCANMEMDBSCAN:N ZRSCANMEMREPSCAN:N ZRSCANMEMPSCAN:N UseProxy:T "
     "Protocol:T ProxyAddress:T ProxyPort:T ProxyUserName:T ProxyPassword:T OutputVirusFound:TL "
     "OutputReadNewConfig:TL OutputNewComDownload:T OutputNewComDeploy:T TaskMonitoringNotifyYN:T "
     "TaskMonitoringSendTo:TL TaskMonitoringSubject:T TaskMonitoringMessage:T ZRCharset:T ThreadsMailScan:N "
     "ThreadsRepScan:N ThreadsManScan:N DomainList:TL ServerList:TL TrustedServerList:TL ZRStopmail:T "
     "ExcludeTask:TL QRPXSendTo:TL QRPXOnNtf:T QRPXOnMessage:T QRPXOffNtf:T QRPXOffMessage:T QRPXProxyType:T "
     "QRPXProxyProtocol:T QRPXProxyAddress:T QRPXProxyPort:T QRPXProxyUserName:T QRPXProxyPassword:T "
     "fld_GreyMailGatewayAddressList:TL fld_NotifyAdminIPOmit:T fld_notifyAdminIPOmitSubject:T "
     "fld_notifyAdminIPContent:T fld_numberOfDays:N REPLACED_NAME_PREFIX:T ReplacedFileContents:T"},
    {"H", "management agent",
     "HGEnable:T HGServer:T HGPort:T HGHttps:T HGUser:T HGPassword:T UseProxy:T Useotherproxy:T Protocol:T "
     "ProxyAddress:T ProxyPort:T ProxyUserName:T ProxyPassword:T"},
    {"Z", "sandbox server", "ZELKEnable:T ZELKServer:T ZELKPort:T APIKey:T MaxWaittime:T ActionOnUnanalyzed:T"},
    {"OU", "update",
     "Components:TL ProgramApply:T OS:TL UpdateSource:T PXServer:T PXEdit:T PXUser:T PXPassword:T UseProxy:T "
     "Useotherproxy:T Protocol:T ProxyAddress:T ProxyPort:T ProxyUserName:T ProxyPassword:T PatternAdminYN:T "
     "SpyWareAdminYN:T QuillnetAdminYN:T SpamAdminYN:T DelvaEngineAdminYN:T SpamruleAdminYN:T SEngineAdminYN:T "
     "APTAdminYN:T ProgramAdminYN:T TemplateAdminYN:T Message:T FailureAdminYN:T FailureNumber:N "
     "FailureMessagesAdmin:T"},
    {"O", "manual update", "SendTo:TL"},
    {"U", "scheduled update rule",
     "ApplyOn:T Server:T MaxPatternFiles:N MaxScanEngines:N AgentSignature:T WeekDays:TL Schedule:TR Interval:N"},
    {"DS", "database scan", "IncScanYNBuf:T Duration:N"},
    {"S", "scheduled scan rule", "WeekDays:TL Schedule:TR ScanConditions:TL RescanDays:N ApplyOn:T Server:T"},
    {"RSUM", "rule", "RefPolicy:TL ActiveRule:T Name:T Number:N"},
    {"M", "mail rule",
     "NotProcessNextRule:T AllSender:T MailSenderInclude:TL MailSenderIncludeAddress:TL MailSenderExclude:TL "
     "MailSenderExcludeAddress:TL Combination:T AllRecipients:T MailRecipientInclude:TL "
     "MailRecipientIncludeAddress:TL MailRecipientExclude:TL MailRecipientExcludeAddress:TL ActionBlockAlways:T "
     "ActionLowPriority:T ActionTimeRange:T TimeRangeDays:TL DelayRange:TR BasicsNotifyYN:T SubjectBasics:T "
     "BodyBasics:T"},
    {"P", "policy",
     "Name:T ReturnUserAdress:T SametimeServerAddress:T ReturnSametimeUser:T ReturnSametimePassword:T Specified:T "
     "SendTo:TL SendToST:TL VirusSendTo:TL APTSendTo:TL VirusSendToST:TL UnscannedSendTo:TL UnscannedSendToST:TL "
     "MessageSizeSendTo:TL MessageSizeSendToST:TL AttachmentSendTo:TL AttachmentSendToST:TL ContentSendTo:TL "
     "ContentSendToST:TL DLPSendTo:TL DLPSendToST:TL ZQVSendTo:TL ZQVSendToST:TL fld_GrayMailSendTo:TL "
     "fld_GrayMailSentToST:TL ScriptSendTo:TL ScriptSendToST:TL UpdateSendTo:TL UpdateSendToST:TL "
     "TrustedServerList:TL ScanEnableRepscan:T ScanEnablePScan:T ScheduledUpdate:T ActiveDeploy:T Components:TL "
     "MaxPatternFiles:N MaxScanEngines:N ScanEnableKvmscan:T MailSplittingYN:T EUQEnable:T"},
    {"P", "anti-spam",
     "EnableAntiSpam:T AntispamThreshold:T ActionOnSpam:T SpamStampYN:T SpamSubject:T ExceptionApprove:T "
     "ApprovedSenders:TL ExceptionBlock:T BlockedSenders:TL EUQRange:T EUQGroup:TL"},
    {"PDS", "web reputation (ZQV)",
     "ZQVScanMethod:T AllowExternalQuery:T DelvaEnable:T DelvaThreshold:T ZQVMailBodyEnabled:T ZQVMailAttaEnabled:T "
     "ActionOnUrl:T ActionOnUrl_91:T ActionOnUrl_93:T DeleteAttaWhenOnlyAttaViolate:T UrlStampYN:T UrlSubject:T "
     "EnableApproveURL:T ApprovedURLs:TL ZQVMailSMTPOnly:T DetectedZQVAdmin:T DetectedZQVInternal:T "
     "DetectedZQVExternal:T DetectedZQVOwner:T ZQVAdminYN:T ZQVSenderYN:T ZQVRecipientYN:T ZQVSenderExternalYN:T "
     "ZQVRecipientExternalYN:T ZQVOwnerYN:T ZQVDisableNotificationAdminYN:T"},
    {"PDRS", "notification, owner variant",
     "MessagesAdministrator:T NotificationBodyAdministrator:T MessagesOwner:T NotificationBodyOwner:T"},
    {"PM", "notification, mail variant",
     "MessagesAdministrator:T NotificationBodyAdministrator:T MessagesInternal:T NotificationBody:T "
     "MessagesExternal:T NotificationBodyExternal:T"},
    {"DS", "database, include and exclude",
     "SelectReplication:T DatabasesMailUser:TL DatabaseDirectoriesInclude:TL ScanDirsRecursive:T "
     "DatabasesInclude:TL DBLISTSINCLUDE:TL DatabaseDirectoriesExclude:TL DatabasesExclude:TL DBLISTSEXCLUDE:TL"},
    {"R", "database, real-time", "SelectReplication:T DatabaseDirectories:TL DBLISTS:TL"},
    {"DRSM", "virus scan",
     "EnableVirusScan:T FileTypeSet:T FileExtensions:TL RealTypeExclude:TL FileExtensions3:TL CompressedScan:T "
     "ZipCleaningYN:T OleScan:T Quillnet:T MacroStrip:T ActionOnMacros:T MacroOption:T HeuristicLevel:T "
     "ActiveAction:T ActiononVirus:T ActionOnNonClean:T MassMailingYN:T actionvirustypemassmailing:T JokeYN:T "
     "actionvirustypejoke:T TrojanYN:T actionvirustypeworm:T NotifyforAnyVirus:T NotifyVirusAction:TL AdminYN:T "
     "DetectedVirusAdmin:T"},
    {"M", "virus scan, mail variant",
     "ADWareYN:T ActionvirustypeADWare:T SPYWareYN:T ActionvirustypeSPYWare:T DialersYN:T "
     "Actionvirustypedialers:T HackingToolsYN:T Actionvirustypehackingtool:T RemoteAccessToolsYN:T "
     "Actionvirustyperatool:T PWCrackingAppYN:T ActionvirustypePWcrackingapp:T SenderInternalYN:T "
     "RecipientInternalYN:T DetectedVirusInternal:T SenderExternalYN:T RecipientExternalYN:T "
     "DetectedVirusExternal:T RecipientSubject:T MessagesMacroStrip:T StampSignedYN:T MessagesNotInfected:T "
     "MessagesNotInfectedBody:T SenderInternalZELK:T RecipientInternalZELK:T SenderExternalZELK:T "
     "RecipientExternalZELK:T DetectedZELKInternal:T DetectedZELKExternal:T ZELKRecipientSubject:T InsertSubfix:T"},
    {"DM", "virus scan, exploits and sandbox level", "ExploitsYN:T ActionvirustypeExploits:T ScanLevel:T"},
    {"DRS", "virus scan, owner variant", "RecipientYN:T DisableNotificationAdminYN:T DetectedVirusOwner:T"},
    {"DSM", "virus scan, sandbox",
     "EnableZELKScan:T ActionOnZELKScan:T AdminZELK:T DetectedZELKAdmin:T EnableModeSetting:T MailDirections_ZELK:T "
     "FileRecommended_FILETYPE:T FileSpecified_PLOM:T FileSpecified_Macro:T FileSpecified_SCRIPT:T "
     "FileSpecified_EXE:T FileSpecified_FILETYPE:T RealTypeIncludeZELK:TL Security_Level_ZELK:T "
     "GroupIncludeZELK:TL"},
    {"DS", "virus scan, sandbox owner variant", "ZELKOwnerYN:T ZELKDisableNotificationAdminYN:T DetectedZELKOwner:T"},
    {"DRSM", "Notes script scan",
     "EnableScriptScan:T FormulaList:TL CommandList:TL scriptlist:TL URLList:TL StoredFormType:T "
     "ActionOnStoredForm:T RichTextType:T ActionOnRichText:T SignerExceptions:TL SBSAdminYN:T "
     "DetectedScriptAdmin:T SPopWarningYN:T MessageScript:T"},
    {"DRS", "Notes script scan, owner variant", "SBSOwnerYN:T SBSDisableNotificationAdminYN:T DetectedScriptOwner:T"},
    {"M", "Notes script scan, mail variant",
     "SBSSenderYN:T SBSRecipientYN:T DetectedScriptInternal:T SBSSenderExternalYN:T SBSRecipientExternalYN:T "
     "DetectedScriptExternal:T SBSSubject:TL SBSBody:TL"},
    {"DRSM", "unscannable files",
     "USMaxExtractYN:T USMaxFileSize:N USActionMaxExtract:T USMaxCompressedYN:T USMaxCompressionLevel:N "
     "USActionMaxCompressed:T USPasswordYN:T USActionPassword:T USOtherYN:T USActionOther:T USAdminYN:T "
     "DetectedUnscannedAdmin:T"},
    {"DRS", "unscannable files, owner variant",
     "USEncryptedYN:T USActionEncrypted:T USOwnerYN:T USDisableNotificationAdminYN:T DetectedUnscannedOwner:T"},
    {"M", "unscannable files, mail variant",
     "USSenderYN:T USRecipientYN:T DetectedUnscannedInternal:T USSenderExternalYN:T USRecipientExternalYN:T "
     "DetectedUnscannedExternal:T USStampYN:T USSubject:T"},
    {"M", "message filter",
     "EnableMessageFilter:T MessageSizeYN:T Compare:T Limits:N Multiplier:T ActionOnMessageSize:T "
     "TimeRangeDaysMailSize:TL TimeMailSize:TR USEncryptedWithinYN:T USActionEncryptedWithin:T "
     "USEncryptedInboundYN:T USActionEncryptedInbound:T USEncryptedOutboundYN:T USActionEncryptedOutbound:T "
     "USPartialYN:T USActionPartial:T BlockCommonAdminYN:T DetectedCommonMessageAdmin:T BlockCommonSenderYN:T "
     "BlockCommonRecipientYN:T DetectedCommonMessageInternal:T BlockCommonSenderExternalYN:T "
     "BlockCommonRecipientExternalYN:T DetectedCommonMessageExternal:T EncryptYN:T MessagesEncrypt:T "
     "USMailCharsetYN:T USActionMailCharset:T MailCharset:TL"},
    {"DRSM", "attachment filter",
     "EnableAttachmentBlocking:T AttbySizeYN:T AttSelect:T AttCompare:T AttLimits:N AttMultiplier:T "
     "ActionOnAttachmentSize:T TimeRangeDaysAttSize:TL TimeAttSize:TR AttbyTypeYN:T RealTypeHelp1:T "
     "RealTypeHelp2:TL RealTypeHelp3:T UserFileType:TL FileBlockingWithingCompressed:T RealTypeBlock:TL "
     "GroupNumber:TL ActionOnAttachment:T FileBlockingExceptions:TL BlockAttachAdminYN:T "
     "DetectedAttachmentAdmin:T"},
    {"M", "attachment filter, mail variant",
     "BlockAttachSenderYN:T BlockAttachRecipientYN:T DetectedAttachmentInternal:T BlockAttachSenderExternalYN:T "
     "BlockAttachRecipientExternalYN:T DetectedAttachmentExternal:T AttachRecipientSubject:T AttachBlockMessage:T"},
    {"DRS", "attachment filter, database variant",
     "BlockAttachOwnerYN:T AttachDisableNotificationAdminYN:T DetectedAttachmentOwner:T"},
    {"DSM", "content filter",
     "EnableContentFilter:T ActionOnContentFilter:T DeleteAttaWhenOnlyAttaTrigCF:T ContentAdminYN:T "
     "DetectedContentAdmin:T Description:T"},
    {"M", "content filter, mail variant",
     "ContentSenderYN:T ContentRecipientYN:T DetectedContentInternal:T ContentSenderExternalYN:T "
     "ContentRecipientExternalYN:T DetectedContentExternal:T"},
    {"DS", "content filter, database variant",
     "ContentOwnerYN:T ContenDisableNotificationAdminYN:T DetectedContentOwner:T"},
    {"DSM", "DLP filter",
     "EnableDLPFilter:T ActionOnDLPFilter:T DeleteAttaWhenOnlyAttaTrigDLP:T DLPAdminYN:T DetectedDLPAdmin:T "
     "DLPExceptions:T"},
    {"M", "DLP filter, mail variant",
     "DLPSenderYN:T DLPRecipientYN:T DetectedDLPInternal:T DLPSenderExternalYN:T DLPRecipientExternalYN:T "
     "DetectedDLPExternal:T"},
    {"DS", "DLP filter, database variant",
     "DLPOwnerYN:T DLPDisableNotificationAdminYN:T DetectedDLPOwner:T fld_scanDocumentsType:T fld_scanForms:TL"},
    {"M", "redirect and disclaimer",
     "RedirectSendTo:TL RedirectSubjectApproved:T RedirectSubjectRejected:T DisclaimerYN:T DisclaimerSignedYN:T "
     "DisclaimerPlace:T DisclaimerName:T DisclaimerSubject:T Disclaimer:TL"},
    {"RM", "time scope", "TimeEffective:T TimeNegate:T Weekdays:TL Schedule:TR TimeZone:T"},
    {"M", "graymail",
     "fld_GreyMailEnable:T fld_GreyMailMMLEnable:T fld_GreyMailMMLAction:T fld_GreyMailMMLStampEnable:T "
     "fld_GreyMailMMLStamp:T fld_GreyMailSocialEnable:T fld_GreyMailSocialAction:T "
     "fld_GreyMailSocialStampEnable:T fld_GreyMailSocialStamp:T fld_GreyMailOthersEnable:T "
     "fld_GreyMailOthersAction:T fld_GreyMailOthersStampEnable:T fld_GreyMailOthersStamp:T"},
    {"C", "content filter document",
     "RefFilter:TL ContentFilterName:T AttachmentAction:T SeverityIndex:N Frequency:N Proximity:N "
     "SelectHeader:TL MailBodyYN:T SelectAttachment:TL Matchall:T"},
    {"E", "expression document", "RefContent:TL Expression:T CaseSensitive:T"},
    {"F", "DLP filter document",
     "RefFilter:TL fld_SelectedActiveDLPID:TL fld_SelectedActiveDLPLogName:TL fld_ActiveDLPDBFilter:T "
     "fld_ActiveDLPFilterName:T"},
    {"A", "active DLP filter document",
     "DLPFilterName:T SelectedTemplates:TL fld_db_rule:T fld_dbscan_scanAttachment:TL "
     "fld_dbscan_scanAllTextField:T SelectHeader:TL MailBodyYN:T SelectAttachment:TL"},
    {"tde", "DLP building block", "name:T pre-defined:T ReferDocs:TL UseDocs:TL"},
    {"t", "template", "display_name:T matchRule:TL matchRuleOperation:TL"},
    {"d", "dictionary", "type:T number:T threshold:T SubNameList:TL SubScoreList:TL SubCaseList:TL"},
    {"e", "entity",
     "caseSensitive:T validator:T minLength:T maxLength:T minLeftRadius:T maxLeftRadius:T maxRightRadius:T "
     "regularExpression:T AlphabetCharset:T"},
};

// Ties each letter of the table above to the form name stored in the "Form" item. The kind check
// walks this list, so a letter has an effect in kItemGroups only if it has a row here, and each
// row needs at least one shipped document in zrconf.nsf.
const struct {
  char letter;
  const char* form;
} kDocumentLetters[] = {
    {'L', "LocalSettings"},
    {'H', "HGAgentSettings"},
    {'Z', "ZELKsetting"},
    {'O', "OnDemandUpdate"},
    {'D', "OnDemand"},
    {'P', "Policy"},
    {'R', "ReplicationConfiguration"},
    {'S', "PrescheduledConfiguration"},
    {'U', "PatternUpdate"},
    {'M', "MailConfiguration"},
    {'C', "AdvContentFilter"},
    {'E', "Expression"},
    {'F', "form_ActiveAdvDLPFilter"},
    {'A', "ActiveAdvDLPFilter"},
    {'t', "template"},
    {'d', "dictionary"},
    {'e', "entity"},
};

// Runs the setup once for the whole suite and shares the result. The tests only read, so their
// order does not matter. They use the copies held in memory for most checks and open the databases
// themselves where an API lookup is what is being tested.
class ProductDatabases : public ::testing::Test {
 protected:
  // The order is fixed: the folder has to exist before the setup fills it, the runtime needs the
  // notes.ini in that folder, and the databases can be read only once the runtime is initialised.
  static void SetUpTestSuite() {
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/domsim_product_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = new std::string(pattern);
    std::string data = *dir_ + "/data";
    // Standard error is merged into standard output, so that the text shown with a failed
    // assertion also contains the error messages of the setup.
    std::string command = std::string(DOMSIM_PROGRAM) + " setup " + data + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    output_ = new std::string;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) *output_ += buffer;
    // The loop above has read up to the end of the output, so the child cannot hang on a full
    // pipe. pclose then waits for it and returns its status; zero means a normal exit with code 0.
    ASSERT_EQ(0, pclose(pipe)) << *output_;
    // An argument that starts with "=" tells the Notes runtime which notes.ini to use. This ties
    // the test process to the data directory just created.
    std::string arg = "=" + data + "/notes.ini";
    char program[] = "producttest";
    // The runtime takes writable strings and a list ended by a null pointer, hence the char array
    // for the program name and the address of the first character of arg. The count of 2 leaves
    // out the final null.
    char* argv[] = {program, &arg[0], nullptr};
    ASSERT_EQ(NOERROR, NotesInitExtended(2, argv));
    databases_ = new std::map<std::string, std::vector<ReadNote>>;
    // The path is relative to the data directory, while the map key is the bare file name. Notes
    // and the helpers built on it therefore take "zrconf.nsf", but DbGuard and ReadDatabase need
    // "zrn/zrconf.nsf".
    for (const char* name : kDatabases) (*databases_)[name] = ReadDatabase(std::string("zrn/") + name);
  }
  static void TearDownTestSuite() {
    // The runtime is shut down before the folder is removed, so it does not lose its files while
    // it is still using them.
    NotesTerm();
    std::system(("rm -rf '" + *dir_ + "'").c_str());
    delete dir_;
    delete output_;
    delete databases_;
  }

  // The map's index operator adds an empty entry for a name it does not know. A misspelled
  // database name therefore looks like a database without notes.
  static const std::vector<ReadNote>& Notes(const std::string& database) { return (*databases_)[database]; }
  // All documents of one form, in the order they were read. The pointers refer to the shared
  // copies, which do not change after the setup, so they stay valid until the suite is torn down.
  static std::vector<const ReadNote*> Documents(const std::string& database, const std::string& form) {
    std::vector<const ReadNote*> found;
    for (const ReadNote& note : Notes(database)) {
      // The mask removes flag bits kept beside the class, such as the one for a default note;
      // without it a flagged note would not compare equal to its class. An empty form name finds
      // the documents that have no "Form" item or an empty one.
      if ((note.noteClass & NOTE_CLASS_ALL) == NOTE_CLASS_DOCUMENT && note.Text("Form") == form) {
        found.push_back(&note);
      }
    }
    return found;
  }
  // Searches notes of every class and compares the text exactly, so the UNID has to be given as 32
  // digits in upper case. Where the form matters, the caller checks it on the result.
  static const ReadNote* ByUnid(const std::string& database, const std::string& unid) {
    for (const ReadNote& note : Notes(database)) {
      if (note.unid == unid) return &note;
    }
    return nullptr;
  }
  // The titles of all design notes of one class. Being a set, it holds a repeated title once, and
  // a note without a title adds an empty string.
  static std::set<std::string> Titles(const std::string& database, WORD noteClass) {
    std::set<std::string> titles;
    for (const ReadNote& note : Notes(database)) {
      if ((note.noteClass & NOTE_CLASS_ALL) == noteClass) titles.insert(note.Text(DESIGN_TITLE_ITEM));
    }
    return titles;
  }

  static constexpr const char* kDatabases[] = {"zrconf.nsf", "zrlists.nsf", "zrftypes.nsf",    "zrvlog.nsf",
                                               "zrquar.nsf", "zrtime.nsf",  "zrnapproved.nsf", "zrnzelk.nsf",
                                               "zrency.nsf", "zrhelp.nsf",  "zrmsg.nsf"};
  // Plain pointers, because the objects are to exist only between SetUpTestSuite and
  // TearDownTestSuite and not for the life of the program.
  static std::string* dir_;
  static std::string* output_;
  static std::map<std::string, std::vector<ReadNote>>* databases_;
};

// Before C++17 a static constexpr array also needs this definition outside the class as soon as
// something refers to the array itself, as the range-based loops over it do.
constexpr const char* ProductDatabases::kDatabases[];
std::string* ProductDatabases::dir_ = nullptr;
std::string* ProductDatabases::output_ = nullptr;
std::map<std::string, std::vector<ReadNote>>* ProductDatabases::databases_ = nullptr;

// Compares what the setup reports with what it leaves on disk: the databases, the two templates,
// the policy files and the message catalogue.
TEST_F(ProductDatabases, SetupNamesEveryDatabaseAndTheDlpPolicyFile) {
  for (const char* name : kDatabases) {
    // The path has to appear in the captured output; the next check confirms that the database
    // named there can be read and holds notes.
    EXPECT_NE(std::string::npos, output_->find(std::string("zrn/") + name)) << name << "\n" << *output_;
    EXPECT_FALSE(Notes(name).empty()) << name;
  }
  EXPECT_NE(std::string::npos, output_->find("zrn/PredefinedDLPPolicy.dat")) << *output_;
  // The configuration template holds the database's notes under their UNIDs;
  // the component store has its template too.
  EXPECT_FALSE(ReadDatabase("zrn/zrency.ntf").empty());
  std::vector<ReadNote> templateNotes = ReadDatabase("zrn/zrconf.ntf");
  // Equal counts alone would not show that the notes are the same. UNIDs are unique within a
  // database, so equal counts together with every UNID being found in the template mean that both
  // hold the same set.
  EXPECT_EQ(Notes("zrconf.nsf").size(), templateNotes.size());
  std::set<std::string> templateUnids;
  for (const ReadNote& note : templateNotes) templateUnids.insert(note.unid);
  for (const ReadNote& note : Notes("zrconf.nsf")) EXPECT_EQ(1u, templateUnids.count(note.unid)) << note.unid;
  EXPECT_EQ(0, access((*dir_ + "/data/zrn/PredefinedDLPPolicy.dat").c_str(), R_OK));
  // The read-me file must not reach the installed folder, so here a failing access is the expected
  // result.
  EXPECT_NE(0, access((*dir_ + "/data/zrn/README.md").c_str(), F_OK));
  // The DLP engine's policy-enum file and its generated policy store.
  EXPECT_EQ(0, access((*dir_ + "/data/kvpeEnum.xml").c_str(), R_OK));
  std::ifstream store(*dir_ + "/data/kvpe.pol", std::ios::binary);
  // An SQLite file starts with this 15-character text and a zero byte. Reading 15 bytes into 16
  // zeroed ones leaves a terminated string. If the file is missing, the header stays empty and the
  // comparison fails.
  char header[16] = {};
  store.read(header, 15);
  EXPECT_STREQ(header, "SQLite format 3");
  // The catalogue texts are still there beside the added help note.
  EXPECT_GT(Documents("zrmsg.nsf", "").size(), 200u);
}

// The help note is looked up by its class through the special note ID, not by a title, so each
// database needs one that is registered as its help note.
TEST_F(ProductDatabases, EveryDatabaseHasItsHelpNoteWithTheBuildStamp) {
  for (const char* name : kDatabases) {
    SCOPED_TRACE(name);
    DbGuard db;
    ASSERT_EQ(NOERROR, db.Open(std::string("zrn/") + name));
    NOTEID id = 0;
    ASSERT_EQ(NOERROR, NSFDbGetSpecialNoteID(db.get(), SPECIAL_ID_NOTE | NOTE_CLASS_HELP, &id));
    NoteGuard help;
    ASSERT_EQ(NOERROR, help.Open(db.get(), id));
    std::string build = help.Text("BuildNumber");
    // Position 0 means that the text starts with this prefix; a match further in would not do.
    EXPECT_EQ(0u, build.find("5.6.1.")) << build;
    // The prefix is six characters long, so the build number starts at offset 6. "5.6.1.3051"
    // gives 3051 and passes, while "5.6.1.3050" is just too low.
    EXPECT_GT(std::atoi(build.c_str() + 6), 3050) << build;
  }
  // The language item is checked on the configuration database alone, which needs its own handle
  // because those in the loop go out of scope with each pass.
  DbGuard conf;
  ASSERT_EQ(NOERROR, conf.Open("zrn/zrconf.nsf"));
  NOTEID id = 0;
  ASSERT_EQ(NOERROR, NSFDbGetSpecialNoteID(conf.get(), SPECIAL_ID_NOTE | NOTE_CLASS_HELP, &id));
  NoteGuard help;
  ASSERT_EQ(NOERROR, help.Open(conf.get(), id));
  EXPECT_EQ("en-US", help.Text("$Language"));
}

// Uses the lookups of the API instead of comparing titles in the copies, so it also proves that
// the design notes can be found by name and class.
TEST_F(ProductDatabases, ViewsTheTasksLookUpAreFound) {
  const struct {
    const char* database;
    const char* view;
  } cases[] = {{"zrn/zrconf.nsf", "AllPolicies"}, {"zrn/zrnapproved.nsf", "Approval"}};
  for (const auto& c : cases) {
    DbGuard db;
    ASSERT_EQ(NOERROR, db.Open(c.database));
    NOTEID id = 0;
    // The flag pattern accepts views and folders alike. Only the status counts; the note ID found
    // is not used further.
    EXPECT_EQ(NOERROR, NIFFindDesignNoteExt(db.get(), c.view, NOTE_CLASS_VIEW, DFLAGPAT_VIEWS_AND_FOLDERS, &id, 0))
        << c.database << " " << c.view;
  }
  // Document links without a view open the default view of these.
  for (const char* name : {"zrn/zrvlog.nsf", "zrn/zrquar.nsf", "zrn/zrconf.nsf"}) {
    DbGuard db;
    ASSERT_EQ(NOERROR, db.Open(name));
    NOTEID id = 0;
    // The same special lookup as for the help note, with the view class: it succeeds only if one
    // view is marked as the default.
    EXPECT_EQ(NOERROR, NSFDbGetSpecialNoteID(db.get(), SPECIAL_ID_NOTE | NOTE_CLASS_VIEW, &id)) << name;
  }
}

// The titles are compared as whole strings, so a form stored with an alias after its name would
// not be found here.
TEST_F(ProductDatabases, ConfigurationDatabaseHasEveryFormTheLoaderReads) {
  std::set<std::string> forms = Titles("zrconf.nsf", NOTE_CLASS_FORM);
  // The list goes beyond the forms with shipped documents: AddCloudwellServer, QBX and
  // HGAgentUpdate have none after a fresh setup, yet their forms have to exist.
  for (const char* form : {"LocalSettings",
                           "AddCloudwellServer",
                           "HGAgentSettings",
                           "ZELKsetting",
                           "OnDemandUpdate",
                           "OnDemand",
                           "QBX",
                           "HGAgentUpdate",
                           "Policy",
                           "ReplicationConfiguration",
                           "PrescheduledConfiguration",
                           "PatternUpdate",
                           "MailConfiguration",
                           "AdvContentFilter",
                           "Expression",
                           "form_ActiveAdvDLPFilter",
                           "dictionary",
                           "entity",
                           "template",
                           "dictionary_type",
                           "entity_type",
                           "industry",
                           "region",
                           "validator"}) {
    EXPECT_EQ(1u, forms.count(form)) << form;
  }
  // A form lists its fields: given for the forms without shipped documents,
  // derived from the documents for the others.
  for (const ReadNote& note : Notes("zrconf.nsf")) {
    if ((note.noteClass & NOTE_CLASS_ALL) != NOTE_CLASS_FORM) continue;
    std::vector<std::string> fields = note.List("$Fields");
    EXPECT_FALSE(fields.empty()) << note.Text(DESIGN_TITLE_ITEM);
  }
  for (const ReadNote& note : Notes("zrconf.nsf")) {
    if (note.Text(DESIGN_TITLE_ITEM) != "HGAgentUpdate") continue;
    std::vector<std::string> fields = note.List("$Fields");
    // The loader's selection formula for this form compares ServerTag. As no document of the form
    // is shipped, the field list of the form is the one place where the item can be checked.
    EXPECT_NE(fields.end(), std::find(fields.begin(), fields.end(), "ServerTag"));
  }
  std::set<std::string> lists = Titles("zrlists.nsf", NOTE_CLASS_FORM);
  for (const char* form : {"AntiSpamApprovedList", "AntiSpamBlockedList", "ZQVWhiteList", "fm_GreyMailGateway"}) {
    EXPECT_EQ(1u, lists.count(form)) << form;
  }
  EXPECT_EQ(1u, Titles("zrftypes.nsf", NOTE_CLASS_FORM).count("Group"));
}

// Checks the default documents from both sides: how many notes carry the flag in total, and that
// each of the five forms has one with the expected UNID.
TEST_F(ProductDatabases, ShippedDefaultsCarryDefaultRuleAndTheirKnownUnids) {
  const struct {
    const char* form;
    // The last 16 of the 32 digits of the UNID. The policy "4825784E000F2A61C1256E390066396D" has
    // the tail "C1256E390066396D".
    const char* unidTail;
  } defaults[] = {{"Policy", "C1256E390066396D"},
                  {"MailConfiguration", "482575820024ABCC"},
                  {"LocalSettings", "48256E16002368DD"},
                  {"HGAgentSettings", "4825751A002F965C"},
                  {"ZELKsetting", "48257A2300200EA2"}};
  size_t flagged = 0;
  // Counts over all notes and not per form, so a flag on an unexpected form raises the total as
  // well.
  for (const ReadNote& note : Notes("zrconf.nsf")) {
    if (note.Text("DefaultRule") == "1") ++flagged;
  }
  // Only the five shipped defaults carry the flag (an upgrade clears it
  // everywhere else).
  EXPECT_EQ(5u, flagged);
  for (const auto& d : defaults) {
    SCOPED_TRACE(d.form);
    const ReadNote* found = nullptr;
    for (const ReadNote* note : Documents("zrconf.nsf", d.form)) {
      // Takes the last flagged document of the form. With five flags in total and one found for
      // each of the five forms, no form can have two.
      if (note->Text("DefaultRule") == "1") found = note;
    }
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(d.unidTail, found->unid.substr(16));
    // References between documents are stored as DocID texts but are looked up by UNID, so the two
    // have to be equal.
    EXPECT_EQ(found->unid, found->Text("DocID"));
    // A setting document without "Server" is never chosen, not even as a
    // default (rules are not chosen by server).
    if (std::string(d.form) != "MailConfiguration") {
      EXPECT_NE(nullptr, found->Item("Server"));
    }
  }
}

// Goes through form, group, item and document. Each shipped document of a form is checked, not
// just the first, since any of them can be the one that is read.
TEST_F(ProductDatabases, EveryItemTheLoaderReadsHasItsKind) {
  for (const auto& letter : kDocumentLetters) {
    std::vector<const ReadNote*> documents = Documents("zrconf.nsf", letter.form);
    ASSERT_FALSE(documents.empty()) << "no shipped document of form " << letter.form;
    for (const ItemGroup& group : kItemGroups) {
      // Skips groups without this form's letter.
      if (!std::strchr(group.documents, letter.letter)) continue;
      std::istringstream items(group.items);
      std::string entry;
      while (items >> entry) {
        // "SendTo:TL" splits at position 6 into the name "SendTo" and the kind "TL", which
        // TypeOfKind turns into TYPE_TEXT_LIST.
        size_t colon = entry.find(':');
        std::string name = entry.substr(0, colon);
        WORD expected = TypeOfKind(entry.substr(colon + 1));
        for (const ReadNote* note : documents) {
          const ReadItem* item = note->Item(name);
          SCOPED_TRACE(std::string(letter.form) + " " + note->unid + " (" + group.what + ")");
          // A missing item ends the test at once because the lines below use the pointer. A wrong
          // type is only recorded, so one run can report several of them.
          ASSERT_NE(nullptr, item) << "missing item " << name;
          // Covers only a list where a text is expected. A single text where the table asks for
          // "TL" fails, and so does a number or a time in place of a text.
          bool joinedList = expected == TYPE_TEXT && item->type == TYPE_TEXT_LIST;
          EXPECT_TRUE(item->type == expected || joinedList) << name << " has type " << item->type;
        }
      }
    }
  }
}

// The default policy has to be usable as shipped: each rule is active and points to it, and each
// kind of mail filter is switched on in exactly one mail rule.
TEST_F(ProductDatabases, DefaultPolicyHasARuleForEveryFilterKind) {
  std::vector<const ReadNote*> policies = Documents("zrconf.nsf", "Policy");
  ASSERT_EQ(1u, policies.size());
  const ReadNote& policy = *policies[0];
  EXPECT_EQ("Y", policy.Text("EnableAntiSpam"));  // spam and URL live on the policy
  EXPECT_EQ("1", policy.Text("DelvaEnable"));
  // An entry is created only when a rule has the item set to "Y". Seven entries therefore mean
  // that each of the seven filter kinds is on somewhere, and the loop over the counts then rules
  // out that two rules enable the same one.
  std::map<std::string, int> enabledBy;
  for (const char* form :
       {"ReplicationConfiguration", "PrescheduledConfiguration", "PatternUpdate", "MailConfiguration"}) {
    for (const ReadNote* rule : Documents("zrconf.nsf", form)) {
      std::vector<std::string> refs = rule->List("RefPolicy");
      // RefPolicy is a list, as a rule may belong to several policies; the default policy only has
      // to be among its entries.
      EXPECT_NE(refs.end(), std::find(refs.begin(), refs.end(), policy.Text("DocID"))) << rule->unid;
      EXPECT_EQ("Y", rule->Text("ActiveRule"));
      // The three other forms are checked for their policy and active flag only. The filter
      // switches are counted on mail rules, because a database scan may enable the same filters
      // and would spoil the counts.
      if (std::string(form) != "MailConfiguration") continue;
      for (const char* item : {"EnableVirusScan", "EnableAttachmentBlocking", "EnableContentFilter", "EnableDLPFilter",
                               "EnableMessageFilter", "EnableScriptScan", "fld_GreyMailEnable"}) {
        if (rule->Text(item) == "Y") ++enabledBy[item];
      }
    }
  }
  EXPECT_EQ(7u, enabledBy.size());
  for (const auto& entry : enabledBy) EXPECT_EQ(1, entry.second) << entry.first;
  // Rule numbers order the mail rules; all distinct.
  std::set<std::string> numbers;
  // The rule number is a number item read back as text. A set drops repeated values, so it has as
  // many entries as there are rules only if no two rules share a number.
  for (const ReadNote* rule : Documents("zrconf.nsf", "MailConfiguration")) numbers.insert(rule->Text("Number"));
  EXPECT_EQ(Documents("zrconf.nsf", "MailConfiguration").size(), numbers.size());
}

// Follows the references through the configuration: expression to content filter to mail rule, and
// DLP filter to active filter to template to building block. A broken link would leave a filter
// that is never found or has nothing to match.
TEST_F(ProductDatabases, FilterDocumentsReferToExistingDocuments) {
  auto docIdOf = [](const std::string& form) {
    std::set<std::string> ids;
    for (const ReadNote* note : Documents("zrconf.nsf", form)) ids.insert(note->Text("DocID"));
    return ids;
  };
  std::set<std::string> mailRules = docIdOf("MailConfiguration");
  std::set<std::string> contentFilters = docIdOf("AdvContentFilter");
  // The filters point upwards to their rules, so a wrong reference would not show on the rule
  // itself.
  for (const ReadNote* filter : Documents("zrconf.nsf", "AdvContentFilter")) {
    for (const std::string& ref : filter->List("RefFilter")) EXPECT_EQ(1u, mailRules.count(ref)) << ref;
  }
  // The predefined content filters carry the UNIDs the upgrade links the
  // predefined expressions to, and every expression is linked already: the
  // upgrade finds nothing to change.
  std::set<std::string> predefined = {"CCCD9A452EEE6AF248256E1600236933", "9CA8289B72BE6CE848256E1600236921",
                                      "48D8D19C551210C848256E1600236930"};
  for (const std::string& unid : predefined) {
    const ReadNote* filter = ByUnid("zrconf.nsf", unid);
    ASSERT_NE(nullptr, filter) << unid;
    EXPECT_EQ("AdvContentFilter", filter->Text("Form"));
    EXPECT_EQ(unid, filter->Text("DocID"));
  }
  // The total is fixed because the next steps divide it: 42 expressions belong to the three
  // predefined filters and the other 2 to a further shipped filter.
  ASSERT_EQ(44u, Documents("zrconf.nsf", "Expression").size());
  size_t linked = 0;
  for (const ReadNote* expression : Documents("zrconf.nsf", "Expression")) {
    EXPECT_EQ(expression->unid, expression->Text("DocID"));
    std::vector<std::string> refs = expression->List("RefContent");
    // Has to stop the test on failure, because the next line reads the first entry.
    ASSERT_EQ(1u, refs.size());
    // Adds 1 if the reference is one of the three predefined filters and 0 otherwise. The sum
    // comes from 27, 14 and 1 expressions, the numbers that the selection formulas find per filter
    // in the last test.
    linked += predefined.count(refs[0]);
  }
  EXPECT_EQ(42u, linked);
  for (const ReadNote* expression : Documents("zrconf.nsf", "Expression")) {
    // Also covers the two expressions outside the predefined filters: whatever filter they name
    // has to exist.
    for (const std::string& ref : expression->List("RefContent")) EXPECT_EQ(1u, contentFilters.count(ref)) << ref;
  }
  for (const ReadNote* filter : Documents("zrconf.nsf", "form_ActiveAdvDLPFilter")) {
    for (const std::string& ref : filter->List("RefFilter")) EXPECT_EQ(1u, mailRules.count(ref)) << ref;
    std::vector<std::string> selected = filter->List("fld_SelectedActiveDLPID");
    // An empty selection would make the loop below pass without checking anything.
    ASSERT_FALSE(selected.empty());
    for (const std::string& entry : selected) {
      ASSERT_EQ(33u, entry.size()) << entry;  // a flag character and a DocID
      // Drops the leading flag character, leaving the 32 digits by which the document is found.
      const ReadNote* active = ByUnid("zrconf.nsf", entry.substr(1));
      ASSERT_NE(nullptr, active) << entry;
      for (const std::string& templateId : active->List("SelectedTemplates")) {
        const ReadNote* found = ByUnid("zrconf.nsf", templateId);
        ASSERT_NE(nullptr, found) << templateId;
        EXPECT_EQ("template", found->Text("Form"));
      }
    }
  }
  // Match rules name building blocks by DocID in comma-terminated triples;
  // ReferDocs and UseDocs name existing documents.
  for (const ReadNote* templ : Documents("zrconf.nsf", "template")) {
    // The two lists run in parallel, one operation for each rule, so they must have the same
    // length.
    EXPECT_EQ(templ->List("matchRule").size(), templ->List("matchRuleOperation").size()) << templ->unid;
    for (const std::string& rule : templ->List("matchRule")) {
      // The loop below stores a field only when it meets a comma. Without the final one the last
      // field would be lost and the count below would be wrong.
      ASSERT_EQ(',', rule.back()) << rule;
      std::vector<std::string> fields;
      std::string field;
      for (char c : rule) {
        if (c == ',') {
          fields.push_back(field);
          field.clear();
        } else {
          field += c;
        }
      }
      // "a,b,c," gives three fields and "a,b,c,d,e,f," gives six. Any other remainder means that a
      // triple is incomplete.
      ASSERT_EQ(0u, fields.size() % 3) << rule;
      // The DocID is the first field of each triple, at positions 0, 3, 6 and so on. The two
      // others are not checked.
      for (size_t i = 0; i < fields.size(); i += 3) {
        const ReadNote* block = ByUnid("zrconf.nsf", fields[i]);
        ASSERT_NE(nullptr, block) << fields[i];
        std::string form = block->Text("Form");
        // Match rules refer to the two kinds of block that describe content themselves. A template
        // naming another template would fail here.
        EXPECT_TRUE(form == "entity" || form == "dictionary") << form;
      }
    }
  }
  for (const char* form :
       {"template", "dictionary", "entity", "dictionary_type", "entity_type", "industry", "region", "validator"}) {
    std::vector<const ReadNote*> blocks = Documents("zrconf.nsf", form);
    EXPECT_FALSE(blocks.empty()) << form;
    for (const ReadNote* block : blocks) {
      // The flag is stored as the text "true", not as a number or "Y".
      EXPECT_EQ("true", block->Text("pre-defined"));
      EXPECT_FALSE(block->Text("name").empty());
      for (const char* item : {"ReferDocs", "UseDocs"}) {
        // An empty or missing list is accepted, since a block need not refer to others or be used
        // by any.
        for (const std::string& ref : block->List(item)) EXPECT_NE(nullptr, ByUnid("zrconf.nsf", ref)) << ref;
      }
    }
  }
}

// Covers the two databases that ship with lookup data and then makes sure that the databases
// filled at run time start out without documents.
TEST_F(ProductDatabases, TrueFileTypeGroupsAndListsAreThere) {
  std::set<int> numbers;
  for (const ReadNote* group : Documents("zrftypes.nsf", "Group")) {
    const ReadItem* number = group->Item("Groupnumber");
    ASSERT_NE(nullptr, number);
    EXPECT_EQ(TYPE_NUMBER, number->type);
    // The number was turned into text on reading and is converted back, so that the set compares
    // values.
    numbers.insert(std::atoi(number->entries[0].c_str()));
    const ReadItem* types = group->Item("FileTypeList");
    ASSERT_NE(nullptr, types);
    EXPECT_EQ(TYPE_TEXT_LIST, types->type);
    for (const std::string& entry : types->entries) {
      size_t comma = entry.find(',');
      ASSERT_NE(std::string::npos, comma) << entry;
      // atoi stops at the comma, so this checks the number in front of it. An entry that starts
      // with a comma gives 0 and fails.
      EXPECT_GT(std::atoi(entry.c_str()), 0) << entry;
      // Only digits and commas may occur. Blanks or signs fail, though the conversion above would
      // have accepted a leading one.
      EXPECT_EQ(std::string::npos, entry.find_first_not_of("0123456789,")) << entry;
    }
  }
  // Compared as an exact set: a missing group fails and so does an extra one. The numbers have a
  // gap at 7 and 8, and a search for group 7 further down expects no document.
  EXPECT_EQ((std::set<int>{1, 2, 3, 4, 5, 6, 9}), numbers);
  for (const char* form : {"AntiSpamApprovedList", "AntiSpamBlockedList", "ZQVWhiteList", "fm_GreyMailGateway"}) {
    std::vector<const ReadNote*> entries = Documents("zrlists.nsf", form);
    ASSERT_FALSE(entries.empty()) << form;
    // All four forms keep their entries in the item "ApprovedList", the blocked list included.
    for (const ReadNote* entry : entries) EXPECT_FALSE(entry->Text("ApprovedList").empty()) << form;
  }
  // The receiving databases hold no documents yet.
  for (const char* name : {"zrvlog.nsf", "zrquar.nsf", "zrtime.nsf", "zrnapproved.nsf", "zrnzelk.nsf", "zrhelp.nsf"}) {
    for (const ReadNote& note : Notes(name)) {
      // Only documents are excluded. These databases still hold design notes such as forms, views
      // and the help note.
      EXPECT_NE(NOTE_CLASS_DOCUMENT, note.noteClass & NOTE_CLASS_ALL) << name;
    }
  }
}

// The update task never creates a store document: one per component kind of
// this platform ("A") comes with the database, with its version item (still
// empty) and its platform item.
TEST_F(ProductDatabases, ComponentStoreHoldsOneDocumentPerComponent) {
  const struct {
    const char* form;
    const char* versionItem;
    // Null where no platform item is checked for the component. Where one is given, the document
    // has to carry the platform letter in it.
    const char* platformItem;
  } components[] = {
      {"Patternfile", "InternalPVer", nullptr},    {"Spyware", "spypatnumber", nullptr},
      {"QuillnetBlack", "KvBlackNumber", nullptr}, {"QuillnetWhite", "KvWhiteNumber", nullptr},
      {"SpamDB", "spamdbnumber", nullptr},         {"SpamEng", "spamengnumber", "KORVIOS"},
      {"DelvaEng", "DelvaVersion", "DelvaOS"},     {"APTScanEngine", "SEVersion", "OS"},
      {"ScanEngine", "SEVersion", "OS"},           {"Program", "ZRNVerwithbld", "PRODUCTOS"},
  };
  for (const auto& c : components) {
    SCOPED_TRACE(c.form);
    std::vector<const ReadNote*> documents = Documents("zrency.nsf", c.form);
    // Exactly one document: none would leave the update task nothing to write to, and with two it
    // would be unclear which one counts.
    ASSERT_EQ(1u, documents.size());
    const ReadItem* version = documents[0]->Item(c.versionItem);
    // The item has to exist as a text, but its value is not compared.
    ASSERT_NE(nullptr, version);
    EXPECT_EQ(TYPE_TEXT, version->type);
    if (c.platformItem) {
      EXPECT_EQ("A", documents[0]->Text(c.platformItem));
    }
  }
  // One form for each of the ten components above and no others. Titles returns a set, so this
  // counts different titles.
  EXPECT_EQ(10u, Titles("zrency.nsf", NOTE_CLASS_FORM).size());
}

// Texts are stored in LMBCS: the Japanese family names read back as UTF-8
// through the conversion the DLP template inspection uses.
TEST_F(ProductDatabases, NonAsciiTextsAreStoredInLmbcs) {
  const ReadNote* names = ByUnid("zrconf.nsf", "4825784E000F2A614825784E00D20019");
  ASSERT_NE(nullptr, names);
  std::vector<std::string> keywords = names->List("SubNameList");
  ASSERT_EQ(10u, keywords.size());
  // If the texts had been stored without conversion, the entry would equal these bytes and the
  // conversion below would have nothing to prove.
  EXPECT_NE("\xe4\xbd\x90\xe8\x97\xa4", keywords[0]);  // not the UTF-8 bytes themselves
  char utf8[64] = {0};
  // One byte of the buffer is held back for a terminator. The returned length is used to build the
  // string, so the comparison does not depend on one being written.
  WORD length = OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, keywords[0].data(), static_cast<WORD>(keywords[0].size()), utf8,
                            sizeof utf8 - 1);
  EXPECT_EQ("\xe4\xbd\x90\xe8\x97\xa4", std::string(utf8, length));  // Sato
}

// Callback for NSFSearch that counts into the integer passed as context. The flag is tested
// because a search can also report notes that do not match the formula. Returning NOERROR lets the
// search go on to the next note.
STATUS CountMatch(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (match->SERetFlags & SE_FMATCH) ++*static_cast<int*>(context);
  return NOERROR;
}

// The selection formulas of the configuration loader, the lists reader, the
// true-file-type lookup and the upgrade find the shipped documents.
TEST_F(ProductDatabases, TheLoadersSelectionFormulasFindTheShippedDocuments) {
  const std::string policy = "4825784E000F2A61C1256E390066396D";
  // The rule is taken from the first content filter instead of being written out, so the test
  // keeps working if the rule gets another UNID. This relies on at least one filter having a
  // reference. The next line does the same for the DLP filter.
  const std::string contentRule = Documents("zrconf.nsf", "AdvContentFilter")[0]->List("RefFilter")[0];
  const std::string dlpRule = Documents("zrconf.nsf", "form_ActiveAdvDLPFilter")[0]->List("RefFilter")[0];
  const std::string hoaxes = "CCCD9A452EEE6AF248256E1600236933";
  const std::string chainLetters = "9CA8289B72BE6CE848256E1600236921";
  const std::string htmlScript = "48D8D19C551210C848256E1600236930";
  const std::string ownFilter = "4825784E000F2A614825784E00A30001";
  // Builds a formula limited to one form and to a DocID in the given reference item. The DocID
  // goes in as a quoted text constant, hence the escaped quotes.
  auto referring = [](const std::string& form, const std::string& item, const std::string& docId) {
    return "Form=\"" + form + "\" & @@71@@(" + item + ";\"" + docId + "\")";
  };
  const struct {
    std::string database;
    std::string formula;
    // The exact number of documents expected. Zero is a real check too: it shows that a form has
    // no shipped documents, or that an unknown DocID or group number does not match by accident.
    int documents;
  } cases[] = {
      {"zrconf.nsf", "Form=\"LocalSettings\"", 1},
      {"zrconf.nsf", "Form=\"AddCloudwellServer\"", 0},
      {"zrconf.nsf", "Form=\"HGAgentSettings\"", 1},
      {"zrconf.nsf", "Form=\"ZELKsetting\"", 1},
      {"zrconf.nsf", "Form=\"OnDemandUpdate\"", 1},
      {"zrconf.nsf", "Form=\"OnDemand\"", 1},
      {"zrconf.nsf", "Form=\"QBX\"", 0},
      {"zrconf.nsf", "Form=\"HGAgentUpdate\" & ServerTag=\"CN=Sim01/O=SimOrg\"", 0},
      {"zrconf.nsf", "Form=\"Policy\"", 1},
      {"zrconf.nsf", referring("ReplicationConfiguration", "RefPolicy", policy), 1},
      {"zrconf.nsf", referring("PrescheduledConfiguration", "RefPolicy", policy), 1},
      {"zrconf.nsf", referring("PatternUpdate", "RefPolicy", policy), 1},
      {"zrconf.nsf", referring("MailConfiguration", "RefPolicy", policy), 7},
      {"zrconf.nsf", referring("MailConfiguration", "RefPolicy", "0123456789ABCDEF0123456789ABCDEF"), 0},
      {"zrconf.nsf", referring("AdvContentFilter", "RefFilter", contentRule), 3},
      {"zrconf.nsf", referring("Expression", "RefContent", ownFilter), 2},
      {"zrconf.nsf", referring("AdvContentFilter", "RefFilter", dlpRule), 0},
      {"zrconf.nsf", referring("Expression", "RefContent", hoaxes), 27},
      {"zrconf.nsf", referring("Expression", "RefContent", chainLetters), 14},
      {"zrconf.nsf", referring("Expression", "RefContent", htmlScript), 1},
      {"zrconf.nsf", referring("form_ActiveAdvDLPFilter", "RefFilter", dlpRule), 1},
      {"zrconf.nsf", "DefaultRule=\"1\"", 5},
      {"zrconf.nsf", "Form=\"dictionary\" | Form=\"entity\"",
       static_cast<int>(Documents("zrconf.nsf", "dictionary").size() + Documents("zrconf.nsf", "entity").size())},
      {"zrftypes.nsf", "Form=\"Group\"", 7},
      {"zrftypes.nsf", "Form=\"Group\" & Groupnumber=9", 1},
      {"zrftypes.nsf", "Form=\"Group\" & Groupnumber=7", 0},
      {"zrlists.nsf", "Form=\"AntiSpamApprovedList\"", 1},
      {"zrlists.nsf", "Form=\"AntiSpamBlockedList\"", 1},
      {"zrlists.nsf", "Form=\"ZQVWhiteList\"", 1},
      {"zrlists.nsf", "Form=\"fm_GreyMailGateway\"", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database + ": " + c.formula);
    // Opened anew for each case, so that no case depends on the state left by the one before.
    DbGuard db;
    ASSERT_EQ(NOERROR, db.Open("zrn/" + c.database));
    FORMULAHANDLE formula = NULLHANDLE;
    WORD length = 0;
    STATUS compileError = NOERROR;
    // The call reports errors in the formula text through a separate status, apart from its own
    // result. The name and its length are empty because this is a selection formula and not a view
    // column.
    ASSERT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, c.formula.c_str(), static_cast<WORD>(c.formula.size()), &formula,
                                         &length, &compileError, nullptr, nullptr, nullptr, nullptr));
    int matched = 0;
    // Without a start time the search covers all documents, and the class limits it to documents,
    // so design notes cannot raise the count.
    EXPECT_EQ(NOERROR,
              NSFSearch(db.get(), formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CountMatch, &matched, nullptr));
    // The compiled formula is a memory block owned by the caller. It has to outlive the search and
    // is released before the comparison, in each pass of the loop.
    OSMemFree(formula);
    EXPECT_EQ(c.documents, matched);
  }
}

}  // namespace
}  // namespace domsim
