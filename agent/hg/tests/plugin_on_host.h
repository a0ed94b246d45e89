// plugin_on_host.h - the plug-in attached to an agent host object in the
// test's own process: its host handle is the host, and the host holds the
// settings of a management server on a loopback port.
#ifndef AGENT_HG_TESTS_PLUGIN_ON_HOST_H
#define AGENT_HG_TESTS_PLUGIN_ON_HOST_H

#include <stdint.h>

#include "ProductLibrary.h"
#include "qn/QnAgentHost.h"
#include "qn/Qn_Utility.h"

inline void AttachPluginToHost(qn::AgentHost* host, int serverPort) {
  ProLibInfo info = {};
  PL_ProLibInfo(host, &info);
  QN_HGINFO settings = nullptr;
  Qn_HgInfo_CreateHandle(&settings);
  int32_t protocol = 1, port = serverPort;
  Qn_HgInfo_Set(settings, QN_HG_PROTOCOL, &protocol, 4);
  Qn_HgInfo_Set(settings, QN_HG_SERVER, L"127.0.0.1", 10 * 4);
  Qn_HgInfo_Set(settings, QN_HG_PORT, &port, 4);
  Qn_Agent_SetInfo(host, QN_INFO_HGINFO, &settings, sizeof settings);
  Qn_HgInfo_CloseHandle(settings);
}

#endif  // AGENT_HG_TESTS_PLUGIN_ON_HOST_H
