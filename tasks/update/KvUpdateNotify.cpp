// KvUpdateNotify.cpp - what an update run tells the administrators: a
// notification mail per component (success after a deployment, failure
// when the source could not be asked or the download failed) built from the
// run's templates with the tokens COMPONENT, VERSION, OS and SERVER, and a
// console line per downloaded or deployed component. Components and
// platforms are named by catalogue messages.
#include <string.h>

#include <string>

#include "KvActionHandle.h"
#include "KvBoundedText.h"
#include "KvI18NMessage.h"
#include "KvText.h"
#include "KvTokenManager.h"
#include "KvUpdateRun.h"
#include "notes/addin.h"
#include "notes/console.h"
#include "notes/nls.h"

namespace {

// The catalogue message naming a component; 0 for none.
int ComponentMessage(uint32_t klass, uint32_t type, bool onlyOwnEngines) {
  // Console lines pass onlyOwnEngines as true and so get 0 for engines of other platforms; mails
  // pass false and can name any engine. Comparisons are used for patterns because
  // pattern_noksi_type is a variable and cannot be a case label.
  if (klass == KV_CLASS_PATTERN) {
    if (type == pattern_noksi_type) return 60064;
    if (type == KV_TYPE_SPYWARE_PATTERN) return 60065;
    if (type == KV_TYPE_BLOCK_LIST) return 60060;
    if (type == KV_TYPE_EXCEPTION_LIST) return 60061;
    if (type == KV_TYPE_SPAM_RULE) return 60066;
    return 0;
  }
  if (klass == KV_CLASS_ENGINE) {
    if (onlyOwnEngines && type != KV_OWN_KORVI && type != KV_OWN_DELVA && type != KV_OWN_NOKSI && type != KV_OWN_PLOM)
      return 0;
    switch (KvEngineFamilyOf(type)) {
      case KV_FAMILY_KORVI: return 60068;
      case KV_FAMILY_DELVA: return 60063;
      case KV_FAMILY_PLOM: return 90201;
      // KvEngineFamilyOf answers NOKSI for every type it does not find elsewhere, so an unknown
      // engine type is also named by this message.
      default: return 60067;
    }
  }
  return klass == KV_CLASS_PROGRAM ? 60069 : 0;
}

// The catalogue message naming a platform letter.
int PlatformMessage(char letter) {
  static const struct {
    char letter;
    int message;
  } kNames[] = {{'1', 50210}, {'2', 50202}, {'3', 50215}, {'4', 50207}, {'5', 50206}, {'6', 50213},
                {'7', 50203}, {'8', 50211}, {'9', 50216}, {'A', 50214}, {'B', 50217}};
  // A letter of 0, which the caller passes when no platform row was found, matches nothing and
  // gives 0.
  for (const auto& name : kNames) {
    if (name.letter == letter) return name.message;
  }
  return 0;
}

std::string Lmbcs(const std::string& native) {
  char text[512] = {0};
  // Limiting the output to one byte less than the zeroed buffer keeps the result terminated.
  OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native.c_str(), static_cast<WORD>(native.size()), text, sizeof text - 1);
  return text;
}

}  // namespace

// Builds and sends one mail for the component at index. It returns 0 whether or not a mail went
// out; a bad index, an empty template, the full spam rule set or an empty recipient list just
// means no mail.
int KvSendPXNotification(size_t index, int failure, _KvUpdateContext* context) {
  if (index >= context->components.size()) return 0;
  char tmpl[512];
  kv_strncpy(tmpl, failure ? context->failureTemplate : context->successTemplate, sizeof tmpl,
             static_cast<size_t>(-1));
  if (tmpl[0] == 0) return 0;
  const _KvUpdateInfo& component = context->components[index];
  if (component.klass == KV_CLASS_PATTERN && component.type == KV_TYPE_SPAM_RULE_FULL) return 0;

  char version[64] = {0};
  if (component.klass == KV_CLASS_PATTERN && component.type == pattern_noksi_type) {
    // For this pattern type a failure mail carries an empty version, as the buffer stays zeroed.
    if (!failure) KvuMakeNoksiPtnVersionString(component.result, version, sizeof version);
  } else if (component.klass == KV_CLASS_PATTERN) {
    // Other patterns are told by their version number alone; engines and programs below also show
    // the build.
    kv_snprintf(version, sizeof version, "%u", component.result.version);
  } else {
    KvuMakeVersionBuildString(component.result, version, sizeof version);
  }
  // Patterns are not tied to a platform, so they are reported under the server's own. Engines find
  // their row by type and programs by platform code, because that is what identifies each of them
  // in the platform table.
  char letter = KV_OWN_PLATFORM;
  if (component.klass == KV_CLASS_ENGINE) {
    const KvPlatform* row = KvPlatformOfEngine(component.type);
    letter = row != nullptr ? row->letter : 0;
  } else if (component.klass == KV_CLASS_PROGRAM) {
    const KvPlatform* row = KvPlatformOfProgram(component.platform);
    letter = row != nullptr ? row->letter : 0;
  }
  char server[MAXUSERNAME] = {0};
  SECKFMGetUserName(server);

  KvTokenManager tokens;
  tokens.Initialize(20, OSGetLMBCSCLS());
  for (const char* name : {"COMPONENT", "VERSION", "OS", "SERVER"}) tokens.AddOneToken(name);
  tokens.SetItem("COMPONENT", KvI18NMessage::GetMessage(ComponentMessage(component.klass, component.type, false)), 0);
  // The token manager works in the LMBCS character set, so the natively built version text is
  // translated first.
  tokens.SetItem("VERSION", Lmbcs(version).c_str(), 0);
  tokens.SetItem("OS", KvI18NMessage::GetMessage(PlatformMessage(letter)), 0);
  tokens.SetItem("SERVER", server, 0);
  char text[1024] = {0};
  tokens.TokenReplace(tmpl, text, sizeof text, 0);

  KvActionHandle handle;
  handle.SetEffectivePolicy(context->effectivePolicy);
  std::string recipients;
  // KvGetServerComponentVer calls this without looking at the recipients, so a null list has to be
  // handled here.
  if (context->recipients != nullptr) {
    for (WORD i = 0; i < context->recipients->GetCount(); ++i) {
      if (!recipients.empty()) recipients += ",";
      recipients += (*context->recipients)[i];
    }
  }
  // The comma-separated list is held to 511 characters.
  if (recipients.size() > 511) recipients.resize(511);
  if (!recipients.empty()) handle.MailNotification(text, nullptr, recipients.c_str(), "");
  return 0;
}

void KvPrintConsole(uint32_t klass, uint32_t type, int deployed, _KvUpdateContext*) {
  int name = ComponentMessage(klass, type, true);
  // Components without a catalogue name, among them engines of other platforms, print nothing.
  if (name == 0) return;
  char line[1024];
  kv_snprintf(line, sizeof line, "%s%s", KvI18NMessage::GetMessage(name),
              KvI18NMessage::GetMessage(deployed ? 60028 : 60027));
  AddInLogMessageText("%s", NOERROR, line);
}
