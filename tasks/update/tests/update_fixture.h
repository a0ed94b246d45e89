// update_fixture.h - the update task's test fixture: a data directory made
// by "domsim setup" (once per test program, copied per test) with the
// runtime started on it, the catalogue loaded and the task's start-up state
// set; a signing key installed as the product's; helpers to change the
// configuration documents and the component store; a recorder of the
// console commands the task sends to "its server"; and a static HTTP server
// over an update source folder.
#ifndef UPDATE_TESTS_UPDATE_FIXTURE_H
#define UPDATE_TESTS_UPDATE_FIXTURE_H

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KvBoundedText.h"
#include "KvI18NMessage.h"
#include "KvPathUtil.h"
#include "KvPolicy.h"
#include "KvPupdateLib.h"
#include "KvUpdateRun.h"
#include "KvUpdateTypes.h"
#include "KvZRNInit.h"
#include "console_recorder.h"
#include "document_items.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "program_runner.h"
#include "task_test_directory.h"
#include "update_source.h"

#ifndef DOMSIM_BIN_DIR
#error "update tests need DOMSIM_BIN_DIR (tasks/update/tests/extra.cmake)"
#endif

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(directory_.Open(Bin("domsim"), "zrnupd", &error)) << error;
    dir_ = directory_.dir();
    install_ = dir_ + "/zrninstall";
    gZRNInit.SetDebugLevel(3);  // the debug log says why, in zrntemp of a failed test
    programFolder_ = install_ + "/program/latest";
    ASSERT_TRUE(key_.WritePublicKey(programFolder_ + "/zrnupdate.pub"));
    KvuLoaderInit(programFolder_.c_str());
    waits_.clear();
    KvPupdateLib::s_wait = [](unsigned ms) { waits_.push_back(ms); };
    g_option = KVU_OPT_BASE | KVU_OPT_SECURE;
    bSecureFlag = 1;
    pattern_noksi_type = KV_TYPE_VIRUS_PATTERN;
  }
  void TearDown() override {
    source_.reset();
    server_.Stop();
    directory_.Close(HasFailure());
  }

  static std::string Bin(const std::string& program) { return std::string(DOMSIM_BIN_DIR) + "/" + program; }
  void AddIni(const std::string& line) { std::ofstream(dir_ + "/notes.ini", std::ios::app) << line << "\n"; }

  // Changes items of every document of a form in a database (one value a
  // text, several a text list).
  void SetItems(const std::string& db, const std::string& form,
                const std::vector<std::pair<std::string, std::vector<std::string>>>& items) {
    std::vector<e2e::DocumentItem> texts;
    for (const auto& item : items) texts.push_back(e2e::TextItem(item.first, item.second));
    STATUS status = NOERROR;
    EXPECT_GT(e2e::SetDocumentItems(db, form, texts, &status), 0) << form;
    EXPECT_EQ(NOERROR, status) << form;
  }
  void SetNumber(const std::string& db, const std::string& form, const char* item, double value) {
    STATUS status = NOERROR;
    EXPECT_GT(e2e::SetDocumentItems(db, form, {e2e::NumberItem(item, value)}, &status), 0) << form;
  }
  void DeleteItem(const std::string& db, const std::string& form, const char* item) {
    STATUS status = NOERROR;
    EXPECT_GT(e2e::SetDocumentItems(db, form, {e2e::RemovedItem(item)}, &status), 0) << form;
  }
  // The text items of the documents of a form.
  std::vector<std::string> Texts(const std::string& db, const std::string& form, const char* item) {
    std::vector<std::string> values;
    domsim::DbGuard database;
    std::vector<NOTEID> ids;
    if (database.Open(db) != NOERROR || domsim::ListDocuments(database.get(), &ids) != NOERROR) return values;
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(database.get(), id) == NOERROR && note.Text("Form") == form) values.push_back(note.Text(item));
    }
    return values;
  }

  // Serves an update source (made by the test) on a loopback port and
  // points the on-demand update settings at it.
  kvu_test::UpdateSource& Source() {
    if (!source_) source_.reset(new kvu_test::UpdateSource(dir_ + "/source", key_));
    return *source_;
  }
  void ServeSource(const std::vector<std::string>& components) {
    ASSERT_TRUE(server_.Start(Source().folder()));
    SetItems("zrn/zrconf.nsf", "OnDemandUpdate",
             {{"PXServer", {server_.url()}}, {"UpdateSource", {"1"}}, {"Components", components}});
  }

  // A context of an on-demand run, filled from the configuration.
  void InitContext(_KvUpdateContext* context, KvRunMode mode = KV_RUN_ON_DEMAND) {
    policy_.reset(new KvPolicy());
    policy_->m_loadMask = KV_LOAD_SCHEDULED_UPDATE | KV_LOAD_MANUAL_UPDATE;
    ASSERT_EQ(0, policy_->Refresh(nullptr));
    context->runMode = mode;
    ASSERT_EQ(0, KvInitUpdateContext(policy_.get(), context));
  }

  // The installed virus-scan engine folder's name (the newest "V" folder).
  std::string NewestFolder(const std::string& component) {
    char out[1024] = {0};
    GetLatestPathN(install_.c_str(), component.c_str(), out, sizeof out);
    return out;
  }

  e2e::TaskTestDirectory directory_;
  std::string dir_, install_, programFolder_;
  kvu_test::SigningKey key_;
  std::unique_ptr<kvu_test::UpdateSource> source_;
  kvu_test::StaticHttpServer server_;
  std::unique_ptr<KvPolicy> policy_;
  inline static std::vector<unsigned> waits_;

};

#endif  // UPDATE_TESTS_UPDATE_FIXTURE_H
