// What the window's end-to-end cases against the document-service
// stand-ins share: a lab fixture with the stand-ins on the client
// namespace's loopback, the client's settings for them, and the reading of
// the document driver's lines. Test-only; one test thread.
#ifndef TESTS_E2E_WINDOW_DOC_SERVICES_LAB_H_
#define TESTS_E2E_WINDOW_DOC_SERVICES_LAB_H_

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/doc_services/doc_services_process.h"
#include "testing/sim_box/sim_box_process.h"
#include "testing/temp_dir/temp_dir.h"
#include "tests/e2e/window/window_lab.h"

namespace window_lab {

// The value of `key` ("name": value) in a JSON line, as text.
inline std::string JsonField(const std::string& line, const std::string& key, size_t from = 0) {
  const std::string k = "\"" + key + "\": ";
  size_t at = line.find(k, from);
  if (at == std::string::npos) return "";
  at += k.size();
  size_t end = line.find_first_of(",}", at);
  return line.substr(at, end - at);
}

// A case of the lab with the document-service stand-ins on the client
// namespace's loopback; `Base` as for LabFixture.
template <typename Base>
class DocServicesFixture : public LabFixture<Base> {
 protected:
  void SetUp() override {
    LabFixture<Base>::SetUp();
    if (this->IsSkipped()) return;
    services_.reset(new DocServicesProcess(keys_, 60.0, Ns("client")));
    ASSERT_NE(0, services_->port());
  }

  std::vector<std::string> Env() const {
    const std::string base = services_->base_url();
    return {"COFFER_TOKEN_HTTP_GET_API=" + base + "/rest/1.0/token?",
            "COFFER_FILE_ID_HTTP_POST_API=" + base + "/rest/1.0/file",
            "VDX_GET_FILE_URL_TEST_HTTP_GET_API=" + base + "/getPreviewUrl?",
            "VDX_VIEW_DOC_TEST_HTTP_GET_API=" + base + "/viewDoc?",
            "VDX_TEST_APP_KEY=" + keys_.vdx_app_key,
            "COFFER_TEST_APP_KEY=" + keys_.coffer_app_key,
            "COFFER_TEST_APP_SECRET=" + keys_.coffer_app_secret};
  }

  std::string Stats() { return services_->Command("stats"); }

  // The stand-in's record of the answer it cut for `endpoint`, once there
  // (90 s at most: a busy machine takes a while for a page of 8 MiB); empty
  // when none came.
  std::string CutAnswer(const std::string& endpoint) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
      const std::string stats = Stats();
      const size_t at = stats.find("{\"endpoint\": \"" + endpoint + "\"");
      if (at != std::string::npos) return stats.substr(at, stats.find('}', at) - at + 1);
      if (std::chrono::steady_clock::now() >= deadline) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // A document to choose, made in a folder of the case's own.
  std::string Document(size_t bytes) { return Document("deck.pptx", std::string(bytes, 'd')); }
  std::string Document(const std::string& name, const std::string& content) {
    const std::string doc = docs_.Join(name);
    std::ofstream out(doc, std::ios::binary);
    out << content;
    return doc;
  }

  // A document start of `doc` to `box` (at kBoxIp, answering 3 s after it
  // read the start request; "--answer-delay 3"), pressed by the driver's
  // `startheld` in a client with this fixture's settings, the application
  // log's debug lines and `env`. The window's thread is held in its wait
  // for the answer (the file "<doc>.hold") once the box has read the start
  // request; the client is returned once its session has learnt of the
  // accept, the window's thread still held. The file "<doc>.release" lets
  // it go. Null, with the failure added, when a step never came.
  std::unique_ptr<DrivenClient> StartHeldUntilTheAccept(SimBoxProcess* box, const std::string& doc,
                                                        const std::vector<std::string>& env) {
    std::vector<std::string> all = Env();
    all.push_back("APP_LOG_LEVEL=debug");
    all.insert(all.end(), env.begin(), env.end());
    std::unique_ptr<DrivenClient> client(
        new DrivenClient("beamoradocdriver:startheld;" + doc + ";" + BoxCode(kBoxIp), all));
    if (!client->started()) {
      ADD_FAILURE() << "the client did not start";
      return nullptr;
    }
    if (!box->WaitFor({kRecvEvent, Recv(2326)}, 1, 60000)) {
      ADD_FAILURE() << "no start request at the box\n" << box->Dump() << client->Output();
      return nullptr;
    }
    std::ofstream(doc + ".hold") << "hold";
    if (client->WaitOutput("window driver: holding the window's thread") == std::string::npos ||
        client->Output().find("window driver: after the start") != std::string::npos) {
      ADD_FAILURE() << "the window's thread was not held in the start\n" << client->Output();
      return nullptr;
    }
    if (!client->WaitAppLog("onAcceptStartProjection")) {
      ADD_FAILURE() << "no accept\n" << client->AppLog() << client->Output();
      return nullptr;
    }
    return client;
  }

  DocServicesKeys keys_;
  std::unique_ptr<DocServicesProcess> services_;
  testing_temp::TempDir docs_{"kzp_window_docs_"};
};

// What the driver said after `step`; false when it never said (60 s).
inline bool WaitStatus(DrivenClient* client, const std::string& step, std::string* status) {
  const std::string mark = "window driver: after " + step + ": status \"";
  const size_t at = client->WaitOutput(mark, 0, 60000);
  if (at == std::string::npos) return false;
  const size_t eol = client->WaitOutput("\"\n", at + mark.size(), 60000);
  if (eol == std::string::npos) return false;
  *status = client->Output().substr(at + mark.size(), eol - at - mark.size());
  return true;
}

}  // namespace window_lab

#endif  // TESTS_E2E_WINDOW_DOC_SERVICES_LAB_H_
