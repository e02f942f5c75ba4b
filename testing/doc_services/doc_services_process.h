// The document-service stand-ins (tools/doc_services/doc_services.py) as a
// child process of a test, on loopback with a port of their own. Commands go
// to its stdin; each is answered by one JSON line, which Command returns.
//
// Owned by one test thread; the destructor quits the process and reaps it.
#ifndef TESTING_DOC_SERVICES_DOC_SERVICES_PROCESS_H_
#define TESTING_DOC_SERVICES_DOC_SERVICES_PROCESS_H_

#include <string>
#include <vector>

#include "testing/child_process/child_process.h"

// Test-only credentials the stand-ins accept.
struct DocServicesKeys {
  std::string coffer_app_key = "abcdefghijk";
  std::string coffer_app_secret = "0123456789abcdef0123456789abcdef";
  std::string vdx_app_name = "beamora";
  std::string vdx_app_key = "1234567890123";
};

class DocServicesProcess {
 public:
  // `hang_seconds`: how long a "hang" answer waits before it is sent. With
  // `netns` set, the stand-ins run in the network namespace of that name
  // (on its own loopback).
  explicit DocServicesProcess(const DocServicesKeys& keys = DocServicesKeys(), double hang_seconds = 5.0,
                              const std::string& netns = std::string());
  ~DocServicesProcess();
  DocServicesProcess(const DocServicesProcess&) = delete;
  DocServicesProcess& operator=(const DocServicesProcess&) = delete;

  // 0 until the stand-ins are listening.
  int port() const { return port_; }
  // "http://127.0.0.1:PORT".
  std::string base_url() const;
  // One command line ("mode file hang", "stats"); returns its JSON answer, empty on failure.
  std::string Command(const std::string& line, int timeout_ms = 10000);

 private:
  std::string ReadLine(int timeout_ms);

  ChildProcess child_;
  std::vector<std::string> lines_;
  int port_ = 0;
};

#endif  // TESTING_DOC_SERVICES_DOC_SERVICES_PROCESS_H_
