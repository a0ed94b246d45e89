// KvUpdateFromPX.cpp - the download road: the update library is asked for
// the versions its source offers, downloads what is newer than the
// component store holds into the download area, every new download is
// stored, and the components of this platform that are newer than the
// running ones are deployed; then the scanning tasks reload or restart.
//
// The update and proxy passwords go to the update library only; they are
// never logged.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvPupdateLib.h"
#include "KvRegKey.h"
#include "KvString.h"
#include "KvUpdatePassCause.h"
#include "KvUpdateRun.h"
#include "KvZRNFileOpUtil.h"
#include "notes/addin.h"
#include "notes/nls.h"

namespace {

// A configuration text as native text, trimmed when asked; false when the
// value is missing.
bool NativeValue(const KvRegKey* key, const char* name, char* out, size_t size, bool trim) {
  // The text passes through a 256-byte LMBCS buffer first. Zeroing all of out and translating into
  // at most size - 1 bytes leaves a terminating zero whatever the length. When the key or value is
  // missing, out is untouched, so callers set a parameter pointer only on true. User names and
  // passwords are read without trimming, because a blank at either end can belong to them.
  char lmbcs[256];
  if (!KvKeyText(key, name, lmbcs, sizeof lmbcs)) return false;
  memset(out, 0, size);
  OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<WORD>(strlen(lmbcs)), out, static_cast<WORD>(size - 1));
  if (trim) KvStringTrim(out);
  return true;
}

// One pass of the update library with the run's retry count, the product's
// signing key and the download area as the place for the verified manifest.
uint32_t RunPass(KvuParameter* parameter, KvuComponentRecord* records, uint32_t count, uint32_t options,
                 _KvUpdateContext* context) {
  // Each pass gets a fresh library context, so properties set for the version query do not carry
  // over to the download; they have to be set before KvuUpdateEx runs.
  KVU_HANDLE handle = KvuCreateContext(0);
  if (handle == nullptr) return KVU_ERR_PARAMETER;
  char retries[16];
  kv_snprintf(retries, sizeof retries, "%u", context->retryCount);
  KvuSetPropertyEx("RetryCount", retries, handle);
  KvuSetPropertyEx("PublicKeyFile", KvUpdateSigningKeyFile(), handle);
  KvuSetPropertyEx("ManifestFolder", context->downloadFolder, handle);
  uint32_t code = KvuUpdateEx(records, count, parameter, options, 0, nullptr, handle);
  KvuReleaseContext(handle);
  // A replayed older manifest would hold every component at its versions.
  if (code == KVU_ERR_OLDER_MANIFEST) {
    // The refusal is only explained here. The code still goes back to the caller, where Succeeded
    // rejects it and the ordinary failure path follows.
    KVLOG0("The update source offers an older manifest than the installed one (PX ret value %u).", code);
    AddInLogMessageText("%s", NOERROR,
                        "The update source offers an older manifest than the installed one; it is refused and "
                        "nothing is updated.");
  }
  return code;
}

// A pass in which the source did not offer something still counts as a success; the version
// comparisons in KvCallUpdate then decide what is left to do per component.
bool Succeeded(uint32_t code) { return code == KVU_OK || code == KVU_OK_NOT_OFFERED; }

// Strictly newer: equal versions answer false, so an unchanged component is neither stored nor
// deployed again.
bool IsNewer(const tag_Version& a, const tag_Version& b) { return KvuCompareVersion(a, b) > 0; }
// A zero running version stands for a component that is not yet running here; KvCallUpdate uses
// this to keep a first deployment quiet.
bool IsZero(const tag_Version& v) { return v.version == 0 && v.build == 0; }

}  // namespace

// Fills the library's parameter block from the run key and sets up one record per component. The
// block holds pointers into buffers of context, so context must outlive every pass made with it; a
// value that is not configured leaves its pointer null from the memset. The caller supplies zeroed
// records, at least as many as context->components. Only a missing source is an error; credentials
// and proxy are optional.
int KvGetPxParameters(KvuParameter* parameter, uint32_t* options, KvuComponentRecord* records,
                      _KvUpdateContext* context) {
  memset(parameter, 0, sizeof *parameter);
  const KvRegKey* run = context->runKey;
  // Runs that are neither on demand nor scheduled keep zero retries. For the others a threshold of
  // 25 becomes 10, 3 stays 3, and a missing, zero or negative one leaves 0.
  context->retryCount = 0;
  if (context->runMode == KV_RUN_ON_DEMAND || context->runMode == KV_RUN_SCHEDULED) {
    char source[256];
    if (!KvKeyText(run, "UpdateSource", source, sizeof source)) return KV_UPD_ERR_ARGUMENTS;
    // The first character of UpdateSource picks which value holds the address: '1' reads PXServer,
    // anything else PXEdit.
    if (!NativeValue(run, source[0] == '1' ? "PXServer" : "PXEdit", context->source, sizeof context->source, true))
      return KV_UPD_ERR_ARGUMENTS;
    int32_t retries = 0;
    if (KvKeyNumber(run, "FailureAttempsThreshold", &retries) && retries > 0)
      context->retryCount = retries > 10 ? 10 : static_cast<uint32_t>(retries);
  } else if (!NativeValue(run, "PXEdit", context->source, sizeof context->source, true)) {
    return KV_UPD_ERR_ARGUMENTS;
  }
  parameter->source = context->source;

  // From the management server the run key carries no password: it is in
  // the connection settings beside it.
  KvRegKey* connection = nullptr;
  // connection stays null when there is no copy of the run key or no such subkey. KvKeyText
  // answers false for a null key, so the password is then simply not set.
  if (context->runMode == KV_RUN_HGAGENT && context->runCopy != nullptr)
    context->runCopy->GetSubkey("hgsetting", &connection);
  if (NativeValue(run, "PXUserName", context->userName, sizeof context->userName, false))
    parameter->userName = context->userName;
  const KvRegKey* passwordKey = context->runMode == KV_RUN_HGAGENT ? connection : run;
  if (NativeValue(passwordKey, context->runMode == KV_RUN_HGAGENT ? "HGPassword" : "PXPassword", context->password,
                  sizeof context->password, false))
    parameter->password = context->password;

  char flag[8];
  if (KvKeyText(run, "ProxyEnabled", flag, sizeof flag) && flag[0] == 'Y') {
    const KvRegKey* proxy = run;
    // ProxyChoice '0' means the server's own proxy settings replace those of the run. The answer
    // is kept in local because the next read overwrites flag.
    bool local = KvKeyText(run, "ProxyChoice", flag, sizeof flag) && flag[0] == '0';
    // If the local settings do not enable a proxy either, proxy becomes null and the run goes
    // without one, even though the run key said 'Y'.
    if (local) proxy = KvKeyText(context->local, "ProxyEnabled", flag, sizeof flag) && flag[0] == 'Y' ? context->local
                                                                                                   : nullptr;
    if (proxy != nullptr) {
      parameter->useProxy = 1;
      if (NativeValue(proxy, "ProxyAddress", context->proxyAddress, sizeof context->proxyAddress, true))
        parameter->proxyAddress = context->proxyAddress;
      if (NativeValue(proxy, "ProxyUserName", context->proxyUserName, sizeof context->proxyUserName, false))
        parameter->proxyUserName = context->proxyUserName;
      // The password has to come from the same place as the other proxy settings: local settings
      // carry their own, while settings sent by the management server have theirs in the
      // connection key.
      const KvRegKey* secret = !local && context->runMode == KV_RUN_HGAGENT ? connection : proxy;
      if (NativeValue(secret, "ProxyPassword", context->proxyPassword, sizeof context->proxyPassword, false))
        parameter->proxyPassword = context->proxyPassword;
      char port[256];
      // A port text such as "8080" gives 8080; text that does not start with a number gives 0.
      if (NativeValue(proxy, "ProxyPort", port, sizeof port, true))
        parameter->proxyPort = static_cast<uint32_t>(strtoul(port, nullptr, 10));
      char protocol[8];
      // Set through the pointer, so that the version query and the download, which are handed the
      // same option word afterwards, both carry it.
      if (KvKeyText(proxy, "ProxyProtocol", protocol, sizeof protocol) && (protocol[0] == '1' || protocol[0] == '2'))
        *options |= KVU_OPT_SOCKS_PROXY;
    }
  }
  for (size_t i = 0; i < context->components.size(); ++i) {
    _KvUpdateInfo& component = context->components[i];
    KvuComponentRecord& record = records[i];
    // The download folder is the starting destination. The record gets the address of the
    // component's field, not its value, so a later change of component.destination is seen through
    // the record too. For the same reason context->components must not grow or shrink while the
    // records are in use.
    component.destination = context->downloadFolder;
    record.klass = component.klass;
    record.type = component.type;
    // Every record starts as one to leave alone; KvCallUpdate later handles only those whose
    // action has become KVU_ACTION_UPDATE.
    record.action = KVU_ACTION_LEAVE;
    record.destination = &component.destination;
    record.stored = component.stored;
    record.latest = component.result;
    record.language = component.language;
    record.platform = component.platform;
  }
  return 0;
}

// Runs the first pass, while all records still say leave, to learn the versions on offer. If it
// fails, no component can be judged, so a failure mail is tried for each of them;
// KvSendPXNotification itself drops those without template or recipients.
int KvGetServerComponentVer(KvuParameter* parameter, KvuComponentRecord* records, uint32_t options, uint32_t count,
                            _KvUpdateContext* context) {
  uint32_t code = RunPass(parameter, records, count, options, context);
  KVLOG0("PX ret value is %d.", static_cast<int>(code));
  if (Succeeded(code)) return 0;
  KvUpdatePassCause::Say(code, *parameter);
  if (context->failureNotify) {
    for (size_t i = 0; i < context->components.size(); ++i) KvSendPXNotification(i, 1, context);
  }
  return KV_UPD_ERR_LOCK;
}

// Runs the download pass, then stores and deploys component by component, and reloads or restarts
// once at the end. A failed download is reported by console line and mail and still returns 0, so
// the result does not tell whether anything was updated.
int KvCallUpdate(KvuParameter* parameter, KvuComponentRecord* records, uint32_t options, _KvUpdateContext* context) {
  std::vector<_KvUpdateInfo>& components = context->components;
  uint32_t count = static_cast<uint32_t>(components.size());
  KvLogCatalogue(60024);
  uint32_t code = RunPass(parameter, records, count, options, context);
  // When patches cannot be merged into the files at hand, the pass is repeated once for complete
  // files. The extra flag goes into this call only and does not change the caller's options.
  if (code == KVU_ERR_MERGE) {
    KVLOG0("Real update merge pattern fail, take full download");
    code = RunPass(parameter, records, count, options | KVU_OPT_FULL_DOWNLOAD, context);
  }
  KVLOG0("Real update the PX ret=%d", static_cast<int>(code));
  if (!Succeeded(code)) {
    KvLogCatalogue(60025);
    KvUpdatePassCause::Say(code, *parameter);
    for (uint32_t i = 0; i < count; ++i) {
      if (records[i].action != KVU_ACTION_UPDATE) continue;
      // After a failed download the destinations of engines and programs are removed, while those
      // of patterns are left in place.
      if (components[i].klass != KV_CLASS_PATTERN && components[i].destination != nullptr)
        KvZRNFileOpUtil::xunlink(components[i].destination);
      if (context->failureNotify && context->recipients != nullptr && context->failureTemplate[0] != 0)
        KvSendPXNotification(i, 1, context);
    }
    return 0;
  }
  KvPupdateLib lib;
  int reload = 0, restart = 0;
  for (uint32_t i = 0; i < count; ++i) {
    _KvUpdateInfo& component = components[i];
    KvuComponentRecord& record = records[i];
    KVLOG0("Class=%d:Type=0X%X: Running=%d; Original=%d; Latest=%d", component.klass, component.type,
           component.running.version, component.stored.version, record.latest.version);
    if (record.action != KVU_ACTION_UPDATE || (component.klass == KV_CLASS_PATTERN && component.type == KV_TYPE_SPAM_RULE_FULL))
      continue;
    bool spamRule = component.klass == KV_CLASS_PATTERN && component.type == KV_TYPE_SPAM_RULE;
    // Stays true for a new download, which the library has just checked; only files that come back
    // out of the database need the check below.
    bool checked = true;
    // With running 100, stored 110 and latest 120 the new download is taken. With latest also 110
    // the stored copy is fetched instead, which catches up a deployment that did not happen
    // earlier. With all three equal the component is skipped.
    if (IsNewer(record.latest, component.stored)) {
      // A new download, checked by the update library against the manifest.
      if (context->downloadLog) KvPrintConsole(component.klass, component.type, 0, context);
      if (spamRule) lib.CleanKorviTempPattern(component.destination, record.latest.version);
      if (KvPutUpdateComponentToDb(&record) != NOERROR) KVLOG0("Failed to put files into database.");
      // The deployment below works with the stored version, so it must now name the files just
      // downloaded.
      component.stored = record.stored = record.latest;
    } else if (IsNewer(component.stored, component.running)) {
      if (spamRule) lib.CleanKorviTempPattern(component.destination, component.stored.version);
      if (KvPutFilesToDest(&component, context) != NOERROR)
        KVLOG0("Failed to put files from database to destination folder.");
      // The check has to follow the copy out of the database, since it judges the component's
      // files as they will be deployed.
      checked = KvCheckStoredComponent(component);
    } else {
      continue;
    }
    // Being newer than the store is not enough: with stored 100, latest 110 and running 120 the
    // download is stored but not deployed. Components of other platforms also stop here, after
    // they were stored.
    if (context->noDeploy || !IsNewer(component.stored, component.running) ||
        !KvIsOwnComponent(component.klass, component.type, component.platform))
      continue;
    if (!checked) {
      KVLOG0("Not deployed: the stored files of Class=%d:Type=0X%X are not the signed ones", component.klass,
             component.type);
      continue;
    }
    KVLOG0("Need to deploy, Class=%d:Type=0X%X: Running=%d; Original=%d; Latest=%d", component.klass, component.type,
           component.running.version, component.stored.version, record.latest.version);
    int result = lib.ComponentUpdate(component.type, component.folder, component.stored.version);
    // Only the low 16 bits count: 0 and 1 mean deployed, while -1 becomes 65535 and is a failure.
    if (static_cast<uint16_t>(result) > 1) {
      KVLOG0("Failed to Deploy components: %d", result);
    } else {
      if (context->deployLog && !IsZero(component.running)) KvPrintConsole(component.klass, component.type, 1, context);
      component.deployed = 1;
      // Only notes what is needed; acting once after the loop avoids a restart for each component.
      KvJudgeReloadRestart(component.klass, component.type, component.platform, &reload, &restart);
      // The success mail takes its version from component.result, so this must come before the
      // notification.
      component.result = record.latest;
      if (IsZero(component.running)) {
        component.notify = 0;
        KVLOG0("Skip send notification for component kclass(%d) type(%0x)", component.klass, component.type);
      }
      if (context->recipients != nullptr && context->successTemplate[0] != 0 && component.notify)
        KvSendPXNotification(i, 0, context);
    }
    // Reached after a failed deployment as well as a good one, but not by components that left the
    // loop earlier. A keep count of 0 turns the clean-up off.
    if (component.klass == KV_CLASS_PATTERN && context->keepPatterns > 0) {
      lib.ComponentCleanUp(component.folder, static_cast<int>(context->keepPatterns), nullptr);
      lib.ComponentCleanUp(component.folder, static_cast<int>(context->keepPatterns), context->downloadFolder);
    } else if (component.klass == KV_CLASS_ENGINE && context->keepEngines > 0) {
      lib.ComponentCleanUp(component.folder, static_cast<int>(context->keepEngines), nullptr);
    }
  }
  // Engine destinations are removed only after the loop, when storing and deployment no longer
  // need them.
  for (uint32_t i = 0; i < count; ++i) {
    if (records[i].action != KVU_ACTION_UPDATE || components[i].klass != KV_CLASS_ENGINE ||
        components[i].destination == nullptr)
      continue;
    KVLOG0("KvZRNFileOpUtil::xunlink DEST DIR(%s)", components[i].destination);
    KvZRNFileOpUtil::xunlink(components[i].destination);
  }
  KvDoReloadRestart(context->noDeploy, reload, restart, KvI18NMessage::GetMessage(60026));
  return 0;
}

// Drives one run in a fixed order: read the stored versions, choose the components, build
// parameters and records, ask the source, prepare the destinations, then download and deploy. A
// failure up to the version query returns KV_UPD_ERR_LOCK whatever the stage, so only the log
// tells which one it was.
int KvUpdateFromPX(_KvUpdateContext* context) {
  std::vector<_KvUpdateInfo> stored;
  if (KvGetOrigVer(&stored) != NOERROR) {
    KVLOG0("KvUpdateFromPX - KvGetOrigVer Failed!");
    return KV_UPD_ERR_LOCK;
  }
  if (KvGetUpdateComponent(stored, context) != 0) {
    KVLOG0("Get Update Component Failed");
    return KV_UPD_ERR_LOCK;
  }
  // Sized only after KvGetUpdateComponent has filled context->components, because record i and
  // component i belong together from here on.
  std::vector<KvuComponentRecord> records(context->components.size());
  memset(records.data(), 0, records.size() * sizeof(KvuComponentRecord));
  KvuParameter parameter;
  if (KvGetPxParameters(&parameter, &g_option, records.data(), context) != 0) {
    KVLOG0("Get Update Parameter Failed");
    return KV_UPD_ERR_LOCK;
  }
  KvLogCatalogue(60022);
  if (KvGetServerComponentVer(&parameter, records.data(), g_option, static_cast<uint32_t>(records.size()), context) !=
      0) {
    KvLogCatalogue(60023);
    KVLOG0("Get Server Component Info Failed");
    return KV_UPD_ERR_LOCK;
  }
  KvPrepareDestination(records.data(), context);
  KvCallUpdate(&parameter, records.data(), g_option, context);
  return 0;
}
